#pragma once

#include "platform/Net/TlsConnection.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <openssl/ssl.h>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

// Limits that keep one connection bounded whatever the peer does.
struct ConnectionLimits {
    // Queued media bytes beyond which a new media message is dropped.
    std::size_t mediaQueueBytes = 8u << 20;
    // Queued bytes of all kinds beyond which, once no media is left to drop, the peer counts as one
    // that stopped reading and the connection fails.
    std::size_t queueBytes = 16u << 20;
    // Bytes pending and none taken by the socket for this long: the peer stopped reading for good.
    double writeStallSeconds = 15.0;
    // After cancel(), queued control messages get this long to go out before the socket closes.
    double cancelLingerSeconds = 2.0;
};

// One TLS connection over a TCP socket, run on one io_context thread (the owner's serial queue).
// TLS works on memory: ciphertext is read from the socket into a buffer that OpenSSL reads, and
// OpenSSL's output is collected and written to the socket in large writes.
class PskTlsConnection final : public TlsConnection, public std::enable_shared_from_this<PskTlsConnection> {
public:
    using HandshakeDone = std::function<void(std::optional<std::string> error)>;

    // Takes ownership of ssl (already configured for the server side).
    PskTlsConnection(boost::asio::io_context& io, boost::asio::ip::tcp::socket socket, SSL* ssl,
                     ConnectionLimits limits);
    ~PskTlsConnection() override;

    // Runs the server handshake within the time limit; done runs on the queue exactly once.
    void handshake(double timeLimitSeconds, HandshakeDone done);
    // Closes the socket at once, reporting nothing (abandoned handshakes).
    void abort();

    void setStateHandler(StateHandler handler) override;
    void start() override;
    void cancel() override;
    std::optional<TlsMetadata> tlsMetadata() const override;
    void receive(std::size_t minLength, std::size_t maxLength, ReceiveHandler handler) override;
    void send(OutgoingMessage message, WriteClass writeClass, Completion completion) override;
    std::string remoteEndpoint() const override;

private:
    struct Pending {
        OutgoingMessage message;
        WriteClass writeClass;
        Completion completion;
    };

    static int bioWrite(BIO* bio, const char* data, int length);
    static int bioRead(BIO* bio, char* data, int length);
    static long bioCtrl(BIO* bio, int command, long number, void* pointer);
    static BIO_METHOD* bioMethod();

    void continueHandshake();
    void finishHandshake(std::optional<std::string> error);
    void readSocket();
    void onSocketRead(const boost::system::error_code& ec, std::size_t n);
    void tryReceive();
    void pump();
    bool encrypt(const OutgoingMessage& message, std::size_t offset, std::size_t length);
    bool sslWrite(const std::uint8_t* data, std::size_t length);
    void flushOutput();
    void writeSome();
    void armStallTimer();
    void cancelOnQueue();
    void maybeFinishCancel();
    void finishCancel();
    void sendLeftoverNow();
    std::vector<Completion> takeAllCompletions();
    void fail(const std::string& error);
    void closeSocket();
    void report(ConnectionState state);
    void completeLater(std::vector<Completion> completions);
    std::string sslErrorText(int sslError) const;

    boost::asio::io_context& io_;
    boost::asio::ip::tcp::socket socket_;
    SSL* ssl_;
    ConnectionLimits limits_;
    std::string remote_;

    StateHandler stateHandler_;
    bool handshaking_ = false;
    HandshakeDone handshakeDone_;
    boost::asio::steady_timer handshakeTimer_;
    bool ready_ = false;
    bool startedReporting_ = false;
    bool cancelRequested_ = false;
    bool cancelReported_ = false;
    bool closed_ = false;

    // Incoming ciphertext that OpenSSL has not read yet, and the socket's read buffer.
    std::vector<std::uint8_t> in_;
    std::size_t inPosition_ = 0;
    std::vector<std::uint8_t> socketBuffer_;
    bool socketReading_ = false;
    bool socketEnded_ = false;
    std::optional<std::string> readError_;

    // The receive in progress and its plaintext buffer.
    ReceiveHandler receiveHandler_;
    std::size_t receiveMax_ = 0;
    bool receivePosted_ = false;
    std::vector<std::uint8_t> plain_;

    // Outgoing ciphertext: collected in out_, written from writing_.
    std::vector<std::uint8_t> out_;
    std::vector<std::uint8_t> writing_;
    std::size_t writtenOffset_ = 0;
    bool socketWriting_ = false;
    std::vector<Completion> batchCompletions_;  // completed when writing_ has gone out
    std::vector<Completion> outCompletions_;    // completed when out_ has gone out
    std::vector<std::uint8_t> stage_;
    // The message being encrypted in slices, and how much of it is done.
    std::optional<Pending> current_;
    std::size_t currentOffset_ = 0;
    boost::asio::steady_timer stallTimer_;
    boost::asio::steady_timer lingerTimer_;

    // The write queue, shared with senders on other threads.
    std::mutex mutex_;
    std::deque<Pending> queue_;
    std::size_t queuedBytes_ = 0;
    std::size_t queuedMediaBytes_ = 0;
    bool pumpPosted_ = false;
    bool acceptingWrites_ = true;
};

}  // namespace kestrune
