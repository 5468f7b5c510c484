# What `cmake --install` puts where, and the release packages CPack makes:
# on Linux a tar.gz archive and a Debian package, on Windows a zip archive,
# and from either tree the source archive.
include(GNUInstallDirs)
# The man page carries the project's version.
configure_file(doc/vantrel.1.in vantrel.1 @ONLY)

if(WIN32)
  # Unpacked on Windows, the program has its documents beside it, as plain
  # text with CR LF line ends: the guide to using it on Windows, the licence
  # and the man page.
  find_program(GROFF groff)
  if(NOT GROFF)
    message(FATAL_ERROR "groff is needed to turn the man page into text")
  endif()
  add_custom_command(OUTPUT README.txt LICENSE.txt vantrel.txt
    COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/packaging/windows-readme.txt
            -DOUTPUT=README.txt -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/windows_text.cmake
    COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/LICENSE -DOUTPUT=LICENSE.txt
            -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/windows_text.cmake
    COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_CURRENT_BINARY_DIR}/vantrel.1 -DOUTPUT=vantrel.txt
            -DGROFF=${GROFF} -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/windows_text.cmake
    DEPENDS packaging/windows-readme.txt LICENSE ${CMAKE_CURRENT_BINARY_DIR}/vantrel.1
            cmake/windows_text.cmake
    VERBATIM)
  add_custom_target(windows_text ALL DEPENDS README.txt LICENSE.txt vantrel.txt)
  install(TARGETS vantrel RUNTIME DESTINATION .)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt
          ${CMAKE_CURRENT_BINARY_DIR}/vantrel.txt DESTINATION .)
  # The lists of keys whose zero fields matter (--keep-from), beside the program.
  install(FILES share/quake.keys DESTINATION share/vantrel)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x64)
else()
  # The man page and the change log (the Debian source package's, whose
  # version CI checks against the project's) as Debian keeps them:
  # compressed, with no name or time in the header, so each build makes the
  # same bytes.
  find_program(GZIP gzip REQUIRED)
  configure_file(debian/changelog changelog COPYONLY)
  add_custom_command(OUTPUT vantrel.1.gz changelog.gz
    COMMAND ${GZIP} -9nf -k vantrel.1 changelog
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/vantrel.1 ${CMAKE_CURRENT_BINARY_DIR}/changelog
    VERBATIM)
  add_custom_target(documents ALL DEPENDS vantrel.1.gz changelog.gz)
  # Each package takes its components (cmake/cpack_options.cmake.in): the
  # Debian package the program as built, with the documents; the tar.gz the
  # program linked statically, with the documents and the licence as its
  # own file (Debian keeps it in copyright only). `cmake --install` installs
  # the program as built, the documents and the licence.
  install(TARGETS vantrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
  set(archive_program vantrel)
  if(TARGET vantrel_static)
    set(archive_program vantrel_static)
  endif()
  install(TARGETS ${archive_program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT archive_program EXCLUDE_FROM_ALL)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vantrel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT documents)
  install(FILES README.md debian/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT documents)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT licence)
  # The completion of its options and maps in bash.
  install(FILES packaging/vantrel.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vantrel
          COMPONENT documents)
  # The lists of keys whose zero fields matter (--keep-from).
  install(FILES share/quake.keys DESTINATION ${CMAKE_INSTALL_DATADIR}/vantrel COMPONENT documents)
  set(CPACK_GENERATOR TGZ DEB)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" CPACK_SYSTEM_NAME)
endif()

set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Cleans a Worldcraft .map file of its useless \"0\" fields")
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_PACKAGE_CONTACT "Vantrel developers <developers@vantrel.invalid>")
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
configure_file(cmake/cpack_options.cmake.in cpack_options.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cpack_options.cmake)

# The Debian package: vantrel_<version>_<architecture>.deb, under /usr.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
file(READ packaging/description CPACK_PACKAGE_DESCRIPTION)
string(STRIP "${CPACK_PACKAGE_DESCRIPTION}" CPACK_PACKAGE_DESCRIPTION)

# The source archive (`cpack --config CPackSourceConfig.cmake`) holds the
# source tree without git's files, build trees (a Debian package's too) and
# caches.
function(path_pattern path out)
  string(REGEX REPLACE "([][.+*?^$()|\\])" "\\\\\\1" path "${path}")
  set(${out} "^${path}" PARENT_SCOPE)
endfunction()
path_pattern(${CMAKE_CURRENT_SOURCE_DIR} source)
path_pattern(${CMAKE_CURRENT_BINARY_DIR} binary)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-source)
set(CPACK_SOURCE_IGNORE_FILES "${source}/\\.git(/|$)" "${source}/build[^/]*/" "${source}/out/"
    "${source}/\\.cache/" "/__pycache__/" "\\.pyc$" "${binary}/" "${source}/obj-[^/]*/"
    "${source}/debian/(\\.debhelper/|vantrel/|tmp/|files$|debhelper-build-stamp$)"
    "${source}/debian/[^/]*\\.(substvars|debhelper\\.log)$")
include(CPack)
