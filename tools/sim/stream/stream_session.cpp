#include "stream/stream_session.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <random>

#include "http/http_reply.h"
#include "log.h"
#include "net.h"

namespace kiv::sim {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr size_t kBatchBytes = 64 * 1024;
constexpr int kSendStallMs = 5000;        // a host that takes nothing for this long is dropped
constexpr int kIdleCheckMs = 50;          // while a channel is switched off
constexpr uint32_t kStoppedTracking = 0;  // TrackingState::Stopped, as the pose frames carry it

struct StreamFaults {
    std::optional<FaultSetting> garbage, wrong_magic, frame_length, close_mid_frame, stall, trickle;

    static StreamFaults take(FaultTable& table, int channel)
    {
        StreamFaults f;
        f.garbage = table.take("garbage_before_magic", {}, channel);
        f.wrong_magic = table.take("wrong_magic", {}, channel);
        f.frame_length = table.take("frame_length", {}, channel);
        f.close_mid_frame = table.take("close_mid_frame", {}, channel);
        f.stall = table.take("stall_stream", {}, channel);
        f.trickle = table.take("trickle_stream", {}, channel);
        return f;
    }
};

// Noise that keeps a reader busy: partial magics and bytes of the magic in
// the wrong order, never the whole magic.
std::string garbage_bytes(size_t size)
{
    static const unsigned char kPattern[] = {0x33, 0xCC, 0x33, 0xCC, 0xCC, 0x00, 0x33, 0x33,
                                             0xCC, 0xCC, 0x34, 0xCC, 0xCC, 0x33, 0x47};
    std::string out;
    for (size_t i = 0; i < size; ++i) out.push_back(static_cast<char>(kPattern[i % sizeof kPattern]));
    return out;
}

// A frame on its way out: its encoded header, then one or two payload
// pieces (a sized payload's per-frame prefix and its shared tail, or the
// natural payload alone).
struct OutgoingFrame {
    uint8_t header[kFrameHeaderSize];
    uint8_t prefix[8];
    const uint8_t* pieces[2] = {nullptr, nullptr};
    size_t piece_sizes[2] = {0, 0};
    size_t total() const { return kFrameHeaderSize + piece_sizes[0] + piece_sizes[1]; }
    void append_to(std::vector<uint8_t>* out) const
    {
        out->insert(out->end(), header, header + kFrameHeaderSize);
        for (int i = 0; i < 2; ++i) {
            if (piece_sizes[i]) out->insert(out->end(), pieces[i], pieces[i] + piece_sizes[i]);
        }
    }
};

class StreamSession {
public:
    StreamSession(int fd, int channel, StreamEnvironment& env, std::string where)
        : fd_(fd), channel_(channel), env_(env), where_(std::move(where))
    {}

