// The connection with a write that fails: the same scenario is replayed with the first, the second,
// the third... socket write failing, until it runs through with no failure. Every run must end, with
// every message's completion called exactly once.
#include "platform/Net/PskTlsConnection.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrune {
namespace {

using boost::asio::ip::tcp;

// An array rather than a pointer, so that sizeof gives the text's length plus its terminating
// zero.
constexpr char identity[] = "kestrune-test";
const std::vector<std::uint8_t> key(32, 0x5a);

// OpenSSL takes the return value as the key's length. Zero means no key, which ends the handshake
// for a missing or different identity, or when the key would not fit the buffer.
unsigned int serverPsk(SSL*, const char* offered, unsigned char* psk, unsigned int maxLength) {
    if (!offered || std::string(offered) != identity || key.size() > maxLength) return 0;
    std::memcpy(psk, key.data(), key.size());
    return static_cast<unsigned int>(key.size());
}

unsigned int clientPsk(SSL*, const char*, char* identityOut, unsigned int maxIdentity, unsigned char* psk,
                       unsigned int maxLength) {
    // sizeof counts the terminator, so the copy below hands OpenSSL a complete C string and can't
    // overrun its buffer.
    if (sizeof identity > maxIdentity || key.size() > maxLength) return 0;
    std::memcpy(identityOut, identity, sizeof identity);
    std::memcpy(psk, key.data(), key.size());
    return static_cast<unsigned int>(key.size());
}

struct ContextDeleter {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using Context = std::unique_ptr<SSL_CTX, ContextDeleter>;

// Fixing the lowest and highest version to TLS 1.2 and allowing one suite leaves nothing to
// negotiate. A pure PSK suite needs no certificate, only the callback for the side being built.
Context makeContext(bool server) {
    Context context(SSL_CTX_new(server ? TLS_server_method() : TLS_client_method()));
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(context.get(), "PSK-AES128-GCM-SHA256");
    if (server) {
        SSL_CTX_set_psk_server_callback(context.get(), serverPsk);
    } else {
        SSL_CTX_set_psk_client_callback(context.get(), clientPsk);
    }
    return context;
}

// The connection's ciphertext goes out through a second descriptor of its own socket, at most
// maxWrite bytes a write (so batches take several); the failAt-th write fails instead.
class FailingSink final : public ByteSink {
public:
    // The 600 KiB body needs at least ten writes at this size, which gives the replay many
    // different points at which to fail.
    static constexpr std::size_t maxWrite = 64 * 1024;

    // dup gives the sink a descriptor of its own for the same socket, so closing either one leaves
    // the other valid.
    FailingSink(boost::asio::io_context& io, int fd, int failAt)
        : io_(io), socket_(io, tcp::v4(), ::dup(fd)), failAt_(failAt) {}

    // The caller must keep the bytes alive until done runs, because the asynchronous write reads
    // them after this returns.
    void writeSome(std::span<const std::uint8_t> bytes, WriteDone done) override {
        // Counting before comparing makes failAt = 1 hit the very first write. Only that one write
        // fails; a later one would go out normally.
        if (++writes_ == failAt_) {
            // Posted rather than called here, so done never runs inside writeSome, just as with a
            // real asynchronous write.
            boost::asio::post(io_, [done = std::move(done)] { done(boost::asio::error::broken_pipe, 0); });
            return;
        }
        // May send less than was offered; done receives the real count and the connection has to
        // continue from there.
        socket_.async_write_some(boost::asio::buffer(bytes.data(), std::min(bytes.size(), maxWrite)),
                                 std::move(done));
    }

    // True once the chosen write was attempted. It stays false when the run needed fewer than
    // failAt writes, which is how the test knows the replay is complete.
    bool failed() const { return writes_ >= failAt_; }
    void close() {
        boost::system::error_code ignored;
        socket_.close(ignored);
    }

private:
    boost::asio::io_context& io_;
    tcp::socket socket_;
    int failAt_;
    int writes_ = 0;
};

// The phone's side: a blocking TLS client on its own thread that reads everything until the end.
class Client {
public:
    explicit Client(int fd) : thread_([this, fd] { run(fd); }) {}
    // The thread works on this object's fields, so it must end before they are destroyed. join()
    // may already have been called; the joinable check makes a second call harmless.
    ~Client() { join(); }

    void join() {
        if (thread_.joinable()) thread_.join();
    }
    // These fields are written by the client thread without a lock, so read them only after
    // join().
    bool handshook() const { return handshook_; }
    bool closedCleanly() const { return closedCleanly_; }
    const std::vector<std::uint8_t>& received() const { return received_; }

private:
    void run(int fd) {
        // Each blocking read or write gives up after ten seconds, so a silent server can't keep
        // join() waiting forever.
        timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        auto context = makeContext(false);
        SSL* ssl = SSL_new(context.get());
        SSL_set_fd(ssl, fd);
        if (SSL_connect(ssl) == 1) {
            handshook_ = true;
            std::vector<std::uint8_t> buffer(64 * 1024);
            for (;;) {
                int n = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
                if (n <= 0) {
                    // Zero return means that the peer sent a TLS close_notify. A bare end of
                    // stream, a reset or a timeout gives another code and counts as unclean.
                    closedCleanly_ = SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN;
                    break;
                }
                received_.insert(received_.end(), buffer.begin(), buffer.begin() + n);
            }
        }
        // SSL_set_fd leaves the descriptor with the caller, so it has to be closed separately
        // afterwards.
        SSL_free(ssl);
        ::close(fd);
    }

