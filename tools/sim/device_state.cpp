/*
 * Holds the settings, calibration and tracking progress of a simulated device behind one mutex and
 * converts them to and from JSON. A settings write parses its whole body into optionals before it
 * takes the lock, so a refusal can't leave a record half written. Nothing here runs on a timer:
 * commands record deadlines, next_transition() tells the caller when the earliest falls due, and
 * advance() has to be called then to carry it out. Tracking follows algorithm 0, so disabling,
 * rebooting or resetting that one moves the tracking state too.
 */
#include "device_state.h"

#include <climits>
#include <cstdio>

namespace kiv::sim {
namespace {

// The rows of kLens fill these by position, so a reordered member would silently swap
// coefficients.
struct LensDefaults {
    double fx, fy, cx, cy, k1, k2, p1, p2;
};

// Intrinsics of the two grey cameras (a stereo pair of 640x400 sensors).
constexpr LensDefaults kLens[DeviceState::kCameraCount] = {
    {458.654, 457.296, 367.215, 248.375, -0.28340811, 0.07395907, 0.00019359, 1.76187114e-05},
    {457.587, 456.134, 379.999, 255.238, -0.28368365, 0.07451284, -0.00010473, -3.55590700e-05},
};

// write_smart() pairs these names by index with its array of field pointers; both must keep the
// same order.
const char* const kSwitchNames[] = {"gray_image_enable", "imu_enable", "tof_enable", "tof_deep_image_enable",
                                    "tof_amp_image_enable"};

// Saturates instead of wrapping: 3000000000 becomes 2147483647, where a plain cast would give an
// unrelated, possibly negative number.
int clamp_to_int(long long value)
{
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// Checks that a present member is a number or a boolean.
bool integer_or_absent(const Json& body, const char* key, std::optional<long long>* out, std::string* error)
{
    // Absent counts as success and leaves *out empty, which the writers read as "keep the stored
    // value".
    if (!body.contains(key)) return true;
    *out = integer_member(body, key);
    if (!*out) *error = std::string("member ") + key + " is not a number";
    return out->has_value();
}

// Checks that a present member is a text the device can hold (31 bytes).
bool text_or_absent(const Json& body, const char* key, std::optional<std::string>* out, std::string* error)
{
    auto it = body.find(key);
    if (it == body.end()) return true;
    if (!it->is_string()) {
        *error = std::string("member ") + key + " is not a string";
        return false;
    }
    std::string text = it->get<std::string>();
    // size() counts bytes, not characters, so UTF-8 text reaches the limit sooner: 31 bytes pass,
    // 32 are refused.
    if (text.size() > 31) {
        *error = std::string("member ") + key + " is longer than 31 bytes";
        return false;
    }
    *out = text;
    return true;
}

// Gives one flat array of numbers in the matrix's own storage order, not nested rows.
Json matrix_json(const Matrix3x4& m)
{
    Json array = Json::array();
    for (double value : m) array.push_back(value);
    return array;
}

// A gateway inside the /24 of the device's address, so that the record the
// simulator starts with is one a host may write back unchanged.
std::string default_gateway(const std::string& address)
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    char rest = 0;
    if (std::sscanf(address.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &rest) != 4 || a > 255 || b > 255 || c > 255 ||
        d > 255)
        return "192.168.1.1";
    char gateway[32];
    std::snprintf(gateway, sizeof gateway, "%u.%u.%u.%u", a, b, c, d == 254 ? 1u : 254u);
    return gateway;
}

}  // namespace

const char* tracking_name(TrackingState state)
{
    switch (state) {
    case TrackingState::Stopped: return "Stopped";
    case TrackingState::Initializing: return "Initializing";
    case TrackingState::Tracking: return "Tracking";
    case TrackingState::Lost: return "Lost";
    }
    // Reached only by a value outside the enumeration. Without a default label, compilers can warn
    // when a new state lacks its case.
    return "?";
}

// Compares with tracking_name(), so both directions share one spelling. The match is
// case-sensitive, and *state keeps its value when the name is unknown.
bool parse_tracking(const std::string& name, TrackingState* state)
{
    for (TrackingState candidate :
         {TrackingState::Stopped, TrackingState::Initializing, TrackingState::Tracking, TrackingState::Lost}) {
        if (name == tracking_name(candidate)) {
            *state = candidate;
            return true;
        }
    }
    return false;
}

// Accepts the exact lower-case words only; on false, *action has not been written.
bool parse_algorithm_action(const std::string& word, AlgorithmAction* action)
{
    if (word == "disable")
        *action = AlgorithmAction::Disable;
    else if (word == "enable")
        *action = AlgorithmAction::Enable;
    else if (word == "reboot")
        *action = AlgorithmAction::Reboot;
    else if (word == "reset")
        *action = AlgorithmAction::Reset;
    else
        return false;
    return true;
}

// Tracking and both algorithms start from their member defaults, already running and with no
// deadline pending; only boot() goes through initialisation.
DeviceState::DeviceState(int device_index, const std::string& address)
    : cam2imu_(rigid_transform(-0.0123, 0.0251, 1.5708, 0.0652, -0.0207, -0.0081)),
      tof2imu_(rigid_transform(0.0310, -0.0175, 1.5533, 0.0214, 0.0398, -0.0127))
{
    network_.ipaddr = address;
    network_.submask = "255.255.255.0";
    network_.gateway = default_gateway(address);
    char mac[32];
    // The prefix 02 marks a locally administered address. The last two bytes are the low 16 bits
    // of the index: 258 is 0x0102 and ends in 01:02, and indexes 65536 apart share an address.
    std::snprintf(mac, sizeof mac, "02:4b:49:56:%02x:%02x", (device_index >> 8) & 0xff, device_index & 0xff);
    network_.macaddr = mac;
    char serial[32];
    std::snprintf(serial, sizeof serial, "KIVSIM-%04d", device_index);
    // An ordinary entry of the generic store, so store() with the same target replaces it.
    store_["/System/deviceInfo"] = Json{{"model", "KIV-SIM"}, {"serial", serial}, {"firmware", "2.0.16-sim"}};
}

const char* DeviceState::mode_name(AlgorithmMode mode)
{
    switch (mode) {
    case AlgorithmMode::Running: return "running";
    case AlgorithmMode::Disabled: return "disabled";
    case AlgorithmMode::Rebooting: return "rebooting";
    }
    return "?";
}

// Both ports come from the caller, since the record keeps no copy of them; only udpPort is read
// from it.
Json DeviceState::network_json(uint16_t command_port, uint16_t notification_port) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return Json{{"ipaddr", network_.ipaddr},   {"submask", network_.submask},        {"gateway", network_.gateway},
                {"macaddr", network_.macaddr}, {"heartbeatPort", notification_port}, {"commandPort", command_port},
                {"udpPort", network_.udp_port}};
}

