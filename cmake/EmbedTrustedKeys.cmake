# Writes the C++ source that holds a stub's trusted public keys, from .pub files written
# by `kuv_fwsfx_gen keygen`. Run at build time:
#   cmake -DSFX_KEY_FILES="a.pub|b.pub" -DSFX_KEYS_SOURCE=out.cpp -P EmbedTrustedKeys.cmake
# A .pub file is two lines: "kuv_fwsfx public key (Ed25519)" and the key's 32 bytes as 64
# lower-case hexadecimal digits. Anything else stops the build: a stub must not be built
# trusting a key other than the one named.
string(REPLACE "|" ";" key_files "${SFX_KEY_FILES}")
set(header "kuv_fwsfx public key (Ed25519)")
set(initializers "")
foreach(key_file IN LISTS key_files)
  if(NOT EXISTS "${key_file}")
    message(FATAL_ERROR "Trusted key file '${key_file}' does not exist")
  endif()
  file(READ "${key_file}" text)
  if(NOT text MATCHES "^([^\n]*)\n([0-9a-f]+)\n$" OR NOT CMAKE_MATCH_1 STREQUAL header)
    message(FATAL_ERROR "'${key_file}' is not a kuv_fwsfx public key file ('${header}', then 64 hexadecimal digits)")
  endif()
  set(hex "${CMAKE_MATCH_2}")
  string(LENGTH "${hex}" length)
  if(NOT length EQUAL 64)
    message(FATAL_ERROR "'${key_file}' holds ${length} hexadecimal digits, not the 64 of a public key")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " bytes "${hex}")
  string(APPEND initializers "    {{${bytes}}},  // ${key_file}\n")
endforeach()
if(initializers STREQUAL "")
  message(FATAL_ERROR "No trusted key files given")
endif()
file(WRITE "${SFX_KEYS_SOURCE}.new"
"// Written by the build from the trusted key files below; do not edit.
#include \"package/trusted_keys.h\"

namespace {

const TrustedKey KEYS[] = {
${initializers}};

}  // namespace

extern const TrustedKeys BUILT_IN_TRUSTED_KEYS;
const TrustedKeys BUILT_IN_TRUSTED_KEYS = {KEYS, sizeof KEYS / sizeof KEYS[0]};
")
file(RENAME "${SFX_KEYS_SOURCE}.new" "${SFX_KEYS_SOURCE}")
