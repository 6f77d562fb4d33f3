#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// The Base64 text of a file chunk: either a string of its own, or a range of the received frame body it was
// read from, the body shared rather than copied. A shared body stays alive, and is not reused, while any
// copy of the text holds it; it is never written to.
class ChunkText {
public:
    ChunkText() = default;
    ChunkText(std::string text);  // NOLINT(google-explicit-constructor): a text is given as a string
    ChunkText(const char* text) : ChunkText(std::string(text)) {}  // NOLINT(google-explicit-constructor)
    // `text` lies within `body`.
    ChunkText(std::shared_ptr<const std::vector<uint8_t>> body, std::string_view text);

    ChunkText(const ChunkText& other);
    ChunkText(ChunkText&& other) noexcept;
    ChunkText& operator=(const ChunkText& other);
    ChunkText& operator=(ChunkText&& other) noexcept;
    ~ChunkText() = default;

    std::string_view view() const { return view_; }
    operator std::string_view() const { return view_; }  // NOLINT(google-explicit-constructor)
    const char* data() const { return view_.data(); }
    std::size_t size() const { return view_.size(); }
    bool empty() const { return view_.empty(); }

    bool operator==(const ChunkText& other) const { return view_ == other.view_; }

private:
    void pointAt(const ChunkText& source);

    std::string owned_;
    std::shared_ptr<const std::vector<uint8_t>> body_;
    std::string_view view_;
};

}  // namespace kestrune
