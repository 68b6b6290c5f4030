// The in-memory state of one simulated device: settings, calibration, the
// positioning algorithms with their tracking state, key frames and the generic
// configuration store. Thread-safe; every command returns the notification
// events it causes, for the caller to send.
#pragma once

#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "extrinsics.h"
#include "json_util.h"

namespace kiv::sim {

using Clock = std::chrono::steady_clock;

enum class TrackingState { Stopped = 0, Initializing = 1, Tracking = 2, Lost = 3 };
const char* tracking_name(TrackingState state);
bool parse_tracking(const std::string& name, TrackingState* state);

enum class AlgorithmAction { Disable, Enable, Reboot, Reset };
bool parse_algorithm_action(const std::string& word, AlgorithmAction* action);

struct SmartSwitches {
    int gray_image_enable = 1;
    int imu_enable = 1;
    int tof_enable = 1;
    int tof_deep_image_enable = 1;
    int tof_amp_image_enable = 1;
};

class DeviceState {
public:
    static constexpr int kAlgorithmCount = 2;  // 0 positioning, 1 mapping
    static constexpr int kCameraCount = 2;
    static constexpr std::chrono::milliseconds kAlgorithmRebootTime{500};
    static constexpr std::chrono::milliseconds kInitialisationTime{300};

    DeviceState(int device_index, const std::string& address);

    // Settings records. A write returns an empty text when stored, else why
    // the body was refused (nothing is changed then).
    Json network_json(uint16_t command_port, uint16_t notification_port) const;
    std::string write_network(const Json& body);
    Json smart_json() const;
    std::string write_smart(const Json& body);
    SmartSwitches smart() const;
    Json osd_json() const;
    std::string write_osd(const Json& body);

    // Calibration: lens of cameras 0 and 1 (nullopt for others), IMU noise, and
    // the extrinsics "cam2imu", "imu2cam", "tof2imu", "imu2tof".
    std::optional<Json> lens_json(int camera) const;
    Json imu_inter_json() const;
    std::optional<Json> extrinsic_json(const std::string& name) const;

    // Commands.
    std::vector<Json> add_key_frame();
    std::vector<Json> save_key_frames();
    std::vector<Json> relocate(const Matrix3x4& pose);
    static bool algorithm_exists(int algorithm) { return algorithm >= 0 && algorithm < kAlgorithmCount; }
    std::vector<Json> algorithm_command(int algorithm, AlgorithmAction action, Clock::time_point now);
    std::vector<Json> set_tracking(TrackingState state);
    // The device came up after a reboot: algorithms start and initialise.
    std::vector<Json> boot(Clock::time_point now);
    // Completes the timed transitions that are due.
    std::vector<Json> advance(Clock::time_point now);
    std::optional<Clock::time_point> next_transition() const;

    TrackingState tracking() const;
    bool algorithm_running(int algorithm) const;

    // Generic configuration paths, keyed by the whole request target.
    std::optional<Json> stored(const std::string& target) const;
    void store(const std::string& target, Json value);

    // Key frames, relocations and algorithm states, for status and counters.
    Json activity_json() const;

private:
    enum class AlgorithmMode { Running, Disabled, Rebooting };
    struct Algorithm {
        AlgorithmMode mode = AlgorithmMode::Running;
        Clock::time_point ready_at{};
        std::map<std::string, long long> commands;
    };
    struct Network {
        std::string ipaddr, submask, gateway, macaddr;
        long long udp_port = 8002;
    };
    struct Osd {
        long long dispaly_feature_pots = 1, display = 1, x = 16, y = 16;
    };

    static const char* mode_name(AlgorithmMode mode);
    void change_tracking_locked(TrackingState state, std::vector<Json>* events);
    void start_initialising_locked(Clock::time_point now, std::vector<Json>* events);

    mutable std::mutex mutex_;
    Network network_;
    SmartSwitches smart_;
    Osd osd_;
    std::array<Algorithm, kAlgorithmCount> algorithms_;
    TrackingState tracking_ = TrackingState::Tracking;
    std::optional<Clock::time_point> tracking_ready_at_;
    long long key_frames_added_ = 0;
    long long key_frames_pending_ = 0;
    long long key_frames_saved_ = 0;
    long long relocations_ = 0;
    Matrix3x4 cam2imu_, tof2imu_;
    std::map<std::string, Json> store_;
};

}  // namespace kiv::sim
