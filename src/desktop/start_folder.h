#pragma once
// The start folder of a launch: found among the arguments (`--cwd X` or `--cwd=X`) and cleaned of
// the quoting artefacts a shell verb leaves on it.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ql {

// The first `--cwd` folder among the arguments (the program's path first), not yet cleaned.
std::optional<std::string> cwd_from_args(const std::vector<std::string>& args);

// Trims white space and undoes the `"%V\."` form of the verbs' command line.
std::string normalize_folder_arg(std::string_view text);

// The start folder of the first launch, handed out at most once.
class InitialFolder {
public:
    void set(std::optional<std::string> folder) {
        std::lock_guard lock(mutex_);
        folder_ = std::move(folder);
    }
    std::optional<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(folder_, std::nullopt);
    }

private:
    std::mutex mutex_;
    std::optional<std::string> folder_;
};

} // namespace ql
