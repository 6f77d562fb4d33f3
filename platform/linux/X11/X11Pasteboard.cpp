/*
 * Reads and offers the content of the X CLIPBOARD selection, with one thread that does the X work.
 * Reads and writes from callers become tasks in a queue; an eventfd wakes the thread, and the
 * caller waits on a future for the result. The thread loops over tasks, X events and deadlines,
 * then polls until something is due. As reader it asks one owner at a time, since the answers
 * share one property on its window; as owner it answers requests from memory, in INCR steps when
 * the content is large. The change count is atomic, so it is read without going through the
 * thread.
 */
#include "platform/linux/X11/X11Pasteboard.h"

#include "platform/linux/X11/X11Connection.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace kestrune {

namespace {

using Clock = std::chrono::steady_clock;

// Negative seconds count as zero and fractions of a millisecond are cut off: 0.25 gives 250 ms, -1
// gives 0.
std::chrono::milliseconds millis(double seconds) {
    return std::chrono::milliseconds(static_cast<int64_t>(std::max(0.0, seconds) * 1000.0));
}

// A requestor that stops taking the steps of an INCR transfer is dropped after this long.
constexpr auto outgoingIdleLimit = std::chrono::seconds(10);
// How long an owner that let a read time out is taken as silent: the reads that follow at once (types,
// then text, then a picture) fail at once instead of each waiting again.
constexpr auto silentOwnerMemory = std::chrono::seconds(5);
// The most TARGETS bytes read (a few thousand type names).
constexpr std::size_t maxTargetsBytes = 64 * 1024;

// What one read gives back to the waiting caller.
struct ReadOutcome {
    // A types read leaves this at its default, and a failed types read leaves the list below
    // without a value; types() and read() each pick their own half.
    PasteboardRead read;
    std::optional<std::vector<std::string>> types;
};

// One read of the selection: TARGETS (typesOnly) or one type.
struct ReadJob {
    bool typesOnly = false;
    std::string typeName;
    Atom target = None;
    std::size_t maxBytes = 0;
    std::promise<ReadOutcome> done;

    // Set when the job reaches the front and begin takes it up. Deadlines and incoming events are
    // ignored for a job that has not started.
    bool started = false;
    // Set once the owner has answered with INCR. From then on the data comes as property changes
    // (receivedStep), and further SelectionNotify events are ignored.
    bool incremental = false;
    // Kept so that a timeout can remember which owner was silent.
    Window owner = None;
    std::vector<uint8_t> bytes;
    // Moved forward by each step that arrives, while hardDeadline stays as begin set it. An owner
    // that keeps sending small steps therefore still runs into the hard limit.
    Clock::time_point progressDeadline;
    Clock::time_point hardDeadline;
};

// One INCR transfer we hand out as owner.
struct OutgoingTransfer {
    Window requestor = None;
    Atom property = None;
    Atom type = None;
    // Shared with the offer, so a transfer under way can finish after the selection is lost or new
    // content has replaced the old.
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    std::size_t offset = 0;
    bool ended = false;  // the closing empty step is out; waiting for the requestor to delete it
    Clock::time_point deadline;
};

// One window property as read back.
struct PropertyValue {
    // Stays None, with format 0, when the property could not be read.
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    bool tooLarge = false;
    std::vector<uint8_t> bytes;  // format 8
    std::vector<Atom> atoms;     // format 32
};

}  // namespace

// Once the thread runs, callers touch just the atomics, the wake descriptor and the task queue
// under its mutex. They also read options, which is filled before the thread starts and not
// changed afterwards.
struct X11Pasteboard::Impl {
    Options options;
    LogHook log;
    std::unique_ptr<X11Connection> connection;
    Display* display = nullptr;
    Window window = None;
    int fixesEventBase = 0;
    Atom clipboard = None, targets = None, timestamp = None, incr = None, readProperty = None,
         timeProperty = None;
    // Both the largest value put into a property in one go and the size of an INCR step.
    std::size_t chunkBytes = 0;

    int wakeFd = -1;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<int64_t> count{0};
    std::mutex tasksMutex;
    std::deque<std::function<void()>> tasks;

