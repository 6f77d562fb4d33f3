#pragma once

#include <functional>
#include <thread>

namespace kestrune {

// Finishes what cannot be finished where it ends: a thread that ends itself (from one of its own callbacks)
// or a queue released from inside its own task cannot be joined there. They are handed over here and joined,
// in order, on one thread of the reaper's own. That thread runs only while there is work, and it is joined
// too: drain() waits for everything handed over, and the process drains at exit, so no thread of ours
// outlives the code it runs.
class Reaper {
public:
    using Job = std::function<void()>;

    // Runs job on the reaper's thread, after everything handed over before it. Never blocks the caller.
    static void hand(Job job);
    // Joins the thread on the reaper's thread.
    static void handThread(std::thread thread);
    // Waits until everything handed over so far (and whatever that hands over in turn) has finished and the
    // reaper's thread has ended. Called on the reaper's own thread (from a job), it returns at once.
    static void drain();
};

}  // namespace kestrune
