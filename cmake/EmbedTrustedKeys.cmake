# Writes the C++ source that holds a trusting stub's key table, from .pub files written
# by `kuv_fwsfx_gen keygen`; with no files, the template stub's empty table. Run at
# build time:
#   cmake -DSFX_KEY_FILES="a.pub|b.pub" -DSFX_KEYS_SOURCE=out.cpp -P EmbedTrustedKeys.cmake
# A .pub file is two lines: "kuv_fwsfx public key (Ed25519)" and the key's 32 bytes as 64
# lower-case hexadecimal digits. Anything else stops the build: a stub must not be built
# trusting a key other than the one named. The table's layout is package/trusted_key_table.h's
# alone: this writes the keys, keyTableOf lays them out as `kuv_fwsfx_gen trust` does.
string(REPLACE "|" ";" key_files "${SFX_KEY_FILES}")
set(header "kuv_fwsfx public key (Ed25519)")
set(initializers "")
set(count 0)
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
  math(EXPR count "${count} + 1")
endforeach()
if(count GREATER 8)
  message(FATAL_ERROR "A stub trusts at most 8 keys; ${count} key files given")
endif()
if(count EQUAL 0)
  set(table "keyTableOf(nullptr, 0)")
  set(keys "")
else()
  set(table "keyTableOf(KEYS, sizeof KEYS / sizeof KEYS[0])")
  set(keys "namespace {

constexpr TrustedKey KEYS[] = {
${initializers}};

}  // namespace
")
endif()
file(WRITE "${SFX_KEYS_SOURCE}.new"
"// Written by the build from the trusted key files below; do not edit.
#include \"package/trusted_key_table.h\"

${keys}
// Laid out while compiling: the initializer is a constant expression.
extern const KeyTableImage STUB_KEY_TABLE;
__attribute__((used)) const KeyTableImage STUB_KEY_TABLE = ${table};
")
file(RENAME "${SFX_KEYS_SOURCE}.new" "${SFX_KEYS_SOURCE}")
