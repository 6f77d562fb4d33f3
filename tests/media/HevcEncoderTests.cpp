// The x265 encoder against a real decoder: streams of synthetic moving pictures are written as Annex B
// files and checked with ffprobe and ffmpeg.

#include "platform/Video/X265EncoderPool.h"
#include "platform/Video/X265HevcEncoder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// --- helpers -------------------------------------------------------------------------------------------

struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs argv[0] (looked up in PATH) with stdout and stderr captured in files under dir.
ProcessResult run(const std::vector<std::string>& args, const fs::path& dir) {
    const fs::path outPath = dir / "stdout.txt", errPath = dir / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    ProcessResult result;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        result.err = "cannot start " + args[0];
        return result;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "kestrune-hevc-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Moving test content: a diagonal gradient that scrolls, a bright box that travels, and (optionally)
// noise that changes every frame, which no encoder can squeeze below its rate limit.
class Scene {
public:
    Scene(int width, int height, bool noisy = false) : width_(width), height_(height), noisy_(noisy),
        pixels_(static_cast<std::size_t>(width) * height * 4) {}

    BgraPicture frame(int index) {
        std::uint32_t seed = 0x9E3779B9u * static_cast<std::uint32_t>(index + 1);
        for (int y = 0; y < height_; ++y) {
            std::uint8_t* row = &pixels_[static_cast<std::size_t>(y) * width_ * 4];
            for (int x = 0; x < width_; ++x) {
                std::uint8_t* p = row + 4 * x;
                p[0] = static_cast<std::uint8_t>(x + 2 * index);
                p[1] = static_cast<std::uint8_t>(y + index);
                p[2] = static_cast<std::uint8_t>((x + y) / 2);
                p[3] = 0xFF;
                if (noisy_) {
                    seed = seed * 1664525u + 1013904223u;
                    p[0] ^= static_cast<std::uint8_t>(seed >> 24);
                    p[1] ^= static_cast<std::uint8_t>(seed >> 16);
                }
            }
        }
        const int box = std::min(width_, height_) / 4;
        const int bx = (index * 5) % (width_ - box), by = (index * 3) % (height_ - box);
        for (int y = by; y < by + box; ++y)
            for (int x = bx; x < bx + box; ++x) {
                std::uint8_t* p = &pixels_[(static_cast<std::size_t>(y) * width_ + x) * 4];
                p[0] = 40, p[1] = 230, p[2] = 250;
            }
        return {pixels_.data(), width_ * 4, width_, height_};
    }

private:
    int width_, height_;
    bool noisy_;
    std::vector<std::uint8_t> pixels_;
};

// NAL unit types of an access unit, read back from its start codes (test-side parsing).
std::vector<int> nalTypes(std::span<const std::uint8_t> au) {
    std::vector<int> types;
    for (std::size_t i = 0; i + 4 < au.size(); ++i) {
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 0 && au[i + 3] == 1) {
            types.push_back((au[i + 4] >> 1) & 0x3F);
            i += 3;
        }
    }
    return types;
}

constexpr int kVps = 32, kSps = 33, kPps = 34, kIdrWRadl = 19, kIdrNLp = 20;

struct EncodedFrame {
    std::vector<std::uint8_t> bytes;
    bool keyframe = false;
    double ptsMs = 0;
};

struct ProbedFrame {
    bool keyFrame = false;
    std::string pictType;
    int width = 0, height = 0;
    std::string colorRange, colorPrimaries, colorTransfer, colorSpace;
};

void writeStream(const fs::path& path, const std::vector<EncodedFrame>& frames) {
    std::ofstream out(path, std::ios::binary);
    for (const EncodedFrame& f : frames)
        out.write(reinterpret_cast<const char*>(f.bytes.data()), static_cast<std::streamsize>(f.bytes.size()));
}

