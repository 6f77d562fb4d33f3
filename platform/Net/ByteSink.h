#pragma once

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace kestrune {

// Where a connection's outgoing ciphertext goes in place of its socket: one write at a time, each
// taking some of the bytes. done runs on the connection's queue, never from inside the call.
class ByteSink {
public:
    using WriteDone = std::function<void(const boost::system::error_code& error, std::size_t written)>;

    virtual ~ByteSink() = default;
    // bytes stay valid until done runs.
    virtual void writeSome(std::span<const std::uint8_t> bytes, WriteDone done) = 0;
};

}  // namespace kestrune
