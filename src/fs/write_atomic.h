#pragma once
// Replaces a file's whole content so that a reader sees either the old or the new content:
// a temporary file of its own is created beside the target, written, flushed to disk, then
// renamed onto the target. Several writers (threads or processes) never share a temporary file.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ql {

// A temporary name for target with `unique` in it: the target's extension replaced by
// "{unique}.tmp" (servers.toml -> servers.{unique}.tmp, known_hosts -> known_hosts.{unique}.tmp;
// a leading dot does not start an extension), in the target's folder.
std::filesystem::path atomic_temp_path(const std::filesystem::path& target, std::string_view unique);

// Removes the temporaries a write of target that never finished (a killed program) left beside
// it: regular files of ours named as atomic_temp_path names them with a tag of random_tag's form
// (16 hex digits). Only while the caller holds the lock that every writer of target takes, so
// that no write is under way; the other writers of this file keep their temporaries' names.
// Failures are ignored. Returns how many went.
std::size_t remove_atomic_leftovers(const std::filesystem::path& target);
// Whether any such leftover is there (read without the lock, to spare taking it at every start).
bool has_atomic_leftovers(const std::filesystem::path& target);

// Where and why a write failed: step is "write", "sync" or "replace"; path the temporary file
// for the first two, the target for the last.
struct AtomicWriteFailure {
    std::string step;
    std::filesystem::path path;
    std::string cause;
};

// The target keeps its previous content on failure, and the temporary file is removed. The
// temporary file is created exclusively (never an existing file), and an existing target's
// permission bits carry over to the new file.
std::expected<void, AtomicWriteFailure> write_atomic_detailed(const std::filesystem::path& target, std::string_view bytes);

// Errors: "write {temp}: {cause}", "sync {temp}: {cause}", "replace {target}: {cause}".
Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes);

// As write_atomic, for a file only its owner may read (servers.toml holds the webhook's token,
// known_hosts the servers used): a new file is made 0600, and an existing one keeps only those of
// its permission bits within 0600, so a stricter one stays as it is.
Result<void> write_atomic_private(const std::filesystem::path& target, std::string_view bytes);
std::expected<void, AtomicWriteFailure> write_atomic_private_detailed(const std::filesystem::path& target, std::string_view bytes);

} // namespace ql
