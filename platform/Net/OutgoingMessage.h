#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kestrune {

// The bytes of one complete outgoing message: a short head (up to one frame header) followed by a
// body. The body is never copied: it lives in an owner that the message keeps alive until the
// write has been processed.
class OutgoingMessage {
public:
    static constexpr std::size_t maxHeadLength = 16;

    OutgoingMessage() = default;

    // Takes over an already framed byte string.
    static OutgoingMessage owning(std::string bytes) {
        auto owner = std::make_shared<const std::string>(std::move(bytes));
        std::span<const std::uint8_t> body(reinterpret_cast<const std::uint8_t*>(owner->data()), owner->size());
        return OutgoingMessage({}, std::move(owner), body);
    }
    static OutgoingMessage owning(std::vector<std::uint8_t> bytes) {
        auto owner = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
        std::span<const std::uint8_t> body(owner->data(), owner->size());
        return OutgoingMessage({}, std::move(owner), body);
    }
    // A head followed by a body that `owner` keeps alive.
    static OutgoingMessage headAndBody(std::span<const std::uint8_t> head, std::shared_ptr<const void> owner,
                                       std::span<const std::uint8_t> body) {
        return OutgoingMessage(head, std::move(owner), body);
    }

    std::span<const std::uint8_t> head() const { return {head_.data(), headLength_}; }
    std::span<const std::uint8_t> body() const { return body_; }
    std::size_t size() const { return headLength_ + body_.size(); }

private:
    OutgoingMessage(std::span<const std::uint8_t> head, std::shared_ptr<const void> owner,
                    std::span<const std::uint8_t> body)
        : headLength_(head.size() < maxHeadLength ? head.size() : maxHeadLength),
          owner_(std::move(owner)),
          body_(body) {
        if (headLength_ > 0) std::memcpy(head_.data(), head.data(), headLength_);
    }

    std::array<std::uint8_t, maxHeadLength> head_{};
    std::size_t headLength_ = 0;
    std::shared_ptr<const void> owner_;
    std::span<const std::uint8_t> body_;
};

}  // namespace kestrune