std::vector<ProbedFrame> probe(const fs::path& file, const fs::path& dir) {
    const ProcessResult r = run({"ffprobe", "-v", "error", "-f", "hevc", "-show_frames", "-show_entries",
                                 "frame=key_frame,pict_type,width,height,color_range,color_primaries,"
                                 "color_transfer,color_space",
                                 "-of", "json", file.string()},
                                dir);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<ProbedFrame> frames;
    const auto json = nlohmann::json::parse(r.out, nullptr, false);
    if (json.is_discarded() || !json.contains("frames")) {
        ADD_FAILURE() << "ffprobe output unreadable: " << r.out;
        return frames;
    }
    for (const auto& f : json["frames"]) {
        ProbedFrame p;
        p.keyFrame = f.value("key_frame", 0) == 1;
        p.pictType = f.value("pict_type", "");
        p.width = f.value("width", 0);
        p.height = f.value("height", 0);
        p.colorRange = f.value("color_range", "");
        p.colorPrimaries = f.value("color_primaries", "");
        p.colorTransfer = f.value("color_transfer", "");
        p.colorSpace = f.value("color_space", "");
        frames.push_back(p);
    }
    return frames;
}

// Profile and pixel format of the stream.
std::pair<std::string, std::string> probeStream(const fs::path& file, const fs::path& dir) {
    const ProcessResult r = run({"ffprobe", "-v", "error", "-f", "hevc", "-show_entries", "stream=profile,pix_fmt",
                                 "-of", "json", file.string()},
                                dir);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto json = nlohmann::json::parse(r.out, nullptr, false);
    if (json.is_discarded() || !json.contains("streams") || json["streams"].empty()) {
        ADD_FAILURE() << "ffprobe output unreadable: " << r.out;
        return {};
    }
    const auto& stream = json["streams"][0];
    return {stream.value("profile", ""), stream.value("pix_fmt", "")};
}

// Decodes every frame of the file; any decoder complaint fails.
void expectCleanDecode(const fs::path& file, const fs::path& dir) {
    const ProcessResult r = run({"ffmpeg", "-nostdin", "-v", "error", "-f", "hevc", "-i", file.string(), "-f",
                                 "null", "-"},
                                dir);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "") << "decoder reported errors";
}

EncodedFrame encodeOne(HevcEncoder& encoder, const BgraPicture& picture, double pts, bool forceKeyframe = false) {
    const auto au = encoder.encode(picture, pts, forceKeyframe);
    EXPECT_TRUE(au.has_value()) << "every picture comes back from its own call";
    if (!au) return {};
    return {std::vector<std::uint8_t>(au->bytes.begin(), au->bytes.end()), au->keyframe, au->ptsMs};
}

void expectKeyframeLayout(const EncodedFrame& frame) {
    const auto types = nalTypes(frame.bytes);
    ASSERT_GE(types.size(), 4u);
    EXPECT_EQ(types[0], kVps);
    EXPECT_EQ(types[1], kSps);
    EXPECT_EQ(types[2], kPps);
    EXPECT_TRUE(types.back() == kIdrWRadl || types.back() == kIdrNLp) << "slice type " << types.back();
}

void expectDeltaLayout(const EncodedFrame& frame) {
    for (int type : nalTypes(frame.bytes)) EXPECT_LE(type, 9) << "delta frames hold only trailing slices";
}

HevcEncoderSettings settingsOf(int width, int height, int fps, int kbps) {
    HevcEncoderSettings s;
    s.width = width;
    s.height = height;
    s.fps = fps;
    s.bitrateKbps = kbps;
    return s;
}

// Bits per second over the frames [from, to) of a stream at fps.
double rateKbps(const std::vector<EncodedFrame>& frames, std::size_t from, std::size_t to, int fps) {
    double bytes = 0;
    for (std::size_t i = from; i < to; ++i) bytes += static_cast<double>(frames[i].bytes.size());
    return bytes * 8.0 / ((static_cast<double>(to - from)) / fps) / 1000.0;
}

// --- tests ---------------------------------------------------------------------------------------------

