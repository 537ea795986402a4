#pragma once
// A recording stand-in for the desktop's default application, found by GIO through the XDG
// folders of a TempProfile: it opens files of text types and folders by appending their paths to
// a record file. The process that launches must run with the profile's environment.
#include <chrono>
#include <filesystem>
#include <string>

#include "temp_profile.h"

namespace ql::test {

class FakeLauncher {
public:
    // With edit_text, it also acts as an editor: two seconds after opening a file it appends that
    // text to it (letters, digits and spaces only).
    explicit FakeLauncher(const TempProfile& profile, const std::string& edit_text = "");

    // The n-th opened path (from 1), or "<nothing opened>" when none came within wait.
    std::string opened(std::size_t n, std::chrono::milliseconds wait = std::chrono::seconds(5)) const;

private:
    std::filesystem::path record_;
};

} // namespace ql::test
