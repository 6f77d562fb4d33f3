#pragma once

namespace kestrune {

// The video link as the encoder sees it. Implementations are shared between threads and guard
// themselves.
class VideoLinkFeedback {
public:
    virtual ~VideoLinkFeedback() = default;

    virtual bool isBusy() = 0;
    // True when every capture should be paced against the link (acknowledgement mode).
    virtual bool pacesEveryCapture() = 0;
    // Whether the link was under pressure since the previous sample. Consumes the sample.
    virtual bool takePressureSample() = 0;
    // Whether a recovery keyframe should be sent now. Consumes the request.
    virtual bool takeKeyframeRequest() = 0;
};

}  // namespace kestrune
