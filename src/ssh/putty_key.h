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
// Real files ask for far less (puttygen: 8 MiB, a pass count tuned to about 100 ms, one lane).
struct PuttyKdfLimits {
    std::uint32_t memory_kib = 1u << 18; // 256 MiB
    std::uint32_t passes = 256;
    std::uint32_t parallelism = 16;
    std::uint64_t work_kib = 1ull << 22; // memory times passes: 256 MiB over 16 passes
};

bool looks_like_putty_key(std::string_view text);

Result<PuttyKey> decode_putty_key(std::string_view text, std::optional<std::string_view> passphrase,
                                  const PuttyKdfLimits& limits = {});

// The key as an unencrypted "OPENSSH PRIVATE KEY" text (the caller wipes it after use).
Result<std::string> putty_key_to_openssh(const PuttyKey& key);

} // namespace ql
