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
#include "platform/secret_store.h"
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
    // Only when the import changed saved servers: otherwise the reply is the four counts alone.
    if (!summary.replaced.empty()) {
        Json replaced = Json::array();
        for (const auto& r : summary.replaced) replaced.push_back(to_json(r));
        out["replaced"] = std::move(replaced);
    }
    return out;
}

namespace {

// The secrets taken away from retargeted servers, put back if the import stops before its save.
class DroppedSecrets {
public:
    ~DroppedSecrets() {
        if (!kept_)
            for (auto& [id, secret] : taken_) (void)secret_set(id, secret.view());
    }
    // Removes the stored secret of id; true when there was one.
    Result<bool> drop(const std::string& id) {
        std::optional<SecretString> secret = TRY(secret_get(id));
        if (!secret) return false;
        taken_.emplace_back(id, std::move(*secret));
        if (auto removed = secret_delete(id); !removed) {
            taken_.pop_back(); // still stored: nothing to put back
            return err(std::move(removed.error()));
        }
        return true;
    }
    void keep() { kept_ = true; }

private:
    std::vector<std::pair<std::string, SecretString>> taken_;
    bool kept_ = false;
};

} // namespace

Result<ImportSummary> apply_bundle(const Bundle& bundle) {
    ImportSummary summary;
    // A bundle that alone is over the limit is refused before anything is written.
    if (bundle.servers.size() > kMaxImportedServers) return err(too_many_servers_text(bundle.servers.size()));
    const KeyImport keys = TRY(import_key_files(bundle.keys, config_dir()));
    summary.keys = keys.written;

    {
        auto held = lock_config();
        Config config = TRY(load_config_file());
        const std::size_t before = config.servers.size();
        auto counts = merge_bundle_config(config, bundle, keys.refs);
        if (config.servers.size() > before && config.servers.size() > kMaxImportedServers)
            return err(too_many_servers_text(config.servers.size()));
        DroppedSecrets dropped;
        for (auto& replaced : counts.replaced) {
            // Also when the bundle brings a secret for it: storing that one may still fail.
            if (!replaced.retargeted) continue;
            auto gone = dropped.drop(replaced.id);
            if (!gone)
                return err(fmt::format("remove the stored secret of {}: {}", replaced.name, gone.error()));
            replaced.secret_dropped = *gone;
        }
        TRY(save_config_file(config));
        dropped.keep();
        summary.added = counts.added;
        summary.updated = counts.updated;
        summary.replaced = std::move(counts.replaced);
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
    auto file = read_regular_file(std::filesystem::path(std::string(path)), kExportFileLimit);
    if (!file) return err(fmt::format("read {}: {}", path, file.error()));
    Bundle bundle = TRY(open_bundle_file(*file, password));
    BundleWipe wipe(bundle);
    return apply_bundle(bundle);
}

} // namespace ql