    // X thread only.
    bool owning = false;
    // Server time of our last claim. It answers TIMESTAMP, and requests dated before it are
    // refused.
    Time ownedSince = CurrentTime;
    // Runs in parallel with offeredNames: entry i of both describes the same item. They must be
    // filled and cleared together, because readOwn finds the index by name and takes the bytes
    // from here.
    std::vector<std::pair<Atom, std::shared_ptr<const std::vector<uint8_t>>>> offered;
    std::vector<std::string> offeredNames;
    std::vector<OutgoingTransfer> outgoing;
    // Only the front job is ever in flight. Two at once would overwrite each other's answer in
    // readProperty.
    std::deque<std::shared_ptr<ReadJob>> reads;
    // An owner that let a read time out: while it still owns the same content, for a short while, reads
    // fail at once.
    Window silentOwner = None;
    // The count starts at 0 and grows, so -1 matches no content until a timeout has been recorded.
    int64_t silentAtCount = -1;
    Clock::time_point silentUntil;

    ~Impl() {
        if (wakeFd >= 0) close(wakeFd);
    }

    void post(std::function<void()> task) {
        {
            std::lock_guard lock(tasksMutex);
            tasks.push_back(std::move(task));
        }
        wake();
    }

    void wake() const {
        const uint64_t one = 1;
        // The eventfd adds up: three wakes before the thread looks leave 3, and one read sets it
        // back to 0. That loses nothing, because runTasks takes the whole queue. A write refused
        // because the counter is full can be ignored too, as the descriptor is then readable
        // already.
        [[maybe_unused]] auto written = ::write(wakeFd, &one, sizeof one);
    }

    bool lost() const { return connection->lost(); }

    // The loop ---------------------------------------------------------------------------------------