// 4.5 s at 20 fps: Main profile 4:2:0; IDR with parameter sets first and then every 2 s (40 frames), no
// B-frames, the requested size and full-range BT.709 in every decoded frame.
TEST(HevcEncoder, StreamDecodesWithKeyframesEveryTwoSecondsSizeAndColour) {
    TempDir dir;
    const int fps = 20, frames = 90;
    auto encoder = X265HevcEncoder::create(settingsOf(320, 192, fps, 1500));
    Scene scene(320, 192);
    std::vector<EncodedFrame> stream;
    for (int i = 0; i < frames; ++i) stream.push_back(encodeOne(*encoder, scene.frame(i), i / double(fps)));

    for (int i = 0; i < frames; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(stream[i].keyframe, i % (2 * fps) == 0);
        EXPECT_DOUBLE_EQ(stream[i].ptsMs, i * 1000.0 / fps);
        if (stream[i].keyframe) expectKeyframeLayout(stream[i]);
        else expectDeltaLayout(stream[i]);
    }

    const fs::path file = dir.path() / "stream.h265";
    writeStream(file, stream);
    expectCleanDecode(file, dir.path());
    EXPECT_EQ(probeStream(file, dir.path()), std::make_pair(std::string("Main"), std::string("yuvj420p")));
    const auto probed = probe(file, dir.path());
    ASSERT_EQ(probed.size(), static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        SCOPED_TRACE(i);
        const ProbedFrame& p = probed[i];
        EXPECT_EQ(p.keyFrame, stream[i].keyframe);
        EXPECT_NE(p.pictType, "B");
        EXPECT_EQ(p.pictType, stream[i].keyframe ? "I" : "P");
        EXPECT_EQ(p.width, 320);
        EXPECT_EQ(p.height, 192);
        EXPECT_EQ(p.colorRange, "pc");
        EXPECT_EQ(p.colorPrimaries, "bt709");
        EXPECT_EQ(p.colorTransfer, "bt709");
        EXPECT_EQ(p.colorSpace, "bt709");
    }
}

// Forced keyframes are IDR pictures with parameter sets; the periodic interval follows the setting;
// pictures of another size are scaled to the requested one.
TEST(HevcEncoder, ForcedKeyframesAndScaledInput) {
    TempDir dir;
    HevcEncoderSettings settings = settingsOf(256, 144, 30, 1000);
    settings.keyframeIntervalFrames = 25;
    auto encoder = X265HevcEncoder::create(settings);
    Scene capture(512, 288);  // twice the output size
    const std::vector<int> forced = {7, 8, 19};
    std::vector<EncodedFrame> stream;
    for (int i = 0; i < 50; ++i) {
        const bool force = std::find(forced.begin(), forced.end(), i) != forced.end();
        stream.push_back(encodeOne(*encoder, capture.frame(i), i / 30.0, force));
    }
    std::vector<int> keyframes;
    for (int i = 0; i < 50; ++i) {
        if (!stream[i].keyframe) continue;
        keyframes.push_back(i);
        SCOPED_TRACE(i);
        expectKeyframeLayout(stream[i]);
    }
    // The periodic interval counts from the last keyframe, forced or not.
    EXPECT_EQ(keyframes, (std::vector<int>{0, 7, 8, 19, 44}));

    const fs::path file = dir.path() / "forced.h265";
    writeStream(file, stream);
    expectCleanDecode(file, dir.path());
    const auto probed = probe(file, dir.path());
    ASSERT_EQ(probed.size(), stream.size());
    for (std::size_t i = 0; i < probed.size(); ++i) {
        EXPECT_EQ(probed[i].keyFrame, stream[i].keyframe) << i;
        EXPECT_EQ(probed[i].width, 256);
        EXPECT_EQ(probed[i].height, 144);
    }
}

// Colours survive the round trip: solid patches decoded back to RGB by ffmpeg (which reads the range
// and matrix from the stream) come back close to what went in. A mismatch between the conversion and
// the signalled colour description shifts saturated colours far beyond the tolerance.
TEST(HevcEncoder, DecodedColoursMatchTheSource) {
    TempDir dir;
    const int w = 256, h = 64;
    const std::uint8_t patches[4][3] = {{255, 0, 0}, {0, 200, 0}, {30, 60, 230}, {128, 128, 128}};  // R, G, B
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto& c = patches[x / 64];
            std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * w + x) * 4];
            p[0] = c[2], p[1] = c[1], p[2] = c[0], p[3] = 0xFF;
        }
    auto encoder = X265HevcEncoder::create(settingsOf(w, h, 30, 4000));
    std::vector<EncodedFrame> stream;
    for (int i = 0; i < 3; ++i) stream.push_back(encodeOne(*encoder, {bgra.data(), w * 4, w, h}, i / 30.0));
    const fs::path file = dir.path() / "colour.h265";
    writeStream(file, stream);

    const fs::path rgbFile = dir.path() / "frame.rgb";
    const ProcessResult r = run({"ffmpeg", "-nostdin", "-v", "error", "-f", "hevc", "-i", file.string(), "-frames:v",
                                 "1", "-f", "rawvideo", "-pix_fmt", "rgb24", rgbFile.string()},
                                dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string rgb = readFile(rgbFile);
    ASSERT_EQ(rgb.size(), static_cast<std::size_t>(w) * h * 3);
    for (int patch = 0; patch < 4; ++patch) {
        const int x = patch * 64 + 32, y = h / 2;
        const auto* px = reinterpret_cast<const std::uint8_t*>(&rgb[(static_cast<std::size_t>(y) * w + x) * 3]);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(px[c], patches[patch][c], 8) << "patch " << patch << " channel " << c;
    }
}

