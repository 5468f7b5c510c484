# Finds GoogleTest for the tests, or downloads a pinned release of it where
# VANTREL_FETCH_GTEST allows and none is installed; FETCHCONTENT_SOURCE_DIR_GOOGLETEST
# names a source tree to take instead of the download (Debian's package
# googletest has one in /usr/src/googletest). Either way the tests link
# GTest::gtest and GTest::gtest_main. Sets VANTREL_GTEST_FOUND.
find_package(GTest QUIET)
if(NOT GTest_FOUND AND VANTREL_FETCH_GTEST)
  include(FetchContent)
  # The unpacked files take the time of their unpacking.
  if(POLICY CMP0135)
    cmake_policy(SET CMP0135 NEW)
  endif()
  FetchContent_Declare(googletest
    URL https://github.com/google/googletest/archive/refs/tags/v1.14.0.tar.gz
    URL_HASH SHA256=8ad598c73ad796e0d8280b082cebd82a630d73e73cd3c70057938a6501bba5d7)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  FetchContent_MakeAvailable(googletest)
  set(GTest_FOUND TRUE)
endif()

set(VANTREL_GTEST_FOUND ${GTest_FOUND})
if(NOT VANTREL_GTEST_FOUND)
  message(STATUS "The tests are not built: GoogleTest was not found. On Debian or Ubuntu "
                 "install libgtest-dev and libgmock-dev, or configure with "
                 "-DVANTREL_FETCH_GTEST=ON to download it.")
endif()
