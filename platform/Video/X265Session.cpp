#include "platform/Video/X265Session.h"

#include "platform/Video/X265HevcEncoder.h"

#include <malloc.h>

#include <mutex>
#include <string>
#include <utility>

namespace kestrune {

namespace {

// libx265 fills process-wide tables (CPU primitives) when an encoder opens; encoders of different
// streamers may open at the same time, so opening and closing take turns.
std::mutex& lifecycleMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

X265SessionKey X265SessionKey::of(const HevcEncoderSettings& settings, int bitrateKbps, int poolThreads,
                                  EncoderParallelism parallelism) {
    return X265SessionKey{settings.width, settings.height,    settings.fps, settings.effectiveKeyframeInterval(),
                          bitrateKbps,    poolThreads, parallelism};
}

std::unique_ptr<X265Session> X265Session::open(const X265SessionKey& key) {
    std::unique_ptr<X265Session> session(new X265Session(key));
    session->param_ = x265_param_alloc();
    x265_param* p = session->param_;
    if (!p) throw HevcEncoderError(X265HevcEncoder::kOpenFailed, "x265_param_alloc failed");
    if (x265_param_default_preset(p, "ultrafast", "zerolatency") < 0)
        throw HevcEncoderError(X265HevcEncoder::kParametersRefused, "x265 refused preset ultrafast/zerolatency");

    p->logLevel = X265_LOG_ERROR;
    p->sourceWidth = key.width;
    p->sourceHeight = key.height;
    p->internalCsp = X265_CSP_I420;
    p->fpsNum = static_cast<std::uint32_t>(key.fps);
    p->fpsDenom = 1;

    // Latency: no lookahead, no reordering, one frame in flight unless the plan pays a frame for a
    // second; parallelism inside the frame (wavefront rows, and what the plan adds).
    const EncoderThreadingPlan plan{key.parallelism};
    p->frameNumThreads = plan.frameThreads();
    p->lookaheadDepth = 0;
    p->bframes = 0;
    p->bEnableWavefront = 1;
    p->bDistributeModeAnalysis = plan.parallelAnalysis() ? 1 : 0;
    p->bDistributeMotionEstimation = plan.parallelAnalysis() ? 1 : 0;
    p->maxSlices = static_cast<unsigned>(plan.slices());

    // Screen content: no deblocking. Its edge filter is made to hide block edges in camera pictures; a
    // desktop's edges are real (text, window borders) and our still areas are mostly skipped. Measured with
    // the screen bench (all cores): the encode takes 9-12% less CPU per picture at 1080p (scrolling at 60
    // fps, typing at 30) at the same SSIM, and a moving box at 720p30 a fifth less at a better one.
    p->bEnableLoopFilter = 0;

    // Stream structure: IDR keyframes (closed GOP) that carry the parameter sets, no scene-cut
    // keyframes, no informational SEI, length-prefixed NAL units so the NAL array is unambiguous.
    p->keyframeMax = key.keyframeInterval;
    p->bOpenGOP = 0;
    p->scenecutThreshold = 0;
    p->bRepeatHeaders = 1;
    p->bAnnexB = 0;
    p->bEmitInfoSEI = 0;
    p->bEnableAccessUnitDelimiters = 0;

    // A constant quality with the requested rate as its ceiling: at most one second's worth of the rate in
    // any one second. A desktop is mostly still: under an average-rate target the encoder would spend the
    // rate refining pictures that did not change, coding and sending bits nobody sees; at a constant quality
    // a keystroke costs a few kilobits, and a busy screen still gets the whole rate.
    p->rc.rateControlMode = X265_RC_CRF;
    p->rc.rfConstant = kScreenQuality;
    p->rc.vbvMaxBitrate = key.bitrateKbps;
    p->rc.vbvBufferSize = key.bitrateKbps;

    const std::string pools = std::to_string(key.poolThreads);
    const std::pair<const char*, const char*> options[] = {
        {"pools", pools.c_str()}, {"range", "full"},       {"colorprim", "bt709"},
        {"transfer", "bt709"},    {"colormatrix", "bt709"},
    };
    for (const auto& [name, value] : options) {
        if (x265_param_parse(p, name, value) != 0)
            throw HevcEncoderError(X265HevcEncoder::kParametersRefused,
                                   std::string("x265 refused option ") + name + "=" + value);
    }
    if (x265_param_apply_profile(p, "main") != 0)
        throw HevcEncoderError(X265HevcEncoder::kParametersRefused, "x265 refused profile main");

    {
        std::lock_guard lock(lifecycleMutex());
        session->encoder_ = x265_encoder_open(p);
    }
    if (!session->encoder_) throw HevcEncoderError(X265HevcEncoder::kOpenFailed, "x265_encoder_open failed");
    // What the encoder actually runs with, after its own adjustments.
    x265_encoder_parameters(session->encoder_, p);
    x265_picture_init(p, &session->input_);
    x265_picture_init(p, &session->output_);
    return session;
}

X265Session::~X265Session() {
    if (encoder_) {
        std::lock_guard lock(lifecycleMutex());
        x265_encoder_close(encoder_);
    }
    if (param_) x265_param_free(param_);
    // Closing ends the encoder's worker threads, whose malloc arenas now hold its freed frame buffers:
    // hand those pages back rather than let every closed encoder's leave the process larger.
    if (encoder_) malloc_trim(0);
}

bool X265Session::runsAt(int kbps) const {
    return param_->rc.rateControlMode == X265_RC_CRF && param_->rc.vbvMaxBitrate == kbps &&
           param_->rc.vbvBufferSize == kbps;
}

}  // namespace kestrune
