#pragma once
// Reads a command's arguments from its JSON object, one key at a time in the order the command
// lists them; the first missing or ill-typed one ends the call with the dispatcher's texts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace ql {

class Args {
public:
    Args(std::string command, Json object) : command_(std::move(command)), object_(std::move(object)) {}
    // The texts are wiped when the arguments go, on every path: a command that was refused (an
    // unknown key's type, a body that failed before it read them) leaves none behind.
    ~Args() { wipe_texts(); }
    Args(const Args&) = default;
    Args(Args&&) = default;
    Args& operator=(const Args&) = default;
    Args& operator=(Args&&) = default;

    const std::string& command() const { return command_; }
    const Json& raw() const { return object_; }

    Result<std::string> text(std::string_view key) const;
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<std::uint16_t> u16(std::string_view key) const;
    Result<std::uint32_t> u32(std::string_view key) const;
    Result<std::vector<std::string>> text_list(std::string_view key) const;

    // A record read from its JSON form by reader (a JSON value reader of the records).
    template <class Reader>
    auto record(std::string_view key, Reader reader) const -> decltype(reader(std::declval<const Json&>())) {
        const Json* v = TRY(required(key));
        auto r = reader(*v);
        if (!r) return err(invalid(key, r.error()));
        return r;
    }

    // That the key holds a text, without copying it (arguments may be secrets).
    Result<void> check_text(std::string_view key) const;
    // Only that the key is there (the missing-key rejection otherwise).
    Result<void> present(std::string_view key) const;

    // Overwrites every text of the arguments, at any depth (they may hold passwords), once the
    // command has read what it needs.
    void wipe_texts();

    // "invalid args `{key}` for command `{command}`: {cause}"
    std::string invalid(std::string_view key, std::string_view cause) const;

private:
    Result<const Json*> required(std::string_view key) const;
    const Json* lookup(std::string_view key) const;

    std::string command_;
    Json object_;
};

} // namespace ql