    void run() {
        // pump has to come before poll: events that Xlib has already read into its own queue no
        // longer make the socket readable, so poll alone would sleep over them.
        while (!stopping.load()) {
            runTasks();
            pump();
            expire(Clock::now());
            pollfd fds[2] = {{wakeFd, POLLIN, 0}, {ConnectionNumber(display), POLLIN, 0}};
            // A broken connection is left out of the poll. Its socket would be reported ready
            // every time, and the loop would spin.
            const int count = lost() ? 1 : 2;
            const int ready = ::poll(fds, count, timeoutMs());
            if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
                uint64_t value = 0;
                [[maybe_unused]] auto drained = ::read(wakeFd, &value, sizeof value);
            }
        }
        // Tasks posted before the stop still run, and the reads left over are then ended as
        // failed, so that no caller waits for its full limit.
        runTasks();
        while (!reads.empty()) finishRead({});
    }

    void runTasks() {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(tasksMutex);
            // The batch is taken out under the lock and run without it, so callers can post while
            // a task waits for the X server.
            batch.swap(tasks);
        }
        for (auto& task : batch) task();
    }

    void pump() {
        if (lost()) {
            while (!reads.empty()) finishRead({});
            return;
        }
        // Handling an event can itself find the connection broken, so this is checked again before
        // each one.
        while (!lost() && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            handle(event);
        }
    }

    int timeoutMs() const {
        auto next = Clock::now() + std::chrono::seconds(1);
        if (!reads.empty() && reads.front()->started)
            next = std::min({next, reads.front()->progressDeadline, reads.front()->hardDeadline});
        for (const auto& transfer : outgoing) next = std::min(next, transfer.deadline);
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        // The division cuts off the part below a millisecond, so one is added: a deadline 249.6 ms
        // away gives 249 + 1 = 250. Without it the loop would wake just too early and poll with
        // zero until the deadline had passed. A deadline already behind us gives 0, and the wait
        // is at most a second.
        return static_cast<int>(std::clamp<int64_t>(wait + 1, 0, 1000));
    }

    void expire(Clock::time_point now) {
        if (!reads.empty() && reads.front()->started) {
            auto& job = *reads.front();
            if (now >= job.progressDeadline || now >= job.hardDeadline) {
                emitLog(log, "clipboard: the owner did not answer in time");
                // The silent owner must be recorded before finishRead, which starts the next
                // queued read at once: begin checks these fields to fail that read without another
                // wait. The job may also be gone after finishRead.
                silentOwner = job.owner;
                silentAtCount = count.load();
                silentUntil = now + silentOwnerMemory;
                finishRead({});
            }
        }
        // The windows are collected first because stopWatching searches outgoing for other
        // transfers to the same window, which works only once the erasing is done.
        std::vector<Window> left;
        std::erase_if(outgoing, [&](const OutgoingTransfer& transfer) {
            if (now < transfer.deadline) return false;
            left.push_back(transfer.requestor);
            return true;
        });
        for (const Window requestor : left) stopWatching(requestor, nullptr);
    }

    void handle(XEvent& event) {
        // XFixes event numbers start at a base known only at run time, so this cannot be a case of
        // the switch below.
        if (event.type == fixesEventBase + XFixesSelectionNotify) {
            const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
            // Our own writes count themselves when they are made.
            if (notify.selection == clipboard && notify.owner != window) count.fetch_add(1);
            return;
        }
        switch (event.type) {
            case SelectionClear:
                if (event.xselectionclear.selection == clipboard) {
                    // Transfers already begun are left in outgoing; they hold their bytes
                    // themselves.
                    owning = false;
                    offered.clear();
                    offeredNames.clear();
                }
                break;
            case SelectionRequest:
                serve(event.xselectionrequest);
                break;
            case SelectionNotify:
                received(event.xselection);
                break;
            case PropertyNotify:
                propertyChanged(event.xproperty);
                break;
            default:
                break;
        }
    }

    // Owner side ---------------------------------------------------------------------------------------

    Time serverTime() {
        if (lost()) return CurrentTime;
        // An empty append changes nothing but makes the server report the time.
        XChangeProperty(display, window, timeProperty, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
        XEvent event;
        // Takes just this one notice out of the queue and leaves the others in order for pump. It
        // blocks until the notice comes, so the window must have PropertyChangeMask selected, as
        // open does.
        XIfEvent(
            display, &event,
            [](Display*, XEvent* candidate, XPointer arg) -> Bool {
                const auto* self = reinterpret_cast<const Impl*>(arg);
                return candidate->type == PropertyNotify && candidate->xproperty.window == self->window &&
                       candidate->xproperty.atom == self->timeProperty;
            },
            reinterpret_cast<XPointer>(this));
        return event.xproperty.time;
    }

    int64_t takeOwnership(std::vector<PasteboardItem> items) {
        // A write on a lost connection offers nothing but still counts as a change.
        if (lost()) return count.fetch_add(1) + 1;
        offered.clear();
        offeredNames.clear();
        for (auto& item : items) {
            // An item without bytes is left out of both lists, so it is neither announced nor
            // served.
            if (!item.bytes) continue;
            offered.emplace_back(XInternAtom(display, item.type.c_str(), False), std::move(item.bytes));
            offeredNames.push_back(std::move(item.type));
        }
        const Time now = serverTime();
        XSetSelectionOwner(display, clipboard, window, now);
        // XSetSelectionOwner reports no result, so the server is asked who owns the selection now.
        owning = XGetSelectionOwner(display, clipboard) == window;
        ownedSince = now;
        if (!owning) emitLog(log, "clipboard: could not take the selection");
        silentOwner = None;
        // Changes made before ours are counted first; ours replaces them.
        XSync(display, False);
        pump();
        // fetch_add gives the old value, hence the + 1: with the count at 7, the caller gets 8.
        // This also happens when the selection could not be taken.
        return count.fetch_add(1) + 1;
    }

    // The pointer leads into offered and holds only until that list changes; null means the type
    // is not offered.
    const std::shared_ptr<const std::vector<uint8_t>>* offeredBytes(Atom type) const {
        for (const auto& [atom, bytes] : offered) {
            if (atom == type) return &bytes;
        }
        return nullptr;
    }

    void serve(const XSelectionRequestEvent& request) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        // None tells the requestor that it was refused. It is replaced only after the data has
        // been written without an error, and the reply goes out either way, so the requestor is
        // not left waiting.
        reply.property = None;
        // Old clients leave the property out: the target's name is then used.
        const Atom property = request.property == None ? request.target : request.property;
        // A request is held against the time of our claim: with ownedSince 5000, one dated 4990
        // meant the owner before us and is refused, while 5000 or later is served.
        const bool current = owning && request.selection == clipboard && request.owner == window &&
                             (request.time == CurrentTime || request.time >= ownedSince);
        // The requestor's window belongs to another client and can vanish at any moment, so the
        // requests that touch it run under the trap.
        X11ErrorTrap trap(display);
        if (current) {
            bool answered = true;
            if (request.target == targets) {
                // Xlib takes format 32 data as an array of long, even where a long has 64 bits; an
                // array of 32-bit integers would be misread.
                std::vector<long> atoms{static_cast<long>(targets), static_cast<long>(timestamp)};
                for (const auto& entry : offered) atoms.push_back(static_cast<long>(entry.first));
                XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
            } else if (request.target == timestamp) {
                const long time = static_cast<long>(ownedSince);
                XChangeProperty(display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&time), 1);
            } else if (const auto* bytes = offeredBytes(request.target)) {
                if ((*bytes)->size() <= chunkBytes) {
                    XChangeProperty(display, request.requestor, property, request.target, 8, PropModeReplace,
                                    (*bytes)->data(), static_cast<int>((*bytes)->size()));
                } else {
                    beginIncremental(request.requestor, property, request.target, *bytes);
                }
            } else {
                answered = false;
            }
            if (answered && !trap.failed()) reply.property = property;
        }
        XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(display);
    }

    void beginIncremental(Window requestor, Atom property, Atom type,
                          const std::shared_ptr<const std::vector<uint8_t>>& bytes) {
        // The requestor deleting the INCR property asks for the first step, and each deletion after that
        // for the next one.
        XSelectInput(display, requestor, PropertyChangeMask);
        const long size = static_cast<long>(bytes->size());
        XChangeProperty(display, requestor, property, incr, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        // A requestor that asks again with the same property starts over. If the old transfer
        // stayed, propertyChanged would find it first and send its bytes instead.
        std::erase_if(outgoing, [&](const OutgoingTransfer& transfer) {
            return transfer.requestor == requestor && transfer.property == property;
        });
        outgoing.push_back({requestor, property, type, bytes, 0, false, Clock::now() + outgoingIdleLimit});
    }

    void stopWatching(Window requestor, const OutgoingTransfer* leaving) {
        for (const auto& transfer : outgoing) {
            // The window stays watched while another transfer to it runs. A transfer about to be
            // erased is still in the list, so the caller names it to have it passed over; expire
            // has erased its own already and passes null.
            if (&transfer != leaving && transfer.requestor == requestor) return;
        }
        X11ErrorTrap trap(display);
        XSelectInput(display, requestor, NoEventMask);
    }

    void sendNextStep(OutgoingTransfer& transfer) {
        X11ErrorTrap trap(display);
        const std::size_t size = transfer.bytes->size();
        // With a chunk of 261116 bytes, 600000 bytes go out as 261116, 261116 and 77768, then as a
        // step of 0, which tells the requestor that the content is complete.
        const std::size_t step = std::min(chunkBytes, size - transfer.offset);
        XChangeProperty(display, transfer.requestor, transfer.property, transfer.type, 8, PropModeReplace,
                        transfer.bytes->data() + transfer.offset, static_cast<int>(step));
        transfer.offset += step;
        if (step == 0) transfer.ended = true;
        // Each step renews the deadline. Ending a transfer works through the deadline too: expire
        // removes it later, so outgoing does not change while propertyChanged still uses its
        // iterator.
        transfer.deadline = Clock::now() + outgoingIdleLimit;
        // A requestor that went away ends its transfer.
        if (trap.failed()) transfer.deadline = Clock::now();
    }

    void propertyChanged(const XPropertyEvent& event) {
        if (event.window == window) {
            // Only new values matter here. Our own deletions of the property are reported as well
            // and must not count as a step.
            if (event.atom == readProperty && event.state == PropertyNewValue) receivedStep();
            return;
        }
        if (event.state != PropertyDelete) return;
        for (auto it = outgoing.begin(); it != outgoing.end(); ++it) {
            if (it->requestor != event.window || it->property != event.atom) continue;
            // The deletion of the empty step is the requestor's last sign, so the transfer can go.
            // Watching is stopped first, while the iterator is still valid.
            if (it->ended) {
                stopWatching(it->requestor, &*it);
                outgoing.erase(it);
            } else {
                sendNextStep(*it);
            }
            return;
        }
    }

    // Reader side --------------------------------------------------------------------------------------

    void enqueue(std::shared_ptr<ReadJob> job) {
        reads.push_back(std::move(job));
        startReads();
    }

    void startReads() {
        while (!reads.empty() && !reads.front()->started) {
            // When begin returns false, finishRead has already removed the job and tried the ones
            // behind it, so the loop just looks at the new front. It ends with a read waiting for
            // its owner or with an empty queue.
            if (begin(*reads.front())) return;
        }
    }

    // Asks the owner; false when the read finished at once (no owner, our own content, a silent owner).
    bool begin(ReadJob& job) {
        job.started = true;
        if (lost()) {
            finishRead({});
            return false;
        }
        const Window owner = XGetSelectionOwner(display, clipboard);
        // All three must hold. If a read timed out at count 7 and something is copied since, the
        // count is 8 and the owner is asked again, even if it is the same window.
        const bool silent = owner == silentOwner && silentAtCount == count.load() && Clock::now() < silentUntil;
        if (owner == None || silent) {
            finishRead({});
            return false;
        }
        if (owner == window) {
            // finishRead takes the job off the queue and may destroy it, so the reference must not
            // be used afterwards.
            finishRead(readOwn(job));
            return false;
        }
        if (!job.typesOnly) job.target = XInternAtom(display, job.typeName.c_str(), False);
        // Clears what an abandoned read may have left, so that it is not taken for this answer.
        XDeleteProperty(display, window, readProperty);
        XConvertSelection(display, clipboard, job.typesOnly ? targets : job.target, readProperty, window,
                          CurrentTime);
        XFlush(display);
        const auto now = Clock::now();
        job.owner = owner;
        job.progressDeadline = now + millis(options.answerTimeoutSeconds);
        job.hardDeadline = now + millis(options.readLimitSeconds);
        return true;
    }

    ReadOutcome readOwn(const ReadJob& job) const {
        ReadOutcome outcome;
        if (job.typesOnly) {
            outcome.types = offeredNames;
            // Matches what serve tells other clients, which also puts these two before the offered
            // types.
            outcome.types->insert(outcome.types->begin(), {"TARGETS", "TIMESTAMP"});
            return outcome;
        }
        for (std::size_t i = 0; i < offeredNames.size(); ++i) {
            if (offeredNames[i] != job.typeName) continue;
            const auto& bytes = *offered[i].second;
            // Content of exactly maxBytes is still returned. A type that is not found leaves the
            // outcome at its default.
            if (bytes.size() > job.maxBytes) {
                outcome.read.outcome = PasteboardRead::Outcome::tooLarge;
            } else {
                outcome.read.outcome = PasteboardRead::Outcome::ok;
                outcome.read.bytes = bytes;
            }
        }
        return outcome;
    }

    void finishRead(ReadOutcome outcome) {
        if (reads.empty()) return;
        auto job = std::move(reads.front());
        // The job leaves the queue before its promise is set, so it is answered once, and
        // startReads sees the next job in front. Setting the promise works even when the caller
        // has given up, since the promise keeps the shared state alive.
        reads.pop_front();
        job->done.set_value(std::move(outcome));
        startReads();
    }

    PropertyValue readBack(std::size_t maxBytes) {
        PropertyValue value;
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // The length counts units of four bytes, one more than the limit needs so that an excess
        // shows. With maxBytes 10, three units fetch up to 12 bytes: a value of 11 arrives whole
        // and exceeds 10, and one of 13 leaves 1 in after. With no room left, one unit is still
        // read, which tells an empty closing step from more data.
        const long length = static_cast<long>(std::min<std::size_t>(maxBytes / 4 + 1, LONG_MAX / 8));
        if (XGetWindowProperty(display, window, readProperty, 0, length, False, AnyPropertyType, &type, &format,
                               &items, &after, &data) != Success) {
            return value;
        }
        value.type = type;
        value.format = format;
        value.items = items;
        // Other formats fill neither list; the caller sees the format and treats the answer as
        // unusable.
        if (format == 8) {
            value.bytes.assign(data, data + items);
            value.tooLarge = after > 0 || items > maxBytes;
        } else if (format == 32) {
            // Xlib hands 32-bit items over as longs.
            const auto* longs = reinterpret_cast<const long*>(data);
            value.atoms.assign(longs, longs + items);
            value.tooLarge = after > 0;
        }
        if (data) XFree(data);
        return value;
    }

    void received(const XSelectionEvent& event) {
        // An answer that comes after its read timed out finds no started job and is dropped.
        if (reads.empty() || !reads.front()->started) return;
        auto& job = *reads.front();
        const Atom asked = job.typesOnly ? targets : job.target;
        if (job.incremental || event.requestor != window || event.selection != clipboard || event.target != asked)
            return;
        // The owner refused, for instance because it does not have the type.
        if (event.property == None) {
            finishRead({});
            return;
        }
        auto value = readBack(job.typesOnly ? maxTargetsBytes : job.maxBytes);
        if (value.type == incr) {
            // The property holds no content yet; deleting it asks the owner for the first step.
            // The flush sends that off before the thread goes back to waiting.
            job.incremental = true;
            XDeleteProperty(display, window, readProperty);
            XFlush(display);
            job.progressDeadline = Clock::now() + millis(options.answerTimeoutSeconds);
            return;
        }
        XDeleteProperty(display, window, readProperty);
        XFlush(display);
        ReadOutcome outcome;
        if (job.typesOnly) {
            // A list that was cut off counts as no list, so callers do not mistake a part for the
            // whole.
            if (value.format == 32 && !value.tooLarge) outcome.types = atomNames(value.atoms);
        } else if (value.tooLarge) {
            outcome.read.outcome = PasteboardRead::Outcome::tooLarge;
        } else if (value.format == 8) {
            outcome.read.outcome = PasteboardRead::Outcome::ok;
            outcome.read.bytes = std::move(value.bytes);
        }
        finishRead(std::move(outcome));
    }

    void receivedStep() {
        // Ordinary answers, and the INCR notice itself, also arrive as new property values;
        // incremental is still false then, and received deals with them.
        if (reads.empty() || !reads.front()->started || !reads.front()->incremental) return;
        auto& job = *reads.front();
        // What is left of the limit for this step: with 1000 allowed and 900 collected, 100
        // remain, and a step of 101 is too large. The min keeps the unsigned subtraction from
        // going below zero.
        const std::size_t room = job.maxBytes - std::min(job.maxBytes, job.bytes.size());
        auto value = readBack(room);
        // Comes after readBack has copied the value, because the deletion lets the owner write the
        // next step over it.
        XDeleteProperty(display, window, readProperty);
        XFlush(display);
        ReadOutcome outcome;
        if (value.tooLarge || (value.format != 8 && value.items > 0)) {
            // The owner is left waiting for a deletion that does not come; it gives up on its own.
            outcome.read.outcome = value.tooLarge ? PasteboardRead::Outcome::tooLarge : PasteboardRead::Outcome::missing;
            finishRead(std::move(outcome));
            return;
        }
        // An empty step closes the transfer: steps of 65536, 1000 and 0 bytes give a result of
        // 66536.
        if (value.items == 0) {
            outcome.read.outcome = PasteboardRead::Outcome::ok;
            outcome.read.bytes = std::move(job.bytes);
            finishRead(std::move(outcome));
            return;
        }
        job.bytes.insert(job.bytes.end(), value.bytes.begin(), value.bytes.end());
        job.progressDeadline = Clock::now() + millis(options.answerTimeoutSeconds);
    }

    std::vector<std::string> atomNames(const std::vector<Atom>& atoms) {
        std::vector<std::string> names;
        X11ErrorTrap trap(display);
        for (const Atom atom : atoms) {
            if (atom == None) continue;
            char* name = XGetAtomName(display, atom);
            // The atoms come from the owner and need not exist on the server. Those without a name
            // are skipped, so the result can be shorter than the list.
            if (!name) continue;
            names.emplace_back(name);
            XFree(name);
        }
        return names;
    }

    // Callers ------------------------------------------------------------------------------------------

    ReadOutcome ask(std::shared_ptr<ReadJob> job) {
        // The future must be taken before the job is handed over. Not to be called on the X
        // thread, which would then wait for itself until the limit.
        auto future = job->done.get_future();
        post([this, job = std::move(job)]() mutable { enqueue(std::move(job)); });
        // The X thread ends every read within its limits; this is only a backstop.
        const auto limit = millis(options.readLimitSeconds + options.answerTimeoutSeconds + 1.0);
        // With a read limit of 10 s and an answer timeout of 2 s, the caller gives up after 13 s
        // with an empty result. The job is shared, so the X thread can still finish it.
        if (future.wait_for(limit) != std::future_status::ready) return {};
        return future.get();
    }
};

