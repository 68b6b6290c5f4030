// One simulated device: its state, its command and notification ports, the
// threads that serve them, its faults and counters, and its power cycle
// (reboot, shutdown, power on).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "accept_loop.h"
#include "http/command_connection.h"
#include "connection_set.h"
#include "control/counters.h"
#include "device_state.h"
#include "http/endpoints.h"
#include "faults/faults.h"
#include "notification/notification_hub.h"
#include "stream/stream_session.h"
#include "thread_group.h"

namespace kiv::sim {

struct DeviceConfig {
    int index = 0;
    std::string bind_address = "127.0.0.1";
    uint16_t command_port = 0;       // 0 picks a free port
    uint16_t notification_port = 0;  // 0 picks a free port
    int reboot_ms = 2000;            // how long /System/reboot keeps the ports closed
    int status_interval_ms = 1000;   // periodic status message; 0 sends none
    StreamSettings stream;
    std::vector<FaultSetting> faults;
};

enum class PowerState { On, Rebooting, Off };
const char* power_name(PowerState state);

class Device final : public EventSink, public StreamEnvironment, public CommandHost {
public:
    explicit Device(DeviceConfig config);
    ~Device() override;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    bool open(std::string* error);  // binds both ports
    void start();
    void stop();  // ends every thread of the device

    int index() const { return config_.index; }
    uint16_t command_port() const { return command_loop_.port(); }
    uint16_t notification_port() const { return notification_loop_.port(); }

    // Run-time control.
    Json counters_json() const;
    void reset_counters() { counters_.reset(); }
    void set_fault(const FaultSetting& setting);
    bool clear_fault(const std::string& name);
    void clear_faults();
    Json faults_json() const { return faults_.to_json(); }
    int notify(const Json& body) { return hub_.broadcast(body); }
    int notify_raw(const std::string& bytes) { return hub_.broadcast_raw(bytes); }
    void set_tracking(TrackingState state) { emit(state_.set_tracking(state)); }
    void reboot(int ms);  // negative: the configured reboot time
    void power_off();
    void power_on();
    // Cuts the connections of a kind: "command", "stream", "notification", "all".
    int drop(const std::string& kind, bool* known);
    void set_flood(size_t payload_size);
    void set_rate(int channel, double hz);
    Json status_json() const;

    // EventSink
    void emit(const std::vector<Json>& events) override;

    // StreamEnvironment and CommandHost
    bool channel_enabled(int channel) const override;
    uint32_t tracking_code() const override { return static_cast<uint32_t>(state_.tracking()); }
    StreamSettings stream_settings() const override;
    double uptime_seconds() const override;
    double device_time_at(Clock::time_point when) const override;
    // When the device last came up, in steady nanoseconds (CLOCK_MONOTONIC).
    int64_t clock_origin_ns() const;
    bool stopping() const override { return stopping_; }
    Counters& counters() override { return counters_; }
    FaultTable& faults() override { return faults_; }
    RouteResult route(const HttpRequest& request) override;
    void power_action(PowerAction action) override;
    void serve_stream_on(int fd, int channel) override;
    const std::string& where() const override { return where_; }

private:
    void on_connection(UniqueFd fd, ConnKind kind);
    void housekeeping();
    void update_listeners();
    void came_up(Clock::time_point now);
    PowerState power() const;

    DeviceConfig config_;
    const std::string where_;
    // When the device last came up: uptime and stream timestamps count from here.
    std::atomic<Clock::rep> booted_at_;
    DeviceState state_;
    Counters counters_;
    FaultTable faults_;
    NotificationHub hub_;
    ConnectionSet connections_;
    ThreadGroup workers_;
    AcceptLoop command_loop_;
    AcceptLoop notification_loop_;
    std::thread housekeeper_;
    std::atomic<bool> stopping_{false};
    std::mutex listeners_mutex_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    PowerState power_ = PowerState::On;
    Clock::time_point back_at_{};
    StreamSettings stream_settings_;
};

}  // namespace kiv::sim
