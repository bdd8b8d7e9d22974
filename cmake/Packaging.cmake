# `cpack` in a build tree makes a Debian package of the generator and its stub, laid
# out as `cmake --install` lays them out. The product package comes from build/stub32,
# where both are static i386 executables.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kuv-fwsfx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})

# The Maintainer field: a project setting. Its default follows Debian's own tools,
# DEBFULLNAME and DEBEMAIL from the environment at configure time.
set(sfx_maintainer_default "kuv_fwsfx maintainers <kuv-fwsfx@localhost>")
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(sfx_maintainer_default "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
endif()
set(SFX_PACKAGE_MAINTAINER "${sfx_maintainer_default}" CACHE STRING
  "Maintainer field of the Debian package: Name <address>")
set(CPACK_PACKAGE_CONTACT "${SFX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SFX_PACKAGE_MAINTAINER}")

set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-extracting packages for Linux on 32-bit x86: stub and generator")
set(CPACK_PACKAGE_DESCRIPTION
  "kuv_fwsfx_gen writes packages made of the static run-time stub sfx_stub, a ZIP archive\
 and a trailer, and lists, inspects and verifies them without running them.\n\
Both are static i386 executables. The stub must be: every package carries it to\
 machines nobody knows in advance, which run 32-bit x86 programs but may have no\
 library installed. The generator is built the same way, so one package serves both\
 i386 machines and amd64 ones whose kernel runs i386 programs (Debian's does).")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION share/doc/${CPACK_PACKAGE_NAME})
if(SFX_STUB32)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
else()
  # A native tree is sanitized and linked dynamically: a package of it is for trying
  # the layout only.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
