#include "ssh/openssh_key_container.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <vector>

#include "core/wipe.h"
#include "core/base64.h"
#include "ssh/bcrypt_pbkdf.h"
#include "ssh/wire.h"

namespace ql {
namespace {

constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr std::string_view kMagic{"openssh-key-v1\0", 15};

enum class Mode { None, Block, Gcm, ChachaPoly };

struct Cipher {
    std::string_view name;
    const EVP_CIPHER* (*evp)();
    std::size_t key_len, iv_len, block, tag_len;
    Mode mode;
};

// Every cipher ssh-keygen can write a key file with.
constexpr Cipher kCiphers[] = {
    {"none", nullptr, 0, 0, 8, 0, Mode::None},
    {"3des-cbc", EVP_des_ede3_cbc, 24, 8, 8, 0, Mode::Block},
    {"aes128-cbc", EVP_aes_128_cbc, 16, 16, 16, 0, Mode::Block},
    {"aes192-cbc", EVP_aes_192_cbc, 24, 16, 16, 0, Mode::Block},
    {"aes256-cbc", EVP_aes_256_cbc, 32, 16, 16, 0, Mode::Block},
    {"aes128-ctr", EVP_aes_128_ctr, 16, 16, 16, 0, Mode::Block},
    {"aes192-ctr", EVP_aes_192_ctr, 24, 16, 16, 0, Mode::Block},
    {"aes256-ctr", EVP_aes_256_ctr, 32, 16, 16, 0, Mode::Block},
    {"aes128-gcm@openssh.com", EVP_aes_128_gcm, 16, 12, 16, 16, Mode::Gcm},
    {"aes256-gcm@openssh.com", EVP_aes_256_gcm, 32, 12, 16, 16, Mode::Gcm},
    {"chacha20-poly1305@openssh.com", nullptr, 64, 0, 8, 16, Mode::ChachaPoly},
};

// Bytes that hold key material: wiped when they go.
struct SecretBytes {
    std::vector<std::uint8_t> v;
    explicit SecretBytes(std::size_t n = 0) : v(n) {}
    ~SecretBytes() { wipe_bytes(v.data(), v.size()); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
};

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Decrypts in place. false: the cipher failed or the tag did not match.
bool decrypt_block_or_gcm(const Cipher& c, const std::uint8_t* key, const std::uint8_t* iv, std::vector<std::uint8_t>& data,
                          std::span<const std::uint8_t> tag) {
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), c.evp(), nullptr, nullptr, nullptr) != 1) return false;
    if (c.mode == Mode::Gcm && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(c.iv_len), nullptr) != 1)
        return false;
    if (EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key, iv) != 1) return false;
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    int n = 0, tail = 0;
    if (EVP_DecryptUpdate(ctx.get(), data.data(), &n, data.data(), int(data.size())) != 1) return false;
    if (c.mode == Mode::Gcm &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(tag.size()), const_cast<std::uint8_t*>(tag.data())) != 1)
        return false;
    if (EVP_DecryptFinal_ex(ctx.get(), data.data() + n, &tail) != 1) return false;
    return std::size_t(n + tail) == data.size();
}

bool chacha20(const std::uint8_t* key, std::uint64_t counter, std::uint8_t* out, const std::uint8_t* in, std::size_t len) {
    // The original ChaCha20 layout: a 64-bit block counter (little-endian) then a 64-bit nonce,
    // here always zero (the container is the first and only message).
    std::uint8_t iv[16] = {};
    for (int i = 0; i < 8; ++i) iv[i] = std::uint8_t(counter >> (8 * i));
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int n = 0;
    return ctx && EVP_EncryptInit_ex(ctx.get(), EVP_chacha20(), nullptr, key, iv) == 1 &&
           EVP_EncryptUpdate(ctx.get(), out, &n, in, int(len)) == 1 && std::size_t(n) == len;
}

bool decrypt_chacha_poly(const std::uint8_t* key, std::vector<std::uint8_t>& data, std::span<const std::uint8_t> tag) {
    // The first half of the 64-byte key encrypts the payload; the second (the length key of the
    // transport) has nothing to do here.
    SecretBytes poly_key(32);
    const std::uint8_t zeros[32] = {};
    if (!chacha20(key, 0, poly_key.v.data(), zeros, sizeof zeros)) return false;
    std::uint8_t expected[16];
    std::size_t expected_len = 0;
    if (!EVP_Q_mac(nullptr, "POLY1305", nullptr, nullptr, nullptr, poly_key.v.data(), poly_key.v.size(), data.data(),
                   data.size(), expected, sizeof expected, &expected_len) ||
        expected_len != tag.size() || CRYPTO_memcmp(expected, tag.data(), tag.size()) != 0)
        return false;
    return chacha20(key, 1, data.data(), data.data(), data.size());
}

