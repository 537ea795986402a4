// Export and import of a large installation: 500 servers, 500 secrets, 50 key files and a
// known_hosts of 500 lines. The key derivation (one per export and per import) is timed on its
// own; the other cases time everything else with a key derived beforehand, then the whole
// operation. QL_BENCH_QUICK=1 runs each case once.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdlib.h>

#include "../tests/support/memory_secret_store.h"
#include "bench_support.h"
#include "bundle/bundle_format.h"
#include "bundle/bundle_open.h"
#include "bundle/bundle_read.h"
#include "bundle/bundle_wipe.h"
#include "bundle/bundle_write.h"
#include "fs/file_bytes.h"
#include "records/config.h"
#include "store/secrets.h"

namespace fs = std::filesystem;

namespace {

// Server i uses key file i % 50, so ten servers share each key, and a complete bundle holds 50
// keys, not 500.
constexpr int kServers = 500;
constexpr int kKeyFiles = 50;
const char* kPassword = "bench master password";

// The parent folders come first because an ofstream creates the file but not its folders.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Two profiles (source and target) in a temporary folder, removed at exit.
struct Setup {
    // source and target each serve as a whole XDG_CONFIG_HOME; file is the one export that the
    // writing and reading cases share.
    fs::path root, source, target, file;
    std::shared_ptr<ql::test::MemorySecretStore> secrets = std::make_shared<ql::test::MemorySecretStore>();

    Setup() {
        std::string pattern = (fs::temp_directory_path() / "ql-bundle-bench-XXXXXX").string();
        // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
        if (!mkdtemp(pattern.data())) std::abort();
        root = pattern;
        source = root / "source";
        target = root / "target";
        file = root / "export.qlex";
        ql::replace_secret_store(secrets);

        ql::Config config;
        for (int f = 0; f < 10; ++f) config.folders.push_back({"folder " + std::to_string(f)});
        std::string known_hosts;
        for (int i = 0; i < kServers; ++i) {
            ql::Server s;
            // Adding to a twelve-digit base keeps the id's last group at twelve digits without
            // padding: i = 7 gives 100000000007.
            s.id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
            s.name = "server " + std::to_string(i);
            s.host = "host" + std::to_string(i) + ".example";
            s.user = "deploy";
            s.folder = "folder " + std::to_string(i % 10);
            s.tags = {"prod", "eu"};
            // Local ports run from 10000 to 10499, one per server, and stay within 16 bits.
            s.forwards = {{static_cast<std::uint16_t>(10000 + i), "localhost", 5432}};
            // Must build the same names as the ssh-keygen loop below: server 57 refers to id_7.
            const auto key = root / "keys" / ("id_" + std::to_string(i % kKeyFiles));
            s.keyRef = key.string();
            config.servers.push_back(s);
            secrets->items[s.id] = "secret of server " + std::to_string(i);
            // 43 characters is the length of a SHA-256 in Base64 without padding. The letter
            // cycles through the alphabet, so server 27 gets 43 times "B".
            known_hosts += s.host + ":22:ssh-ed25519 SHA256:" + std::string(43, 'A' + i % 26) + "\n";
        }
        // Real private keys: the export packs only files it can read as keys.
        fs::create_directories(root / "keys");
        // Needs ssh-keygen on the PATH and the keys folder already made. The empty -N passphrase
        // keeps it from prompting, and a non-zero exit ends the whole run.
        for (int k = 0; k < kKeyFiles; ++k) {
            const auto key = root / "keys" / ("id_" + std::to_string(k));
            const std::string make = "ssh-keygen -q -t ed25519 -N '' -C bench -f '" + key.string() + "' >/dev/null 2>&1";
            if (std::system(make.c_str()) != 0) std::abort();
        }
        for (int n = 0; n < 50; ++n) config.snippets.push_back({"snippet-" + std::to_string(n), "s", "echo hi", false});
        use(source);
        write_file(source / "Quorlane" / "servers.toml", *ql::config_to_toml_text(config));
        write_file(source / "Quorlane" / "known_hosts", known_hosts);
    }
    // The error_code overload reports failure without throwing, which a destructor must not do.
    ~Setup() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // The variable belongs to the whole process and the last call wins, so each case that touches
    // a profile selects its own first.
    static void use(const fs::path& profile) { setenv("XDG_CONFIG_HOME", profile.c_str(), 1); }
    // An import has to start from an empty profile, or servers left by the previous iteration
    // would be there already and the added count could fall short of 500.
    void clear_target() {
        std::error_code ec;
        fs::remove_all(target, ec);
        fs::create_directories(target);
    }
};

// Built on the first call and shared by later cases. The cases call it before their timing loop,
// so making the 50 keys is not measured, and a run of the key derivation alone never makes them.
Setup& setup() {
    static Setup s;
    return s;
}

void BM_KeyDerivation(benchmark::State& state) {
    ql::BundleSalt salt{};
    for (auto _ : state) {
        ql::BundleKey key;
        if (!ql::derive_bundle_key(kPassword, salt, key)) state.SkipWithError("derivation failed");
        benchmark::DoNotOptimize(key.data());
    }
}

// Everything of an export except the derivation: load, secrets, key files, known_hosts, JSON,
// sealing and the file write.
void BM_ExportWithoutDerivation(benchmark::State& state) {
    auto& s = setup();
    Setup::use(s.source);
    ql::BundleKey key;
    ql::BundleSalt salt{};
    ql::BundleNonce nonce{};
    if (!ql::derive_bundle_key(kPassword, salt, key)) std::abort();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto bundle = ql::gather_bundle(true);
        // The counts are checked so that an export that left out keys or secrets is not timed as a
        // good one. The break is needed because the bundle is dereferenced below.
        if (!bundle || bundle->keys.size() != kKeyFiles || bundle->secrets.size() != kServers) {
            state.SkipWithError("gather failed");
            break;
        }
        // Declared after the bundle, so it is destroyed before it, at the end of every iteration
        // and inside the timed part.
        ql::BundleWipe wipe(*bundle);
        std::string plaintext;
        ql::serialize_bundle(*bundle, plaintext);
        auto file = ql::seal_bundle(key, salt, nonce, plaintext);
        if (!file || !ql::write_export_file(s.file.string(), *file)) state.SkipWithError("write failed");
        bytes = file->size();
    }
    state.counters["file_bytes"] = static_cast<double>(bytes);
}

