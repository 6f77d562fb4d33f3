/*
 * Checks a store of timed samples that gives nearest-rank percentiles over a sliding window, and
 * the video statistics reported for a channel. Encoded and sent frames feed two separate latency
 * series, each latency being the clock reading at the record call minus the capture time. A report
 * combines the live samples with running counts and the last bitrate. Most tests move the clock by
 * hand so ages are exact, while the last one records and reports from several threads at once.
 */
#include "core/Channel/RollingPercentiles.h"
#include "core/Channel/VideoPipelineStats.h"
#include "platform/Runtime/HostClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace kestrune {
namespace {

// The rank is p times the count, rounded up: 0.25 of 4 is rank 1, giving 10, while 0.26 of 4 is
// 1.04, so rank 2, giving 20. A p outside 0 to 1 lands on the nearer end, and NaN gives the
// smallest value.
TEST(RollingPercentiles, NearestRank) {
    const std::vector<double> values{10, 20, 30, 40};
    struct Case {
        double p;
        double expected;
    };
    for (const Case& c : {Case{0.5, 20}, Case{0.95, 40}, Case{0.25, 10}, Case{0.26, 20}, Case{0, 10},
                          Case{1, 40}, Case{1.5, 40}, Case{-1, 10}, Case{std::nan(""), 10}}) {
        EXPECT_EQ(RollingPercentiles::nearestRank(values, c.p), c.expected) << c.p;
    }
    // An empty series has no percentile, which is distinct from a percentile of 0.
    EXPECT_EQ(RollingPercentiles::nearestRank({}, 0.5), std::nullopt);
    const std::vector<double> one{7};
    EXPECT_EQ(RollingPercentiles::nearestRank(one, 0.95), 7);
}

// A sample added at 1000 is exactly 2000 ms old at 3000 and still counts; half a millisecond later
// it does not.
TEST(RollingPercentiles, SamplesStayLiveForTheWholeWindowInclusive) {
    RollingPercentiles series(2000, 1024);
    series.add(5, 1000);
    EXPECT_EQ(series.count(3000), 1);
    EXPECT_EQ(series.percentile(0.5, 3000), 5);
    EXPECT_EQ(series.count(3000.5), 0);
    EXPECT_EQ(series.percentile(0.5, 3000.5), std::nullopt);

    series.add(6, 3000.5);  // adding prunes the dead sample
    EXPECT_EQ(series.samples(), (std::vector<RollingPercentiles::Sample>{{3000.5, 6}}));
}

TEST(RollingPercentiles, KeepsOnlyTheNewestMaxSamples) {
    RollingPercentiles series(2000, 1024);
    // Values 0 to 1024 make one sample too many, so value 0 is pushed out. The times run only from
    // 1000 to 1512, so at 1600 the cap alone, not the window, has removed anything.
    for (int i = 0; i < 1025; ++i) series.add(i, 1000 + i * 0.5);
    auto kept = series.samples();
    ASSERT_EQ(kept.size(), 1024u);
    EXPECT_EQ(kept.front().v, 1);
    EXPECT_EQ(kept.back().v, 1024);
    EXPECT_EQ(series.percentile(0, 1600), 1);
    EXPECT_EQ(series.percentile(1, 1600), 1024);

    // A cap of 0 is raised to 1, so the second add replaces the first sample.
    RollingPercentiles tiny(100, 0);
    EXPECT_EQ(tiny.maxSamples(), 1);
    tiny.add(1, 0);
    tiny.add(2, 1);
    EXPECT_EQ(tiny.samples(), (std::vector<RollingPercentiles::Sample>{{1, 2}}));
}

TEST(RollingPercentiles, PercentileIgnoresSortOrderOfArrival) {
    RollingPercentiles series(2000, 1024);
    double t = 0;
    for (double v : {40.0, 10.0, 30.0, 20.0}) series.add(v, t++);
    EXPECT_EQ(series.percentile(0.5, t), 20);
    EXPECT_EQ(series.percentile(0.95, t), 40);
    // Equality depends on the stored samples: the same adds at the same times compare equal, and
    // one extra sample breaks it.
    RollingPercentiles same(2000, 1024);
    t = 0;
    for (double v : {40.0, 10.0, 30.0, 20.0}) same.add(v, t++);
    EXPECT_EQ(series, same);
    same.add(1, t);
    EXPECT_NE(series, same);
}

// Statistics on a hand-moved millisecond clock.
struct StatsFixture : ::testing::Test {
    double nowMs = 10'000;
    VideoPipelineStats stats{2000, [this] { return nowMs; }};

