/*
 * Checks how command-line arguments become LaunchFlags, comparing the whole result for each
 * argument list. Matching is exact, including case and dashes, and the first argument is skipped
 * as the program's name.
 */
#include "core/App/LaunchFlags.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(LaunchFlags, EachArgumentIsComparedWhole) {
    struct Case {
        std::vector<std::string> arguments;
        LaunchFlags expected;
    };
    // The expected values stand for --print-pairing-link, --sck-selftest and the file. --send-file
    // takes whatever follows it, even a flag, and that flag still counts as one too.
    const std::vector<Case> cases = {
        {{"varno"}, {}},
        {{}, {}},
        {{"varno", "--print-pairing-link"}, {true, false, std::nullopt}},
        {{"varno", "--sck-selftest", "--print-pairing-link"}, {true, true, std::nullopt}},
        {{"varno", "--send-file"}, {}},  // last: nothing
        {{"varno", "--send-file", "/tmp/a b.txt"}, {false, false, "/tmp/a b.txt"}},
        {{"varno", "--send-file", "a", "--send-file", "b"}, {false, false, "a"}},  // the first one counts
        {{"varno", "--send-file", "--print-pairing-link"}, {true, false, "--print-pairing-link"}},
        {{"varno", "--print-pairing-link=1", "--SEND-FILE", "x", "-sck-selftest"}, {}},
        {{"--print-pairing-link"}, {}},  // the program's own name is not a flag
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& argument : c.arguments) shown += argument + " ";
        EXPECT_EQ(LaunchFlags::parse(c.arguments), c.expected) << shown;
    }
}

}  // namespace
}  // namespace kestrune
