/*
 * Puts private-key bytes into files of one folder and tells the caller which name each ended up
 * under, so that server records can be pointed at them. import_key_files opens the folder once and
 * passes its descriptor to store_key, which claims a name by creating it and, where the name is
 * occupied, lets holds_same_bytes decide between reusing that file and trying the next name. Names
 * pass through plain_key_name before any path is built from them.
 */
#include "bundle/bundle_keys.h"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base64.h"
#include "core/fd.h"
#include "core/os_error.h"
#include "core/wipe.h"
#include "fs/path_text.h"

namespace ql {

namespace {

// Every candidate file name is tried at most this often before the import gives up.
constexpr unsigned kMaxNameTries = 10000;

// Whether name in the folder is a regular file (not a link) holding exactly bytes.
bool holds_same_bytes(int folder, const std::string& name, std::span<const std::uint8_t> bytes) {
    // O_NONBLOCK keeps the open from waiting when the name is a FIFO; S_ISREG then turns it down.
    Fd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return false;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) != bytes.size())
        return false;
    // One byte of spare room: a file that grew after fstat yields size + 1 bytes and fails the
    // length test below instead of matching on its beginning.
    std::vector<std::uint8_t> existing(bytes.size() + 1);
    ScopedWipe wipe(existing);
    std::size_t got = 0;
    while (got < existing.size()) {
        const ssize_t n = ::read(fd.get(), existing.data() + got, existing.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got == bytes.size() && (bytes.empty() || sodium_memcmp(existing.data(), bytes.data(), bytes.size()) == 0);
}

// Creates the file (never through a link, never over anything) and returns the name used.
Result<std::string> store_key(int folder, const std::filesystem::path& folder_path, const std::string& name,
                              std::span<const std::uint8_t> bytes) {
    std::string candidate = name;
    for (unsigned counter = 2; counter < kMaxNameTries; ++counter) {
        const auto target = folder_path / candidate;
        Fd fd(::openat(folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() >= 0) {
            auto written = write_all(fd.get(), bytes);
            // close can report an error that the writes did not, so the name counts as stored only
            // after it succeeds.
            if (written && fd.close() != 0) written = err(last_os_error_text());
            if (!written) {
                ::unlinkat(folder, candidate.c_str(), 0); // only our own half-written file
                return err(fmt::format("write key {}: {}", path_text(target), written.error()));
            }
            return candidate;
        }
        if (errno != EEXIST) return err(fmt::format("write key {}: {}", path_text(target), last_os_error_text()));
        if (holds_same_bytes(folder, candidate, bytes)) return candidate;
        // The suffix goes on name, not on the last candidate: id, id.2, id.3, not id.2.3.
        candidate = fmt::format("{}.{}", name, counter);
    }
    return err(fmt::format("write key {}: {}", path_text(folder_path / name), os_error_text(EEXIST)));
}

} // namespace

std::string plain_key_name(std::string_view name) {
    // The length 3 is given because the set ends in a NUL, which a view made from the bare literal
    // would lose. "../a/id" gives "id"; "a/" leaves nothing and gives "id_key".
    const auto cut = name.find_last_of(std::string_view("/\\\0", 3));
    if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
    if (name.empty() || name == "." || name == "..") return "id_key";
    return std::string(name);
}

Result<KeyImport> import_key_files(const std::vector<KeyFile>& keys, const std::filesystem::path& config_folder) {
    KeyImport result;
    if (keys.empty()) return result;

    const auto folder_path = config_folder / "keys";
    std::error_code ec;
    std::filesystem::create_directories(config_folder, ec);
    if (ec) return err(fmt::format("create keys dir: {}", os_error_text(ec.value())));
    // A new folder is 0700 from its first moment; an existing one keeps the mode it has.
    if (::mkdir(folder_path.c_str(), 0700) != 0 && errno != EEXIST)
        return err(fmt::format("create keys dir: {}", last_os_error_text()));
    Fd folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return err(fmt::format("create keys dir: {}", last_os_error_text()));

    for (const auto& key : keys) {
        auto decoded = base64_decode(key.data_b64);
        if (!decoded) return err(fmt::format("invalid key data: {}", decoded.error()));
        ScopedWipe wipe(*decoded);
        const std::string name = TRY(store_key(folder.get(), folder_path, plain_key_name(key.name), *decoded));
        const std::string reference = fmt::format("keys/{}", name);
        ++result.written;
        // If two keys list the same reference, the later one wins.
        for (const auto& ref : key.refs) result.refs[ref] = reference;
    }
    return result;
}

} // namespace ql
