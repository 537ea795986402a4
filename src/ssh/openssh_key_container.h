#pragma once
// The "openssh-key-v1" private-key container. Encrypted containers are opened here (bcrypt_pbkdf
// and the cipher through OpenSSL) for every cipher OpenSSH writes, so the SSH library only ever
// parses the plain form: its own decryption of some ciphers ends the process.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ql {

struct OpensshKeyLimits {
    unsigned max_rounds = 1u << 16; // bcrypt rounds; OpenSSH writes 16 by default
    // Asked before every round: true ends the derivation (kKeyDerivationStopped). The most
    // rounds take minutes, longer than the connect that wants the key may wait.
    std::function<bool()> stop;
};

// nullopt when text is not an OpenSSH private-key PEM block. Otherwise the same key as an
// unencrypted OpenSSH PEM text, or the decoder's description of why it cannot be read.
std::optional<Result<std::string>> openssh_key_as_plain(std::string_view text,
                                                        std::optional<std::string_view> passphrase,
                                                        const OpensshKeyLimits& limits = {});

inline constexpr const char* kKeyNeedsPassphrase = "the key is encrypted and no passphrase was given";
inline Error key_needs_passphrase() { return Error(kKeyNeedsPassphrase, ErrorKind::NeedsPassphrase); }
inline constexpr const char* kKeyWrongPassphrase = "wrong passphrase, or not a supported private key";
inline constexpr const char* kKeyDamaged = "not a supported private key, or its data is damaged";
inline constexpr const char* kKeyDerivationStopped = "the key derivation was stopped";

} // namespace ql
