#include "core/Media/Audio/SampleRing.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace kestrune {
namespace {

// Pushes and pops against a model deque that keeps the newest `capacity` values.
TEST(SampleRing, KeepsTheNewestAcrossWrapAround) {
    struct Step {
        int push;  // values to push (consecutive numbers), or 0
        int pop;   // values to pop, or 0
    };
    const std::vector<std::vector<Step>> scripts = {
        {{5, 0}, {0, 3}, {6, 0}, {0, 8}},   // wraps, then drains exactly
        {{8, 0}, {3, 0}, {0, 8}},           // overflow by 3 drops the oldest 3
        {{20, 0}, {0, 8}},                  // one push larger than the ring keeps its tail
        {{7, 0}, {0, 7}, {8, 0}, {0, 20}},  // pop more than held
        {{0, 4}, {1, 0}, {0, 1}},           // pop from empty
    };
    for (size_t n = 0; n < scripts.size(); ++n) {
        SCOPED_TRACE(n);
        SampleRing<int> ring(8);
        std::vector<int> model;
        int next = 0;
        size_t droppedTotal = 0, modelDropped = 0;
        for (const auto& step : scripts[n]) {
            if (step.push) {
                std::vector<int> values(static_cast<size_t>(step.push));
                std::iota(values.begin(), values.end(), next);
                next += step.push;
                droppedTotal += ring.push(values.data(), values.size());
                model.insert(model.end(), values.begin(), values.end());
                if (model.size() > 8) {
                    modelDropped += model.size() - 8;
                    model.erase(model.begin(), model.end() - 8);
                }
            }
            if (step.pop) {
                std::vector<int> out(static_cast<size_t>(step.pop), -1);
                size_t got = ring.pop(out.data(), out.size());
                size_t expected = std::min(model.size(), out.size());
                ASSERT_EQ(got, expected);
                EXPECT_EQ(std::vector<int>(out.begin(), out.begin() + static_cast<long>(got)),
                          std::vector<int>(model.begin(), model.begin() + static_cast<long>(got)));
                model.erase(model.begin(), model.begin() + static_cast<long>(got));
            }
            EXPECT_EQ(ring.size(), model.size());
        }
        EXPECT_EQ(droppedTotal, modelDropped);
    }
}

}  // namespace
}  // namespace kestrune
