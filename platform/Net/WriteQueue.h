#pragma once

#include "platform/Net/ConnectionLimits.h"
#include "platform/Net/OutgoingMessage.h"
#include "platform/Net/TlsConnection.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrune {

// The outgoing messages of one connection, bounded, and where each one is on its way out: queued,
// being encrypted, encrypted (its bytes wait for the socket), being written. Messages go out in the
// order they were queued; their bodies are never copied.
//
// The bound: a media message is refused when queued media or the whole queue would pass its limit.
// A control message makes room by dropping queued media, oldest first; when no media is left to drop
// and it still does not fit, the queue overflows (the peer stopped reading) and takes nothing more.
//
// push() may be called from any thread; everything else runs on the owner's queue. Completions are
// never called here: whatever finishes messages hands their completions back, for the owner to call.
class WriteQueue {
public:
    using Completion = std::function<void()>;
    using Completions = std::vector<Completion>;

    // What push() did with a message.
    struct Admission {
        // The message itself when it was refused, and any media dropped to make room for it.
        Completions dropped;
        // Control messages alone fill the queue: the owner fails the connection.
        bool overflow = false;
        // Messages wait and no wake-up is pending yet: the owner schedules one and calls woken() in it.
        bool wake = false;
    };

    // The part of a message to encrypt next.
    struct Slice {
        const OutgoingMessage* message = nullptr;  // none: nothing is queued
        std::size_t offset = 0;
        std::size_t length = 0;
    };

    explicit WriteQueue(ConnectionLimits limits) : limits_(limits) {}

    WriteQueue(const WriteQueue&) = delete;
    WriteQueue& operator=(const WriteQueue&) = delete;

    Admission push(OutgoingMessage message, WriteClass writeClass, Completion completion);

    // The scheduled wake-up runs: the next push that leaves messages waiting asks for another.
    void woken();

    // Up to maxLength bytes of the message being encrypted, taking the oldest queued one when none
    // is. An empty message comes as a slice of length 0.
    Slice next(std::size_t maxLength);
    // The slice last handed out is encrypted; once a whole message is, its completion waits for the
    // bytes to be written.
    void encrypted(const Slice& slice);
    // Messages wholly encrypted whose bytes were not handed to the socket yet.
    bool hasEncrypted() const { return !encrypted_.empty(); }
    // The encrypted bytes went to the socket in one write: their messages are now being written.
    void writing();
    // The write ended: the completions of the messages it carried.
    Completions written();
    // The encrypted messages had no bytes at all: their completions, done at once.
    Completions takeEncrypted();
    // No message is being encrypted and none is queued.
    bool nothingToEncrypt();

    // Takes no more messages and drops the queued media, leaving control messages to go out.
    Completions stop();
    // Takes no more messages and hands back the completion of every message not finished, from the
    // one being written to the last queued.
    Completions abandon();

private:
    struct Pending {
        OutgoingMessage message;
        WriteClass writeClass;
        Completion completion;
    };

    // The drop policy, with the mutex held: queued media goes first, oldest first, until `incoming`
    // more bytes fit under the queue's bound, or with no incoming message, until no media is left.
    void dropMedia(std::optional<std::size_t> incoming, Completions& dropped);
    void removeQueued(std::size_t size, WriteClass writeClass);

    const ConnectionLimits limits_;

    // Shared with senders on other threads.
    std::mutex mutex_;
    std::deque<Pending> queue_;
    std::size_t queuedBytes_ = 0;
    std::size_t queuedMediaBytes_ = 0;
    bool wakePending_ = false;
    bool accepting_ = true;

    // The owner's alone.
    std::optional<Pending> current_;
    std::size_t currentOffset_ = 0;
    Completions encrypted_;
    Completions writing_;
};

}  // namespace kestrune