std::shared_ptr<X11Pasteboard> X11Pasteboard::open(Options options, LogHook log) {
    auto impl = std::make_unique<Impl>();
    impl->connection = X11Connection::open(options.displayName);
    if (!impl->connection) return nullptr;
    Display* display = impl->connection->display();
    int errorBase = 0;
    if (!XFixesQueryExtension(display, &impl->fixesEventBase, &errorBase)) return nullptr;
    impl->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->wakeFd < 0) return nullptr;
    impl->display = display;
    impl->options = std::move(options);
    impl->log = std::move(log);
    // Never mapped: it only serves as the owner and requestor of the selection and holds the two
    // properties.
    impl->window = XCreateSimpleWindow(display, impl->connection->root(), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(display, impl->window, PropertyChangeMask);
    impl->clipboard = XInternAtom(display, "CLIPBOARD", False);
    impl->targets = XInternAtom(display, "TARGETS", False);
    impl->timestamp = XInternAtom(display, "TIMESTAMP", False);
    impl->incr = XInternAtom(display, "INCR", False);
    impl->readProperty = XInternAtom(display, "KESTRUNE_CLIPBOARD", False);
    impl->timeProperty = XInternAtom(display, "KESTRUNE_TIME", False);
    // An owner that closes its window or quits takes its content along, so these cases are
    // reported too and raise the count like a new copy.
    XFixesSelectSelectionInput(display, impl->window, impl->clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    // Anything larger than one request of the server goes in INCR steps.
    const long maxRequest = XMaxRequestSize(display) * 4;
    // XMaxRequestSize counts units of four bytes, and 1024 bytes are kept free for the rest of the
    // request: 65535 units are 262140 bytes, which leaves 261116. The result stays between 4 KiB
    // and 256 KiB.
    impl->chunkBytes = static_cast<std::size_t>(std::clamp<long>(maxRequest - 1024, 4096, 256 * 1024));
    XSync(display, False);
    // The pointer stays good when the unique_ptr moves into the new object, whose destructor joins
    // the thread before Impl is released.
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    return std::shared_ptr<X11Pasteboard>(new X11Pasteboard(std::move(impl)));
}

X11Pasteboard::X11Pasteboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11Pasteboard::~X11Pasteboard() {
    // The flag is set before the wake, so the loop sees it on its next turn. Only after the join
    // may this thread use the display, here to destroy the window, which also gives up the
    // selection.
    impl_->stopping.store(true);
    impl_->wake();
    impl_->thread.join();
    if (!impl_->lost()) XDestroyWindow(impl_->display, impl_->window);
}

int64_t X11Pasteboard::changeCount() { return impl_->count.load(); }

std::optional<std::vector<std::string>> X11Pasteboard::types() {
    auto job = std::make_shared<ReadJob>();
    job->typesOnly = true;
    return impl_->ask(std::move(job)).types;
}

PasteboardRead X11Pasteboard::read(const std::string& type, std::size_t maxBytes) {
    auto job = std::make_shared<ReadJob>();
    job->typeName = type;
    job->maxBytes = maxBytes;
    return impl_->ask(std::move(job)).read;
}

int64_t X11Pasteboard::write(std::vector<PasteboardItem> items) {
    // Shared because std::function needs a task that can be copied, which a promise cannot be, and
    // because the task may outlast the caller's wait.
    auto done = std::make_shared<std::promise<int64_t>>();
    auto future = done->get_future();
    impl_->post([impl = impl_.get(), done, items = std::move(items)]() mutable {
        done->set_value(impl->takeOwnership(std::move(items)));
    });
    // The X thread takes the selection in a few round trips to the server; this is only a backstop.
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return impl_->count.load();
    return future.get();
}

}  // namespace kestrune
