/*
 * Runs one simulated device: two accept loops hand sockets to worker threads, and a housekeeping
 * thread moves time-driven state along. Power, faults and stopping meet in update_listeners(),
 * which works out from them whether each port accepts. mutex_ guards power_, back_at_ and
 * stream_settings_, and a caller must not hold it when calling update_listeners(), since power()
 * takes it. State changes yield events that emit() broadcasts to notification hosts. open() comes
 * before start(), and stop() ends the threads.
 */
#include "device.h"

#include <cmath>
#include <memory>

#include "log.h"

namespace kiv::sim {

const char* power_name(PowerState state)
{
    switch (state) {
    case PowerState::On: return "on";
    case PowerState::Rebooting: return "rebooting";
    case PowerState::Off: return "off";
    }
    return "?";
}

// Members are built in the order the header declares them: config_ first, because the others read
// it once the parameter is moved from, and counters_ and faults_ before hub_, which takes both.
// stream_settings_ is a separate copy, so run-time changes leave config_ as it was.
Device::Device(DeviceConfig config)
    : config_(std::move(config)),
      where_("dev" + std::to_string(config_.index)),
      booted_at_(Clock::now().time_since_epoch().count()),
      state_(config_.index, config_.bind_address),
      hub_(where_, counters_, faults_),
      command_loop_(where_ + " command", config_.bind_address, config_.command_port),
      notification_loop_(where_ + " notification", config_.bind_address, config_.notification_port),
      stream_settings_(config_.stream)
{
    for (const FaultSetting& setting : config_.faults) faults_.set(setting);
}

Device::~Device() { stop(); }

bool Device::open(std::string* error)
{
    if (!command_loop_.open(error) || !notification_loop_.open(error)) return false;
    // Applies the configured faults before start(), so a port with a refuse fault starts out not
    // accepting.
    update_listeners();
    return true;
}

void Device::start()
{
    command_loop_.start([this](UniqueFd fd) { on_connection(std::move(fd), ConnKind::Command); });
    notification_loop_.start([this](UniqueFd fd) { on_connection(std::move(fd), ConnKind::Notification); });
    housekeeper_ = std::thread([this] { housekeeping(); });
}

void Device::stop()
{
    // The first caller alone does the work; a later call, such as the destructor's, returns at
    // once.
    if (stopping_.exchange(true)) return;
    {
        // Notifying under mutex_ closes the gap between the housekeeper's test of stopping_ and
        // its sleep, where the signal would be lost.
        std::lock_guard<std::mutex> lock(mutex_);
        wake_.notify_all();
    }
    // The housekeeper goes first because it can still call update_listeners() on the loops stopped
    // below.
    if (housekeeper_.joinable()) housekeeper_.join();
    command_loop_.stop();
    notification_loop_.stop();
    connections_.shutdown_all();
    workers_.join_all();
}

void Device::on_connection(UniqueFd fd, ConnKind kind)
{
    // Registered before its thread starts, so a stop never misses it.
    auto connection = std::make_shared<TrackedConnection>(connections_, std::move(fd), kind);
    workers_.spawn([this, connection, kind] {
        if (kind == ConnKind::Notification) {
            counters_.connection("notification");
            log_debug(where_, "notification connection");
            hub_.serve(connection->fd());
        } else {
            serve_command_connection(*connection, *this);
        }
    });
}

PowerState Device::power() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return power_;
}

void Device::update_listeners()
{
    // Keeps two updates from mixing. Power is read inside this lock, so the last update to run
    // applies the newest state. The lock order is listeners_mutex_, then mutex_.
    std::lock_guard<std::mutex> lock(listeners_mutex_);
    const bool on = power() == PowerState::On && !stopping_;
    const bool want_command = on && !faults_.active("refuse_command");
    const bool want_notification = on && !faults_.active("refuse_notification");
    // A host takes an answering command port as the sign that the device is
    // up and then connects to the notification port: the command port closes
    // first and opens last, so a host never finds it open and the other shut.
    if (!want_command) command_loop_.set_accepting(false);
    notification_loop_.set_accepting(want_notification);
    if (want_command) command_loop_.set_accepting(true);
}

void Device::set_fault(const FaultSetting& setting)
{
    faults_.set(setting);
    update_listeners();
}

