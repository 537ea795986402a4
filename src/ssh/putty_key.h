#pragma once
// Our own reader of PuTTY private-key files (format versions 2 and 3, plain or aes256-cbc with
// the SHA-1 or Argon2 key derivation), producing an unencrypted OpenSSH key text that the SSH
// library imports like any other key file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace ql {

struct PuttyKey {
    std::string algorithm;
    std::string comment;
    std::vector<std::uint8_t> public_blob;
    std::vector<std::uint8_t> private_blob; // decrypted; wiped by the destructor
    ~PuttyKey();
};

// Caps on the key derivation a file may ask for, so a hostile file cannot exhaust the machine.
struct PuttyKdfLimits {
    std::uint32_t memory_kib = 1u << 20; // 1 GiB
    std::uint32_t passes = 1u << 12;
    std::uint32_t parallelism = 64;
};

bool looks_like_putty_key(std::string_view text);

Result<PuttyKey> decode_putty_key(std::string_view text, std::optional<std::string_view> passphrase,
                                  const PuttyKdfLimits& limits = {});

// The key as an unencrypted "OPENSSH PRIVATE KEY" text (the caller wipes it after use).
Result<std::string> putty_key_to_openssh(const PuttyKey& key);

} // namespace ql
