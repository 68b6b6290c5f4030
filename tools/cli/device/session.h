// A logged-in device for the lifetime of one command: library start-up,
// login, logout and shut-down in RAII form.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kiv_sdk.h"

namespace kiv::cli {

struct Target {
    std::string ip = "127.0.0.1";
    int port = 8000;
};

class Session {
public:
    using StateHandler = std::function<void(int32_t state)>;
    using MessageHandler = std::function<void(const std::string& text)>;
    using FrameHandler =
        std::function<void(int32_t channel, const net_kiv_frame_info& info, const unsigned char* payload)>;

    Session() = default;
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Handlers run on the library's notification thread (messages also once
    // on this thread during login); set them before open().
    void on_state(StateHandler handler) { state_handler_ = std::move(handler); }
    void on_message(MessageHandler handler) { message_handler_ = std::move(handler); }
    // Frames of every stream opened with open_stream(), on each stream's thread.
    void on_frame(FrameHandler handler) { frame_handler_ = std::move(handler); }

    // Streams deliver to on_frame(); close them with net_kiv_stream_disconnect
    // before the session closes.
    net_kiv_stream* open_stream(int32_t channel);

    // False when the device gave no reply at all (or the target is invalid).
    bool open(const Target& target);
    void close();

    net_kiv_handle* handle() const { return handle_; }
    // The hardware-status text delivered during login (empty when none came).
    std::string hardware_status() const;
    int32_t last_state() const { return last_state_; }

private:
    static void KIV_CALL status_callback(int32_t state, void* user_data);
    static void KIV_CALL message_callback(const char* text, uint32_t length, void* user_data);
    static void KIV_CALL frame_callback(int32_t channel, const net_kiv_frame_info* info, const unsigned char* payload,
                                        void* user_data);

    net_kiv_handle* handle_ = nullptr;
    bool library_started_ = false;
    std::atomic<bool> logging_in_{false};
    std::thread::id login_thread_;
    StateHandler state_handler_;
    MessageHandler message_handler_;
    FrameHandler frame_handler_;
    mutable std::mutex mutex_;
    std::string hardware_status_;
    std::atomic<int32_t> last_state_{NET_KIV_STATE_DISCONNECTED};
};

}  // namespace kiv::cli
