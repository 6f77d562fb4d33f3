#pragma once

#include <exception>
#include <string>

namespace kestrune {

// Why a control message could not be decoded (or, for badJSON, encoded).
class MessageError : public std::exception {
public:
    enum class Kind { badJSON, missingField };

    // The text says what is wrong, e.g. `missing "type"`.
    static MessageError badJSON(std::string detail);
    // The message type, then the key that is missing or has the wrong JSON type.
    static MessageError missingField(std::string type, std::string key);

    Kind kind() const { return kind_; }
    // badJSON: the detail; missingField: the message type.
    const std::string& first() const { return first_; }
    // missingField: the key; empty for badJSON.
    const std::string& second() const { return second_; }

    // The case name and its values, each quoted: missingField("input.key", "key").
    const std::string& text() const { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

    bool operator==(const MessageError& other) const {
        return kind_ == other.kind_ && first_ == other.first_ && second_ == other.second_;
    }

private:
    MessageError(Kind kind, std::string first, std::string second);
    Kind kind_;
    std::string first_;
    std::string second_;
    std::string text_;
};

}  // namespace kestrune
