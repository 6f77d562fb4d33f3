/*
 * Numbers pictures from one atomic counter shared by all threads, starting at 1.
 */
#include "platform/Video/ChangedRows.h"

#include <atomic>

namespace kestrune {

std::uint64_t ChangedRows::nextPicture() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace kestrune