// A bitrate change reopens the encoder: the next picture is an IDR with parameter sets, the stream
// stays decodable across it, and the measured rate follows the new setting within a couple of seconds.
TEST(HevcEncoder, BitrateChangeShowsInTheMeasuredRate) {
    TempDir dir;
    const int fps = 30, period = 3;
    auto encoder = X265HevcEncoder::create(settingsOf(256, 160, fps, 1000));
    Scene scene(256, 160, /*noisy=*/true);
    std::vector<EncodedFrame> stream;
    int index = 0;
    auto encodePeriod = [&] {
        for (int i = 0; i < period * fps; ++i, ++index)
            stream.push_back(encodeOne(*encoder, scene.frame(index), index / double(fps)));
    };

    encodePeriod();  // at 1000 kbps
    ASSERT_TRUE(encoder->setBitrate(250));
    EXPECT_EQ(encoder->bitrateKbps(), 250);
    const std::size_t lowered = stream.size();
    encodePeriod();  // at 250 kbps
    ASSERT_TRUE(encoder->setBitrate(1000));
    const std::size_t raised = stream.size();
    encodePeriod();  // at 1000 kbps again

    for (std::size_t at : {lowered, raised}) {
        SCOPED_TRACE(at);
        EXPECT_TRUE(stream[at].keyframe);
        expectKeyframeLayout(stream[at]);
    }
    // Measured over the last two seconds of each period, from one second after the change.
    auto settled = [&](std::size_t start) { return rateKbps(stream, start + fps, start + period * fps, fps); };
    EXPECT_NEAR(settled(0), 1000, 1000 * 0.3);
    EXPECT_NEAR(settled(lowered), 250, 250 * 0.3);
    EXPECT_NEAR(settled(raised), 1000, 1000 * 0.3);

    const fs::path file = dir.path() / "bitrate.h265";
    writeStream(file, stream);
    expectCleanDecode(file, dir.path());
    EXPECT_EQ(probe(file, dir.path()).size(), stream.size());
}