bool Device::clear_fault(const std::string& name)
{
    bool cleared = faults_.clear(name);
    update_listeners();
    return cleared;
}

void Device::clear_faults()
{
    faults_.clear_all();
    update_listeners();
}

void Device::reboot(int ms)
{
    if (ms < 0) ms = config_.reboot_ms;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A device that is off stays off, and nothing is counted or cut. A second reboot during
        // the first sets back_at_ anew, counted from now.
        if (power_ == PowerState::Off) return;
        power_ = PowerState::Rebooting;
        back_at_ = Clock::now() + std::chrono::milliseconds(ms);
        wake_.notify_all();
    }
    counters_.reboot();
    // The ports close before connections are cut, so a host that reconnects at once finds them
    // shut. Command connections are left open here, unlike in power_off().
    update_listeners();
    int dropped = connections_.shutdown({ConnKind::Notification, ConnKind::Stream});
    log_info(where_, "rebooting: ports closed for " + std::to_string(ms) + " ms, " + std::to_string(dropped) +
                         " connections dropped");
}

void Device::power_off()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Also cancels a reboot in progress: the housekeeper brings back a device only from
        // Rebooting, so this one waits for power_on().
        power_ = PowerState::Off;
    }
    counters_.shutdown();
    update_listeners();
    connections_.shutdown({ConnKind::Command, ConnKind::Notification, ConnKind::Stream});
    log_info(where_, "shut down: ports closed until power_on");
}

void Device::power_on()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (power_ == PowerState::On) return;
        power_ = PowerState::On;
    }
    // Called without mutex_, which update_listeners() needs. The clock restarts before the ports
    // open, so a host that then connects sees uptime counted from this power-on. Called while
    // Rebooting, it ends the wait early.
    came_up(Clock::now());
    update_listeners();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wake_.notify_all();
    }
    log_info(where_, "powered on");
}

int Device::drop(const std::string& kind, bool* known)
{
    *known = true;
    if (kind == "command") return connections_.shutdown({ConnKind::Command});
    if (kind == "stream") return connections_.shutdown({ConnKind::Stream});
    if (kind == "notification") return connections_.shutdown({ConnKind::Notification});
    if (kind == "all") return connections_.shutdown({ConnKind::Command, ConnKind::Notification, ConnKind::Stream});
    *known = false;
    return 0;
}

void Device::set_flood(size_t payload_size)
{
    std::lock_guard<std::mutex> lock(mutex_);
    stream_settings_.flood_size = payload_size;
}

void Device::set_rate(int channel, double hz)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (channel >= 0 && channel < kChannelCount) stream_settings_.rates_hz[channel] = hz;
}

StreamSettings Device::stream_settings() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stream_settings_;
}

double Device::uptime_seconds() const
{
    const Clock::time_point booted{Clock::duration(booted_at_.load())};
    // Goes on counting while the device is off or rebooting, since after construction only
    // came_up() moves the origin.
    return std::chrono::duration<double>(Clock::now() - booted).count();
}

double Device::device_time_at(Clock::time_point when) const
{
    const Clock::time_point booted{Clock::duration(booted_at_.load())};
    const DeviceClock& clock = config_.stream.clock;
    // Drift scales the elapsed time and the offset is added unscaled: with offset 5 and drift_ppm
    // 20, 100 s after boot reads 5 + 1.00002 * 100 = 105.002.
    return clock.offset + (1 + clock.drift_ppm * 1e-6) * std::chrono::duration<double>(when - booted).count();
}

int64_t Device::clock_origin_ns() const
{
    const Clock::duration booted{booted_at_.load()};
    return std::chrono::duration_cast<std::chrono::nanoseconds>(booted).count();
}

bool Device::channel_enabled(int channel) const
{
    if (power() != PowerState::On) return false;
    const SmartSwitches s = state_.smart();
    switch (channel) {
    case 0: return state_.algorithm_running(0);
    case 1: return s.imu_enable != 0;
    case 2: return s.gray_image_enable != 0;
    // Channels 3 and 4 share tof_enable, so clearing it ends both whatever their own image
    // switches say.
    case 3: return s.tof_enable != 0 && s.tof_deep_image_enable != 0;
    case 4: return s.tof_enable != 0 && s.tof_amp_image_enable != 0;
    default: return false;
    }
}

Json Device::counters_json() const
{
    Json out = counters_.to_json();
    out["activity"] = state_.activity_json();
    return out;
}

