#include "bundle/bundle_open.h"

#include <fmt/format.h>

#include "bundle/bundle_format.h"
#include "core/wipe.h"

namespace ql {

Result<Bundle> parse_bundle_text(std::string_view plaintext) {
    auto bundle = bundle_from_json(plaintext);
    if (!bundle) return err(fmt::format("invalid bundle: {}", bundle.error()));
    return bundle;
}

Result<Bundle> open_bundle_file(std::string_view file, std::string_view password) {
    std::string plaintext = TRY(decrypt_bundle(password, file));
    ScopedWipe wipe(plaintext);
    return parse_bundle_text(plaintext);
}

} // namespace ql