// A screen that changes now and then (a few pictures a second in a 60 or 30 fps stream) over a still
// background that is costly to code, keyframes every two seconds as the streamer asks for them: however
// seldom the pictures come, no one second of them carries more than the rate (and a frame's worth of
// slack), and the stream decodes whole.
TEST(HevcEncoder, SparsePicturesKeepTheOneSecondCeiling) {
    struct Case {
        const char* name;
        int fps;
        double picturesPerSecond;
    };
    const Case cases[] = {{"ten a second at 60 fps", 60, 10}, {"ten a second at 30 fps", 30, 10},
                          {"four a second at 60 fps", 60, 4}};
    const int width = 640, height = 360, kbps = 2000;
    const double seconds = 9, rateBits = kbps * 1000.0;
    // A noisy still background and a box that moves on it.
    Scene noisy(width, height, /*noisy=*/true);
    const BgraPicture still = noisy.frame(0);
    std::vector<std::uint8_t> pixels(still.pixels, still.pixels + static_cast<std::size_t>(width) * height * 4);
    const std::vector<std::uint8_t> background = pixels;
    auto pictureAt = [&](int index) {
        pixels = background;
        const int bx = (index * 24) % (width - 48), by = (index * 8) % (height - 48);
        for (int y = by; y < by + 48; ++y)
            for (int x = bx; x < bx + 48; ++x) {
                std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
                p[0] = 250, p[1] = 80, p[2] = 40;
            }
        return BgraPicture{pixels.data(), width * 4, width, height};
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto encoder = X265HevcEncoder::create(settingsOf(width, height, c.fps, kbps));
        std::vector<EncodedFrame> stream;
        double lastKey = -10;
        const int count = static_cast<int>(seconds * c.picturesPerSecond);
        for (int i = 0; i < count; ++i) {
            const double pts = i / c.picturesPerSecond;
            const bool key = pts - lastKey >= 2.0 - 1e-9;
            if (key) lastKey = pts;
            stream.push_back(encodeOne(*encoder, pictureAt(i), pts, key));
        }

        double worst = 0;
        for (std::size_t i = 0; i < stream.size(); ++i) {
            double bits = 0;
            for (std::size_t j = i; j < stream.size() && stream[j].ptsMs < stream[i].ptsMs + 1000.0; ++j)
                bits += static_cast<double>(stream[j].bytes.size()) * 8.0;
            worst = std::max(worst, bits);
        }
        EXPECT_LE(worst, rateBits * (1.0 + 1.0 / c.fps)) << "the fullest second from a picture on";

        const fs::path file = dir.path() / "sparse.h265";
        writeStream(file, stream);
        expectCleanDecode(file, dir.path());
        EXPECT_EQ(probe(file, dir.path()).size(), stream.size());
    }
}

TEST(HevcEncoder, RefusedBitratesKeepTheCurrentRate) {
    auto encoder = X265HevcEncoder::create(settingsOf(64, 64, 30, 800));
    Scene scene(64, 64);
    encodeOne(*encoder, scene.frame(0), 0);
    EXPECT_FALSE(encoder->setBitrate(0));
    EXPECT_FALSE(encoder->setBitrate(-5));
    EXPECT_EQ(encoder->bitrateKbps(), 800);
    // The same rate is already in force: nothing to reopen, the stream goes on with a delta frame.
    EXPECT_TRUE(encoder->setBitrate(800));
    EXPECT_FALSE(encodeOne(*encoder, scene.frame(1), 1 / 30.0).keyframe);
}

TEST(HevcEncoder, InvalidSettingsAreRefusedWithStatus) {
    const HevcEncoderSettings bad[] = {
        settingsOf(321, 240, 30, 1000), settingsOf(320, 241, 30, 1000), settingsOf(0, 240, 30, 1000),
        settingsOf(16, 16, 30, 1000),   settingsOf(320, 240, 0, 1000),  settingsOf(320, 240, 30, 0),
    };
    for (const HevcEncoderSettings& s : bad) {
        SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << "@" << s.fps << " " << s.bitrateKbps);
        try {
            X265HevcEncoder::create(s);
            ADD_FAILURE() << "accepted";
        } catch (const HevcEncoderError& e) {
            EXPECT_EQ(e.status(), X265HevcEncoder::kInvalidSettings);
            EXPECT_NE(std::string(e.what()), "");
        }
    }
}

TEST(HevcEncoder, MalformedPicturesProduceNothingAndTheStreamGoesOn) {
    auto encoder = X265HevcEncoder::create(settingsOf(64, 64, 30, 800));
    std::vector<std::uint8_t> pixels(64 * 64 * 4, 0x80);
    EXPECT_FALSE(encoder->encode({nullptr, 256, 64, 64}, 0, false).has_value());
    EXPECT_FALSE(encoder->encode({pixels.data(), 100, 64, 64}, 0, false).has_value());
    const auto first = encoder->encode({pixels.data(), 256, 64, 64}, 0.5, false);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->keyframe);
    EXPECT_DOUBLE_EQ(first->ptsMs, 500.0);
}

// --- parallelism -----------------------------------------------------------------------------------------

// Every picture of a stream, in order, from an encoder that may hand pictures out a call late; the ones
// still in flight at the end are left out.
std::vector<EncodedFrame> encodeStream(HevcEncoder& encoder, Scene& scene, int first, int count, int fps) {
    std::vector<EncodedFrame> stream;
    for (int i = 0; i < count; ++i) {
        const auto au = encoder.encode(scene.frame(first + i), i / double(fps), false);
        if (!au) {
            EXPECT_GT(encoder.picturesInFlight(), 0) << "picture " << i << " failed";
            continue;
        }
        stream.push_back({std::vector<std::uint8_t>(au->bytes.begin(), au->bytes.end()), au->keyframe, au->ptsMs});
    }
    return stream;
}

