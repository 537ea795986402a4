/*
 * Builds a directory tree under the system temp folder, hands out its paths as environment
 * variables and deletes it on destruction; two free functions read and write whole files as raw
 * bytes.
 */
#include "temp_profile.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <stdlib.h>
#include <sys/stat.h>

namespace ql::test {

TempProfile::TempProfile() {
    // mkdtemp replaces the six X's in place, so the string must be writable and afterwards holds
    // the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "ql-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    for (auto dir : {home(), config_home(), data_home(), runtime_dir()}) std::filesystem::create_directories(dir);
    // create_directories leaves the mode to the umask, while the XDG rules want the runtime dir
    // open to its owner only.
    chmod(runtime_dir().c_str(), 0700);
}

TempProfile::~TempProfile() {
    // With an error code remove_all reports a failed delete here; a throw from a destructor would
    // end the test binary.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

std::map<std::string, std::string> TempProfile::env() const {
    return {{"HOME", home().string()},
            {"XDG_CONFIG_HOME", config_home().string()},
            {"XDG_DATA_HOME", data_home().string()},
            {"XDG_RUNTIME_DIR", runtime_dir().string()}};
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened adds nothing, so it reads the same as an empty one.
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::filesystem::path& path, const std::string& contents) {
    std::filesystem::create_directories(path.parent_path());
    // Truncation means a shorter rewrite leaves no old tail behind.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

} // namespace ql::test
