#include "platform/Video/X265HevcEncoder.h"

#include "platform/Runtime/HostClock.h"
#include "platform/Video/EncodePaceMeter.h"
#include "platform/Video/PixelConverter.h"
#include "platform/Video/X265EncoderPool.h"
#include "platform/Video/X265Session.h"

#include <sched.h>
#include <x265.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kestrune {

namespace {

constexpr std::uint8_t kStartCode[4] = {0, 0, 0, 1};
// With bAnnexB off, libx265 puts a 4-byte big-endian length in front of every NAL unit's payload.
constexpr std::uint32_t kLengthPrefix = 4;

// HEVC NAL unit types 16..23 are intra random access points (BLA, IDR, CRA).
bool isRandomAccessPoint(std::uint32_t nalType) { return nalType >= 16 && nalType <= 23; }

void validate(const HevcEncoderSettings& s) {
    auto fail = [](const std::string& why) { throw HevcEncoderError(X265HevcEncoder::kInvalidSettings, why); };
    if (s.width < 32 || s.height < 32 || s.width % 2 != 0 || s.height % 2 != 0)
        fail("video size must be even and at least 32x32, got " + std::to_string(s.width) + "x" +
             std::to_string(s.height));
    if (s.width > 8192 || s.height > 4320)
        fail("video size too large: " + std::to_string(s.width) + "x" + std::to_string(s.height));
    if (s.fps < 1 || s.fps > 240) fail("fps out of range: " + std::to_string(s.fps));
    if (s.bitrateKbps < 1) fail("bitrate out of range: " + std::to_string(s.bitrateKbps));
    if (s.keyframeIntervalFrames < 0) fail("negative keyframe interval");
}

}  // namespace

struct X265HevcEncoder::Impl {
    HevcEncoderSettings settings;
    int poolThreads = 0;
    std::optional<EncoderParallelism> fixed;
    EncoderWorkload workload;
    EncoderThreadingPlan plan;
    EncodePaceMeter meter;
    std::shared_ptr<X265EncoderPool> pool;
    std::unique_ptr<X265Session> session;
    PixelConverter converter;
    std::vector<std::uint8_t> accessUnit;
    // A fresh encoder and one taken from the pool alike start with an IDR picture and parameter sets.
    bool keyframePending = true;
    // Pictures of this stream have indices from here on: what a pooled encoder still held of its previous
    // stream comes out below it and is dropped.
    std::int64_t firstIndex = 0;
    // Presentation times of the pictures in flight, by index.
    std::array<double, 8> ptsByIndex{};
    // The index of the first picture of this stream that has not come out; how many went in after it.
    std::int64_t nextOut = 0;
    int inFlight = 0;
    // What changed in how the encoder runs, not yet told.
    std::optional<std::string> notice;

    Impl(const HevcEncoderSettings& s, const X265Threading& threading, int threads,
         std::shared_ptr<X265EncoderPool> encoders, std::unique_ptr<X265Session> opened, double now)
        : settings(s), poolThreads(threads), fixed(threading.fixed),
          workload{s.width, s.height, s.fps, threads}, plan{opened->key().parallelism},
          meter(1.0 / s.fps, EncoderThreadingPlan::budgetShare), pool(std::move(encoders)), session(std::move(opened)),
          converter(s.width, s.height) {
        // An IDR of the largest practical size fits without growing; growth later is rare.
        accessUnit.reserve(static_cast<std::size_t>(s.width) * s.height / 2 + 4096);
        bind(now);
    }

    ~Impl() {
        if (pool) pool->give(std::move(session));
    }

    X265SessionKey keyAt(int kbps, EncoderParallelism parallelism) const {
        return X265SessionKey::of(settings, kbps, poolThreads, parallelism);
    }

    // An encoder at these settings and rate: an idle one from the pool, else a new one. Throws
    // HevcEncoderError.
    static std::unique_ptr<X265Session> obtain(X265EncoderPool* pool, const X265SessionKey& key) {
        if (pool) {
            if (auto parked = pool->take(key)) return parked;
        }
        return X265Session::open(key);
    }

