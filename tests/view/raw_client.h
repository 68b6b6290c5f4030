// A bare TCP client for what no HTTP library sends: requests that never
// end, bodies past any limit, bytes dripped one at a time, connections that
// never read.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace kiv::test {

class RawClient {
public:
    explicit RawClient(int port);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    // False once the peer has closed or reset.
    bool send(const std::string& data);
    // Reads until a response head has come; its status, or 0 when none
    // came within `wait`.
    int read_status(std::chrono::milliseconds wait);
    // Reads (and keeps) until the server closes, up to `wait`; false when it
    // did not.
    bool wait_closed(std::chrono::milliseconds wait);
    const std::string& received() const { return received_; }

private:
    // One recv within what is left of `end`: bytes, 0 at the close, -1 on
    // a reset, -2 when the time ran out.
    long receive(std::chrono::steady_clock::time_point end);

    int fd_ = -1;
    std::string received_;
};

// Sends `piece` after `prefix` again and again on its own thread until the
// peer closes or `limit` bytes went out; counts what the kernel took.
class EndlessSender {
public:
    EndlessSender(RawClient& client, std::string prefix, std::string piece, uint64_t limit);
    ~EndlessSender() { join(); }
    // Waits for the sender to end; the bytes sent.
    uint64_t join();

private:
    std::atomic<uint64_t> sent_{0};
    std::thread thread_;
};

// The resident memory of a process, in KiB (0 when unknown).
uint64_t resident_kib(int pid);

}  // namespace kiv::test
