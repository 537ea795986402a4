#include "ssh/putty_key.h"

#include <argon2.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <map>

#include "core/base64.h"
#include "core/wipe.h"
#include "ssh/wire.h"

namespace ql {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Wiped : Bytes {
    using Bytes::Bytes;
    ~Wiped() {
        if (!empty()) wipe_bytes(data(), size());
    }
};

// "Key: value" lines, in order, with the base64 blocks folded into their fields.
struct Fields {
    int version = 0;
    std::string algorithm;
    std::map<std::string, std::string, std::less<>> values;
    std::string public_b64, private_b64;
};

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto lf = text.find('\n', start);
        auto line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        out.push_back(line);
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    return out;
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

Result<Bytes> parse_hex(std::string_view s) {
    if (s.size() % 2) return err("malformed PuTTY key file (bad hex field)");
    Bytes out;
    out.reserve(s.size() / 2);
    for (std::size_t i = 0; i < s.size(); i += 2) {
        std::uint8_t b = 0;
        auto [end, ec] = std::from_chars(s.data() + i, s.data() + i + 2, b, 16);
        if (ec != std::errc() || end != s.data() + i + 2) return err("malformed PuTTY key file (bad hex field)");
        out.push_back(b);
    }
    return out;
}

Result<Fields> parse_fields(std::string_view text) {
    Fields f;
    auto lines = split_lines(text);
    std::size_t i = 0;
    auto header = [&](std::string_view line) -> std::optional<std::pair<std::string_view, std::string_view>> {
        auto colon = line.find(": ");
        if (colon == std::string_view::npos) return std::nullopt;
        return std::pair{line.substr(0, colon), line.substr(colon + 2)};
    };
    if (lines.empty()) return err("not a PuTTY key file");
    auto first = header(lines[0]);
    if (!first) return err("not a PuTTY key file");
    if (first->first == "PuTTY-User-Key-File-2") f.version = 2;
    else if (first->first == "PuTTY-User-Key-File-3") f.version = 3;
    else if (first->first.starts_with("PuTTY-User-Key-File-")) return err("unsupported PuTTY key file version");
    else return err("not a PuTTY key file");
    f.algorithm = first->second;
    for (i = 1; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        auto kv = header(lines[i]);
        if (!kv) return err("malformed PuTTY key file (unexpected line)");
        auto [key, value] = *kv;
        if (key == "Public-Lines" || key == "Private-Lines") {
            auto n = parse_u32(value);
            if (!n || *n > lines.size() - i - 1) return err(fmt::format("malformed PuTTY key file (bad {})", key));
            std::string& target = key == "Public-Lines" ? f.public_b64 : f.private_b64;
            for (std::uint32_t k = 0; k < *n; ++k) target += lines[++i];
            continue;
        }
        if (f.values.contains(key)) return err(fmt::format("malformed PuTTY key file (repeated {})", key));
        f.values.emplace(std::string(key), std::string(value));
    }
    return f;
}

Result<std::string_view> need(const Fields& f, std::string_view key) {
    auto it = f.values.find(key);
    if (it == f.values.end()) return err(fmt::format("malformed PuTTY key file (missing {})", key));
    return std::string_view(it->second);
}

Bytes sha1(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    Bytes out(20);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned len = 0;
    EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
    EVP_DigestUpdate(ctx, a.data(), a.size());
    EVP_DigestUpdate(ctx, b.data(), b.size());
    EVP_DigestFinal_ex(ctx, out.data(), &len);
    EVP_MD_CTX_free(ctx);
    return out;
}

// Derived cipher key, IV and MAC key.
struct Keys {
    Wiped cipher_key, iv, mac_key;
};

Result<Keys> derive_keys(const Fields& f, bool encrypted, std::string_view passphrase, const PuttyKdfLimits& limits) {
    Keys k;
    const auto pp = wire::as_bytes(passphrase);
    if (f.version == 2) {
        const std::string_view label = "putty-private-key-file-mac-key";
        Bytes mac = sha1(wire::as_bytes(label), pp);
        k.mac_key.assign(mac.begin(), mac.end());
        wipe_bytes(mac.data(), mac.size());
        if (encrypted) {
            const std::uint8_t c0[4] = {0, 0, 0, 0}, c1[4] = {0, 0, 0, 1};
            Bytes h0 = sha1(c0, pp), h1 = sha1(c1, pp);
            k.cipher_key.assign(h0.begin(), h0.end());
            k.cipher_key.insert(k.cipher_key.end(), h1.begin(), h1.begin() + 12);
            k.iv.assign(16, 0);
            wipe_bytes(h0.data(), h0.size());
            wipe_bytes(h1.data(), h1.size());
        }
        return k;
    }
    if (!encrypted) return k; // version 3 without encryption: an empty MAC key
    auto kdf = TRY(need(f, "Key-Derivation"));
    argon2_type type;
    if (kdf == "Argon2id") type = Argon2_id;
    else if (kdf == "Argon2i") type = Argon2_i;
    else if (kdf == "Argon2d") type = Argon2_d;
    else return err(fmt::format("unsupported PuTTY key derivation {}", kdf));
    auto memory = parse_u32(TRY(need(f, "Argon2-Memory")));
    auto passes = parse_u32(TRY(need(f, "Argon2-Passes")));
    auto lanes = parse_u32(TRY(need(f, "Argon2-Parallelism")));
    auto salt = TRY(parse_hex(TRY(need(f, "Argon2-Salt"))));
    if (!memory || !passes || !lanes) return err("malformed PuTTY key file (bad Argon2 parameter)");
    if (*memory > limits.memory_kib || *passes > limits.passes || *lanes > limits.parallelism ||
        std::uint64_t(*memory) * *passes > limits.work_kib)
        return err("PuTTY key derivation parameters are too large");
    Wiped out(80);
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = 80;
    ctx.pwd = const_cast<std::uint8_t*>(pp.data());
    ctx.pwdlen = std::uint32_t(pp.size());
    ctx.salt = salt.data();
    ctx.saltlen = std::uint32_t(salt.size());
    ctx.t_cost = *passes;
    ctx.m_cost = *memory;
    ctx.lanes = *lanes;
    ctx.threads = std::min<std::uint32_t>(*lanes, 4);
    ctx.version = ARGON2_VERSION_13;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    if (int rc = argon2_ctx(&ctx, type); rc != ARGON2_OK)
        return err(fmt::format("PuTTY key derivation failed: {}", argon2_error_message(rc)));
    k.cipher_key.assign(out.begin(), out.begin() + 32);
    k.iv.assign(out.begin() + 32, out.begin() + 48);
    k.mac_key.assign(out.begin() + 48, out.end());
    return k;
}

Result<void> aes256_cbc_decrypt(const Keys& k, Bytes& data) {
    if (data.empty() || data.size() % 16) return err("malformed PuTTY key file (private data is not whole cipher blocks)");
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n1 = 0, n2 = 0;
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, k.cipher_key.data(), k.iv.data()) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_DecryptUpdate(ctx, data.data(), &n1, data.data(), int(data.size())) == 1 &&
              EVP_DecryptFinal_ex(ctx, data.data() + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return err("PuTTY key decryption failed");
    return {};
}

} // namespace

