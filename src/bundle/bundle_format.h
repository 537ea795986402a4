#pragma once
// The export file: "QLEX", the format byte "1", a 16-byte salt, a 12-byte nonce, then the bundle's
// JSON text sealed with ChaCha20-Poly1305 (IETF) under a key derived from the master password with
// Argon2id. The file holds no key; only the password opens it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ql {

inline constexpr std::string_view kBundleMagic = "QLEX1"; // magic and format byte
inline constexpr std::size_t kBundleSaltSize = 16;
inline constexpr std::size_t kBundleNonceSize = 12;
inline constexpr std::size_t kBundleTagSize = 16;
inline constexpr std::size_t kBundleHeaderSize = 5 + kBundleSaltSize + kBundleNonceSize; // 33
inline constexpr std::size_t kBundleMinSize = kBundleHeaderSize + kBundleTagSize;        // 49

inline constexpr const char* kNotAnExportFile = "not a Quorlane export file";
inline constexpr const char* kWrongPassword = "wrong master password (or corrupted file)";
inline constexpr const char* kEncryptionFailed = "encryption failed";

using BundleSalt = std::array<std::uint8_t, kBundleSaltSize>;
using BundleNonce = std::array<std::uint8_t, kBundleNonceSize>;

// A derived key that wipes itself on every way out of its scope.
class BundleKey {
public:
    BundleKey() = default;
    ~BundleKey();
    BundleKey(const BundleKey&) = delete;
    BundleKey& operator=(const BundleKey&) = delete;

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    static constexpr std::size_t size() { return 32; }

private:
    std::array<std::uint8_t, 32> bytes_{};
};

// Argon2id v0x13, 19,456 KiB, 2 passes, 1 lane, over the password's bytes exactly as given.
// Error: "key derivation failed: {cause}".
Result<void> derive_bundle_key(std::string_view password, std::span<const std::uint8_t, kBundleSaltSize> salt,
                               BundleKey& key);

// The whole file for a plaintext: draws the salt, derives the key, draws the nonce, seals.
Result<std::string> encrypt_bundle(std::string_view password, std::string_view plaintext);
// The same with a key already derived for salt (the derivation is the slow part).
Result<std::string> seal_bundle(const BundleKey& key, const BundleSalt& salt, const BundleNonce& nonce,
                                std::string_view plaintext);

// The plaintext of a whole file, produced only once the tag matched. Errors, first failure wins:
// "not a Quorlane export file", "key derivation failed: {}", "wrong master password (or
// corrupted file)". The caller wipes the plaintext when done with it.
Result<std::string> decrypt_bundle(std::string_view password, std::string_view file);
// The container check alone (length, magic, format byte).
Result<void> check_bundle_header(std::string_view file);
// The tag check and decryption with a key already derived from the file's salt.
Result<std::string> open_bundle(const BundleKey& key, std::string_view file);

} // namespace ql
