#include "core/Protocol/ChunkText.h"

#include <utility>

namespace kestrune {

ChunkText::ChunkText(std::string text) : owned_(std::move(text)), view_(owned_) {}

ChunkText::ChunkText(std::shared_ptr<const std::vector<uint8_t>> body, std::string_view text)
    : body_(std::move(body)), view_(text) {}

// A shared body's range stays where it is; an own string's characters may move with the string (a short
// one lives inside it), so the view is taken again.
void ChunkText::pointAt(const ChunkText& source) {
    view_ = body_ ? source.view_ : std::string_view(owned_);
}

ChunkText::ChunkText(const ChunkText& other) : owned_(other.owned_), body_(other.body_) { pointAt(other); }

ChunkText::ChunkText(ChunkText&& other) noexcept : owned_(std::move(other.owned_)), body_(std::move(other.body_)) {
    pointAt(other);
    other.owned_.clear();
    other.view_ = {};
}

ChunkText& ChunkText::operator=(const ChunkText& other) {
    if (this == &other) return *this;
    owned_ = other.owned_;
    body_ = other.body_;
    pointAt(other);
    return *this;
}

ChunkText& ChunkText::operator=(ChunkText&& other) noexcept {
    if (this == &other) return *this;
    owned_ = std::move(other.owned_);
    body_ = std::move(other.body_);
    pointAt(other);
    other.owned_.clear();
    other.body_.reset();
    other.view_ = {};
    return *this;
}

}  // namespace kestrune
