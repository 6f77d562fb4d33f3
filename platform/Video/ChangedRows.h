#pragma once

#include <cstdint>

namespace kestrune {

// What a capture knows of how one of its pictures differs from its previous one: pictures are numbered
// (`picture`, unique in the process, 0 for a picture without a number), and when `since` is the number of
// the previous picture, every row outside [top, bottom) is as it was there. `since` 0 means unknown:
// anything may have changed.
struct ChangedRows {
    std::uint64_t picture = 0;
    std::uint64_t since = 0;
    int top = 0;
    int bottom = 0;  // exclusive; top == bottom: no row changed

    // A number for a new picture, never 0 and never handed out twice in this process.
    static std::uint64_t nextPicture();
};

}  // namespace kestrune