    // Records a frame captured `latency` ms before now, encoded and sent at once.
    void frame(double latencyMs) {
        // The cast drops any fraction, so callers need a clock reading and latency that subtract
        // to a whole, non-negative number.
        auto capture = static_cast<std::uint64_t>(nowMs - latencyMs);
        stats.recordEncoded(capture);
        stats.recordSent(capture);
    }
};

TEST_F(StatsFixture, NoFrameWrittenGivesCountsOnly) {
    stats.recordSkipBusy();
    stats.recordSkipBusy();
    stats.setKbps(8000);
    // Without a sent frame the report leaves its percentiles and even the bitrate unset, although
    // an encoded sample and 8000 kbps were recorded.
    stats.recordEncoded(9990);  // reached the channel, never written
    auto report = stats.report(7);
    VideoStatsReport expected;
    expected.winMs = 2000;
    expected.dropped = 7;
    expected.skipBusy = 2;
    EXPECT_EQ(report, expected);
}

TEST_F(StatsFixture, LatencyPercentilesOfTheWindow) {
    stats.setKbps(6000);
    for (double latency : {40.0, 10.0, 30.0, 20.0}) frame(latency);
    nowMs += 5;  // report 5 ms later: the latencies were measured when recorded
    auto report = stats.report(0);
    EXPECT_EQ(report.winMs, 2000);
    EXPECT_EQ(report.frames, 4);
    EXPECT_EQ(report.encP50, 20);
    EXPECT_EQ(report.encP95, 40);
    EXPECT_EQ(report.sentP50, 20);
    EXPECT_EQ(report.sentP95, 40);
    EXPECT_EQ(report.kbps, 6000);
}

TEST_F(StatsFixture, EncodedAndSentAreSeparateSeries) {
    stats.recordEncoded(9995);  // 5 ms to the channel
    // The clock moves between the two calls, so one capture time gives 10000 - 9995 = 5 ms encoded
    // and 10030 - 9995 = 35 ms sent.
    nowMs = 10'030;
    stats.recordSent(9995);  // 35 ms to the wire
    auto report = stats.report(0);
    EXPECT_EQ(report.frames, 1);
    EXPECT_EQ(report.encP50, 5);
    EXPECT_EQ(report.encP95, 5);
    EXPECT_EQ(report.sentP50, 35);
    EXPECT_EQ(report.sentP95, 35);
    EXPECT_EQ(report.kbps, std::nullopt) << "no bitrate set yet";
}

TEST_F(StatsFixture, PercentilesRoundHalfAwayFromZero) {
    struct Case {
        double latency;
        std::int64_t reported;
    };
    // The capture time stays at 10000 and the clock carries the fraction. The last case puts the
    // clock before the capture: the negative latency is kept, not clamped, and -0.5 rounds to -1.
    for (const Case& c : {Case{12.5, 13}, Case{12.4, 12}, Case{12.6, 13}, Case{-0.5, -1}}) {
        // A new object for each case keeps its single sample from mixing with earlier ones.
        VideoPipelineStats one(2000, [this] { return nowMs; });
        nowMs = 10'000 + c.latency;
        one.recordSent(10'000);
        EXPECT_EQ(one.report(0).sentP50, c.reported) << c.latency;
    }
}

TEST_F(StatsFixture, WindowEdges) {
    frame(10);
    // Age counts from the moment of recording, not from capture: the frame was captured at 9990
    // but recorded at 10000, so at 12000 it is exactly 2000 ms old.
    nowMs += 2000;
    EXPECT_EQ(stats.report(0).frames, 1) << "2000 ms old is still live";
    nowMs += 0.5;
    auto report = stats.report(0);
    EXPECT_EQ(report.frames, 0);
    EXPECT_EQ(report.encP50, std::nullopt);
}

TEST_F(StatsFixture, CountsAccumulateForTheChannelsLife) {
    for (int i = 0; i < 3; ++i) stats.recordSkipBusy();
    // A minute is far beyond the window, yet the skips survive because they are counts, not
    // samples. The drop count is passed in by the caller, and the later of two bitrates wins.
    nowMs += 60'000;
    frame(1);
    stats.setKbps(4000);
    stats.setKbps(3000);
    auto report = stats.report(12);
    EXPECT_EQ(report.skipBusy, 3);
    EXPECT_EQ(report.dropped, 12);
    EXPECT_EQ(report.kbps, 3000);
}

TEST(VideoPipelineStatsThreads, ConcurrentRecordsAndReports) {
    VideoPipelineStats stats(2000);
    std::atomic<bool> stop{false};
    auto nowMs = [] { return static_cast<std::uint64_t>(monotonicSeconds() * 1000.0); };
    std::thread encoder([&] {
        for (int i = 0; i < 5000; ++i) stats.recordEncoded(nowMs());
    });
    std::thread writer([&] {
        for (int i = 0; i < 5000; ++i) stats.recordSent(nowMs());
    });
    std::thread streamer([&] {
        for (int i = 0; i < 5000; ++i) {
            stats.recordSkipBusy();
            stats.setKbps(i);
        }
    });
    std::thread reporter([&] {
        while (!stop.load()) {
            auto report = stats.report(0);
            // A failed assertion here returns from this lambda only, so the thread ends and the
            // join below still finishes.
            ASSERT_LE(report.frames, VideoPipelineStats::maxSamples);
        }
    });
    encoder.join();
    writer.join();
    streamer.join();
    // Stopping the reporter only after the other threads are joined keeps it reading during all of
    // their writes.
    stop.store(true);
    reporter.join();
    auto report = stats.report(0);
    EXPECT_EQ(report.skipBusy, 5000);
    EXPECT_LE(report.frames, VideoPipelineStats::maxSamples);
}

}  // namespace
}  // namespace kestrune
