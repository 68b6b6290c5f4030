/*
 * Fills a handle by hand, starts the notification thread on it and joins that thread at most once.
 * The thread works on the handle inside this object, so the destructor stops and joins it before
 * that memory goes away.
 */
#include "channel_under_test.h"

#include <cstring>

#include "connection/notification_thread.h"

using namespace kiv::connection;

namespace kiv::test {

ChannelUnderTest::ChannelUnderTest(uint16_t port, CallbackRecorder& recorder, net_kiv_message_cb message_cb)
{
    std::strcpy(handle_.ip, "127.0.0.1");
    handle_.timeout_ms = 3000;
    handle_.heartbeat_port = port;
    handle_.user_data = recorder.user_data();
    handle_.status_cb = &CallbackRecorder::on_status;
    handle_.message_cb = message_cb;
    // Set before the thread is created, so the thread cannot find the flag still unset.
    handle_.running.store(1);
    started_ = pthread_create(&handle_.notify_thread, nullptr, notification_thread, &handle_) == 0;
}

ChannelUnderTest::~ChannelUnderTest() { stop(); }

void ChannelUnderTest::request_stop() { kiv::connection::request_stop(handle_); }

std::chrono::milliseconds ChannelUnderTest::join()
{
    // A thread may be joined once, yet the destructor calls this again after a test's own stop;
    // later calls return 0 ms.
    if (!started_ || joined_) return std::chrono::milliseconds(0);
    auto begin = std::chrono::steady_clock::now();
    pthread_join(handle_.notify_thread, nullptr);
    joined_ = true;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
}

}  // namespace kiv::test