std::string DeviceState::write_network(const Json& body)
{
    if (!body.is_object()) return "network settings are not a JSON object";
    std::string error;
    std::optional<std::string> ipaddr, submask, gateway, macaddr;
    std::optional<long long> command_port, heartbeat_port, udp_port;
    // The chain stops at the first bad member, so the error names that one. The texts are checked
    // for type and length only, not for being valid addresses.
    if (!text_or_absent(body, "ipaddr", &ipaddr, &error) || !text_or_absent(body, "submask", &submask, &error) ||
        !text_or_absent(body, "gateway", &gateway, &error) || !text_or_absent(body, "macaddr", &macaddr, &error) ||
        !integer_or_absent(body, "commandPort", &command_port, &error) ||
        !integer_or_absent(body, "heartbeatPort", &heartbeat_port, &error) ||
        !integer_or_absent(body, "udpPort", &udp_port, &error)) {
        return error;
    }
    // The ports a host writes are accepted but not applied: the simulator keeps
    // serving where it listens, and reports those ports.
    std::lock_guard<std::mutex> lock(mutex_);
    if (ipaddr) network_.ipaddr = *ipaddr;
    if (submask) network_.submask = *submask;
    if (gateway) network_.gateway = *gateway;
    if (macaddr) network_.macaddr = *macaddr;
    // Stored at full width without clamping, as this field is a long long.
    if (udp_port) network_.udp_port = *udp_port;
    return {};
}

