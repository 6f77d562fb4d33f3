/*
 * Makes a short-lived connection, asks for the default sink and turns the answer into a permission
 * reading. A failed connection, a missing sink and a missing monitor each give their own text. The
 * connection closes when the call returns.
 */
#include "platform/linux/Pulse/PulseMonitorProbe.h"

#include "platform/linux/Pulse/PulseConnection.h"

#include <stdexcept>
#include <string>

namespace kestrune::PulseMonitorProbe {
namespace {

struct DefaultSink {
    bool found = false;
    std::string monitor;
};

// Called for the sink and once more with eol set. A sink without a monitor name leaves `monitor`
// empty but sets `found`, which keeps the two cases apart.
void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    if (eol != 0 || !info) return;
    auto* sink = static_cast<DefaultSink*>(userdata);
    sink->found = true;
    if (info->monitor_source_name) sink->monitor = info->monitor_source_name;
}

}  // namespace

PermissionReading systemSound(double timeoutSeconds) {
    // The timeout counts for the connection and again for the query, so with 1.0 the call can take
    // about two seconds.
    PulseConnection pulse("Kestrune sound probe");
    try {
        pulse.connect(timeoutSeconds);
    } catch (const std::exception& error) {
        return {PermissionStatus::needed, std::string("the sound server does not answer: ") + error.what()};
    }
    DefaultSink sink;
    {
        PulseConnection::Lock lock(pulse);
        // A missing default output ends the operation with an error; either way `sink` tells.
        pulse.await(pa_context_get_sink_info_by_name(pulse.context(), "@DEFAULT_SINK@", onSinkInfo, &sink),
                    timeoutSeconds);
    }
    if (!sink.found) return {PermissionStatus::needed, "the sound server has no default output"};
    if (sink.monitor.empty()) return {PermissionStatus::needed, "the default output has no monitor to record"};
    return {PermissionStatus::granted, {}};
}

}  // namespace kestrune::PulseMonitorProbe
