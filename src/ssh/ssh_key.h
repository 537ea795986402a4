#pragma once
// Owning handles of the SSH library's keys, and the two texts the host-key store keys on.
#include <libssh/libssh.h>

#include <memory>
#include <string>

#include "core/result.h"

namespace ql {

struct SshKeyFree {
    void operator()(ssh_key k) const { ssh_key_free(k); }
};
using SshKey = std::unique_ptr<ssh_key_struct, SshKeyFree>;

// The key in SSH wire encoding.
Result<std::string> key_blob(ssh_key key);

// "SHA256:" and the SHA-256 digest of the key blob in standard base64 without padding.
std::string fingerprint_of_blob(std::string_view blob);
Result<std::string> key_fingerprint(ssh_key key);

// The key type name its blob carries ("ssh-rsa" for every RSA key).
std::string key_algorithm_name(ssh_key key);

} // namespace ql
