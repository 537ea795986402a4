#include "ssh/peer_text.h"

#include <cctype>

namespace ql {

std::string peer_text(std::string_view text) {
    static constexpr std::string_view tag = "HOST_KEY_CHANGED";
    std::string out(text);
    for (std::size_t i = 0; i + tag.size() <= out.size(); ++i) {
        bool match = true;
        for (std::size_t k = 0; k < tag.size() && match; ++k)
            match = std::toupper(static_cast<unsigned char>(out[i + k])) == tag[k];
        if (!match) continue;
        // Underscores become spaces: the words stay readable, the tag is gone.
        for (std::size_t k = 0; k < tag.size(); ++k)
            if (out[i + k] == '_') out[i + k] = ' ';
        i += tag.size() - 1;
    }
    return out;
}

} // namespace ql