    // Puts `fresh` in place of the running encoder, which goes back to the pool (or closes).
    void replace(std::unique_ptr<X265Session> fresh, double now) {
        std::swap(session, fresh);
        if (pool) pool->give(std::move(fresh));
        bind(now);
    }

    void bind(double now) {
        const I420Planes& planes = converter.planes();
        x265_picture& in = session->input();
        in.colorSpace = X265_CSP_I420;
        in.bitDepth = 8;
        in.planes[0] = planes.y;
        in.planes[1] = planes.u;
        in.planes[2] = planes.v;
        in.stride[0] = planes.strideY;
        in.stride[1] = planes.strideUV;
        in.stride[2] = planes.strideUV;
        firstIndex = session->nextIndex();
        nextOut = firstIndex;
        inFlight = 0;
        keyframePending = true;
        plan = EncoderThreadingPlan{session->key().parallelism};
        meter.restart(now);
    }

    // Moves up the threading plan when the encoder has not kept up; a failed open keeps the running
    // encoder and stops adapting.
    void adapt(double now) {
        if (fixed) return;
        const EncoderThreadingPlan wanted = EncoderThreadingPlan::next(workload, plan.parallelism, meter.pace(now));
        if (wanted == plan) return;
        std::unique_ptr<X265Session> fresh;
        try {
            fresh = obtain(pool.get(), keyAt(settings.bitrateKbps, wanted.parallelism));
        } catch (const HevcEncoderError&) {
            fixed = plan.parallelism;
            return;
        }
        if (!fresh->runsAt(settings.bitrateKbps)) {
            fixed = plan.parallelism;
            if (pool) pool->give(std::move(fresh));
            return;
        }
        const EncoderParallelism was = plan.parallelism;
        const double encodeMs = meter.smoothedSeconds() * 1000.0;
        replace(std::move(fresh), now);
        char text[160];
        std::snprintf(text, sizeof text, "encoder parallelism %s -> %s (encode %.1f ms of %.1f ms)",
                      std::string(nameOf(was)).c_str(), std::string(nameOf(plan.parallelism)).c_str(), encodeMs,
                      1000.0 / settings.fps);
        notice = text;
    }
};

X265HevcEncoder::X265HevcEncoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X265HevcEncoder::~X265HevcEncoder() = default;

