#include "bundle/bundle_open.h"

#include <fmt/format.h>

#include "bundle/bundle_format.h"
#include "core/wipe.h"

namespace ql {

Result<Bundle> parse_bundle_text(std::string_view plaintext) {
    auto bundle = bundle_from_json(plaintext);
    if (!bundle) return err(fmt::format("invalid bundle: {}", bundle.error()));
    // A later program's bundle may mean other things by the same members: refused, not guessed at.
    if (bundle->version != kBundleVersion)
        return err(fmt::format("invalid bundle: unknown version {}, this program reads version {}", bundle->version,
                               kBundleVersion));
    return bundle;
}

Result<Bundle> open_bundle_file(std::string_view file, std::string_view password) {
    std::string plaintext = TRY(decrypt_bundle(password, file));
    ScopedWipe wipe(plaintext);
    return parse_bundle_text(plaintext);
}

} // namespace ql
