#include "ssh/key_file.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>

#include "core/os_error.h"
#include "core/unicode.h"
#include "core/wipe.h"
#include "fs/config_location.h"
#include "fs/file_bytes.h"
#include "fs/text_file.h"
#include "platform/known_folders.h"
#include "ssh/openssh_key_container.h"
#include "ssh/putty_key.h"
#include "ssh/wire.h"

namespace ql {
namespace {

bool path_exists(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

struct PromptProbe {
    bool asked = false;
};

// Never prompts: notes that the key wanted a passphrase and declines.
int never_prompt(const char*, char*, size_t, int, int, void* userdata) {
    static_cast<PromptProbe*>(userdata)->asked = true;
    return -1;
}

int pem_passphrase(char* buf, int size, int, void* userdata) {
    auto* pass = static_cast<const std::optional<std::string_view>*>(userdata);
    if (!*pass) return -1;
    const int n = int(std::min<std::size_t>((*pass)->size(), std::size_t(size)));
    std::memcpy(buf, (*pass)->data(), std::size_t(n));
    return n;
}

// libssh 0.10 imports an ed25519 key from PKCS#8 but then cannot sign with it, so such keys
// are decoded with OpenSSL and handed over in the OpenSSH form. nullopt: not such a key.
std::optional<Result<std::string>> ed25519_pkcs8_as_openssh(std::string_view text,
                                                            std::optional<std::string_view> passphrase) {
    if (text.find("-----BEGIN PRIVATE KEY-----") == std::string_view::npos &&
        text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") == std::string_view::npos)
        return std::nullopt;
    BIO* bio = BIO_new_mem_buf(text.data(), int(text.size()));
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, pem_passphrase, &passphrase);
    BIO_free(bio);
    if (!pkey) return std::nullopt; // let libssh report it
    if (EVP_PKEY_id(pkey) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(pkey);
        return std::nullopt;
    }
    std::uint8_t seed[32], pub[32];
    std::size_t seed_len = sizeof seed, pub_len = sizeof pub;
    const bool ok = EVP_PKEY_get_raw_private_key(pkey, seed, &seed_len) == 1 &&
                    EVP_PKEY_get_raw_public_key(pkey, pub, &pub_len) == 1 && seed_len == 32 && pub_len == 32;
    EVP_PKEY_free(pkey);
    if (!ok) return Result<std::string>(err(kKeyDamaged));
    PuttyKey key;
    key.algorithm = "ssh-ed25519";
    wire::put_string(key.public_blob, "ssh-ed25519");
    wire::put_string(key.public_blob, std::span<const std::uint8_t>(pub, 32));
    wire::put_string(key.private_blob, std::span<const std::uint8_t>(seed, 32));
    wipe_bytes(seed, sizeof seed);
    return putty_key_to_openssh(key);
}

// The key files being decoded, by device and inode.
class DecodeTurns {
public:
    // false when `stop` said so before the file's turn came.
    bool take(dev_t dev, ino_t ino, const std::function<bool()>& stop) {
        std::unique_lock lock(mutex_);
        while (busy_.contains({dev, ino})) {
            if (stop && stop()) return false;
            // stop is a flag without a notification: it is asked again at least this often.
            freed_.wait_for(lock, std::chrono::milliseconds(50));
        }
        busy_.insert({dev, ino});
        return true;
    }
    void give_back(dev_t dev, ino_t ino) {
        {
            std::lock_guard lock(mutex_);
            busy_.erase({dev, ino});
        }
        freed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::set<std::pair<dev_t, ino_t>> busy_;
};

DecodeTurns& decode_turns() {
    static DecodeTurns turns;
    return turns;
}

} // namespace

std::filesystem::path resolve_key_path(std::string_view reference, const std::filesystem::path& config_folder) {
    const std::string_view t = trim_unicode(reference);
    const std::filesystem::path as_given{std::string(t)};
    if (t.size() >= 2 && t[0] == '~' && (t[1] == '/' || t[1] == '\\')) {
        if (auto home = profile_dir()) return *home / std::string(t.substr(2));
    }
    if (as_given.is_absolute()) return as_given;
    if (path_exists(as_given)) return as_given;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) {
        auto beside = exe.parent_path() / as_given;
        if (path_exists(beside)) return beside;
    }
    auto in_config = config_folder / as_given;
    if (path_exists(in_config)) return in_config;
    return as_given;
}

std::filesystem::path resolve_key_path(std::string_view reference) { return resolve_key_path(reference, config_dir()); }

Result<SshKey> decode_private_key(std::string_view text, std::optional<std::string_view> passphrase,
                                  const KeyDecodeLimits& limits) {
    PromptProbe probe;
    ssh_key raw = nullptr;
    int rc;
    if (looks_like_putty_key(text)) {
        auto putty = TRY(decode_putty_key(text, passphrase, limits.putty));
        auto openssh = TRY(putty_key_to_openssh(putty));
        rc = ssh_pki_import_privkey_base64(openssh.c_str(), nullptr, never_prompt, &probe, &raw);
        wipe_bytes(openssh.data(), openssh.size());
    } else if (auto converted = ed25519_pkcs8_as_openssh(text, passphrase)) {
        if (!*converted) return std::unexpected(converted->error());
        rc = ssh_pki_import_privkey_base64((*converted)->c_str(), nullptr, never_prompt, &probe, &raw);
        wipe_bytes((*converted)->data(), (*converted)->size());
    } else if (auto plain = openssh_key_as_plain(text, passphrase, limits.openssh)) {
        if (!*plain) return std::unexpected(plain->error());
        rc = ssh_pki_import_privkey_base64((*plain)->c_str(), nullptr, never_prompt, &probe, &raw);
        wipe_bytes((*plain)->data(), (*plain)->size());
    } else {
        std::string owned(text);
        std::string owned_pass(passphrase.value_or(""));
        rc = ssh_pki_import_privkey_base64(owned.c_str(), passphrase ? owned_pass.c_str() : nullptr, never_prompt,
                                           &probe, &raw);
        wipe_bytes(owned.data(), owned.size());
        wipe_bytes(owned_pass.data(), owned_pass.size());
    }
    if (rc != SSH_OK || !raw) {
        if (probe.asked) return err(key_needs_passphrase());
        if (passphrase) return err("wrong passphrase, or not a supported private key");
        return err(kKeyDamaged);
    }
    return SshKey(raw);
}

Result<std::string> read_private_key_file(const std::filesystem::path& path, struct stat* info) {
    auto text = read_regular_file(path, kKeyFileLimit, info);
    if (!text) {
        if (text.error().kind() == ErrorKind::TooLarge) return err(kKeyFileTooLarge);
        return err(std::move(text.error()));
    }
    if (!is_valid_utf8(*text)) {
        wipe_string(*text);
        return err(kNotUtf8Text);
    }
    return text;
}

Result<void> check_private_key_file(const std::filesystem::path& path) {
    std::string text = TRY(read_private_key_file(path));
    ScopedWipe wipe(text);
    // Without a passphrase an encrypted key stops before its key derivation: it still counts.
    auto key = decode_private_key(text, std::nullopt);
    if (key || key.error().kind() == ErrorKind::NeedsPassphrase) return {};
    return err(kKeyDamaged);
}

Result<SshKey> load_private_key(const std::filesystem::path& path, std::optional<std::string_view> passphrase,
                                const KeyDecodeLimits& limits) {
    struct stat file {};
    std::string text = TRY(read_private_key_file(path, &file));
    ScopedWipe wipe(text);
    if (!decode_turns().take(file.st_dev, file.st_ino, limits.openssh.stop)) return err(kKeyDerivationStopped);
    auto key = decode_private_key(text, passphrase, limits);
    decode_turns().give_back(file.st_dev, file.st_ino);
    return key;
}

} // namespace ql
