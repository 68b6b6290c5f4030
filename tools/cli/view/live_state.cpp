/*
 * Gathers what the device reports into bounded logs, a device reading and per-channel figures, and
 * sends changes to the listening pages through the event feed. States, messages, problems and
 * readings are stored and published under one hold of mutex_, so a snapshot and registration made
 * under that lock neither miss nor repeat them. Frames go straight to their LiveChannel, which has
 * its own lock, and reach the pages when tick() collects the figures. The channel map does not
 * change after construction, so it is read without mutex_.
 */
#include "live_state.h"

#include <kiv/records.hpp>

#include <cctype>

namespace kiv::cli::view {

namespace {

// Both strings must end together: "Comm" against "Command" stops at index 4 with b unfinished and
// is refused. The casts matter because std::tolower is undefined for negative char values.
bool same_name(const std::string& a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && !b[i];
}

template <typename Entry>
void push_bounded(std::deque<Entry>& entries, Entry entry, size_t limit)
{
    entries.push_back(std::move(entry));
    // Each call adds one entry, so dropping one is enough to hold the limit: at a limit of 500,
    // the 501st pushes out the oldest.
    if (entries.size() > limit) entries.pop_front();
}

json array_of(const std::deque<json>& entries)
{
    json out = json::array();
    for (const json& entry : entries) out.push_back(entry);
    return out;
}

}  // namespace

// The first matching key decides: if its value is not a string the result is empty, and no later
// key is tried.
std::string message_command(const json& body)
{
    if (!body.is_object()) return {};
    for (auto it = body.begin(); it != body.end(); ++it)
        if (same_name(it.key(), "Command"))
            return it.value().is_string() ? it.value().get<std::string>() : std::string();
    return {};
}

LiveState::LiveState(EventFeed& feed, std::string address, const kiv::Layout& layout,
                     const std::vector<int32_t>& channels)
    : feed_(feed), address_(std::move(address)), started_(now_millis())
{
    for (const int32_t number : channels) channels_[number] = std::make_unique<LiveChannel>(layout.channel(number));
}

void LiveState::on_state(int32_t state)
{
    json entry{{"time", now_millis()}, {"state", state}, {"name", kiv::state_name(state)}};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = state;
        if (state == NET_KIV_STATE_CONNECTED) {
            // The first connection only sets was_connected_; a later one counts, so connected,
            // disconnected, connected gives 1.
            if (was_connected_) ++reconnections_;
            was_connected_ = true;
        }
        push_bounded(states_, entry, kStateLimit);
        feed_.publish("state", entry.dump());
    }
}

void LiveState::on_message(const std::string& text)
{
    const Millis now = now_millis();
    // With exceptions turned off, text that is not JSON comes back as a discarded value; it is
    // still logged and sent, with an empty command.
    json body = json::parse(text, nullptr, false);
    const bool parsed = !body.is_discarded();
    const std::string command = parsed ? message_command(body) : std::string();
    json entry{{"time", now}, {"command", command}, {"text", text}};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        last_message_ = now;
        if (command == "Heartbeat") last_heartbeat_ = now;
        push_bounded(messages_, entry, kMessageLimit);
        feed_.publish("message", entry.dump());
    }
}

void LiveState::on_problem(const std::string& text)
{
    json entry{{"time", now_millis()}, {"text", text}};
    std::lock_guard<std::mutex> lock(mutex_);
    push_bounded(problems_, entry, kStateLimit);
    feed_.publish("problem", entry.dump());
}

std::shared_ptr<EventFeed::Listener> LiveState::listen(json& snapshot)
{
    // States and messages are published under mutex_, so none falls between
    // the snapshot and the registration.
    json channels = channel_snapshots();
    // The channels' figures are gathered before this lock, so mutex_ is not held while waiting for
    // a channel's own lock.
    std::lock_guard<std::mutex> lock(mutex_);
    snapshot = snapshot_locked(std::move(channels));
    return feed_.listen();
}

void LiveState::on_frame(const kiv::FrameView& frame)
{
    // Does not take mutex_, so a stream's thread is not held up by a snapshot being built or an
    // event being published.
    auto found = channels_.find(frame.channel);
    if (found != channels_.end()) found->second->add_frame(frame, now_millis());
}

void LiveState::restart_channels()
{
    for (auto& [number, channel] : channels_) channel->restart();
}

void LiveState::set_device(json reading)
{
    std::lock_guard<std::mutex> lock(mutex_);
    device_ = std::move(reading);
    feed_.publish("device", device_.dump());
}

void LiveState::set_hardware_status(json status)
{
    std::lock_guard<std::mutex> lock(mutex_);
    device_["time"] = status["time"];
    device_["hardware_status"] = status["hardware_status"];
    feed_.publish("status", status.dump());
}

void LiveState::set_settings(const std::string& record, json value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Missing members are created here, so this also works before set_device() has run; a later
    // set_device() replaces them with its own reading.
    device_["settings"][record] = std::move(value);
    feed_.publish("device", device_.dump());
}

void LiveState::tick()
{
    const Millis now = now_millis();
    json channels = json::array();
    for (auto& [number, channel] : channels_) channels.push_back(channel->tick(now));
    json event{{"time", now}, {"channels", std::move(channels)}};
    std::lock_guard<std::mutex> lock(mutex_);
    // Zero means none has come yet and goes out as null, so the page does not take it for a time
    // in 1970.
    event["last_heartbeat"] = last_heartbeat_ ? json(last_heartbeat_) : json(nullptr);
    event["last_message"] = last_message_ ? json(last_message_) : json(nullptr);
    feed_.publish("channels", event.dump());
}

json LiveState::channel_snapshots() const
{
    json channels = json::array();
    for (const auto& [number, channel] : channels_) channels.push_back(channel->snapshot());
    return channels;
}

json LiveState::snapshot() const
{
    json channels = channel_snapshots();
    std::lock_guard<std::mutex> lock(mutex_);
    return snapshot_locked(std::move(channels));
}

json LiveState::snapshot_locked(json channels) const
{
    return {{"address", address_},
            {"time", now_millis()},
            {"started", started_},
            {"state", state_},
            {"state_name", kiv::state_name(state_)},
            {"states", array_of(states_)},
            {"messages", array_of(messages_)},
            {"last_heartbeat", last_heartbeat_ ? json(last_heartbeat_) : json(nullptr)},
            {"last_message", last_message_ ? json(last_message_) : json(nullptr)},
            {"device", device_},
            {"problems", array_of(problems_)},
            {"channels", std::move(channels)}};
}

// The pointer stays valid as long as this LiveState, since entries are not removed or replaced
// after construction.
const LiveChannel* LiveState::channel(int32_t number) const
{
    auto found = channels_.find(number);
    return found == channels_.end() ? nullptr : found->second.get();
}

int32_t LiveState::state() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

uint64_t LiveState::reconnections() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reconnections_;
}

}  // namespace kiv::cli::view
