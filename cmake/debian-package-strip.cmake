# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staged files before it makes
# the Debian packages: takes the compiler's .comment section out of every
# program and library, as Debian's own packaging does when it strips. CPack's
# strip leaves it in.
find_program(OBJCOPY_PROGRAM objcopy REQUIRED)
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS staged)
  if(IS_SYMLINK ${file})
    continue()
  endif()
  file(READ ${file} magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    execute_process(COMMAND ${OBJCOPY_PROGRAM} --remove-section=.comment ${file}
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