// Everything of an import into a fresh profile except the derivation: read, tag check and
// decryption, JSON, key files, servers.toml, secrets and the known_hosts merge.
void BM_ImportWithoutDerivation(benchmark::State& state) {
    auto& s = setup();
    // The import needs a file to read, so the source profile is exported first, outside the loop.
    Setup::use(s.source);
    if (!ql::write_bundle(s.file.string(), kPassword, true)) std::abort();
    const auto file = ql::read_file_bytes(s.file);
    ql::BundleKey key;
    // The key has to fit the file just written, so the salt is read back from the file itself: 16
    // bytes from offset 5, that is bytes 5 to 20.
    if (!ql::derive_bundle_key(kPassword,
                               std::span<const std::uint8_t, 16>(reinterpret_cast<const std::uint8_t*>(file->data()) + 5, 16),
                               key))
        std::abort();
    for (auto _ : state) {
        // Emptying the target is kept out of the time. The profile is switched here because the
        // export above left the source selected.
        state.PauseTiming();
        s.clear_target();
        Setup::use(s.target);
        state.ResumeTiming();
        auto bytes = ql::read_file_bytes(s.file);
        auto plaintext = ql::open_bundle(key, *bytes);
        // A failed open is passed on as the bundle's error, so the one check below covers both
        // opening and parsing.
        auto bundle = plaintext ? ql::parse_bundle_text(*plaintext) : ql::Result<ql::Bundle>(ql::err(plaintext.error()));
        if (!bundle) {
            state.SkipWithError(bundle.error().c_str());
            break;
        }
        ql::BundleWipe wipe(*bundle);
        auto summary = ql::apply_bundle(*bundle);
        if (!summary || summary->added != kServers || summary->keys != kKeyFiles) state.SkipWithError("import failed");
    }
}

void BM_ExportWhole(benchmark::State& state) {
    auto& s = setup();
    Setup::use(s.source);
    for (auto _ : state)
        if (!ql::write_bundle(s.file.string(), kPassword, true)) state.SkipWithError("export failed");
}

// The same steps as the import above, but read_bundle takes the password, so each iteration pays
// for a key derivation too.
void BM_ImportWhole(benchmark::State& state) {
    auto& s = setup();
    Setup::use(s.source);
    if (!ql::write_bundle(s.file.string(), kPassword, true)) std::abort();
    for (auto _ : state) {
        state.PauseTiming();
        s.clear_target();
        Setup::use(s.target);
        state.ResumeTiming();
        auto summary = ql::read_bundle(s.file.string(), kPassword);
        if (!summary || summary->added != kServers) state.SkipWithError("import failed");
    }
}

} // namespace

int main(int argc, char** argv) {
    const bool quick = std::getenv("QL_BENCH_QUICK") != nullptr;
    // Cases are registered at run time so that the environment can fix the iteration count at one;
    // otherwise the library chooses it.
    auto add = [&](const char* name, void (*fn)(benchmark::State&)) {
        auto* b = benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond);
        if (quick) b->Iterations(1);
    };
    add("BM_KeyDerivation", BM_KeyDerivation);
    add("BM_ExportWithoutDerivation", BM_ExportWithoutDerivation);
    add("BM_ImportWithoutDerivation", BM_ImportWithoutDerivation);
    add("BM_ExportWhole", BM_ExportWhole);
    add("BM_ImportWhole", BM_ImportWhole);
    return ql::bench::run_benchmarks(argc, argv);
}