// Each parallelism the plan can choose encodes a stream a decoder reads whole: first an IDR, then
// delta frames in presentation order, short of the pictures still in flight (slices and two frame
// threads hold one or two).
TEST(HevcEncoderParallelism, EveryChoiceEncodesAStreamThatDecodes) {
    const int fps = 30, frames = 24;
    for (EncoderParallelism choice : {EncoderParallelism::wavefront, EncoderParallelism::parallelAnalysis,
                                      EncoderParallelism::slices, EncoderParallelism::frameThreads}) {
        SCOPED_TRACE(std::string(nameOf(choice)));
        TempDir dir;
        auto encoder = X265HevcEncoder::create(settingsOf(640, 512, fps, 2000), X265Threading{4, choice});
        EXPECT_EQ(encoder->parallelism(), choice);
        Scene scene(640, 512);
        const auto stream = encodeStream(*encoder, scene, 0, frames, fps);
        // libx265 hands out a sliced picture from the call after; with two frame threads, one or two
        // calls later.
        const int most = choice == EncoderParallelism::frameThreads ? 2 : choice == EncoderParallelism::slices ? 1 : 0;
        const int least = most > 0 ? 1 : 0;
        EXPECT_GE(encoder->picturesInFlight(), least);
        EXPECT_LE(encoder->picturesInFlight(), most);
        ASSERT_EQ(stream.size() + encoder->picturesInFlight(), static_cast<std::size_t>(frames));
        ASSERT_TRUE(stream[0].keyframe);
        expectKeyframeLayout(stream[0]);
        for (std::size_t i = 1; i < stream.size(); ++i) {
            EXPECT_FALSE(stream[i].keyframe) << i;
            EXPECT_DOUBLE_EQ(stream[i].ptsMs, i * 1000.0 / fps);
        }
        const fs::path file = dir.path() / "stream.h265";
        writeStream(file, stream);
        expectCleanDecode(file, dir.path());
        EXPECT_EQ(probe(file, dir.path()).size(), stream.size());
    }
}

// A frame-threaded encoder parked with a picture of its last stream still inside starts the next stream
// with that stream's own IDR: the leftover never reaches the new stream.
TEST(HevcEncoderParallelism, AParkedFrameThreadedEncoderDropsWhatItsLastStreamLeftInside) {
    TempDir dir;
    auto pool = X265EncoderPool::create({3, 60});
    const auto factory = X265HevcEncoder::factory(X265Threading{4, EncoderParallelism::frameThreads}, pool);
    Scene scene(320, 192);
    {
        auto encoder = factory(settingsOf(320, 192, 60, 800));
        encodeStream(*encoder, scene, 0, 10, 60);
        EXPECT_GE(encoder->picturesInFlight(), 1);
    }
    auto encoder = factory(settingsOf(320, 192, 60, 800));
    EXPECT_EQ(pool->reused(), 1u);
    const auto second = encodeStream(*encoder, scene, 100, 10, 60);
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.size() + encoder->picturesInFlight(), 10u) << "the leftover is dropped";
    EXPECT_TRUE(second[0].keyframe);
    EXPECT_DOUBLE_EQ(second[0].ptsMs, 0.0);
    expectKeyframeLayout(second[0]);
    const fs::path file = dir.path() / "second.h265";
    writeStream(file, second);
    expectCleanDecode(file, dir.path());
}

// --- the encoder pool ----------------------------------------------------------------------------------

