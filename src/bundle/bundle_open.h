#pragma once
// From an export file's bytes to the Bundle inside: the container check, the tag check and
// decryption, then the JSON reader. Changes nothing anywhere.
#include <string_view>

#include "core/result.h"
#include "records/bundle.h"

namespace ql {

// "not a Quorlane export file", "key derivation failed: {}", "wrong master password (or
// corrupted file)", "invalid bundle: {}". The caller wipes the result (BundleWipe).
Result<Bundle> open_bundle_file(std::string_view file, std::string_view password);

// The bundle's JSON text read as a Bundle: "invalid bundle: {}", also "invalid bundle: unknown
// version {n}, this program reads version 1".
Result<Bundle> parse_bundle_text(std::string_view plaintext);

} // namespace ql
