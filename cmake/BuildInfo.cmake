# Writes build_info.h at every build, so the git hash and the build date follow the tree;
# the file is only rewritten when its text changes. SOURCE_DATE_EPOCH, when set at
# configure time or in the build's environment, fixes the date and time.
set(SFX_BUILD_INFO_DIR ${CMAKE_BINARY_DIR}/generated)
# LC_ALL=C keeps the month abbreviation English whatever the builder's locale.
add_custom_target(sfx_build_info ALL
  COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${CMAKE_COMMAND}
    -DOUTPUT=${SFX_BUILD_INFO_DIR}/build_info.h
    -DPRODUCT_VERSION=${PROJECT_VERSION}
    -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    "-DCONFIGURE_SOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH}"
    -P ${PROJECT_SOURCE_DIR}/cmake/WriteBuildInfo.cmake
  BYPRODUCTS ${SFX_BUILD_INFO_DIR}/build_info.h
  COMMENT "Build settings for the version line"
  VERBATIM)