PuttyKey::~PuttyKey() {
    if (!private_blob.empty()) wipe_bytes(private_blob.data(), private_blob.size());
}

bool looks_like_putty_key(std::string_view text) {
    auto start = text.find_first_not_of(" \t\r\n");
    return start != std::string_view::npos && text.substr(start).starts_with("PuTTY-User-Key-File-");
}

Result<PuttyKey> decode_putty_key(std::string_view text, std::optional<std::string_view> passphrase,
                                  const PuttyKdfLimits& limits) {
    auto start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return err("not a PuTTY key file");
    Fields f = TRY(parse_fields(text.substr(start)));
    auto encryption = TRY(need(f, "Encryption"));
    bool encrypted;
    if (encryption == "none") encrypted = false;
    else if (encryption == "aes256-cbc") encrypted = true;
    else return err(fmt::format("unsupported PuTTY key encryption {}", encryption));
    auto comment = TRY(need(f, "Comment"));
    auto mac_hex = TRY(need(f, "Private-MAC"));
    auto mac = TRY(parse_hex(mac_hex));
    if (f.public_b64.empty() || f.private_b64.empty()) return err("malformed PuTTY key file (missing key data)");
    auto public_blob = base64_decode(f.public_b64);
    auto private_data = base64_decode(f.private_b64);
    if (!public_blob || !private_data) return err("malformed PuTTY key file (bad base64)");
    Wiped priv(private_data->begin(), private_data->end());
    wipe_bytes(private_data->data(), private_data->size());

    if (encrypted && !passphrase) return err("the key is encrypted and no passphrase was given");
    Keys keys = TRY(derive_keys(f, encrypted, encrypted ? *passphrase : std::string_view(), limits));
    if (encrypted) TRY(aes256_cbc_decrypt(keys, priv));

    // The MAC covers algorithm, encryption, comment, public blob and decrypted private blob.
    Bytes mac_data;
    wire::put_string(mac_data, f.algorithm);
    wire::put_string(mac_data, encryption);
    wire::put_string(mac_data, comment);
    wire::put_string(mac_data, *public_blob);
    wire::put_string(mac_data, priv);
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> computed{};
    unsigned computed_len = 0;
    const EVP_MD* md = f.version == 2 ? EVP_sha1() : EVP_sha256();
    static const std::uint8_t no_key = 0;
    HMAC(md, keys.mac_key.empty() ? &no_key : keys.mac_key.data(), int(keys.mac_key.size()), mac_data.data(),
         mac_data.size(), computed.data(), &computed_len);
    wipe_bytes(mac_data.data(), mac_data.size());
    if (mac.size() != computed_len || CRYPTO_memcmp(mac.data(), computed.data(), computed_len) != 0)
        return err(encrypted ? "wrong passphrase or damaged key file (MAC mismatch)" : "damaged key file (MAC mismatch)");

    wire::Reader pub(*public_blob);
    auto type = pub.text();
    if (!type || *type != f.algorithm) return err("malformed PuTTY key file (public key does not match its algorithm)");

    PuttyKey key;
    key.algorithm = f.algorithm;
    key.comment = std::string(comment);
    key.public_blob = std::move(*public_blob);
    key.private_blob.assign(priv.begin(), priv.end());
    return key;
}

