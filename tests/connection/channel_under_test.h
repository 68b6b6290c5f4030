// A notification thread running on a handle record that the test fills in
// itself, the way login would, pointed at a loopback port.
#pragma once

#include <pthread.h>

#include <chrono>
#include <cstdint>

#include "callback_recorder.h"
#include "kiv_handle.h"

namespace kiv::test {

class ChannelUnderTest {
public:
    // `message_cb` stands in for the recorder's own when a test needs a
    // callback that does more; it must pass every call on to the recorder.
    ChannelUnderTest(uint16_t port, CallbackRecorder& recorder,
                     net_kiv_message_cb message_cb = &CallbackRecorder::on_message);
    ~ChannelUnderTest();

    ChannelUnderTest(const ChannelUnderTest&) = delete;
    ChannelUnderTest& operator=(const ChannelUnderTest&) = delete;

    bool started() const { return started_; }
    net_kiv_handle& handle() { return handle_; }

    // What logout does, in two halves: ask the thread to stop, then wait for it.
    void request_stop();
    // How long the wait for the thread took.
    std::chrono::milliseconds join();
    std::chrono::milliseconds stop()
    {
        request_stop();
        return join();
    }

private:
    net_kiv_handle handle_;
    bool started_ = false;
    bool joined_ = false;
};

}  // namespace kiv::test