// The base64 between the PEM lines, white space removed.
std::optional<std::vector<std::uint8_t>> pem_body(std::string_view text) {
    const auto begin = text.find(kBegin);
    if (begin == std::string_view::npos) return std::nullopt;
    const auto body_at = begin + kBegin.size();
    const auto end = text.find(kEnd, body_at);
    if (end == std::string_view::npos) return std::vector<std::uint8_t>{};
    std::string b64;
    for (char ch : text.substr(body_at, end - body_at))
        if (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n') b64 += ch;
    auto bytes = base64_decode(b64);
    wipe_bytes(b64.data(), b64.size());
    if (!bytes) return std::vector<std::uint8_t>{};
    return std::move(*bytes);
}

Result<std::string> open_container(std::span<const std::uint8_t> blob, std::optional<std::string_view> passphrase,
                                   const OpensshKeyLimits& limits) {
    if (blob.size() < kMagic.size() || std::memcmp(blob.data(), kMagic.data(), kMagic.size()) != 0)
        return err(kKeyDamaged);
    wire::Reader r(blob.subspan(kMagic.size()));
    auto cipher_name = r.text();
    auto kdf_name = r.text();
    auto kdf_options = r.string();
    auto count = r.u32();
    if (!cipher_name || !kdf_name || !kdf_options || !count) return err(kKeyDamaged);
    if (*count != 1) return err(kKeyDamaged); // OpenSSH writes one key per file
    auto public_key = r.string();
    auto private_len = r.u32();
    if (!public_key || !private_len) return err(kKeyDamaged);

    const Cipher* cipher = nullptr;
    for (const auto& c : kCiphers)
        if (c.name == *cipher_name) cipher = &c;
    if (!cipher) return err(fmt::format("unsupported key cipher: {}", *cipher_name));
    if (*private_len < 8 || *private_len % cipher->block != 0 || r.remaining() < std::size_t(*private_len) + cipher->tag_len)
        return err(kKeyDamaged);

    SecretBytes section(*private_len);
    std::span<const std::uint8_t> rest = blob.subspan(blob.size() - r.remaining());
    std::memcpy(section.v.data(), rest.data(), section.v.size());
    const auto tag = rest.subspan(section.v.size(), cipher->tag_len);

    if (cipher->mode == Mode::None) {
        if (*kdf_name != "none" || !kdf_options->empty()) return err(kKeyDamaged);
    } else {
        if (*kdf_name != "bcrypt") return err(fmt::format("unsupported key derivation: {}", *kdf_name));
        wire::Reader opts(*kdf_options);
        auto salt = opts.string();
        auto rounds = opts.u32();
        if (!salt || !rounds || !opts.at_end() || salt->empty() || *rounds == 0) return err(kKeyDamaged);
        if (*rounds > limits.max_rounds) return err("the key's derivation rounds are too many");
        if (!passphrase) return err(key_needs_passphrase());
        if (passphrase->empty()) return err(kKeyWrongPassphrase);
        SecretBytes derived(cipher->key_len + cipher->iv_len);
        if (!bcrypt_pbkdf(*passphrase, *salt, *rounds, derived.v, limits.stop))
            return err(limits.stop && limits.stop() ? kKeyDerivationStopped : kKeyDamaged);
        const std::uint8_t* key = derived.v.data();
        const std::uint8_t* iv = key + cipher->key_len;
        const bool ok = cipher->mode == Mode::ChachaPoly ? decrypt_chacha_poly(key, section.v, tag)
                                                         : decrypt_block_or_gcm(*cipher, key, iv, section.v, tag);
        if (!ok) return err(kKeyWrongPassphrase);
    }
    // Two equal random words open the section: the check that the passphrase was right.
    wire::Reader check(section.v);
    auto check1 = check.u32(), check2 = check.u32();
    if (!check1 || !check2 || *check1 != *check2)
        return err(cipher->mode == Mode::None ? kKeyDamaged : kKeyWrongPassphrase);

    SecretBytes plain;
    plain.v.assign(kMagic.begin(), kMagic.end());
    wire::put_string(plain.v, "none");
    wire::put_string(plain.v, "none");
    wire::put_string(plain.v, "");
    wire::put_u32(plain.v, 1);
    wire::put_string(plain.v, *public_key);
    wire::put_string(plain.v, section.v);
    std::string b64 = base64_encode(plain.v);
    std::string out;
    out.reserve(b64.size() + b64.size() / 70 + kBegin.size() + kEnd.size() + 4);
    out.append(kBegin).push_back('\n');
    for (std::size_t i = 0; i < b64.size(); i += 70) out.append(b64, i, 70).push_back('\n');
    out.append(kEnd).push_back('\n');
    wipe_bytes(b64.data(), b64.size());
    return out;
}

} // namespace

std::optional<Result<std::string>> openssh_key_as_plain(std::string_view text, std::optional<std::string_view> passphrase,
                                                        const OpensshKeyLimits& limits) {
    auto body = pem_body(text);
    if (!body) return std::nullopt;
    SecretBytes blob;
    blob.v = std::move(*body);
    return open_container(blob.v, passphrase, limits);
}

} // namespace ql