    void run()
    {
        env_.counters().stream_opened(channel_);
        faults_ = StreamFaults::take(env_.faults(), channel_);
        const std::string head = render_stream_head();
        if (!send(reinterpret_cast<const uint8_t*>(head.data()), head.size())) return finish();
        if (faults_.garbage) {
            const std::string noise = garbage_bytes(static_cast<size_t>(faults_.garbage->number()));
            if (!send(reinterpret_cast<const uint8_t*>(noise.data()), noise.size())) return finish();
            env_.counters().stream_bytes(channel_, noise.size());
        }
        const StreamSettings initial = env_.stream_settings();
        if (const ReplayTrack* track = initial.replay ? initial.replay->track(channel_) : nullptr) {
            serve_replay(*track);
            return finish();
        }
        SteadyClock::time_point next_due = SteadyClock::now();
        while (!ended_) {
            if (env_.stopping()) {
                end("device stopping");
                break;
            }
            if (!take_host_bytes()) break;
            const StreamSettings settings = env_.stream_settings();
            const double rate = settings.rates_hz[channel_];
            const bool enabled = env_.channel_enabled(channel_);
            if (!enabled || (settings.flood_size == 0 && rate <= 0)) {
                if (!enabled && owes_stopped_pose() && emit_frame(settings) && await_delivery(settings.clock)) flush();
                pause_until(SteadyClock::now() + std::chrono::milliseconds(kIdleCheckMs));
                next_due = SteadyClock::now();
                continue;
            }
            if (settings.flood_size > 0) {
                const uint64_t round_start = emitted_bytes_;
                do {
                    if (!emit_frame(settings)) break;
                } while (emitted_bytes_ - round_start < kBatchBytes);
                flush();
                continue;
            }
            if (!pause_until(next_due)) break;
            if (emit_frame(settings) && await_delivery(settings.clock)) flush();
            const auto period =
                std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(1.0 / rate));
            next_due += period;
            // A host that fell far behind gets the current rate, not a burst.
            if (SteadyClock::now() - next_due > std::chrono::seconds(1)) next_due = SteadyClock::now();
        }
        finish();
    }

private:
    // The recorded frames as they were received, each at its recorded time
    // after the start, then the recording again.
    void serve_replay(const ReplayTrack& replay)
    {
        const SteadyClock::time_point start = SteadyClock::now();
        const uint64_t first_ns = replay.frames.front().receive_ns;
        for (uint64_t round = 0; !ended_; ++round) {
            for (const ReplayFrame& frame : replay.frames) {
                const auto offset = std::chrono::nanoseconds(round * replay.loop_ns + (frame.receive_ns - first_ns));
                if (!pause_until(start + offset)) return;
                if (!send(frame.bytes.data(), frame.bytes.size())) return;
                env_.counters().frames_sent(channel_, 1, frame.bytes.size());
                ++seq_;
            }
        }
    }

    void end(const char* reason)
    {
        if (!ended_) end_reason_ = reason;
        ended_ = true;
    }

    void finish()
    {
        log_debug(where_, "stream of channel " + std::to_string(channel_) + " ended after " + std::to_string(seq_) +
                              " frames: " + end_reason_);
    }

    // Reads what the host sent. False when the stream must end ("Bye", or the
    // host closed the connection).
    bool take_host_bytes()
    {
        char buffer[256];
        for (;;) {
            long got = receive_available(fd_, buffer, sizeof buffer);
            if (got == 0) return !ended_;
            if (got < 0) {
                end("host closed the connection");
                return false;
            }
            host_bytes_.append(buffer, static_cast<size_t>(got));
            if (host_bytes_.find("Bye") != std::string::npos) {
                env_.counters().bye();
                end("Bye");
                return false;
            }
            log_debug(where_, "unexpected bytes on a stream: " + printable(host_bytes_, 60));
            if (host_bytes_.size() > 2) host_bytes_.erase(0, host_bytes_.size() - 2);
        }
    }

    // Waits until the deadline while taking what the host sends.
    bool pause_until(SteadyClock::time_point deadline)
    {
        for (;;) {
            if (env_.stopping()) {
                end("device stopping");
                return false;
            }
            auto now = SteadyClock::now();
            if (now >= deadline) return true;
            auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
            timespec wait{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
            pollfd entry{fd_, POLLIN, 0};
            int ready = ::ppoll(&entry, 1, &wait, nullptr);
            if (ready < 0 && errno != EINTR) {
                end("poll failed");
                return false;
            }
            if (ready > 0 && !take_host_bytes()) return false;
        }
    }

    // Sends bytes, one at a time when trickling. While the socket is full it
    // keeps reading, so a "Bye" is seen even when the host stops reading.
    bool send(const uint8_t* data, size_t size)
    {
        if (faults_.trickle) {
            const auto gap = std::chrono::milliseconds(faults_.trickle->number());
            for (size_t i = 0; i < size; ++i) {
                if (!send_raw(data + i, 1)) return false;
                if (!pause_until(SteadyClock::now() + gap)) return false;
            }
            return true;
        }
        return send_raw(data, size);
    }

    bool send_raw(const uint8_t* data, size_t size)
    {
        auto stalled_since = SteadyClock::now();
        while (size > 0) {
            ssize_t sent = ::send(fd_, data, size, MSG_NOSIGNAL);
            if (sent > 0) {
                data += sent;
                size -= static_cast<size_t>(sent);
                stalled_since = SteadyClock::now();
                continue;
            }
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                take_host_bytes();
                end("connection lost while sending");
                return false;
            }
            if (SteadyClock::now() - stalled_since > std::chrono::milliseconds(kSendStallMs)) {
                end("host took no data for 5 s");
                return false;
            }
            pollfd entry{fd_, POLLOUT | POLLIN, 0};
            int ready = ::poll(&entry, 1, kSendStallMs);
            if (ready < 0 && errno != EINTR) {
                end("poll failed");
                return false;
            }
            if (ready > 0 && (entry.revents & POLLIN) && !take_host_bytes()) return false;
            if (env_.stopping()) {
                end("device stopping");
                return false;
            }
        }
        return true;
    }

