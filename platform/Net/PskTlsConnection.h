#pragma once

#include "platform/Net/ByteSink.h"
#include "platform/Net/ConnectionLimits.h"
#include "platform/Net/TlsConnection.h"
#include "platform/Net/TlsMemoryBio.h"
#include "platform/Net/WriteQueue.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

// One TLS connection over a TCP socket, run on one io_context thread (the owner's serial queue).
// TLS works on memory (TlsMemoryBio): ciphertext is read from the socket into a buffer that OpenSSL
// reads, and OpenSSL's output is collected and written to the socket in large writes. Outgoing
// messages wait in a bounded WriteQueue until the pump encrypts them.
class PskTlsConnection final : public TlsConnection, public std::enable_shared_from_this<PskTlsConnection> {
public:
    using HandshakeDone = std::function<void(std::optional<std::string> error)>;

    // Takes ownership of ssl (already configured for the server side). Ciphertext goes to the socket,
    // or to sink when one is given (the socket then only reads and closes).
    PskTlsConnection(boost::asio::io_context& io, boost::asio::ip::tcp::socket socket, SSL* ssl,
                     ConnectionLimits limits, std::shared_ptr<ByteSink> sink = nullptr);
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
    // Plaintext per TLS record.
    static constexpr std::size_t recordPlaintext = 16384;
    static constexpr std::size_t socketReadSize = 256 * 1024;
    // Plaintext encrypted for one socket write.
    static constexpr std::size_t batchBytes = 256 * 1024;
    static std::chrono::steady_clock::duration duration(double seconds);

    // Handshake
    void continueHandshake();
    void finishHandshake(std::optional<std::string> error);
    // Reading
    void readSocket();
    void onSocketRead(const boost::system::error_code& ec, std::size_t n);
    void tryReceive();
    // Writing
    void pump();
    bool encrypt(const OutgoingMessage& message, std::size_t offset, std::size_t length);
    bool sslWrite(const std::uint8_t* data, std::size_t length);
    void flushOutput();
    void writeSome();
    void onWritten(const boost::system::error_code& ec, std::size_t n);
    void armStallTimer();
    // Ending
    void cancelOnQueue();
    void maybeFinishCancel();
    void finishCancel();
    void sendLeftoverNow();
    void fail(const std::string& error);
    void closeSocket();
    // Reporting
    void report(ConnectionState state);
    void completeLater(std::vector<Completion> completions);
    std::string sslErrorText(int sslError) const;

    boost::asio::io_context& io_;
    boost::asio::ip::tcp::socket socket_;
    std::shared_ptr<ByteSink> sink_;
    SSL* ssl_;
    TlsMemoryBio bio_;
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

    // How reading the socket ended (its bytes go straight into bio_).
    bool socketReading_ = false;
    bool socketEnded_ = false;
    std::optional<std::string> readError_;

    // The receive in progress and its plaintext buffer.
    ReceiveHandler receiveHandler_;
    std::size_t receiveMax_ = 0;
    bool receivePosted_ = false;
    std::vector<std::uint8_t> plain_;

    // Outgoing ciphertext: collected in bio_.output(), written from writing_.
    std::vector<std::uint8_t> writing_;
    std::size_t writtenOffset_ = 0;
    bool socketWriting_ = false;
    // A message head with the start of its body, encrypted as one record.
    std::vector<std::uint8_t> stage_;
    boost::asio::steady_timer stallTimer_;
    boost::asio::steady_timer lingerTimer_;

    WriteQueue writes_;
};

}  // namespace kestrune
