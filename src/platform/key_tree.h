#pragma once
// A small per-user tree of keys with named text values, kept in files: where the program would
// keep per-user shell registrations in a registry. A key is a folder; its values are one JSON
// file inside it. Key paths use "\" between names, as registry paths do.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ql {

class KeyTree {
public:
    explicit KeyTree(std::filesystem::path root) : root_(std::move(root)) {}

    // $XDG_DATA_HOME/quorlane/keys (or ~/.local/share/quorlane/keys).
    static std::filesystem::path default_root();

    // Creates the key and its parents; opening an existing one succeeds.
    Result<void> create_key(std::string_view key) const;
    // Sets a value of an existing key ("" names the default value).
    Result<void> set_value(std::string_view key, std::string_view name, std::string_view value) const;
    Result<std::optional<std::string>> get_value(std::string_view key, std::string_view name) const;
    // Deletes the key with its subkeys and values; a missing key is an error.
    Result<void> delete_tree(std::string_view key) const;
    bool key_exists(std::string_view key) const;

    const std::filesystem::path& root() const { return root_; }

private:
    Result<std::filesystem::path> folder_of(std::string_view key) const;
    std::filesystem::path root_;
};

} // namespace ql