Json Device::status_json() const
{
    // Taken as one copy so that rates and flood belong to the same moment; the other values are
    // each read on their own.
    const StreamSettings settings = stream_settings();
    Json rates = Json::object();
    for (int channel = 0; channel < kChannelCount; ++channel)
        rates[std::to_string(channel)] = settings.rates_hz[channel];
    return Json{
        {"device", config_.index},
        {"power", power_name(power())},
        {"command_port", command_port()},
        {"notification_port", notification_port()},
        {"accepting", {{"command", command_loop_.listening()}, {"notification", notification_loop_.listening()}}},
        {"tracking", tracking_name(state_.tracking())},
        {"smart", state_.smart_json()},
        {"sessions",
         {{"command", connections_.count(ConnKind::Command)},
          {"stream", connections_.count(ConnKind::Stream)},
          {"notification", hub_.sessions()}}},
        {"stream", {{"rates", rates}, {"flood", settings.flood_size}}},
        {"uptime", uptime_seconds()},
        {"clock_origin_ns", clock_origin_ns()}};
}

void Device::emit(const std::vector<Json>& events)
{
    for (const Json& event : events) {
        int reached = hub_.broadcast(event);
        log_debug(where_, "event " + to_text(event) + " sent to " + std::to_string(reached) + " hosts");
    }
}

RouteResult Device::route(const HttpRequest& request)
{
    RouteContext context{config_.index,       state_,          counters_, *this, command_port(),
                         notification_port(), uptime_seconds()};
    return route_request(request, context);
}

void Device::power_action(PowerAction action)
{
    if (action == PowerAction::Reboot) reboot(config_.reboot_ms);
    if (action == PowerAction::Shutdown) power_off();
}

void Device::serve_stream_on(int fd, int channel) { serve_stream(fd, channel, *this, where_); }

void Device::came_up(Clock::time_point now)
{
    booted_at_ = now.time_since_epoch().count();
    emit(state_.boot(now));
}

void Device::housekeeping()
{
    const auto interval = std::chrono::milliseconds(config_.status_interval_ms);
    Clock::time_point next_status = Clock::now() + interval;
    std::unique_lock<std::mutex> lock(mutex_);
    // mutex_ is held at the top of each pass and released around work that broadcasts or calls
    // update_listeners().
    while (!stopping_) {
        const Clock::time_point now = Clock::now();
        if (power_ == PowerState::Rebooting && now >= back_at_) {
            power_ = PowerState::On;
            lock.unlock();
            came_up(now);
            update_listeners();
            log_info(where_, "back up after reboot");
            lock.lock();
            continue;
        }
        const PowerState power = power_;
        lock.unlock();
        emit(state_.advance(now));
        if (config_.status_interval_ms > 0 && now >= next_status) {
            // Counted from now and not from the planned time, so a late pass sends one status, not
            // a burst. It also moves on while the device is down, when nothing is sent.
            next_status = now + interval;
            if (power == PowerState::On) {
                hub_.broadcast(
                    Json{{"Command", "Status"},
                         {"Uptime", std::round(uptime_seconds() * 1000.0) / 1000.0},
                         {"Tracking", tracking_name(state_.tracking())},
                         {"Temperature", std::round((47.0 + 2.5 * std::sin(uptime_seconds() / 60)) * 100) / 100}});
            }
        }
        // The sleep lasts until the earliest of one second, the next status, the next transition
        // and the end of a reboot: with a status due in 400 ms and a transition in 250 ms, it is
        // 250. A status interval of 0 must stay out of this, or wake_at would lie in the past and
        // the loop would spin.
        Clock::time_point wake_at = now + std::chrono::seconds(1);
        if (config_.status_interval_ms > 0 && next_status < wake_at) wake_at = next_status;
        if (auto transition = state_.next_transition(); transition && *transition < wake_at) wake_at = *transition;
        lock.lock();
        if (power_ == PowerState::Rebooting && back_at_ < wake_at) wake_at = back_at_;
        // power is the value from before the lock was released. If it has changed since, the test
        // is true at once and the loop runs again without sleeping; a spurious wakeup goes back to
        // sleep.
        wake_.wait_until(lock, wake_at, [&] { return stopping_.load() || power_ != power; });
    }
}

}  // namespace kiv::sim
