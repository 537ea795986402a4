#pragma once
// The one way to overwrite secrets with zeros (passwords, keys, decrypted text), so the compiler
// cannot drop the stores.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <sodium.h>

namespace ql {

inline void wipe_bytes(void* data, std::size_t size) {
    if (size > 0) sodium_memzero(data, size);
}

// The whole capacity (a shorter text may have held a longer one), then empty.
inline void wipe_string(std::string& text) {
    wipe_bytes(text.data(), text.capacity());
    text.clear();
}

inline void wipe_bytes(std::vector<std::uint8_t>& bytes) {
    wipe_bytes(bytes.data(), bytes.capacity());
    bytes.clear();
}

// Overwrites a buffer that held secret text with zeros when the scope ends, on every way out.

class ScopedWipe {
public:
    explicit ScopedWipe(std::string& text) : text_(&text) {}
    explicit ScopedWipe(std::vector<std::uint8_t>& bytes) : bytes_(&bytes) {}
    ~ScopedWipe() {
        if (text_) wipe_string(*text_);
        if (bytes_) wipe_bytes(*bytes_);
    }
    ScopedWipe(const ScopedWipe&) = delete;
    ScopedWipe& operator=(const ScopedWipe&) = delete;

private:
    std::string* text_ = nullptr;
    std::vector<std::uint8_t>* bytes_ = nullptr;
};

} // namespace ql
