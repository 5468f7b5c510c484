# Run by cpack on the files it has staged, before it packs them: each file
# and folder gets for its group and others what its owner has, less the
# write bit, as under umask 022 (0755 folders and programs, 0644 files),
# whatever the umask of the build and of cpack. Windows has no such bits.
if(NOT CMAKE_HOST_UNIX)
  return()
endif()
execute_process(COMMAND chmod -R go=u,go-w "${CPACK_TEMPORARY_DIRECTORY}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot set the permissions of ${CPACK_TEMPORARY_DIRECTORY}")
endif()
