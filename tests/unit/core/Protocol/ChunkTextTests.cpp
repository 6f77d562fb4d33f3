// A chunk's text, its own or viewed in a shared body, through copies and moves.
#include "core/Protocol/ChunkText.h"

#include <gtest/gtest.h>

#include <utility>

namespace kestrune {
namespace {

TEST(ChunkText, CopiesAndMovesKeepTheTextOwnedOrShared) {
    // A short own text lives inside its string: every copy and move must view its own characters.
    for (const std::string& text : {std::string("QUJD"), std::string(1000, 'A'), std::string()}) {
        SCOPED_TRACE(text.size());
        ChunkText original(text);
        ChunkText copied(original);
        ChunkText moved(std::move(original));
        EXPECT_EQ(copied.view(), text);
        EXPECT_EQ(moved.view(), text);
        EXPECT_TRUE(original.empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty
        ChunkText assigned("x");
        assigned = copied;
        EXPECT_EQ(assigned.view(), text);
        copied = ChunkText("other");
        EXPECT_EQ(copied.view(), "other");
        EXPECT_EQ(assigned.view(), text);
        ChunkText& self = assigned;
        assigned = self;
        EXPECT_EQ(assigned.view(), text);
    }

    const std::string bytes = "xxQUJDxx";
    auto body = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
    const std::string_view inBody(reinterpret_cast<const char*>(body->data()) + 2, 4);
    ChunkText shared(body, inBody);
    ChunkText copied = shared;
    ChunkText moved = std::move(shared);
    EXPECT_EQ(copied.data(), inBody.data());
    EXPECT_EQ(moved.data(), inBody.data());
    EXPECT_EQ(moved, ChunkText("QUJD"));
    EXPECT_EQ(body.use_count(), 3);
    moved = ChunkText("own");
    copied = std::move(moved);
    EXPECT_EQ(body.use_count(), 1);
    EXPECT_EQ(copied.view(), "own");
}

}  // namespace
}  // namespace kestrune