// A stream that follows another on a pooled encoder starts with an IDR picture and its parameter sets,
// without being asked, and decodes on its own and after the earlier stream.
TEST(HevcEncoderPool, ANewStreamOnAParkedEncoderStartsWithAKeyframeAndDecodes) {
    TempDir dir;
    auto pool = X265EncoderPool::create({3, 60});
    const auto factory = X265HevcEncoder::factory(X265Threading{2}, pool);
    Scene scene(320, 192, /*noisy=*/false);
    std::vector<EncodedFrame> first, second;
    {
        auto encoder = factory(settingsOf(320, 192, 30, 800));
        for (int i = 0; i < 20; ++i) first.push_back(encodeOne(*encoder, scene.frame(i), i / 30.0));
    }
    EXPECT_EQ(pool->idleCount(), 1u);
    auto encoder = factory(settingsOf(320, 192, 30, 800));
    EXPECT_EQ(pool->reused(), 1u);
    EXPECT_EQ(pool->idleCount(), 0u);
    for (int i = 0; i < 20; ++i) second.push_back(encodeOne(*encoder, scene.frame(100 + i), i / 30.0));
    ASSERT_TRUE(second[0].keyframe);
    expectKeyframeLayout(second[0]);
    for (std::size_t i = 1; i < second.size(); ++i) expectDeltaLayout(second[i]);

    const fs::path alone = dir.path() / "second.h265", both = dir.path() / "both.h265";
    writeStream(alone, second);
    expectCleanDecode(alone, dir.path());
    EXPECT_EQ(probe(alone, dir.path()).size(), second.size());
    std::vector<EncodedFrame> joined = first;
    joined.insert(joined.end(), second.begin(), second.end());
    writeStream(both, joined);
    expectCleanDecode(both, dir.path());
}

// Only an encoder opened with the very same settings is taken; a bitrate change parks the encoder it
// leaves and takes a parked one at the new rate, and the measured rate still follows.
TEST(HevcEncoderPool, OnlyEqualSettingsAreReusedAndBitrateChangesStillChangeTheRate) {
    auto pool = X265EncoderPool::create({3, 60});
    const auto factory = X265HevcEncoder::factory(X265Threading{2}, pool);
    factory(settingsOf(256, 160, 30, 1000)).reset();
    for (const auto& other : {settingsOf(256, 160, 30, 900), settingsOf(320, 160, 30, 1000),
                              settingsOf(256, 160, 25, 1000)}) {
        factory(other).reset();
        EXPECT_EQ(pool->reused(), 0u) << other.width << "x" << other.height << "@" << other.fps << " "
                                      << other.bitrateKbps;
    }
    EXPECT_EQ(pool->idleCount(), 3u) << "at most three idle encoders";

    const int fps = 30, period = 3;
    auto encoder = factory(settingsOf(256, 160, fps, 250));  // the 1000 kbps one was closed to make room
    Scene scene(256, 160, /*noisy=*/true);
    std::vector<EncodedFrame> stream;
    int index = 0;
    auto encodePeriod = [&] {
        for (int i = 0; i < period * fps; ++i, ++index)
            stream.push_back(encodeOne(*encoder, scene.frame(index), index / double(fps)));
    };
    encodePeriod();
    ASSERT_TRUE(encoder->setBitrate(1000));
    const std::size_t raised = stream.size();
    encodePeriod();
    ASSERT_TRUE(encoder->setBitrate(250));
    EXPECT_EQ(pool->reused(), 1u) << "the 250 kbps encoder parked at the first change came back";
    const std::size_t lowered = stream.size();
    encodePeriod();

    for (std::size_t at : {std::size_t{0}, raised, lowered}) {
        SCOPED_TRACE(at);
        EXPECT_TRUE(stream[at].keyframe);
        expectKeyframeLayout(stream[at]);
    }
    auto settled = [&](std::size_t start) { return rateKbps(stream, start + fps, start + period * fps, fps); };
    EXPECT_NEAR(settled(0), 250, 250 * 0.3);
    EXPECT_NEAR(settled(raised), 1000, 1000 * 0.3);
    EXPECT_NEAR(settled(lowered), 250, 250 * 0.3);
}

// Parked encoders are closed once they have been idle for the pool's idle time.
TEST(HevcEncoderPool, IdleEncodersAreClosedAfterTheIdleTime) {
    auto pool = X265EncoderPool::create({2, 0.2});
    const auto factory = X265HevcEncoder::factory(X265Threading{1}, pool);
    factory(settingsOf(64, 64, 30, 300)).reset();
    factory(settingsOf(64, 64, 30, 400)).reset();
    EXPECT_EQ(pool->idleCount(), 2u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pool->idleCount() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(pool->idleCount(), 0u);
}

}  // namespace
}  // namespace kestrune
