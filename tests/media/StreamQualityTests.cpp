// Scoring an HEVC stream against the animated scene's regenerated pictures: our SSIM agrees with
// ffmpeg's ssim filter, tags survive libx265 in either colour setup, and a stream whose pictures are not
// the ones their tags name scores low.
#include "tests/fixtures/env/ChildProcess.h"
#include "tests/fixtures/env/SceneFrames.h"
#include "tests/fixtures/peer/LumaSsim.h"
#include "tests/fixtures/peer/StreamQuality.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace kestrune {
namespace {

using testing::SceneFrames;
using testing::SceneKind;

// Every raw picture here is kW by kH, tightly packed with a stride of kW. Raw files carry no
// header, so the -s size given to ffmpeg has to come from the same constants. Both are even, which
// suits the halved chroma planes of yuv420p.
constexpr int kW = 640;
constexpr int kH = 360;

// Tests chain writeRaw, encode and StreamQuality::measure. The file names inside dir are fixed, so
// a second call of writeRaw or encode replaces the earlier file, which must have been read by
// then.
class StreamQualityFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's files.
        dir = std::filesystem::temp_directory_path() / ("kestrune-quality-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // States first..last of the scene as raw 0x00RRGGBB pictures; with `tagShift` each picture shows
    // state s + tagShift under the tag of state s.
    std::string writeRaw(const SceneFrames& frames, long first, long last, long tagShift = 0) {
        const std::string path = (dir / "pictures.raw").string();
        std::ofstream out(path, std::ios::binary);
        std::vector<uint32_t> pixels(static_cast<std::size_t>(kW) * kH);
        const auto tag = frames.tagRect();
        for (long s = first; s <= last; ++s) {
            frames.render(s + tagShift, pixels.data());
            // Painted after render so that the tag rectangle ends up naming s whatever the picture
            // shows: with tagShift 3, the first picture of a run from 0 shows state 3 under tag 0.
            frames.paintTag(s, pixels.data() + static_cast<std::ptrdiff_t>(tag.y) * kW + tag.x, kW);
            out.write(reinterpret_cast<const char*>(pixels.data()),
                      static_cast<std::streamsize>(pixels.size() * sizeof(uint32_t)));
        }
        // Leaving the function closes the stream, so the file is complete before a caller hands it
        // to ffmpeg.
        return path;
    }

    std::string encode(const std::string& raw, const std::string& colour) {
        const std::string path = (dir / "stream.hevc").string();
        // On a little-endian host 0x00RRGGBB lies in memory as B, G, R, 0, hence bgr0. The colour
        // arguments follow -i and so apply to the output; bframes=0 keeps the coded order equal to
        // the picture order.
        const std::string command = "ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt bgr0 -s " +
                                    std::to_string(kW) + "x" + std::to_string(kH) + " -r 30 -i " + raw + " " +
                                    colour +
                                    " -c:v libx265 -preset ultrafast -tune zerolatency -b:v 3000k"
                                    " -x265-params bframes=0:log-level=error -f hevc " + path;
        // ASSERT_EQ needs a void function, so a failed encode is only recorded here and the path
        // is still returned.
        EXPECT_EQ(testing::runCommand(command).status, 0) << command;
        return path;
    }

    std::filesystem::path dir;
};

TEST_F(StreamQualityFiles, LumaSsimAgreesWithFfmpegsFilter) {
    SceneFrames frames(SceneKind::movingBox, kW, kH);
    std::vector<uint32_t> pixels(static_cast<std::size_t>(kW) * kH);
    frames.render(7, pixels.data());
    std::vector<uint8_t> a(pixels.size()), b(pixels.size());
    testing::lumaOf(pixels.data(), kW, kH, false, true, a.data());
    EXPECT_DOUBLE_EQ(testing::lumaSsim(a.data(), kW, a.data(), kW, kW, kH), 1.0);

    // Noise and a one-pixel shift in half the picture: a mid-range score.
    std::mt19937 random(3);
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Rows 0 to 179 take their left neighbour. Column 0 keeps its own pixel, since i - 1 would
        // be the end of the previous row, or wrap around at i = 0.
        const std::size_t source = (i / kW) < kH / 2 && i % kW > 0 ? i - 1 : i;
        // The noise runs from -20 to 20. Clamping stops a sum such as 250 + 15 from wrapping when
        // narrowed to a byte.
        b[i] = static_cast<uint8_t>(std::clamp(static_cast<int>(a[source]) + static_cast<int>(random() % 41) - 20, 0, 255));
    }
    const double ours = testing::lumaSsim(a.data(), kW, b.data(), kW, kW, kH);
    EXPECT_GT(ours, 0.2);
    EXPECT_LT(ours, 0.95);