Json DeviceState::smart_json() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return Json{{"gray_image_enable", smart_.gray_image_enable},
                {"imu_enable", smart_.imu_enable},
                {"tof_enable", smart_.tof_enable},
                {"tof_deep_image_enable", smart_.tof_deep_image_enable},
                {"tof_amp_image_enable", smart_.tof_amp_image_enable}};
}

std::string DeviceState::write_smart(const Json& body)
{
    if (!body.is_object()) return "data switches are not a JSON object";
    std::string error;
    std::optional<long long> values[5];
    for (int i = 0; i < 5; ++i) {
        // Returning from here is harmless because no field has been assigned yet; a bad fifth
        // switch leaves the first four as they were.
        if (!integer_or_absent(body, kSwitchNames[i], &values[i], &error)) return error;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    int* fields[5] = {&smart_.gray_image_enable, &smart_.imu_enable, &smart_.tof_enable, &smart_.tof_deep_image_enable,
                      &smart_.tof_amp_image_enable};
    for (int i = 0; i < 5; ++i) {
        // A body holding only "imu_enable": 0 changes that one switch, and the other four
        // optionals stay empty.
        if (values[i]) *fields[i] = clamp_to_int(*values[i]);
    }
    return {};
}

// Returns a copy taken under the lock, so the five switches belong to the same moment even while a
// write is under way.
SmartSwitches DeviceState::smart() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return smart_;
}

Json DeviceState::osd_json() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return Json{{"dispaly_feature_pots", osd_.dispaly_feature_pots},
                {"DateTime", {{"display", osd_.display}, {"x", osd_.x}, {"y", osd_.y}}}};
}

std::string DeviceState::write_osd(const Json& body)
{
    if (!body.is_object()) return "display settings are not a JSON object";
    std::string error;
    std::optional<long long> pots, display, x, y;
    // The key must be spelled as in osd_json(). Members under other names are ignored, not
    // refused.
    if (!integer_or_absent(body, "dispaly_feature_pots", &pots, &error)) return error;
    auto date_time = body.find("DateTime");
    if (date_time != body.end()) {
        // A DateTime that is present but null is refused here too; leaving it out keeps display, x
        // and y.
        if (!date_time->is_object()) return "member DateTime is not an object";
        if (!integer_or_absent(*date_time, "display", &display, &error) ||
            !integer_or_absent(*date_time, "x", &x, &error) || !integer_or_absent(*date_time, "y", &y, &error)) {
            return error;
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (pots) osd_.dispaly_feature_pots = clamp_to_int(*pots);
    if (display) osd_.display = clamp_to_int(*display);
    if (x) osd_.x = clamp_to_int(*x);
    if (y) osd_.y = clamp_to_int(*y);
    return {};
}

// Takes no lock because the lens table is constant.
std::optional<Json> DeviceState::lens_json(int camera) const
{
    if (camera < 0 || camera >= kCameraCount) return std::nullopt;
    const LensDefaults& lens = kLens[camera];
    return Json{{"focal_length_x", lens.fx},           {"focal_length_y", lens.fy},
                {"optical_center_point_x", lens.cx},   {"optical_center_point_y", lens.cy},
                {"radia_distortion_coef_k1", lens.k1}, {"radia_distortion_coef_k2", lens.k2},
                {"tangential_distortion_p1", lens.p1}, {"tangential_distortion_p2", lens.p2}};
}

Json DeviceState::imu_inter_json() const
{
    return Json{{"acc_n", 0.08}, {"acc_w", 0.00004}, {"gyr_n", 0.004}, {"gyr_w", 2.0e-6}};
}

// The inverses are computed on request, so each pair stays consistent with the one stored matrix.
// No lock is needed: the matrices are set in the constructor and not modified afterwards.
std::optional<Json> DeviceState::extrinsic_json(const std::string& name) const
{
    if (name == "cam2imu") return matrix_json(cam2imu_);
    if (name == "imu2cam") return matrix_json(invert_rigid(cam2imu_));
    if (name == "tof2imu") return matrix_json(tof2imu_);
    if (name == "imu2tof") return matrix_json(invert_rigid(tof2imu_));
    return std::nullopt;
}

// Counts the frame as pending until save_key_frames() moves it to saved, so added always equals
// pending plus saved. It causes no event.
std::vector<Json> DeviceState::add_key_frame()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++key_frames_added_;
    ++key_frames_pending_;
    return {};
}

std::vector<Json> DeviceState::save_key_frames()
{
    std::lock_guard<std::mutex> lock(mutex_);
    long long saved = key_frames_pending_;
    key_frames_saved_ += saved;
    key_frames_pending_ = 0;
    // Three adds and a save report Saved 3; a second save straight after still sends the event,
    // with Saved 0 and the same Total.
    return {Json{{"Command", "KeyFrameSaved"}, {"Saved", saved}, {"Total", key_frames_saved_}}};
}

std::vector<Json> DeviceState::relocate(const Matrix3x4& pose)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++relocations_;
    std::vector<Json> events;
    // Relocation works only while algorithm 0 runs. A failed attempt is still counted and
    // answered, with Success false.
    bool success = algorithms_[0].mode == AlgorithmMode::Running;
    Json matrix = Json::array();
    for (double value : pose) matrix.push_back(value);
    events.push_back(Json{{"Command", "RelocationDone"}, {"Success", success}, {"Pose", matrix}});
    // Only a lost device regains tracking this way; one that is stopped or initialising keeps its
    // state. The event follows RelocationDone in the list.
    if (success && tracking_ == TrackingState::Lost) change_tracking_locked(TrackingState::Tracking, &events);
    return events;
}

