# `cpack` in a build tree makes a Debian package of the generator and its stubs, laid
# out as `cmake --install` lays them out. The product package comes from build/stub32:
# the generator a static program of the build machine, so the package is of that
# machine's architecture and installs on it with no foreign architecture and no library;
# the stubs static i386 executables, which it only copies into packages.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kuv-fwsfx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})

# The Maintainer field: a project setting. Its default names the project; Debian's own
# tools' DEBFULLNAME and DEBEMAIL from the environment at configure time come first.
set(sfx_maintainer_default "The kuv_fwsfx project <kuv-fwsfx@kuv-fwsfx.invalid>")
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(sfx_maintainer_default "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
endif()
# A tree configured before kept the old placeholder default, which named localhost.
if(SFX_PACKAGE_MAINTAINER STREQUAL "kuv_fwsfx maintainers <kuv-fwsfx@localhost>")
  unset(SFX_PACKAGE_MAINTAINER CACHE)
endif()
set(SFX_PACKAGE_MAINTAINER "${sfx_maintainer_default}" CACHE STRING
  "Maintainer field of the Debian package: Name <address>")
set(CPACK_PACKAGE_CONTACT "${SFX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SFX_PACKAGE_MAINTAINER}")

set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-extracting packages for Linux on 32-bit x86: generator and stubs")
set(CPACK_PACKAGE_DESCRIPTION
  "kuv_fwsfx_gen writes packages made of the static run-time stub sfx_stub, a ZIP archive\
 and a trailer, lists, inspects and verifies them without running them, and makes\
 stubs that run only packages signed by given keys from the template sfx_stub_template.\n\
The stubs are static i386 executables: every package carries one to machines nobody\
 knows in advance, which run 32-bit x86 programs (amd64 kernels such as Debian's do)\
 but may have no library installed. The generator is a static program of this\
 package's architecture and needs no library either.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION share/doc/${CPACK_PACKAGE_NAME})
if(NOT SFX_STUB32)
  # A native tree is sanitized and linked dynamically: a package of it is for trying
  # the layout only.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