Result<std::string> putty_key_to_openssh(const PuttyKey& key) {
    const std::string_view alg = key.algorithm;
    wire::Reader pub(key.public_blob);
    wire::Reader priv(key.private_blob);
    (void)pub.text();
    Wiped fields; // the type-specific private fields of the OpenSSH format
    const auto bad = [] { return err("malformed PuTTY key file (key data does not match its algorithm)"); };

    if (alg == "ssh-ed25519") {
        auto pk = pub.string();
        auto seed = priv.string();
        if (!pk || !seed || pk->size() != 32) return bad();
        auto s = *seed;
        if (s.size() == 33 && s[0] == 0) s = s.subspan(1);
        if (s.size() != 32) return bad();
        wire::put_string(fields, *pk);
        Wiped both(s.begin(), s.end());
        both.insert(both.end(), pk->begin(), pk->end());
        wire::put_string(fields, both);
    } else if (alg == "ecdsa-sha2-nistp256" || alg == "ecdsa-sha2-nistp384" || alg == "ecdsa-sha2-nistp521") {
        auto curve = pub.text();
        auto q = pub.string();
        auto d = priv.string();
        if (!curve || !q || !d || *curve != alg.substr(11)) return bad();
        wire::put_string(fields, *curve);
        wire::put_string(fields, *q);
        wire::put_mpint(fields, *d);
    } else if (alg == "ssh-rsa") {
        auto e = pub.string();
        auto n = pub.string();
        auto d = priv.string();
        auto p = priv.string();
        auto q = priv.string();
        auto iqmp = priv.string();
        if (!e || !n || !d || !p || !q || !iqmp) return bad();
        for (auto part : {*n, *e, *d, *iqmp, *p, *q}) wire::put_mpint(fields, part);
    } else {
        return err(fmt::format("unsupported key algorithm {}", alg));
    }

    std::uint32_t check = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&check), sizeof check);
    Wiped section;
    wire::put_u32(section, check);
    wire::put_u32(section, check);
    wire::put_string(section, alg);
    section.insert(section.end(), fields.begin(), fields.end());
    wire::put_string(section, key.comment);
    for (std::uint8_t pad = 1; section.size() % 8; ++pad) section.push_back(pad);

    Wiped blob;
    const std::string_view magic("openssh-key-v1\0", 15);
    blob.insert(blob.end(), magic.begin(), magic.end());
    wire::put_string(blob, "none");
    wire::put_string(blob, "none");
    wire::put_string(blob, "");
    wire::put_u32(blob, 1);
    wire::put_string(blob, key.public_blob);
    wire::put_string(blob, section);

    std::string b64 = base64_encode(blob);
    std::string out = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    for (std::size_t i = 0; i < b64.size(); i += 70) {
        out.append(b64, i, 70);
        out += '\n';
    }
    out += "-----END OPENSSH PRIVATE KEY-----\n";
    wipe_bytes(b64.data(), b64.size());
    return out;
}

} // namespace ql
