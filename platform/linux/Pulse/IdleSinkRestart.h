#pragma once

#include <cstdint>

namespace kestrune {

// What the sound server says of the sink whose monitor a new recording reads, once the recording is
// connected.
struct SinkPace {
    bool idle = false;             // open, with nothing playing on it
    uint64_t aheadUsec = 0;        // how far ahead of its clock it has rendered
    uint64_t configuredUsec = 0;   // the latency it is set to now (the smallest one its clients ask for)
};

// Whether that sink has to be restarted (suspended and resumed) before the recording hears anything
// soon. An idle sink renders ahead in blocks as long as its greatest latency (two seconds on a null
// sink) and takes up the shorter latency a new monitor recording asks for only once the block in
// progress is used up: until then its monitor stays silent. A restart drops that block, and with
// nothing playing nothing is heard missing. A sink that plays keeps its pace: restarting it would
// cut into what plays.
bool idleSinkNeedsRestart(const SinkPace& pace);

}  // namespace kestrune
