# Run by CPack on its staging folder before the package is made, to lay it out as Debian's own
# packaging tools would. Compressed files are made with gzip -9n (no name or time stamp inside, so
# that builds are reproducible).
set(stage "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")

# Manual pages are installed compressed.
file(GLOB_RECURSE pages "${stage}/*/share/man/man*/*.[1-9]")
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot compress ${page}")
  endif()
endforeach()

# The package's history lies beside its copyright file.
set(changelog "${stage}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_QUEV_DOCDIR}/changelog.Debian.gz")
execute_process(COMMAND gzip -9nc "${CPACK_QUEV_CHANGELOG}" OUTPUT_FILE "${changelog}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot compress ${CPACK_QUEV_CHANGELOG}")
endif()

# What lintian is told about the package (usr/share/lintian/overrides/quevtools).
configure_file("${CPACK_QUEV_LINTIAN_OVERRIDES}"
               "${stage}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides/${CPACK_PACKAGE_NAME}"
               COPYONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The programs and libraries, already stripped of their symbols, lose the compilers' notes too.
file(GLOB_RECURSE files LIST_DIRECTORIES false "${stage}/*")
foreach(file IN LISTS files)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    execute_process(COMMAND "${CPACK_QUEV_STRIP}" --remove-section=.comment --remove-section=.note
                            "${file}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "cannot strip ${file}")
    endif()
  endif()
endforeach()
