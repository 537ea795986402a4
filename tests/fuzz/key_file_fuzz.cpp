// fuzz-sources: ssh/key_file.cpp ssh/openssh_key_container.cpp ssh/bcrypt_pbkdf.cpp ssh/putty_key.cpp ssh/wire.cpp ssh/ssh_key.cpp fs/config_location.cpp fs/file_bytes.cpp fs/private_dir.cpp platform/known_folders.cpp
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ssh/key_file.h"

// The SSH library keeps a few bytes of some rejected inputs; that is not the loader's fault.
extern "C" const char* __lsan_default_suppressions() { return "leak:libssh.so\n"; }

// The key-file loader over every form it reads (OpenSSH, PEM, PKCS#8, SEC1, PuTTY): it must
// answer with a key or an error, never crash. The first byte chooses whether a passphrase is
// given; the key derivations are capped low so each input stays fast.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool with_passphrase = data[0] & 1;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    ql::KeyDecodeLimits limits;
    limits.putty = {.memory_kib = 64, .passes = 2, .parallelism = 2};
    limits.openssh.max_rounds = 2;
    (void)ql::decode_private_key(text, with_passphrase ? std::optional<std::string_view>("pw") : std::nullopt, limits);
    return 0;
}
