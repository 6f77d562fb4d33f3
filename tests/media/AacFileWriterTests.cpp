// The test peer's audio file: AAC-ELD access units from our encoder, muxed into Matroska, read back
// with libavformat and decoded with libavcodec.
#include "platform/Audio/AacEld/AacEldEncoder.h"
#include "tests/fixtures/peer/AacDecoder.h"
#include "tests/fixtures/peer/AacFileWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace kestrune {
namespace {

using fixtures::AacFileError;
using fixtures::AacFileWriter;

// What a demuxer recovers from the written file. The defaults stay when the file does not open or
// does not hold exactly one AAC stream, so a failed read shows up in the caller's comparisons as a
// rate of 0 and empty lists.
struct ReadBack {
    int sampleRate = 0;
    int channels = 0;
    std::vector<uint8_t> extradata;
    std::vector<int64_t> ptsMs;
    std::vector<std::vector<uint8_t>> packets;
};

ReadBack readBack(const std::string& path) {
    ReadBack result;
    AVFormatContext* context = nullptr;
    // On failure avformat_open_input frees the context itself, so this early return has nothing to
    // close.
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return result;
    if (avformat_find_stream_info(context, nullptr) >= 0 && context->nb_streams == 1) {
        const AVStream* stream = context->streams[0];
        const AVCodecParameters* par = stream->codecpar;
        if (par->codec_id == AV_CODEC_ID_AAC) {
            result.sampleRate = par->sample_rate;
            result.channels = par->ch_layout.nb_channels;
            result.extradata.assign(par->extradata, par->extradata + par->extradata_size);
            AVPacket* packet = av_packet_alloc();
            while (av_read_frame(context, packet) >= 0) {
                // Timestamps come in the stream's own time base. Rescaling to 1/1000 rounds to the
                // nearest millisecond, so the expected values don't depend on that base.
                result.ptsMs.push_back(av_rescale_q(packet->pts, stream->time_base, AVRational{1, 1000}));
                // The bytes are copied because av_packet_unref releases the packet's buffer before
                // the next read.
                result.packets.emplace_back(packet->data, packet->data + packet->size);
                av_packet_unref(packet);
            }
            av_packet_free(&packet);
        }
    }
    avformat_close_input(&context);
    return result;
}

class AacFileWriterTest : public ::testing::Test {
protected:
    // Runs after a failed ASSERT too. A path that was never created is no error for remove.
    void TearDown() override { std::filesystem::remove(path); }

    // The process id keeps test processes running side by side off each other's file.
    std::string path = (std::filesystem::temp_directory_path() /
                        ("kestrune-aacfile-" + std::to_string(::getpid()) + ".mka"))
                           .string();
};

TEST_F(AacFileWriterTest, PacketsComeBackWithTheirConfigAtTheTimesOfTheirSamples) {
    auto encoder = makeAacEldEncoder(64);
    const auto asc = encoder->audioSpecificConfig();
    // Packet n starts at sample 512 n: 10.667 ms apart, in the file's milliseconds rounded to nearest.
    const std::size_t count = 8;
    // Each time is rounded from its own sample position, so errors don't add up: packet 7 starts
    // at 3584 / 48000 s = 74.67 ms, giving 75, where seven steps of 11 would give 77.
    const std::vector<int64_t> expected = {0, 11, 21, 32, 43, 53, 64, 75};

    std::vector<float> block(512 * 2);
    std::vector<std::vector<uint8_t>> written;
    {
        AacFileWriter writer(path);
        writer.begin(asc, {});
        for (std::size_t i = 0; i < count; ++i) {
            for (std::size_t f = 0; f < 512; ++f) {
                // The sample index runs on across blocks, so the 1 kHz tone has no phase jump at
                // packet borders.
                const double n = double(i * 512 + f);
                block[2 * f] = block[2 * f + 1] = float(0.4 * std::sin(2 * M_PI * 1000 * n / 48000));
            }
            std::vector<uint8_t> packet;
            encoder->encode(block.data(), packet);
            writer.write(packet);
            written.push_back(packet);
        }
        EXPECT_EQ(writer.packetsWritten(), count);
        writer.finish();
        writer.finish();  // once is enough
    }

    const auto file = readBack(path);
    EXPECT_EQ(file.sampleRate, 48000);
    EXPECT_EQ(file.channels, 2);
    EXPECT_EQ(file.extradata, std::vector<uint8_t>(asc.begin(), asc.end()));
    EXPECT_EQ(file.ptsMs, expected);
    ASSERT_EQ(file.packets, written);

    // The decoder is set up from the config read out of the file, not from the encoder's copy, so
    // decoding shows that the file alone is enough.
    fixtures::AacDecoder decoder(file.extradata);
    std::vector<float> pcm;
    for (const auto& packet : file.packets) {
        std::string error;
        ASSERT_TRUE(decoder.decode(packet, pcm, &error)) << error;
    }
    // The decoder appends to pcm, so the total is 8 packets of 512 samples in 2 channels, 8192
    // floats, with the first packet giving a full block too.
    EXPECT_EQ(pcm.size(), count * 512 * 2);
}

TEST_F(AacFileWriterTest, MisuseIsAnErrorNotABrokenFile) {
    EXPECT_THROW(AacFileWriter("/nonexistent-folder/kestrune.mka"), AacFileError);

    const uint8_t asc[] = {0xF8, 0xE6, 0x40, 0x00};
    const uint8_t unit[] = {0x01, 0x02};
    // One writer goes through the misuses in order, so a refused call must also leave it usable:
    // begin still succeeds after the early write and the empty config, and finish after the second
    // begin.
    AacFileWriter writer(path);
    EXPECT_THROW(writer.write(unit), AacFileError);  // before the header
    EXPECT_THROW(writer.begin({}, {}), AacFileError);   // no config
    writer.begin(asc, {});
    EXPECT_THROW(writer.begin(asc, {}), AacFileError);  // twice
    writer.finish();
    EXPECT_THROW(writer.write(unit), AacFileError);  // after the end
}

}  // namespace
}  // namespace kestrune
