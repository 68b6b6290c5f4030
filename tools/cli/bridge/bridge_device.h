// The device side of the bridge: each channel's stream is open while the
// server says someone subscribes to one of its topics (or, while recording,
// for the whole run), and its frames go to the server and, when recording,
// to the recording. Opening and closing a stream wait on the device, so they
// run on a thread of their own, never on the server's: a switch only records
// what the channel should be, and that thread brings the streams there, so
// however fast clients come and go, the work waiting stays one job.
// The streams reconnect on their own when the device comes back after a
// reboot; the topics stay advertised meanwhile.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include <kiv/kiv.hpp>

#include "bridge/bridge_server.h"
#include "view/work_queue.h"

namespace kiv::cli::bridge {

class BridgeDevice {
public:
    // `also`: called with every frame before the server has it (the
    // recording's monitor), on the stream's thread; may be empty.
    BridgeDevice(kiv::Device& device, kiv::Stream::Handler also = {});
    ~BridgeDevice() { close_all(); }
    BridgeDevice(const BridgeDevice&) = delete;
    BridgeDevice& operator=(const BridgeDevice&) = delete;

    // The server that takes the frames; set before any stream opens.
    void serve_to(BridgeServer* server) { server_ = server; }
    // Streams these channels from now until close_all(), subscribed or not;
    // before the server serves.
    bool keep_open(const std::vector<int32_t>& channels, std::string& error);
    // From any thread: the server's StreamSwitch.
    void set_stream(int32_t channel, bool on);
    void close_all();

private:
    // Opens and closes streams until each channel is as last asked.
    void reconcile();
    // False, said to the clients, when the device refused the stream.
    bool open(int32_t channel);
    void close(int32_t channel);
    void on_frame(const kiv::FrameView& frame);

    kiv::Device& device_;
    const kiv::Stream::Handler also_;
    BridgeServer* server_ = nullptr;
    std::mutex mutex_;
    std::map<int32_t, kiv::Stream> streams_;
    std::set<int32_t> kept_;          // open for the whole run
    std::map<int32_t, bool> wanted_;  // as the server last asked
    bool reconciling_ = false;        // a job is queued or running
    view::WorkQueue work_;            // last: its thread stops first
};

}  // namespace kiv::cli::bridge
