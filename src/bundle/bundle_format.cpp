/*
 * Seals a text under a password into one self-contained string and opens it again. The layout is
 * magic, salt, nonce, then the ciphertext with its tag. Encrypting draws a salt and nonce, derives
 * the key and seals; decrypting checks the header, derives the key from the stored salt and opens.
 * Sealing and opening also work with a key the caller has already derived.
 */
#include "bundle/bundle_format.h"

#include <cerrno>
#include <fmt/format.h>
#include <sodium.h>

#include "core/fatal.h"
#include "core/os_error.h"
#include "core/wipe.h"

namespace ql {

namespace {

// Neither cost setting is stored in the file, so changing one derives another key and existing
// files then fail as if the password were wrong.
constexpr unsigned long long kArgonPasses = 2;
// libsodium takes bytes: 19456 KiB is 19922944, or 19 MiB.
constexpr std::size_t kArgonMemoryBytes = 19456u * 1024u;

void ensure_sodium() {
    // The static runs this once, even with several threads. sodium_init returns 1 when the library
    // was already initialised, so only a negative result is a failure.
    static const bool ready = sodium_init() >= 0;
    if (!ready) fatal("libsodium could not be initialised");
}

const std::uint8_t* bytes_of(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

} // namespace

// Covers early error returns as well, since the key is wiped whenever it goes out of scope.
BundleKey::~BundleKey() { wipe_bytes(bytes_.data(), bytes_.size()); }

Result<void> derive_bundle_key(std::string_view password, std::span<const std::uint8_t, kBundleSaltSize> salt,
                               BundleKey& key) {
    ensure_sodium();
    // Cleared so that a failure which sets no errno is not reported with a stale one.
    errno = 0;
    // crypto_pwhash with ARGON2ID13 is Argon2id version 0x13 with a single lane.
    if (crypto_pwhash(key.data(), key.size(), password.data(), password.size(), salt.data(), kArgonPasses,
                      kArgonMemoryBytes, crypto_pwhash_ALG_ARGON2ID13) != 0) {
        // Saved before the wipe, which could change errno.
        const int error = errno;
        wipe_bytes(key.data(), key.size());
        return err(fmt::format("key derivation failed: {}",
                               error != 0 ? os_error_text(error) : std::string("the derivation was refused")));
    }
    return {};
}

Result<std::string> seal_bundle(const BundleKey& key, const BundleSalt& salt, const BundleNonce& nonce,
                                std::string_view plaintext) {
    ensure_sodium();
    if (plaintext.size() >= crypto_aead_chacha20poly1305_ietf_MESSAGEBYTES_MAX) return err(kEncryptionFailed);
    std::string file;
    file.resize(kBundleHeaderSize + plaintext.size() + kBundleTagSize);
    auto* out = reinterpret_cast<std::uint8_t*>(file.data());
    std::copy(kBundleMagic.begin(), kBundleMagic.end(), file.begin());
    // The magic takes the first 5 bytes; open_bundle and decrypt_bundle use the same offset.
    std::copy(salt.begin(), salt.end(), out + 5);
    std::copy(nonce.begin(), nonce.end(), out + 5 + kBundleSaltSize);
    unsigned long long sealed = 0;
    if (crypto_aead_chacha20poly1305_ietf_encrypt(out + kBundleHeaderSize, &sealed, bytes_of(plaintext),
                                                  plaintext.size(), nullptr, 0, nullptr, nonce.data(),
                                                  key.data()) != 0 ||
        sealed != plaintext.size() + kBundleTagSize)
        return err(kEncryptionFailed);
    return file;
}

Result<std::string> encrypt_bundle(std::string_view password, std::string_view plaintext) {
    ensure_sodium();
    BundleSalt salt;
    // A fresh salt and nonce each time make two exports of the same text under the same password
    // differ.
    randombytes_buf(salt.data(), salt.size());
    BundleKey key;
    TRY(derive_bundle_key(password, salt, key));
    BundleNonce nonce;
    randombytes_buf(nonce.data(), nonce.size());
    return seal_bundle(key, salt, nonce, plaintext);
}

Result<void> check_bundle_header(std::string_view file) {
    // The offsets and the tag-size subtraction in open_bundle count on this minimum length.
    if (file.size() < kBundleMinSize || !file.starts_with(kBundleMagic)) return err(kNotAnExportFile);
    return {};
}

Result<std::string> open_bundle(const BundleKey& key, std::string_view file) {
    ensure_sodium();
    TRY(check_bundle_header(file));
    const std::uint8_t* nonce = bytes_of(file) + 5 + kBundleSaltSize;
    const std::string_view body = file.substr(kBundleHeaderSize);
    // Too long a body makes the call refuse as well; both read as a failed tag.
    std::string plaintext(body.size() - kBundleTagSize, '\0');
    unsigned long long opened = 0;
    if (crypto_aead_chacha20poly1305_ietf_decrypt(reinterpret_cast<std::uint8_t*>(plaintext.data()), &opened,
                                                  nullptr, bytes_of(body), body.size(), nullptr, 0, nonce,
                                                  key.data()) != 0) {
        // Nothing from a failed opening is left in the buffer. A wrong password and altered data
        // both end here, with the same error.
        wipe_bytes(plaintext.data(), plaintext.size());
        return err(kWrongPassword);
    }
    plaintext.resize(opened);
    return plaintext;
}

Result<std::string> decrypt_bundle(std::string_view password, std::string_view file) {
    // Comes before the costly derivation, and before the salt is read from the file at a fixed
    // offset.
    TRY(check_bundle_header(file));
    BundleKey key;
    TRY(derive_bundle_key(password, std::span<const std::uint8_t, kBundleSaltSize>(bytes_of(file) + 5, kBundleSaltSize),
                          key));
    return open_bundle(key, file);
}

} // namespace ql