    void flush()
    {
        if (batch_.empty()) return;
        if (send(batch_.data(), batch_.size())) env_.counters().frames_sent(channel_, batch_frames_, batch_.size());
        batch_.clear();
        batch_frames_ = 0;
    }

    static int fault_after(const std::optional<FaultSetting>& fault, int fallback)
    {
        return fault->after >= 0 ? fault->after : fallback;
    }

    const SizedPayload& sized(std::unique_ptr<SizedPayload>& slot, size_t size)
    {
        if (!slot || slot->size() != size) slot = std::make_unique<SizedPayload>(channel_, size);
        return *slot;
    }

    // Builds the next frame and queues or sends it. False when the stream ends.
    bool emit_frame(const StreamSettings& settings)
    {
        const uint32_t seq = seq_;
        if (!stall_if_due(seq)) return false;
        FrameHeader header;
        header.value0 = seq;
        stamped_ = SteadyClock::now();
        header.value1 = env_.device_time_at(stamped_);
        fill_payload(settings, seq, &header);
        encode_header(seq, &header);
        ++seq_;
        emitted_bytes_ += frame_.total();
        if (faults_.close_mid_frame && seq == static_cast<uint32_t>(faults_.close_mid_frame->number())) {
            return cut_mid_frame();
        }
        return frame_.total() <= kBatchBytes ? queue_frame() : send_frame();
    }

    // The delivery delay: the frame just stamped goes out delay + uniform(0,
    // jitter) after its stamp, never before the one ahead of it.
    bool await_delivery(const DeviceClock& clock)
    {
        if (clock.delay_ms <= 0 && clock.jitter_ms <= 0) return true;
        const double jitter =
            clock.jitter_ms > 0 ? std::uniform_real_distribution<double>(0, clock.jitter_ms)(random_) : 0;
        const auto due = stamped_ + std::chrono::duration_cast<SteadyClock::duration>(
                                        std::chrono::duration<double, std::milli>(clock.delay_ms + jitter));
        sent_at_ = std::max(sent_at_, due);
        return pause_until(sent_at_);
    }

    // The stall_stream fault: before its frame, what is queued goes out and the
    // stream pauses once. False when the stream ended meanwhile.
    bool stall_if_due(uint32_t seq)
    {
        if (!faults_.stall || stalled_ || seq != static_cast<uint32_t>(fault_after(faults_.stall, 1))) return true;
        stalled_ = true;
        flush();
        return pause_until(SteadyClock::now() + std::chrono::milliseconds(faults_.stall->number()));
    }

    // The payload of a chosen size this frame carries: the frame_length fault's,
    // or the flood's; nullptr for the channel's natural payload.
    const SizedPayload* sized_payload(const StreamSettings& settings, uint32_t seq)
    {
        if (faults_.frame_length && seq == static_cast<uint32_t>(fault_after(faults_.frame_length, 0))) {
            return &sized(fault_payload_, static_cast<size_t>(faults_.frame_length->number()));
        }
        if (settings.flood_size > 0) return &sized(flood_payload_, settings.flood_size);
        return nullptr;
    }

