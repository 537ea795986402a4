/*
 * Reads a bundle through the record codecs and writes it back field by field, so the calls here
 * fix the key order.
 */
#include "records/bundle.h"

#include "records/record_specs.h"

namespace ql {

using record::Codec;

Result<Bundle> bundle_from_json(std::string_view text) {
    JsonTextReader reader(text);
    Bundle bundle = TRY(record::record_from_json<Bundle>(reader));
    TRY(reader.expect_end());
    return bundle;
}

void serialize_bundle(const Bundle& bundle, std::string& out) {
    JsonObjectWriter object(out);
    // A literal 1, not bundle.version: a bundle holding 7 in memory still comes out as 1.
    object.field("version") += '1';
    json_field_folders(object, bundle.folders);
    json_field_servers(object, bundle.servers);
    json_field_snippets(object, bundle.snippets);
    Codec<TextMap>::write(object.field("secrets"), bundle.secrets);
    json_field_keys(object, bundle.keys);
    Codec<std::optional<std::string>>::write(object.field("known_hosts"), bundle.known_hosts);
    object.end();
}

} // namespace ql
