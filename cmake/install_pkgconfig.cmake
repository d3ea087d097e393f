# Run by `cmake --install` (and by CPack): writes the pkg-config file QUEV_PC_DESTINATION (relative
# to the prefix) from the template QUEV_PC_TEMPLATE, with the prefix the files are installed
# under. A staged install (DESTDIR) writes into the stage but names the prefix itself, where the
# files will be used. The prefix is written absolute and clean, so that a client's flags and the
# search path linked into it carry no `..` or `//`.
cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
           NORMALIZE OUTPUT_VARIABLE PC_PREFIX)
string(REGEX REPLACE "/+$" "" PC_PREFIX "${PC_PREFIX}")
set(destination "$ENV{DESTDIR}${PC_PREFIX}/${QUEV_PC_DESTINATION}")
message(STATUS "Installing: ${destination}")
configure_file("${QUEV_PC_TEMPLATE}" "${destination}" @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${destination}")
