// Records the status and message callbacks of one login (or one channel under
// test), with the thread and time of each, and lets a test wait for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kiv_sdk.h"

namespace kiv::test {

struct CallbackEvent {
    enum class Kind { Status, Message };
    Kind kind = Kind::Status;
    int32_t state = 0;  // Status
    std::string text;   // Message: exactly `length` bytes
    bool nul_after_text = false;
    void* user_data = nullptr;
    std::thread::id thread;
    std::chrono::steady_clock::time_point at;
};

class CallbackRecorder {
public:
    // The callbacks find their recorder through user_data; `user_data()` is
    // what a login must be given.
    void* user_data() { return this; }
    static void KIV_CALL on_status(int32_t state, void* user_data);
    static void KIV_CALL on_message(const char* text, uint32_t length, void* user_data);

    std::vector<CallbackEvent> events() const;
    std::vector<int32_t> states() const;
    std::vector<std::string> messages() const;

    // Waits until the recorded events satisfy `ready`.
    bool wait_for(const std::function<bool(const std::vector<CallbackEvent>&)>& ready,
                  std::chrono::milliseconds limit) const;
    bool wait_states(size_t count, std::chrono::milliseconds limit) const;
    bool wait_messages(size_t count, std::chrono::milliseconds limit) const;

private:
    void add(CallbackEvent event);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<CallbackEvent> events_;
};

// A login record for a device on 127.0.0.1 whose callbacks go to `recorder`.
inline net_kiv_login_info login_info(uint16_t command_port, CallbackRecorder& recorder)
{
    net_kiv_login_info info{};
    std::memcpy(info.ip, "127.0.0.1", sizeof "127.0.0.1");
    info.port = command_port;
    info.user_data = recorder.user_data();
    info.status_cb = &CallbackRecorder::on_status;
    info.message_cb = &CallbackRecorder::on_message;
    return info;
}

// Polls `condition` every 10 ms for up to `limit`; its last value.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::milliseconds(1000))
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// A frame of the notification channel around `body`.
std::string notification_frame(const std::string& body);

constexpr char kHeartbeatFrame[] = "QTWX0023{\"Command\":\"Heartbeat\"}";
constexpr size_t kHeartbeatFrameBytes = sizeof kHeartbeatFrame - 1;
constexpr char kHeartbeatAnswer[] = "{\"Command\":\"Heartbeat\",\"Result\":0}";

}  // namespace kiv::test
