#include "bundle/bundle_read.h"

#include <fmt/format.h>

#include "bundle/bundle_keys.h"
#include "bundle/bundle_merge.h"
#include "bundle/bundle_open.h"
#include "bundle/bundle_wipe.h"
#include "fs/config_location.h"
#include "fs/config_lock.h"
#include "fs/file_bytes.h"
#include "fs/write_atomic.h"
#include "ssh/known_hosts.h"
#include "store/config_file.h"
#include "store/secrets.h"

namespace ql {

Json to_json(const ImportSummary& summary) {
    Json out = Json::object();
    out["added"] = summary.added;
    out["updated"] = summary.updated;
    out["secrets"] = summary.secrets;
    out["keys"] = summary.keys;
    return out;
}

Result<ImportSummary> apply_bundle(const Bundle& bundle) {
    ImportSummary summary;
    const KeyImport keys = TRY(import_key_files(bundle.keys, config_dir()));
    summary.keys = keys.written;

    {
        auto held = lock_config();
        Config config = TRY(load_config_file());
        const auto counts = merge_bundle_config(config, bundle, keys.refs);
        TRY(save_config_file(config));
        summary.added = counts.added;
        summary.updated = counts.updated;
    }

    for (const auto& [id, secret] : bundle.secrets)
        if (secret_set(id, secret)) ++summary.secrets;

    // merge_known_hosts takes config_lock itself, so it runs after the lock above is released.
    if (bundle.known_hosts) {
        const KnownHostsStore store{known_hosts_path, &config_lock(), write_atomic_private};
        TRY(merge_known_hosts(store, *bundle.known_hosts));
    }
    return summary;
}

Result<ImportSummary> read_bundle(std::string_view path, std::string_view password) {
    auto file = read_file_bytes(std::filesystem::path(std::string(path)));
    if (!file) return err(fmt::format("read {}: {}", path, file.error()));
    Bundle bundle = TRY(open_bundle_file(*file, password));
    BundleWipe wipe(bundle);
    return apply_bundle(bundle);
}

} // namespace ql