// The caller holds mutex_, which is not recursive, so locking again here would hang.
void DeviceState::change_tracking_locked(TrackingState state, std::vector<Json>* events)
{
    // Drops the deadline before the equality test. A leftover one would let advance() turn Stopped
    // or Lost into Tracking up to 300 ms later. Initializing keeps its deadline, which
    // start_initialising_locked() then overwrites.
    if (state != TrackingState::Initializing) tracking_ready_at_.reset();
    if (tracking_ == state) return;
    tracking_ = state;
    events->push_back(Json{{"Command", "TrackingState"}, {"State", tracking_name(state)}});
}

// Calling this while already initialising restarts the wait without a second event: resets at 0
// and 200 ms lead to Tracking at 500 ms.
void DeviceState::start_initialising_locked(Clock::time_point now, std::vector<Json>* events)
{
    change_tracking_locked(TrackingState::Initializing, events);
    tracking_ready_at_ = now + kInitialisationTime;
}

std::vector<Json> DeviceState::algorithm_command(int algorithm, AlgorithmAction action, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Json> events;
    // The index is not checked here, so callers must test it with algorithm_exists() first.
    Algorithm& alg = algorithms_[algorithm];
    const AlgorithmMode before = alg.mode;
    // Indexed by the enum value, so the order must match AlgorithmAction.
    static const char* const kWords[] = {"disable", "enable", "reboot", "reset"};
    ++alg.commands[kWords[static_cast<int>(action)]];
    switch (action) {
    case AlgorithmAction::Disable: alg.mode = AlgorithmMode::Disabled; break;
    case AlgorithmAction::Enable:
        // Enabling an algorithm that is rebooting does not cut the reboot short.
        if (alg.mode == AlgorithmMode::Disabled) alg.mode = AlgorithmMode::Running;
        break;
    case AlgorithmAction::Reboot:
        alg.mode = AlgorithmMode::Rebooting;
        // A repeated reboot pushes the end back by a fresh 500 ms, but sends no AlgorithmState
        // event as the mode stays the same.
        alg.ready_at = now + kAlgorithmRebootTime;
        break;
    case AlgorithmAction::Reset: break;
    }
    if (alg.mode != before) {
        events.push_back(Json{{"Command", "AlgorithmState"}, {"Algorithm", algorithm}, {"State", mode_name(alg.mode)}});
    }
    if (algorithm == 0) {
        if (alg.mode == AlgorithmMode::Disabled) {
            change_tracking_locked(TrackingState::Stopped, &events);
        } else if (alg.mode == AlgorithmMode::Rebooting) {
            change_tracking_locked(TrackingState::Initializing, &events);
            // The switch to Initializing keeps an older deadline, which must go or Tracking could
            // be reported during the reboot. With a reset at 0 and a reboot at 100 ms, the 300 ms
            // deadline is dropped; advance() sets a new one when the reboot ends at 600 ms, giving
            // Tracking at 900 ms at the earliest.
            tracking_ready_at_.reset();
        } else if (before != AlgorithmMode::Running || action == AlgorithmAction::Reset) {
            // Reached when algorithm 0 has just been enabled from disabled, or is reset while
            // running. Enabling one that already runs leaves tracking alone.
            start_initialising_locked(now, &events);
        }
    }
    return events;
}

