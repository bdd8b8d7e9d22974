if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
elseif(NOT "${CONFIGURE_SOURCE_DATE_EPOCH}" STREQUAL "")
  set(epoch "${CONFIGURE_SOURCE_DATE_EPOCH}")
endif()
# string(TIMESTAMP) reads SOURCE_DATE_EPOCH from the environment itself.
if(DEFINED epoch)
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
string(TIMESTAMP build_date "%b %d %Y" UTC)
string(TIMESTAMP build_time "%H:%M:%S" UTC)

set(git_hash "unknown")
find_program(GIT_EXECUTABLE git)
if(GIT_EXECUTABLE AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --short HEAD
    OUTPUT_VARIABLE hash RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0 AND NOT hash STREQUAL "")
    set(git_hash "${hash}")
  endif()
endif()

set(text "// Written by the build; do not edit.
#pragma once
#define SFX_PRODUCT_VERSION \"${PRODUCT_VERSION}\"
#define SFX_BUILD_DATE \"${build_date}\"
#define SFX_BUILD_TIME \"${build_time}\"
#define SFX_GIT_HASH \"${git_hash}\"
")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
