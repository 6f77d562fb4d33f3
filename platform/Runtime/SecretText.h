#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string.h>
#include <string_view>

namespace kestrune {

// A secret's bytes (a password) in memory of its own that is wiped when the object ends. It moves
// without leaving a copy behind and cannot be copied; nothing here prints or logs it.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string_view text) : size_(text.size()) {
        if (size_ == 0) return;
        bytes_ = std::make_unique<char[]>(size_);
        std::memcpy(bytes_.get(), text.data(), size_);
    }
    ~SecretText() { wipe(); }
    SecretText(SecretText&& other) noexcept : bytes_(std::move(other.bytes_)), size_(other.size_) { other.size_ = 0; }
    SecretText& operator=(SecretText&& other) noexcept {
        if (this != &other) {
            wipe();
            bytes_ = std::move(other.bytes_);
            size_ = other.size_;
            other.size_ = 0;
        }
        return *this;
    }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;

    std::string_view view() const { return {bytes_.get(), size_}; }
    size_t size() const { return size_; }

    // Overwrites the bytes with zeros (in a way the compiler keeps) and forgets them.
    void wipe() {
        if (bytes_) explicit_bzero(bytes_.get(), size_);
        bytes_.reset();
        size_ = 0;
    }

private:
    std::unique_ptr<char[]> bytes_;
    size_t size_ = 0;
};

}  // namespace kestrune