// Forces the state without touching the algorithm modes.
std::vector<Json> DeviceState::set_tracking(TrackingState state)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Json> events;
    change_tracking_locked(state, &events);
    return events;
}

std::vector<Json> DeviceState::boot(Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Json> events;
    for (Algorithm& alg : algorithms_) alg.mode = AlgorithmMode::Running;
    // Assigned directly, as change_tracking_locked() would add an event; the returned list is
    // therefore empty. Settings, counters and the store survive the boot.
    tracking_ = TrackingState::Initializing;
    tracking_ready_at_ = now + kInitialisationTime;
    return events;
}

std::vector<Json> DeviceState::advance(Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Json> events;
    for (int i = 0; i < kAlgorithmCount; ++i) {
        Algorithm& alg = algorithms_[i];
        // Uses >= so that a caller waking exactly at the time from next_transition() finds the
        // transition due.
        if (alg.mode == AlgorithmMode::Rebooting && now >= alg.ready_at) {
            alg.mode = AlgorithmMode::Running;
            events.push_back(Json{{"Command", "AlgorithmState"}, {"Algorithm", i}, {"State", mode_name(alg.mode)}});
            // The 300 ms count from this call, not from ready_at, so a late call never completes
            // the reboot and the initialisation together.
            if (i == 0) start_initialising_locked(now, &events);
        }
    }
    if (tracking_ready_at_ && now >= *tracking_ready_at_) change_tracking_locked(TrackingState::Tracking, &events);
    return events;
}

std::optional<Clock::time_point> DeviceState::next_transition() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<Clock::time_point> next = tracking_ready_at_;
    for (const Algorithm& alg : algorithms_) {
        // ready_at keeps its old value after a reboot ends, so it counts only in Rebooting mode.
        // The result is empty when nothing is pending, and a later command can make it outdated.
        if (alg.mode == AlgorithmMode::Rebooting && (!next || alg.ready_at < *next)) next = alg.ready_at;
    }
    return next;
}

TrackingState DeviceState::tracking() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return tracking_;
}

bool DeviceState::algorithm_running(int algorithm) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The range test comes first and guards the array access; an unknown index simply reads as not
    // running.
    return algorithm_exists(algorithm) && algorithms_[algorithm].mode == AlgorithmMode::Running;
}

std::optional<Json> DeviceState::stored(const std::string& target) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = store_.find(target);
    if (it == store_.end()) return std::nullopt;
    // Hands out a copy, since a reference could be overwritten by store() on another thread once
    // the lock is released.
    return it->second;
}

void DeviceState::store(const std::string& target, Json value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    store_[target] = std::move(value);
}

Json DeviceState::activity_json() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    Json algorithms = Json::array();
    for (const Algorithm& alg : algorithms_) {
        // Starts as an empty object, so an algorithm that has had no commands shows {} and not
        // null.
        Json commands = Json::object();
        for (const auto& [word, count] : alg.commands) commands[word] = count;
        algorithms.push_back(Json{{"state", mode_name(alg.mode)}, {"commands", commands}});
    }
    return Json{{"tracking", tracking_name(tracking_)},
                {"keyFramesAdded", key_frames_added_},
                {"keyFramesSaved", key_frames_saved_},
                {"relocations", relocations_},
                {"algorithms", algorithms}};
}

}  // namespace kiv::sim
