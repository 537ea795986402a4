// fuzz-sources: bundle/bundle_format.cpp bundle/bundle_open.cpp bundle/bundle_merge.cpp bundle/bundle_keys.cpp fs/path_text.cpp records/bundle.cpp records/server.cpp records/forward.cpp records/folder.cpp records/snippet.cpp records/key_file.cpp records/settings.cpp records/config.cpp records/toml_written_layout.cpp records/toml_items.cpp records/toml_writer.cpp
// The import's reading side. First byte even: the rest is a decrypted bundle text, read and, when
// it reads, merged into a configuration. Odd: the rest is a whole export file, checked and opened
// with a key derived once (a new derivation per input would make the run crawl).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bundle/bundle_format.h"
#include "bundle/bundle_keys.h"
#include "bundle/bundle_merge.h"
#include "bundle/bundle_open.h"
#include "records/config.h"

namespace {

const ql::BundleKey& fixed_key() {
    static ql::BundleKey key;
    static const bool derived = [] {
        ql::BundleSalt salt{};
        return bool(ql::derive_bundle_key("fuzz", salt, key));
    }();
    if (!derived) std::abort();
    return key;
}

void content_path(std::string_view text) {
    auto bundle = ql::parse_bundle_text(text);
    if (!bundle) {
        if (!bundle.error().starts_with("invalid bundle: ")) std::abort();
        return;
    }
    std::unordered_map<std::string, std::string> refs;
    for (const auto& key : bundle->keys) {
        const std::string name = ql::plain_key_name(key.name);
        if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
            std::abort();
        for (const auto& ref : key.refs) refs[ref] = "keys/" + name;
    }
    ql::Config config;
    ql::Server existing;
    existing.id = bundle->servers.empty() ? "x" : bundle->servers.front().id;
    existing.name = "local";
    config.servers.push_back(existing);
    const auto counts = ql::merge_bundle_config(config, *bundle, refs);
    if (counts.added + counts.updated != bundle->servers.size()) std::abort();
    if (config.servers.size() != 1 + counts.added) std::abort();
    // Merging the same bundle again adds nothing.
    const auto again = ql::merge_bundle_config(config, *bundle, refs);
    if (again.added != 0 || again.updated != bundle->servers.size()) std::abort();
}

void container_path(std::string_view file) {
    auto header = ql::check_bundle_header(file);
    auto opened = ql::open_bundle(fixed_key(), file);
    if (!header) {
        if (opened || opened.error() != "not a Quorlane export file") std::abort();
        return;
    }
    // Without the key's tag nothing opens; a forged tag would be a finding in itself.
    if (opened) std::abort();
    if (opened.error() != "wrong master password (or corrupted file)") std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) content_path(rest);
    else container_path(rest);
    return 0;
}
