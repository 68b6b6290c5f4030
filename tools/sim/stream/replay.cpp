#include "stream/replay.h"

#include <algorithm>
#include <map>

#include "recording/reader.h"
#include "recording/wire_header.h"

namespace kiv::sim {
namespace {

// The loop period of a track: its span plus one typical gap.
void set_loop(ReplayTrack* track)
{
    const uint64_t first = track->frames.front().receive_ns, last = track->frames.back().receive_ns;
    const uint64_t span = last > first ? last - first : 0;
    const size_t count = track->frames.size();
    track->loop_ns = span + (count > 1 ? span / (count - 1) : 10'000'000);
    if (track->loop_ns == 0) track->loop_ns = 10'000'000;
}

// The frame as it goes on the wire: its header, then its payload.
ReplayFrame wire_frame(const recording::Frame& frame)
{
    ReplayFrame out;
    out.receive_ns = frame.epoch_ns;
    out.bytes.resize(KIV_RECORDING_HEADER_SIZE + frame.payload.size());
    recording::encode_wire_header(frame.info, out.bytes.data());
    std::copy(frame.payload.begin(), frame.payload.end(), out.bytes.begin() + KIV_RECORDING_HEADER_SIZE);
    return out;
}

}  // namespace

const ReplayTrack* Replay::track(int channel) const
{
    for (const ReplayTrack& t : tracks)
        if (t.channel == channel) return &t;
    return nullptr;
}

std::shared_ptr<const Replay> load_replay(const std::string& path, std::string* error)
{
    error->clear();
    std::unique_ptr<recording::Reader> reader = recording::open_recording(path, *error);
    if (!reader) return nullptr;
    std::map<int, ReplayTrack> tracks;
    recording::Frame frame;
    while (reader->next(frame, *error)) {
        ReplayTrack& track = tracks[frame.channel];
        track.channel = frame.channel;
        track.frames.push_back(wire_frame(frame));
    }
    if (!error->empty()) return nullptr;
    auto replay = std::make_shared<Replay>();
    for (auto& [channel, track] : tracks) {
        // Messages may come in any order; the recorded rhythm needs time order.
        std::stable_sort(track.frames.begin(), track.frames.end(),
                         [](const ReplayFrame& a, const ReplayFrame& b) { return a.receive_ns < b.receive_ns; });
        set_loop(&track);
        replay->tracks.push_back(std::move(track));
    }
    return replay;
}

}  // namespace kiv::sim