    // The pose channel stops with its algorithm, after one last pose that
    // says so: a host is not left with the last tracked pose for the state,
    // whenever in the loop the stop came.
    bool owes_stopped_pose() const
    {
        return channel_ == 0 && last_pose_state_ && *last_pose_state_ != kStoppedTracking &&
               env_.tracking_code() == kStoppedTracking;
    }

    // Points frame_'s pieces at the payload and fills the header's payload fields.
    void fill_payload(const StreamSettings& settings, uint32_t seq, FrameHeader* header)
    {
        if (const SizedPayload* payload = sized_payload(settings, seq)) {
            last_pose_state_.reset();
            payload->prefix(seq, frame_.prefix);
            header->length = static_cast<uint32_t>(payload->size());
            header->value4 = payload->crc(seq);
            frame_.pieces[0] = frame_.prefix;
            frame_.piece_sizes[0] = payload->prefix_size();
            frame_.pieces[1] = payload->tail();
            frame_.piece_sizes[1] = payload->tail_size();
            return;
        }
        const uint32_t tracking = env_.tracking_code();
        natural_payload(channel_, seq, settings.shape, tracking, &payload_, header);
        last_pose_state_ = tracking;
        frame_.pieces[0] = payload_.data();
        frame_.piece_sizes[0] = payload_.size();
        frame_.pieces[1] = nullptr;
        frame_.piece_sizes[1] = 0;
    }

    // Encodes the header into frame_, with the wrong magic where that fault fires.
    void encode_header(uint32_t seq, FrameHeader* header)
    {
        if (faults_.wrong_magic && seq == static_cast<uint32_t>(faults_.wrong_magic->number())) {
            header->magic = kWrongFrameMagic;
        }
        encode_frame_header(*header, frame_.header);
    }

    // The close_mid_frame fault: the first half of the frame, then the end.
    bool cut_mid_frame()
    {
        flush();
        std::vector<uint8_t> frame;
        frame_.append_to(&frame);
        const size_t half = frame.size() / 2;
        if (send(frame.data(), half)) env_.counters().stream_bytes(channel_, half);
        end("closed mid-frame (fault close_mid_frame)");
        return false;
    }

    // Small frames gather in the batch, which flush() sends with one call.
    bool queue_frame()
    {
        frame_.append_to(&batch_);
        ++batch_frames_;
        return true;
    }

    // A large frame goes out piece by piece, after what is queued.
    bool send_frame()
    {
        flush();
        if (ended_ || !send(frame_.header, kFrameHeaderSize)) return false;
        for (int i = 0; i < 2; ++i) {
            if (frame_.piece_sizes[i] && !send(frame_.pieces[i], frame_.piece_sizes[i])) return false;
        }
        env_.counters().frames_sent(channel_, 1, frame_.total());
        return true;
    }

    const int fd_;
    const int channel_;
    StreamEnvironment& env_;
    const std::string where_;
    StreamFaults faults_;
    std::vector<uint8_t> batch_;
    uint64_t batch_frames_ = 0;
    OutgoingFrame frame_;
    std::vector<uint8_t> payload_;
    std::unique_ptr<SizedPayload> flood_payload_;
    std::unique_ptr<SizedPayload> fault_payload_;
    std::string host_bytes_;
    uint32_t seq_ = 0;
    std::optional<uint32_t> last_pose_state_;  // of the last natural frame sent
    uint64_t emitted_bytes_ = 0;
    SteadyClock::time_point stamped_{};
    SteadyClock::time_point sent_at_{};
    std::minstd_rand random_{std::random_device{}()};
    bool stalled_ = false;
    bool ended_ = false;
    const char* end_reason_ = "";
};

}  // namespace

void serve_stream(int fd, int channel, StreamEnvironment& env, const std::string& where)
{
    StreamSession(fd, channel, env, where).run();
}

}  // namespace kiv::sim