int X265HevcEncoder::defaultPoolThreads() {
    // With one frame in flight, the pool's threads work on the rows of that frame (wavefront), so
    // every core we may run on shortens the frame's encode time; measured, the extra synchronisation
    // costs only a few per cent of CPU per frame. Count the CPUs this process may use (a cpuset
    // or affinity mask), not those the machine has, so a confined process does not oversubscribe.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) return std::max(1, CPU_COUNT(&allowed));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

std::unique_ptr<X265HevcEncoder> X265HevcEncoder::create(const HevcEncoderSettings& settings) {
    return create(settings, X265Threading{});
}

std::unique_ptr<X265HevcEncoder> X265HevcEncoder::create(const HevcEncoderSettings& settings,
                                                         X265Threading threading,
                                                         std::shared_ptr<X265EncoderPool> pool) {
    validate(settings);
    const int threads = threading.poolThreads > 0 ? threading.poolThreads : defaultPoolThreads();
    const EncoderParallelism parallelism =
        threading.fixed.value_or(
            EncoderThreadingPlan::initial(EncoderWorkload{settings.width, settings.height, settings.fps, threads})
                .parallelism);
    auto session =
        Impl::obtain(pool.get(), X265SessionKey::of(settings, settings.bitrateKbps, threads, parallelism));
    if (!session->runsAt(settings.bitrateKbps))
        throw HevcEncoderError(kParametersRefused,
                               "x265 did not accept bitrate " + std::to_string(settings.bitrateKbps) + " kbps");
    return std::unique_ptr<X265HevcEncoder>(new X265HevcEncoder(
        std::make_unique<Impl>(settings, threading, threads, std::move(pool), std::move(session), monotonicSeconds())));
}

HevcEncoderFactory X265HevcEncoder::factory(X265Threading threading, std::shared_ptr<X265EncoderPool> pool) {
    if (!pool) pool = X265EncoderPool::create(X265EncoderPool::Limits{});
    return [threading, pool](const HevcEncoderSettings& settings) -> std::unique_ptr<HevcEncoder> {
        return create(settings, threading, pool);
    };
}

std::optional<HevcAccessUnit> X265HevcEncoder::encode(const BgraPicture& picture, double ptsSeconds,
                                                      bool forceKeyframe) {
    Impl& d = *impl_;
    d.adapt(monotonicSeconds());
    // What the encoder measures of itself: this picture's conversion and encode, not a reopen before it.
    const double started = monotonicSeconds();
    if (!d.converter.convert(picture)) return std::nullopt;

    x265_picture& in = d.session->input();
    in.pts = d.session->takeIndex();
    in.sliceType = (forceKeyframe || d.keyframePending) ? X265_TYPE_IDR : X265_TYPE_AUTO;
    d.ptsByIndex[static_cast<std::size_t>(in.pts) % d.ptsByIndex.size()] = ptsSeconds;

    x265_nal* nals = nullptr;
    std::uint32_t nalCount = 0;
    const int produced = x265_encoder_encode(d.session->encoder(), &nals, &nalCount, &in, &d.session->output());
    d.meter.record(started, monotonicSeconds() - started);
    if (produced < 0) {
        if (in.sliceType == X265_TYPE_IDR) d.keyframePending = true;
        return std::nullopt;
    }
    // The picture went in; a keyframe asked of it is on its way.
    if (in.sliceType == X265_TYPE_IDR) d.keyframePending = false;
    if (produced > 0) d.nextOut = std::max(d.nextOut, d.session->output().pts + 1);
    d.inFlight = static_cast<int>(d.session->nextIndex() - d.nextOut);
    if (produced == 0 || nalCount == 0) return std::nullopt;
    const std::int64_t index = d.session->output().pts;
    if (index < d.firstIndex) return std::nullopt;  // the end of the encoder's previous stream

    // One access unit from the NAL array: each unit's payload after its length prefix, behind a start code.
    std::vector<std::uint8_t>& out = d.accessUnit;
    out.clear();
    bool keyframe = false;
    for (std::uint32_t i = 0; i < nalCount; ++i) {
        const x265_nal& nal = nals[i];
        if (nal.sizeBytes <= kLengthPrefix) continue;
        keyframe = keyframe || isRandomAccessPoint(nal.type);
        out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
        out.insert(out.end(), nal.payload + kLengthPrefix, nal.payload + nal.sizeBytes);
    }
    if (out.empty()) return std::nullopt;

    const double pts = d.ptsByIndex[static_cast<std::size_t>(index) % d.ptsByIndex.size()];
    return HevcAccessUnit{std::span<const std::uint8_t>(out.data(), out.size()), keyframe, pts * 1000.0};
}

bool X265HevcEncoder::setBitrate(int kbps) {
    Impl& d = *impl_;
    if (kbps < 1) return false;
    if (kbps == d.settings.bitrateKbps && d.session->runsAt(kbps)) return true;
    std::unique_ptr<X265Session> fresh;
    try {
        fresh = Impl::obtain(d.pool.get(), d.keyAt(kbps, d.plan.parallelism));
    } catch (const HevcEncoderError&) {
        return false;
    }
    if (!fresh->runsAt(kbps)) {
        if (d.pool) d.pool->give(std::move(fresh));
        return false;
    }
    d.replace(std::move(fresh), monotonicSeconds());  // without a pool, the previous encoder closes here
    d.settings.bitrateKbps = kbps;
    return true;
}

int X265HevcEncoder::bitrateKbps() const { return impl_->settings.bitrateKbps; }

const HevcEncoderSettings& X265HevcEncoder::settings() const { return impl_->settings; }

int X265HevcEncoder::picturesInFlight() const { return impl_->inFlight; }

EncoderParallelism X265HevcEncoder::parallelism() const { return impl_->plan.parallelism; }

std::optional<std::string> X265HevcEncoder::takeNotice() { return std::exchange(impl_->notice, std::nullopt); }

}  // namespace kestrune
