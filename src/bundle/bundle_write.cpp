/*
 * Collects the configuration, stored secrets, key files and known hosts into one Bundle, then
 * serializes, encrypts and writes it as an export file. write_bundle runs that whole path through
 * gather_bundle, serialize_bundle, encrypt_bundle and write_export_file; plan_key_files runs just
 * the key-file part and returns paths and references without the contents. Both rely on
 * gather_key_files, so a plan and an export choose files by the same rules. Secrets and keys lie
 * in the clear in the Bundle and in the serialized text, and guards in write_bundle wipe both when
 * it returns.
 */
#include "bundle/bundle_write.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bundle/bundle_format.h"
#include "bundle/bundle_wipe.h"
#include "core/base64.h"
#include "core/os_error.h"
#include "core/replace_file.h"
#include "core/unicode.h"
#include "core/wipe.h"
#include "fs/config_location.h"
#include "fs/file_bytes.h"
#include "fs/path_text.h"
#include "fs/text_file.h"
#include "ssh/key_file.h"
#include "store/config_file.h"
#include "store/secrets.h"

namespace ql {

namespace {

// Secrets by server id. A server without an id or without a readable secret is left out, so the
// result may hold fewer entries than there are servers.
TextMap gather_secrets(const std::vector<Server>& servers) {
    TextMap secrets;
    for (const auto& server : servers) {
        if (server.id.empty()) continue;
        auto secret = secret_get(server.id);
        if (!secret || !secret->has_value()) continue; // a store failure skips the server too
        auto& slot = secrets[server.id];
        // Servers sharing an id share a slot; the earlier copy is zeroed first, since the
        // assignment may release its buffer as it is.
        wipe_string(slot);
        slot = (*secret)->str();
    }
    return secrets;
}

// The pointer is into keys and holds only until the vector grows.
KeyFile* key_with_ref(std::vector<KeyFile>& keys, std::string_view ref) {
    for (auto& key : keys)
        if (std::find(key.refs.begin(), key.refs.end(), ref) != key.refs.end()) return &key;
    return nullptr;
}

bool name_taken(const std::vector<KeyFile>& keys, std::string_view name) {
    return std::any_of(keys.begin(), keys.end(), [&](const KeyFile& k) { return k.name == name; });
}

bool refused_already(const std::vector<RefusedKeyFile>& refused, const std::string& path) {
    return std::any_of(refused.begin(), refused.end(), [&](const RefusedKeyFile& r) { return r.path == path; });
}

// The key files the servers name, each read once; a file that is not a private key this program
// reads is refused (a bundle may have set a server's keyRef to any readable file). `paths`
// receives the resolved path of each packed file.
std::vector<KeyFile> gather_key_files(const std::vector<Server>& servers, std::vector<RefusedKeyFile>& refused,
                                      std::vector<std::string>* paths = nullptr) {
    std::vector<KeyFile> keys;
    const auto config_folder = config_dir();
    for (const auto& server : servers) {
        if (!server.keyRef) continue;
        // The trimmed text is what goes into refs, and merge_bundle_config looks up the trimmed
        // keyRef, so both sides have to trim alike.
        const std::string ref(trim_unicode(*server.keyRef));
        if (ref.empty() || key_with_ref(keys, ref)) continue;
        const auto path = resolve_key_path(ref, config_folder);
        const std::string shown = path_text(path);
        if (refused_already(refused, shown)) continue;
        auto bytes = read_private_key_file(path);
        if (!bytes) {
            // A file that does not exist is passed over without a report; other read failures
            // reach the caller with their reason.
            if (bytes.error().kind() != ErrorKind::NoSuchFile) refused.push_back({shown, std::move(bytes.error())});
            continue;
        }
        ScopedWipe wipe_bytes_read(*bytes);
        auto key = decode_private_key(*bytes, std::nullopt);
        // NeedsPassphrase still means a key file, only a locked one; its bytes are packed as read,
        // so it stays under its passphrase.
        if (!key && key.error().kind() != ErrorKind::NeedsPassphrase) {
            refused.push_back({shown, kKeyDamaged});
            continue;
        }
        std::string data = base64_encode(*bytes);
        // Two references to the same contents, say a copy in another folder, become one KeyFile
        // with both refs, listed under the path read first.
        auto same = std::find_if(keys.begin(), keys.end(), [&](const KeyFile& k) { return k.data_b64 == data; });
        if (same != keys.end()) {
            same->refs.push_back(ref);
            wipe_string(data);
            continue;
        }
        std::string base = utf8_lossy(path.filename().native());
        if (base.empty()) base = "id_key";
        std::string name = base;
        // Different keys with one file name are told apart by a suffix: "id" from two folders
        // becomes "id" and "id.2".
        for (unsigned counter = 2; name_taken(keys, name); ++counter) name = fmt::format("{}.{}", base, counter);
        keys.push_back(KeyFile{{ref}, std::move(name), std::move(data)});
        if (paths) paths->push_back(shown);
    }
    return keys;
}

Json refused_json(const std::vector<RefusedKeyFile>& refused) {
    Json out = Json::array();
    for (const auto& r : refused) {
        Json item = Json::object();
        item["path"] = r.path;
        item["reason"] = r.reason;
        out.push_back(std::move(item));
    }
    return out;
}

// A missing and an unreadable file both give none, and the export goes on without host keys.
std::optional<std::string> read_known_hosts() {
    auto text = read_text_file(known_hosts_path());
    if (!text || !text->has_value()) return std::nullopt;
    return std::move(**text);
}

// Where a plain create-or-truncate would have written: through a link to its target.
std::filesystem::path write_target(const std::filesystem::path& path) {
    struct stat st;
    // lstat looks at the link itself; a path that is no link, or does not exist yet, is used as
    // given.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : resolved;
}

} // namespace

Json to_json(const ExportSummary& summary) {
    Json out = Json::object();
    out["servers"] = summary.servers;
    out["secrets"] = summary.secrets;
    out["keys"] = summary.keys;
    // Only when there is something to say: otherwise the reply is the three counts alone.
    if (!summary.refused.empty()) out["refused"] = refused_json(summary.refused);
    return out;
}

Json to_json(const KeyFilePlan& plan) {
    Json files = Json::array();
    for (const auto& f : plan.files) {
        Json item = Json::object();
        item["path"] = f.path;
        item["refs"] = f.refs;
        files.push_back(std::move(item));
    }
    Json out = Json::object();
    out["files"] = std::move(files);
    out["refused"] = refused_json(plan.refused);
    return out;
}

Result<KeyFilePlan> plan_key_files() {
    const Config config = TRY(load_config_file());
    KeyFilePlan plan;
    std::vector<std::string> paths;
    auto keys = gather_key_files(config.servers, plan.refused, &paths);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // paths[i] belongs to keys[i] because gather_key_files appends to both lists in step.
        plan.files.push_back({paths[i], keys[i].refs});
        wipe_string(keys[i].data_b64);
    }
    return plan;
}

