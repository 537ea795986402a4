/*
 * Derives the texts that identify a public key: its raw blob, the SHA-256 fingerprint computed
 * from that blob, and its type name.
 */
#include "ssh/ssh_key.h"

#include <openssl/sha.h>

#include "core/base64.h"

namespace ql {

Result<std::string> key_blob(ssh_key key) {
    char* b64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK || !b64) return err("cannot encode the key");
    auto bytes = base64_decode(b64);
    // Freed before the decode result is checked, so a failed decode does not leak libssh's string.
    ssh_string_free_char(b64);
    if (!bytes) return err("cannot encode the key");
    return std::string(bytes->begin(), bytes->end());
}

std::string fingerprint_of_blob(std::string_view blob) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(blob.data()), blob.size(), digest);
    // The 32-byte digest encodes to 44 characters, the last one '='; stripping it leaves 43.
    std::string b64 = base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
    while (!b64.empty() && b64.back() == '=') b64.pop_back();
    return "SHA256:" + b64;
}

Result<std::string> key_fingerprint(ssh_key key) { return fingerprint_of_blob(TRY(key_blob(key))); }

std::string key_algorithm_name(ssh_key key) {
    // The name may be null, which std::string must not be built from.
    const char* name = ssh_key_type_to_char(ssh_key_type(key));
    return name ? name : "unknown";
}

} // namespace ql
