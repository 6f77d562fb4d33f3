/*
 * Builds the text of a codec failure once, when the error is made, so text() and what() only hand
 * out a stored string. Both named constructors go through the private one.
 */
#include "core/Protocol/MessageError.h"

#include <cstdio>

namespace kestrune {

namespace {

// A string in double quotes, with quotes, backslashes and control characters escaped.
void appendQuoted(std::string& out, const std::string& value) {
    out += '"';
    for (const char c : value) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a
            // control character without the cast.
            if (static_cast<unsigned char>(c) < 0x20) {
                char buf[12];
                std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
                out += buf;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

}  // namespace

MessageError::MessageError(Kind kind, std::string first, std::string second)
    : kind_(kind), first_(std::move(first)), second_(std::move(second)) {
    // The text is built from the members, because the parameters have been moved from.
    if (kind_ == Kind::badJSON) {
        text_ = "badJSON(";
        appendQuoted(text_, first_);
    } else {
        text_ = "missingField(";
        appendQuoted(text_, first_);
        text_ += ", ";
        appendQuoted(text_, second_);
    }
    text_ += ')';
}

MessageError MessageError::badJSON(std::string detail) {
    return MessageError(Kind::badJSON, std::move(detail), {});
}

MessageError MessageError::missingField(std::string type, std::string key) {
    return MessageError(Kind::missingField, std::move(type), std::move(key));
}

}  // namespace kestrune
