#pragma once

// The placeholders of the command texts, matched byte for byte. The main template
// expands the first three, the extra-tool command only "%device%".
constexpr char ARGV_PLACEHOLDER[] = "%argv%";
constexpr char CURRENT_DIR_PLACEHOLDER[] = "%current-dir%";
constexpr char CA_BUNDLE_PLACEHOLDER[] = "%ca-bundle.crt%";
constexpr char DEVICE_PLACEHOLDER[] = "%device%";

// The certificate bundle at the archive's top level; "%ca-bundle.crt%" is filled with the
// path of its unpacked copy.
constexpr char CA_BUNDLE_FILE_NAME[] = "ca-bundle.crt";
