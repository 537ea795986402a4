#pragma once
// The key derivation of passphrase-protected OpenSSH key files: PBKDF2-like rounds of a
// Blowfish-based hash over SHA-512 digests of passphrase and salt.
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace ql {

// Fills key; false for inputs the derivation refuses (no rounds, an empty passphrase or salt, a
// key longer than 1024 bytes), or when `stop`, asked before every round, says so.
bool bcrypt_pbkdf(std::string_view passphrase, std::span<const std::uint8_t> salt, unsigned rounds,
                  std::span<std::uint8_t> key, const std::function<bool()>& stop = {});

} // namespace ql
