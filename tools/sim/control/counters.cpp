/*
 * Tallies what a device has seen and sent, and turns the tallies into one JSON object. The maps
 * and the list of rejections are guarded by mutex_; the plain totals and the channel counts are
 * atomics, changed without it. Threads bump counts as events occur, to_json() reads them and
 * reset() clears them. While traffic runs, a snapshot can therefore mix numbers from slightly
 * different moments.
 */
#include "control/counters.h"

namespace kiv::sim {
namespace {
constexpr size_t kRecentRejections = 16;
}

void Counters::connection(const std::string& port)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++connections_[port];
}

void Counters::request(const std::string& method, const std::string& target)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Method and target form one key, so two equal requests raise one entry to 2, while each new
    // target adds an entry that stays until reset().
    ++requests_[method + " " + target];
}

void Counters::rejected(const std::string& reason)
{
    ++bad_requests_;
    std::lock_guard<std::mutex> lock(mutex_);
    // The total keeps growing but the list holds just the newest 16: after 20 rejections
    // bad_requests is 20 and the list holds reasons 5 to 20, oldest first.
    recent_rejections_.push_back(reason);
    if (recent_rejections_.size() > kRecentRejections) recent_rejections_.pop_front();
}

void Counters::stream_opened(int channel)
{
    if (channel >= 0 && channel < kChannelCount) ++channels_[channel].connections;
}

void Counters::frames_sent(int channel, uint64_t frames, uint64_t bytes)
{
    // The channel indexes a fixed array, so a number outside 0 to 4 is dropped without a count.
    if (channel < 0 || channel >= kChannelCount) return;
    channels_[channel].frames += frames;
    channels_[channel].bytes += bytes;
}

void Counters::stream_bytes(int channel, uint64_t bytes)
{
    if (channel >= 0 && channel < kChannelCount) channels_[channel].bytes += bytes;
}

void Counters::reset()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.clear();
        requests_.clear();
        recent_rejections_.clear();
    }
    bad_requests_ = 0;
    heartbeats_received_ = 0;
    heartbeats_answered_ = 0;
    notifications_sent_ = 0;
    notification_garbage_bytes_ = 0;
    notification_messages_ = 0;
    bye_received_ = 0;
    reboots_ = 0;
    shutdowns_ = 0;
    for (auto& channel : channels_) {
        channel.connections = 0;
        channel.frames = 0;
        channel.bytes = 0;
    }
}

Json Counters::to_json() const
{
    Json out;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Json connections = Json::object();
        // Preset to 0 so both keys appear before the first connection; the loop below then
        // overwrites them with real counts.
        connections["command"] = 0;
        connections["notification"] = 0;
        for (const auto& [port, count] : connections_) connections[port] = count;
        Json requests = Json::object();
        for (const auto& [key, count] : requests_) requests[key] = count;
        out["connections"] = connections;
        out["requests"] = requests;
        out["bad_requests"] = bad_requests_.load();
        out["rejections"] = Json(recent_rejections_);
    }
    out["heartbeats_received"] = heartbeats_received_.load();
    out["heartbeats_answered"] = heartbeats_answered_.load();
    out["notifications_sent"] = notifications_sent_.load();
    out["notification_messages_received"] = notification_messages_.load();
    out["notification_garbage_bytes"] = notification_garbage_bytes_.load();
    out["bye_received"] = bye_received_.load();
    out["reboots"] = reboots_.load();
    out["shutdowns"] = shutdowns_.load();
    Json streams = Json::object();
    for (int channel = 0; channel < kChannelCount; ++channel) {
        const ChannelCounts& counts = channels_[channel];
        streams[std::to_string(channel)] = Json{{"connections", counts.connections.load()},
                                                {"frames", counts.frames.load()},
                                                {"bytes", counts.bytes.load()}};
    }
    out["streams"] = streams;
    return out;
}

}  // namespace kiv::sim
