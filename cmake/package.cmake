# The Debian package of the suite: `cpack -G DEB` in a configured build folder writes
# quevtools_VERSION_ARCH.deb, installed under /usr.
set(QUEV_MAINTAINER "The Quev Tools authors <quevtools@example.org>"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_PACKAGE_NAME quevtools)
set(CPACK_PACKAGE_VENDOR "The Quev Tools authors")
set(CPACK_PACKAGE_CONTACT ${QUEV_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "command-line tools of a molecular-modelling package")
# Each line of the description lies in the control file behind one space: at most 79 characters.
set(CPACK_PACKAGE_DESCRIPTION
    "Four small programs for the users of a molecular-modelling package and the
scripts that drive it: pagrel joins HTML files into one document and rewrites
their relative links; quevencode turns files into a line-oriented stream of
CRC-32-checked Base64 blocks and back; parvex merges CHARMM force-field
parameter files, with its messages taken from a localisable catalog (Italian
included); quevkeygen prints a fresh 256-bit random key.
.
The package also holds the suite's libraries, kintor (CHARMM parameter sets)
and liblocale (message catalogs), with their headers, pkg-config files and
CMake package.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
# The staging folder gets what Debian's packaging tools would add: compressed manual pages, the
# package's changelog and lintian overrides, binaries stripped of the compilers' notes.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian_staging.cmake)
set(CPACK_QUEV_CHANGELOG ${CMAKE_CURRENT_LIST_DIR}/changelog.Debian)
set(CPACK_QUEV_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_QUEV_LINTIAN_OVERRIDES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides)
set(CPACK_QUEV_STRIP ${CMAKE_STRIP})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUEV_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
# The dependencies are read from the programs and libraries themselves where the tool for it is
# there; otherwise they are the C and C++ runtimes that every build links.
find_program(QUEV_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QUEV_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1")
endif()
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion, man-db")

include(CPack)
