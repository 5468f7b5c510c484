# The distribution's hardening, for the program and its library: linked to
# vantrel_hardening, a target is compiled and linked with it. On Linux the
# flags are dpkg-buildflags' where it is installed (what Debian builds its
# packages with), or the same flags written out; the build type still chooses
# the optimization and the debug information. The Windows program gets their
# counterparts in the mingw-w64 toolchain. Builds under the sanitizers or the
# fuzzer go without: they are never shipped and bring checks of their own.
add_library(vantrel_hardening INTERFACE)
option(VANTREL_HARDENING "Build the program with the distribution's hardening flags" ON)
if(NOT VANTREL_HARDENING OR VANTREL_SANITIZE OR VANTREL_FUZZ)
  return()
endif()

include(CheckCXXCompilerFlag)
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# Fortify works only where the compiler optimizes; a Debug build goes without.
function(fortify_unless_debug flags)
  list(TRANSFORM ${flags} REPLACE "^(-D_FORTIFY_SOURCE=.*)$" "$<$<NOT:$<CONFIG:Debug>>:\\1>")
  set(${flags} ${${flags}} PARENT_SCOPE)
endfunction()

if(MINGW)
  # The stack protector and Fortify's checks live in libssp, which the
  # program links statically; --dynamicbase and --high-entropy-va give it
  # ASLR, --nxcompat DEP.
  set(cppflags -D_FORTIFY_SOURCE=2)
  fortify_unless_debug(cppflags)
  target_compile_options(vantrel_hardening INTERFACE -fstack-protector-strong ${cppflags})
  target_link_options(vantrel_hardening INTERFACE -fstack-protector-strong
                      LINKER:--dynamicbase,--high-entropy-va,--nxcompat)
  return()
endif()

# dpkg-buildflags --get KIND, with every hardening feature on; the options
# of a package build (DEB_BUILD_MAINT_OPTIONS) come after, so they win.
function(dpkg_buildflags kind out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env
            "DEB_BUILD_MAINT_OPTIONS=hardening=+all $ENV{DEB_BUILD_MAINT_OPTIONS}"
            ${DPKG_BUILDFLAGS} --get ${kind}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(O|g)")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(DPKG_BUILDFLAGS)
  dpkg_buildflags(CPPFLAGS cppflags)
  dpkg_buildflags(CXXFLAGS cxxflags)
  dpkg_buildflags(LDFLAGS ldflags)
else()
  set(cppflags -D_FORTIFY_SOURCE=2)
  set(cxxflags -fstack-protector-strong -Wformat -Werror=format-security)
  set(ldflags LINKER:-z,relro LINKER:-z,now)
endif()
# Older dpkg-buildflags (Debian 12's) leave out the control-flow protection.
if(NOT "-fcf-protection" IN_LIST cxxflags)
  check_cxx_compiler_flag(-fcf-protection VANTREL_HAS_CF_PROTECTION)
  if(VANTREL_HAS_CF_PROTECTION)
    list(APPEND cxxflags -fcf-protection)
  endif()
endif()
fortify_unless_debug(cppflags)
target_compile_options(vantrel_hardening INTERFACE ${cppflags} ${cxxflags})
target_link_options(vantrel_hardening INTERFACE ${ldflags})
