#pragma once
// Overwrites a buffer that held secret text with zeros when the scope ends, on every way out.
#include <string>
#include <vector>

#include <sodium.h>

namespace ql {

class ScopedWipe {
public:
    explicit ScopedWipe(std::string& text) : text_(&text) {}
    explicit ScopedWipe(std::vector<std::uint8_t>& bytes) : bytes_(&bytes) {}
    ~ScopedWipe() {
        if (text_) {
            sodium_memzero(text_->data(), text_->capacity());
            text_->clear();
        }
        if (bytes_) {
            sodium_memzero(bytes_->data(), bytes_->capacity());
            bytes_->clear();
        }
    }
    ScopedWipe(const ScopedWipe&) = delete;
    ScopedWipe& operator=(const ScopedWipe&) = delete;

private:
    std::string* text_ = nullptr;
    std::vector<std::uint8_t>* bytes_ = nullptr;
};

} // namespace ql
