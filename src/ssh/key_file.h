#pragma once
// Private-key files: finding them from a server's key reference, and importing them without
// ever prompting (a missing passphrase is an error, not a question).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

struct stat;
#include "ssh/openssh_key_container.h"
#include "ssh/putty_key.h"
#include "ssh/ssh_key.h"

namespace ql {

// A key reference to a path: "~/" or "~\" under the profile folder, absolute as it is, else the
// first of working folder, executable folder and configuration folder where it exists.
std::filesystem::path resolve_key_path(std::string_view reference, const std::filesystem::path& config_folder);

// Caps on what a key file may ask of the key derivation.
struct KeyDecodeLimits {
    PuttyKdfLimits putty;
    OpensshKeyLimits openssh;
};

inline constexpr const char* kKeyFileTooLarge = "the file is too large to be a private key";

// The text of a key file: a regular file of at most 1 MiB of UTF-8, opened without waiting (a
// named pipe is refused at once). Errors: the read's texts (fs/file_bytes.h), kKeyFileTooLarge,
// "stream did not contain valid UTF-8". The caller wipes the text.
Result<std::string> read_private_key_file(const std::filesystem::path& path, struct stat* info = nullptr);

// Whether the file is a private key this program reads (an encrypted one counts without its
// passphrase). Errors: read_private_key_file's, or "not a supported private key, or its data is
// damaged".
Result<void> check_private_key_file(const std::filesystem::path& path);

// Reads and decodes a key file (OpenSSH, PKCS#8, PKCS#1, SEC1 or PuTTY). The error is the
// description that follows "failed to load key {path}: ". One file (the same inode, under any
// path) is decoded by one call at a time: a second call waits for the first to end, asking
// `limits.openssh.stop` while it waits, and then derives on its own.
Result<SshKey> load_private_key(const std::filesystem::path& path, std::optional<std::string_view> passphrase,
                                const KeyDecodeLimits& limits = {});

// Decodes key text already read.
Result<SshKey> decode_private_key(std::string_view text, std::optional<std::string_view> passphrase,
                                  const KeyDecodeLimits& limits = {});

} // namespace ql
