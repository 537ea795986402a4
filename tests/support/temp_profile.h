#pragma once
// A throw-away user profile: a temporary folder holding HOME, the XDG folders and a runtime dir,
// removed (with everything in it) when the test ends.
#include <filesystem>
#include <map>
#include <string>

namespace ql::test {

class TempProfile {
public:
    TempProfile();
    ~TempProfile();
    TempProfile(const TempProfile&) = delete;
    TempProfile& operator=(const TempProfile&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path config_home() const { return root_ / "config"; }
    std::filesystem::path data_home() const { return root_ / "data"; }
    std::filesystem::path runtime_dir() const { return root_ / "run"; }

    // HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR pointing into the profile.
    std::map<std::string, std::string> env() const;

private:
    std::filesystem::path root_;
};

// Reads a whole file ("" when missing).
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& contents);

} // namespace ql::test