    for (const auto& [name, plane] : {std::pair{"a.gray", &a}, std::pair{"b.gray", &b}}) {
        std::ofstream out(dir / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(plane->data()), static_cast<std::streamsize>(plane->size()));
    }
    const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
    // ffmpeg prints the ssim summary to stderr at its default log level, so stderr is merged and
    // the level is left alone.
    const auto result = testing::runCommand("ffmpeg -nostdin -hide_banner -f rawvideo -pix_fmt gray -s " + size +
                                            " -i " + (dir / "a.gray").string() + " -f rawvideo -pix_fmt gray -s " +
                                            size + " -i " + (dir / "b.gray").string() +
                                            " -lavfi ssim -f null - 2>&1");
    ASSERT_EQ(result.status, 0) << result.output;
    const auto at = result.output.find(" All:");
    ASSERT_NE(at, std::string::npos) << result.output;
    // " All:" is five characters long, so the number starts at at + 5; stod stops at the first
    // character that cannot belong to it.
    EXPECT_NEAR(ours, std::stod(result.output.substr(at + 5)), 0.002) << result.output;
}

struct ColourCase {
    const char* name;
    const char* ffmpegArgs;
};

// The fixture already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class StreamColour : public StreamQualityFiles, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(StreamColour, ScoresEveryTaggedPictureOfTheMeasuredStatesHigh) {
    SceneFrames frames(SceneKind::scrollingTexture, kW, kH);
    const auto file = encode(writeRaw(frames, 100, 139), GetParam().ffmpegArgs);
    const auto all = testing::StreamQuality::measure(file, frames, 100, 139);
    EXPECT_EQ(all.error, "");
    EXPECT_EQ(all.decoded, 40u);
    EXPECT_EQ(all.untagged, 0u);
    EXPECT_EQ(all.scored, 40u);
    ASSERT_TRUE(all.ssim);
    EXPECT_GT(*all.ssim, 0.9);
    EXPECT_LE(*all.ssim, 1.0);

    // The range is inclusive: of the 40 pictures in the same file, only the ten tagged 110 to 119
    // count.
    const auto part = testing::StreamQuality::measure(file, frames, 110, 119);
    EXPECT_EQ(part.scored, 10u);
}

// In the second case the scale filter converts the samples while the -color options label the
// stream, and the two must agree. The names become test name suffixes, so they stay alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Colour, StreamColour,
    ::testing::Values(ColourCase{"untagged601Limited", "-pix_fmt yuv420p"},
                      ColourCase{"tagged709Full", "-vf scale=out_color_matrix=bt709:out_range=full -pix_fmt yuv420p "
                                                  "-colorspace bt709 -color_primaries bt709 -color_trc bt709 "
                                                  "-color_range pc"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamQualityFiles, PicturesThatAreNotTheStateTheirTagNamesScoreLow) {
    SceneFrames frames(SceneKind::scrollingTexture, kW, kH);
    // Measuring finishes within this statement, before the next one overwrites both files.
    const auto aligned = testing::StreamQuality::measure(encode(writeRaw(frames, 0, 19), "-pix_fmt yuv420p"), frames, 0, 19);
    const auto shifted =
        testing::StreamQuality::measure(encode(writeRaw(frames, 0, 19, 3), "-pix_fmt yuv420p"), frames, 0, 19);
    ASSERT_TRUE(aligned.ssim && shifted.ssim);
    // All 20 tags are still in range, so the lower score comes from picture content and not from
    // skipped pictures.
    EXPECT_EQ(shifted.scored, 20u);
    EXPECT_LT(*shifted.ssim, *aligned.ssim - 0.2);
}

TEST_F(StreamQualityFiles, AFileThatIsNotHevcSaysSo) {
    SceneFrames frames(SceneKind::still, kW, kH);
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // measure opens it.
    std::ofstream(dir / "junk.hevc") << "not a stream";
    const auto q = testing::StreamQuality::measure((dir / "junk.hevc").string(), frames, 0, 0);
    EXPECT_FALSE(q.ssim);
    EXPECT_NE(q.error, "");
    EXPECT_FALSE(testing::StreamQuality::measure((dir / "missing.hevc").string(), frames, 0, 0).error.empty());
}

}  // namespace
}  // namespace kestrune
