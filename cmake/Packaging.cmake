# `cpack` in a build tree makes a Debian package of the generator and its stub, laid
# out as `cmake --install` lays them out. The product package comes from build/stub32,
# where both are static i386 executables.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kuv-fwsfx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-extracting packages for Linux on 32-bit x86: stub and generator")
set(CPACK_PACKAGE_DESCRIPTION
  "kuv_fwsfx_gen writes packages made of the static run-time stub sfx_stub, a ZIP archive\
 and a trailer, and lists, inspects and verifies them without running them.")
set(CPACK_PACKAGE_CONTACT "kuv_fwsfx maintainers <maintainers@example.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
if(SFX_STUB32)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
else()
  # A native tree is sanitized and linked dynamically: a package of it is for trying
  # the layout only.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