// The Bundle returned holds secrets in the clear, and wiping it is the caller's part.
Result<Bundle> gather_bundle(bool include_keys, std::vector<RefusedKeyFile>* refused) {
    Config config = TRY(load_config_file());
    Bundle bundle;
    bundle.version = 1;
    bundle.secrets = gather_secrets(config.servers);
    std::vector<RefusedKeyFile> left_out;
    if (include_keys) bundle.keys = gather_key_files(config.servers, left_out);
    if (refused) *refused = std::move(left_out);
    bundle.known_hosts = read_known_hosts();
    // These moves empty config, so they come after the secrets and key files have been gathered
    // from config.servers.
    bundle.folders = std::move(config.folders);
    bundle.servers = std::move(config.servers);
    bundle.snippets = std::move(config.snippets);
    return bundle;
}

Result<void> write_export_file(std::string_view path_text_in, std::string_view bytes) {
    const std::filesystem::path path{std::string(path_text_in)};
    auto fail = [&](const std::string& cause) { return err(fmt::format("write {}: {}", path_text_in, cause)); };
    const auto target = write_target(path);
    const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    // The temporary file lies in the target's own folder, and so on the same file system: "/a/out"
    // is prepared as "/a/.out.XXXXXX". mkstemp fills in the X's within temp, so replace_file
    // receives the real name.
    std::string temp = (folder / ("." + target.filename().native() + ".XXXXXX")).native();
    Fd file(::mkstemp(temp.data()));
    if (file.get() < 0) return fail(last_os_error_text());
    if (auto replaced = replace_file(std::move(file), temp, target, bytes); !replaced) return fail(replaced.error().cause);
    return {};
}

Result<ExportSummary> write_bundle(std::string_view path, std::string_view password, bool include_keys) {
    // Checked before the configuration or a secret is read.
    if (password.empty()) return err("master password must not be empty");
    std::vector<RefusedKeyFile> refused;
    Bundle bundle = TRY(gather_bundle(include_keys, &refused));
    BundleWipe wipe_bundle(bundle);
    std::string plaintext;
    // Set up while the string is still empty, so that the text is wiped also when encryption or
    // writing fails.
    ScopedWipe wipe_plaintext(plaintext);
    // Room for the whole text up front, so that growing it leaves no stray copies of secrets.
    std::size_t estimate = 4096 + bundle.known_hosts.value_or("").size() * 2;
    // Sizes count twice to leave room for JSON escapes: an id of 36 bytes with a secret of 20 adds
    // 2 * 56 + 16 = 128.
    for (const auto& [id, secret] : bundle.secrets) estimate += 2 * (id.size() + secret.size()) + 16;
    // Base64 has no quotes or backslashes to escape, so its size counts once.
    for (const auto& key : bundle.keys) estimate += key.data_b64.size() + 64;
    estimate += 2048 * (bundle.servers.size() + bundle.snippets.size() + bundle.folders.size());
    plaintext.reserve(estimate);
    serialize_bundle(bundle, plaintext);
    const std::string file = TRY(encrypt_bundle(password, plaintext));
    TRY(write_export_file(path, file));
    return ExportSummary{static_cast<std::uint32_t>(bundle.servers.size()),
                         static_cast<std::uint32_t>(bundle.secrets.size()),
                         static_cast<std::uint32_t>(bundle.keys.size()), std::move(refused)};
}

} // namespace ql
