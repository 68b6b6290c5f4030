// Everything the page shows, kept between page loads and fed from the
// device's callbacks: what the device told about itself, the connection's
// state timeline, the notification log and the channels. Changes go out to
// the listening pages as server-sent events:
//   state    {"time","state","name"}              a connection state change
//   message  {"time","command","text","body"}     a notification
//   device   {"hardware_status","settings","calibration","problems"}
//   channels {"time","channels":[...],"last_heartbeat","last_message"}  each tick;
//            a channel's figures are LiveChannel::tick()'s
//   problem  {"time","text"}                      something the viewer could not do
//   status   {"time","hardware_status"}           the hardware status read again
// A page that starts listening first gets one "snapshot" event with all of
// it, taken together with its registration, so it misses nothing and sees
// no state or message twice.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "event_feed.h"
#include "live_channel.h"

namespace kiv::cli::view {

class LiveState {
public:
    static constexpr size_t kStateLimit = 500;
    static constexpr size_t kMessageLimit = 1000;

    // One LiveChannel for each of `channels`, with its layout from `layout`
    // (raw for a channel the layout lacks).
    LiveState(EventFeed& feed, std::string address, const kiv::Layout& layout, const std::vector<int32_t>& channels);

    // From the device's threads.
    void on_state(int32_t state);
    void on_message(const std::string& text);
    void on_frame(const kiv::FrameView& frame);

    // The viewer opens the streams again (see LiveChannel::restart).
    void restart_channels();

    // What was read from the device; replaces the earlier reading and tells the pages.
    void set_device(json reading);
    // The hardware status read again ({"time","hardware_status"}): goes into
    // the device's reading and out as a "status" event.
    void set_hardware_status(json status);
    // One settings record read back after a write.
    void set_settings(const std::string& record, json value);

    // Something the viewer could not do, for the page to show.
    void on_problem(const std::string& text);

    // Registers a listener and takes the snapshot it starts from.
    std::shared_ptr<EventFeed::Listener> listen(json& snapshot);

    // Closes a rate period of every channel and sends their figures.
    void tick();

    json snapshot() const;
    // Null for a channel that is not viewed.
    const LiveChannel* channel(int32_t number) const;
    int32_t state() const;
    // Counts state changes to 1 that follow a loss, so the owner knows when
    // to read the device again.
    uint64_t reconnections() const;

private:
    json channel_snapshots() const;
    json snapshot_locked(json channels) const;  // caller holds mutex_

    EventFeed& feed_;
    const std::string address_;
    std::map<int32_t, std::unique_ptr<LiveChannel>> channels_;  // fixed after construction
    mutable std::mutex mutex_;
    json device_ = json::object();
    std::deque<json> states_;
    std::deque<json> messages_;
    std::deque<json> problems_;
    int32_t state_ = NET_KIV_STATE_DISCONNECTED;
    bool was_connected_ = false;
    uint64_t reconnections_ = 0;
    Millis last_heartbeat_ = 0;
    Millis last_message_ = 0;
    const Millis started_;
};

// The "Command" member of a notification body (the first member whose name
// matches regardless of case, as the library reads it); empty when the body
// is not a JSON object with a string there.
std::string message_command(const json& body);

}  // namespace kiv::cli::view