    bool handshook_ = false;
    bool closedCleanly_ = false;
    std::vector<std::uint8_t> received_;
    // Declared last on purpose: members are initialized in order, so the flags and the buffer
    // exist before the thread starts using them.
    std::thread thread_;
};

struct MessageSpec {
    WriteClass writeClass;
    std::size_t bodySize;
    bool beforeHandshake;
};

// Messages whose bytes all hold their number plus one; a head of a few bytes goes with each.
constexpr std::size_t headSize = 5;
// Both classes occur before and after the handshake. The sizes include an empty body, where only
// the head travels, and two media bodies larger than one sink write.
const std::vector<MessageSpec> messages = {
    {WriteClass::control, 10, true},     {WriteClass::media, 600 * 1024, true}, {WriteClass::control, 100, false},
    {WriteClass::media, 5000, false},    {WriteClass::control, 0, false},       {WriteClass::media, 70000, false},
    {WriteClass::control, 30000, false},
};

OutgoingMessage makeMessage(std::size_t number) {
    const auto fill = static_cast<std::uint8_t>(number + 1);
    // The message gets the shared vector along with a view into it, so the body can outlive this
    // function.
    auto body = std::make_shared<std::vector<std::uint8_t>>(messages[number].bodySize, fill);
    std::vector<std::uint8_t> head(headSize, fill);
    return OutgoingMessage::headAndBody(head, body, {body->data(), body->size()});
}

// Whether the stream is the messages in order, each whole, with only media left out (and none left
// out when allMedia).
bool streamHoldsMessagesInOrder(const std::vector<std::uint8_t>& stream, bool allMedia) {
    // Start of the next expected message. Messages 0 and 1 take 15 and 614405 bytes, so with both
    // present message 2 starts at 614420; if media message 1 was left out, it starts at 15.
    std::size_t at = 0;
    for (std::size_t number = 0; number < messages.size(); ++number) {
        const std::size_t size = headSize + messages[number].bodySize;
        const auto fill = static_cast<std::uint8_t>(number + 1);
        // The size test comes first so the iterators stay inside the stream. Each message has its
        // own fill byte, so a neighbour can't pass for a missing one.
        bool present = at + size <= stream.size() &&
                       std::all_of(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                   stream.begin() + static_cast<std::ptrdiff_t>(at + size),
                                   [fill](std::uint8_t b) { return b == fill; });
        if (present) {
            at += size;
        } else if (messages[number].writeClass == WriteClass::control || allMedia) {
            return false;
        }
    }
    // Bytes left over, such as the front part of a message that was cut off, make the stream
    // invalid.
    return at == stream.size();
}

// The first ending cancels from the completion that brings the count to all messages; the second
// cancels right after the last send.
enum class Ending { cancelOnceWritten, cancelWithMessagesQueued };

struct RunResult {
    bool ended = false;
    bool sinkFailed = false;
    std::optional<std::string> handshakeError;
    std::vector<ConnectionState::Kind> states;
    std::vector<int> completions;  // per message; -1: never sent
    bool clientHandshook = false;
    bool clientClosedCleanly = false;
    std::vector<std::uint8_t> received;
};

// Plays one connection over loopback with the failAt-th write failing. The server side runs on
// this thread through io, while the blocking client has its own thread.
RunResult runScenario(int failAt, Ending ending) {
    boost::asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    int clientFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(acceptor.local_endpoint().port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The acceptor is already listening, so the kernel completes this connect before accept is
    // called on the same thread.
    if (::connect(clientFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(clientFd);
        ADD_FAILURE() << "cannot connect to the loopback listener";
        return {};
    }
    tcp::socket socket = acceptor.accept();
    // Must come before the socket is moved into the connection, since the sink copies its
    // descriptor.
    auto sink = std::make_shared<FailingSink>(io, socket.native_handle(), failAt);
    auto serverContext = makeContext(true);

    RunResult result;
    result.completions.assign(messages.size(), -1);
    std::size_t sent = 0;
    std::size_t completed = 0;
    bool handshakeEnded = false;
    auto connection =
        std::make_shared<PskTlsConnection>(io, std::move(socket), SSL_new(serverContext.get()), ConnectionLimits{}, sink);
    // The handlers below use this plain pointer, so a handler stored in the connection doesn't
    // keep that connection alive.
    PskTlsConnection* raw = connection.get();

    auto send = [&](std::size_t number) {
        // Moves the entry from -1, never sent, to 0, so that one completion leaves exactly 1.
        result.completions[number] = 0;
        ++sent;
        // The completion travels with the message into the connection; a strong pointer there
        // could form a cycle. After the reset below, lock() returns null.
        std::weak_ptr<PskTlsConnection> weak = connection;
        raw->send(makeMessage(number), messages[number].writeClass, [&, number, weak] {
            ++result.completions[number];
            ++completed;
            auto owner = weak.lock();
            if (owner && ending == Ending::cancelOnceWritten && completed == messages.size()) owner->cancel();
        });
    };

    Client client(clientFd);
    for (std::size_t number = 0; number < messages.size(); ++number)
        if (messages[number].beforeHandshake) send(number);
    raw->handshake(5.0, [&](std::optional<std::string> error) {
        handshakeEnded = true;
        result.handshakeError = error;
        // After a failed handshake the remaining five messages are not sent and keep their -1.
        if (error) {
            raw->abort();
            return;
        }
        // Set before start(), so the first state, preparing, is recorded as well.
        raw->setStateHandler([&](const ConnectionState& state) { result.states.push_back(state.kind); });
        raw->start();
        for (std::size_t number = 0; number < messages.size(); ++number)
            if (!messages[number].beforeHandshake) send(number);
        // Still inside the handshake handler, so no write completion on io can run between the
        // sends and this cancel.
        if (ending == Ending::cancelWithMessagesQueued) raw->cancel();
    });

    // Done when the handshake has reported, each sent message has completed, and either the
    // handshake failed or the latest state is cancelled or failed.
    auto finished = [&] {
        if (!handshakeEnded || completed < sent) return false;
        if (result.handshakeError) return true;
        return !result.states.empty() && (result.states.back() == ConnectionState::Kind::cancelled ||
                                          result.states.back() == ConnectionState::Kind::failed);
    };
    // Allows at most 2000 slices of 10 ms, 20 seconds in all. A context that ran out of work stays
    // stopped and would return at once without the restart.
    for (int slice = 0; slice < 2000 && !finished(); ++slice) {
        if (io.stopped()) io.restart();
        io.run_for(std::chrono::milliseconds(10));
    }
    // Taken before the cleanup, so completions that arrive only because of the abort can't make a
    // stuck run look finished.
    result.ended = finished();
    result.sinkFailed = sink->failed();

    // Whatever is still pending ends with the sockets.
    sink->close();
    if (!result.ended) raw->abort();
    client.join();
    connection.reset();
    if (io.stopped()) io.restart();
    // Lets leftover handlers run while the locals they refer to still exist; a completion called
    // twice here shows up as 2.
    io.run_for(std::chrono::seconds(2));
    result.clientHandshook = client.handshook();
    result.clientClosedCleanly = client.closedCleanly();
    result.received = client.received();
    return result;
}

TEST(PskTlsConnection, EveryCompletionRunsOnceWhicheverWriteFails) {
    // Writing to a socket whose peer has gone would otherwise raise SIGPIPE and kill the whole
    // test process.
    std::signal(SIGPIPE, SIG_IGN);
    for (Ending ending : {Ending::cancelOnceWritten, Ending::cancelWithMessagesQueued}) {
        const bool onceWritten = ending == Ending::cancelOnceWritten;
        SCOPED_TRACE(onceWritten ? "cancel once all is written" : "cancel with messages queued");
        bool ranThrough = false;
        // Stops at the first run that needs fewer than failAt writes; by then each earlier write
        // has failed once.
        for (int failAt = 1; failAt <= 100 && !ranThrough; ++failAt) {
            SCOPED_TRACE("write " + std::to_string(failAt) + " fails");
            RunResult run = runScenario(failAt, ending);
            ASSERT_TRUE(run.ended);
            // Messages never sent (the handshake failed first) have no completion to run.
            for (std::size_t number = 0; number < messages.size(); ++number) {
                if (run.completions[number] >= 0) {
                    EXPECT_EQ(run.completions[number], 1) << "message " << number;
                }
            }
            if (run.sinkFailed) {
                // The owner learns of the failure: through the handshake, or as the connection's state.
                const bool reported =
                    run.handshakeError.has_value() ||
                    std::find(run.states.begin(), run.states.end(), ConnectionState::Kind::failed) != run.states.end();
                EXPECT_TRUE(reported);
                // A clean close would tell the client that the stream was complete although a
                // write was lost.
                EXPECT_FALSE(run.clientClosedCleanly);
                continue;
            }
            ranThrough = true;
            EXPECT_FALSE(run.handshakeError.has_value());
            EXPECT_EQ(run.states, (std::vector<ConnectionState::Kind>{ConnectionState::Kind::preparing,
                                                                      ConnectionState::Kind::ready,
                                                                      ConnectionState::Kind::cancelled}));
            for (std::size_t number = 0; number < messages.size(); ++number) EXPECT_EQ(run.completions[number], 1);
            EXPECT_TRUE(run.clientHandshook);
            EXPECT_TRUE(run.clientClosedCleanly);
            // When cancelled with messages queued, media may be missing, but control messages must
            // still arrive whole and in order.
            EXPECT_TRUE(streamHoldsMessagesInOrder(run.received, onceWritten));
        }
        EXPECT_TRUE(ranThrough) << "the scenario never ran through without a failure";
    }
}

}  // namespace
}  // namespace kestrune
