/*
 * Turns four kinds of message into calls on the session's media and on its channel's video gate.
 * Both are looked up anew for each message. When one that is needed is absent, a config message
 * leaves a log line, while an ack or a keyframe request is dropped silently.
 */
#include "core/Media/MediaMessageHandler.h"

#include "core/Channel/SecureChannel.h"
#include "core/Media/SessionMedia.h"
#include "core/Session/Session.h"

namespace kestrune {

void MediaMessageHandler::handle(const Message& message, Session& session) {
    auto channel = std::dynamic_pointer_cast<SecureChannel>(session.channel());
    auto media = std::dynamic_pointer_cast<SessionMedia>(session.media());
    if (const auto* config = std::get_if<msg::VideoConfig>(&message)) {
        // Comes before the media check and before startVideo(), so the window is also reset for a
        // request that turns video off.
        if (channel) channel->videoGate().resetAckWindow();
        if (!channel || !media) {
            emitLog(log_, "videoConfig: no media for this session");
            return;
        }
        ScreenStreamer::Config streamerConfig;
        streamerConfig.displayId = config->displayId;
        streamerConfig.w = config->w;
        streamerConfig.h = config->h;
        streamerConfig.fps = config->fps;
        streamerConfig.bitrateKbps = config->bitrateKbps;
        streamerConfig.lowLatency = config->lowLatency;
        media->startVideo(streamerConfig, config->on, channel);
    } else if (const auto* ack = std::get_if<msg::VideoAck>(&message)) {
        if (!channel) return;
        std::optional<double> holdMs;
        // An ack without q passes on an empty value, not a hold of zero.
        if (ack->q) holdMs = static_cast<double>(*ack->q);
        channel->videoGate().acknowledge(ack->ts, holdMs);
    } else if (const auto* audio = std::get_if<msg::AudioConfig>(&message)) {
        if (!channel || !media) {
            emitLog(log_, "audioConfig: no media for this session");
            return;
        }
        // Omitted fields mean 64 for the bit rate and no local muting.
        media->startAudio(audio->on, audio->bitrateKbps.value_or(64), audio->muteLocal.value_or(false), channel);
    } else if (std::holds_alternative<msg::VideoKeyframeReq>(message)) {
        if (media) media->requestKeyframe();
    }
}

}  // namespace kestrune
