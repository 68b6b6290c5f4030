/*
 * Gathers figures on a recording frame by frame and gives them as JSON or text.
 * RecordingSummary::add() widens the recording's receive span and passes the frame to its
 * channel's ChannelFigures, which keeps first and last values, counts missing sequence numbers and
 * feeds the stream and payload statistics. Both outputs read the same figures and change nothing.
 */
#include "export/recording_summary.h"

#include <cstdio>
#include <ctime>
#include <sstream>

#include "device/channel_names.h"

namespace kiv::cli {

namespace {

// Subtracts as integers first, since a double cannot hold present-day epoch nanoseconds exactly.
// From 1500000000 to 4000000000 gives 2.5.
double span_seconds(uint64_t first_ns, uint64_t last_ns) { return static_cast<double>(last_ns - first_ns) / 1e9; }

std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

json channel_json(int32_t number, const ChannelFigures& c)
{
    const StreamStats& stats = c.stats;
    json out{{"channel", number},
             {"name", c.layout.name},
             {"kind", kiv::to_string(c.layout.kind)},
             {"frames", stats.frames()},
             {"bytes", stats.bytes()}};
    // The fields below need a first frame; a declared channel that got none ends here.
    if (stats.frames() == 0) return out;
    out["seconds"] = span_seconds(c.first_receive_ns, c.last_receive_ns);
    out["frames_per_second"] = stats.frames_per_second();
    out["first_receive_ns"] = c.first_receive_ns;
    out["last_receive_ns"] = c.last_receive_ns;
    out["first_device_time"] = c.first_device_time;
    out["last_device_time"] = c.last_device_time;
    out["first_sequence"] = c.first_sequence;
    out["last_sequence"] = c.last_sequence;
    // A missing key tells a stream that carries no sequence apart from one with 0 gaps.
    if (stats.carries_sequence()) {
        out["sequence_gaps"] = stats.sequence_gaps();
        out["missing_frames"] = c.missing;
    }
    if (stats.carries_crc()) out["crc_failures"] = stats.crc_failures();
    out["undecodable"] = c.payloads.undecodable();
    return out;
}

std::string channel_text(const kiv::Layout& layout, int32_t number, const ChannelFigures& c)
{
    const StreamStats& stats = c.stats;
    std::ostringstream text;
    text << "channel " << channel_label(layout, number) << ", " << kiv::to_string(c.layout.kind) << ": "
         << stats.frames() << " frames";
    if (stats.frames() == 0) return text.str();
    text << ", " << stats.bytes() << " bytes, " << fixed(stats.frames_per_second(), 1) << " frames/s over "
         << fixed(span_seconds(c.first_receive_ns, c.last_receive_ns), 3) << " s; device time "
         << fixed(c.first_device_time, 6) << " to " << fixed(c.last_device_time, 6) << " s; sequence "
         << c.first_sequence << " to " << c.last_sequence;
    if (stats.carries_sequence()) text << ", gaps " << stats.sequence_gaps() << " (" << c.missing << " frames missing)";
    if (stats.carries_crc()) text << ", crc failures " << stats.crc_failures();
    text << ", undecodable " << c.payloads.undecodable();
    return text.str();
}

}  // namespace

std::string utc_text(uint64_t epoch_ns)
{
    // Whole seconds go through the calendar and the rest is appended as nine digits, so an
    // epoch_ns of 1000000005 ends in "01.000000005Z".
    const std::time_t seconds = static_cast<std::time_t>(epoch_ns / 1000000000u);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char date[32], text[64];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text, sizeof text, "%s.%09lluZ", date, static_cast<unsigned long long>(epoch_ns % 1000000000u));
    return text;
}

// Sequence 7 after 4 adds 7 - 4 - 1 = 2 to `missing`, and 0 after 4294967295 adds 0. A repeat or a
// step back, such as 2 after 4, wraps to a value above 2^31 and adds nothing.
void ChannelFigures::add(const recording::Frame& frame)
{
    const kiv::FrameHeader header = kiv::FrameHeader::from(frame.info);
    // stats.add() runs further down, so the count is still the one before this frame; with that
    // call moved up, the first values would never be set.
    if (stats.frames() == 0) {
        first_receive_ns = frame.epoch_ns;
        first_device_time = header.device_time();
        first_sequence = header.sequence();
    } else if (header.sequence() - last_sequence - 1 < (uint32_t{1} << 31)) {
        // Forward breaks only, counted modulo 2^32 so that a wrap is no
        // break; a step back is a restart of the device's count, not a loss.
        missing += header.sequence() - last_sequence - 1;
    }
    // The last values change only after the comparison above, which needs the previous frame's
    // sequence.
    last_receive_ns = frame.epoch_ns;
    last_device_time = header.device_time();
    last_sequence = header.sequence();
    // The statistics get receive_ns, while the spans shown come from epoch_ns, so the frame rate
    // is not computed from the printed span.
    stats.add(frame.info, frame.payload.data(), static_cast<double>(frame.receive_ns) / 1e9);
    payloads.add(layout, header, frame.payload.data(), frame.payload.size());
}

RecordingSummary::RecordingSummary(std::string path, recording::Format format, const kiv::Layout& layout,
                                   const std::vector<int32_t>& declared, bool calibration)
    : path_(std::move(path)), format_(format), layout_(layout), calibration_(calibration)
{
    // Makes the entries up front, so that a declared channel without frames still shows in the
    // summary.
    for (int32_t number : declared) channel(number);
}

ChannelFigures& RecordingSummary::channel(int32_t number)
{
    auto found = channels_.find(number);
    if (found == channels_.end()) {
        found = channels_.emplace(number, ChannelFigures{}).first;
        // Set before the entry is handed out, because ChannelFigures::add() passes this layout to
        // the payload statistics.
        found->second.layout = layout_.channel(number);
    }
    return found->second;
}

void RecordingSummary::add(const recording::Frame& frame)
{
    // Has to come before the channel's add(), which raises the count that frames() sums.
    if (frames() == 0) first_receive_ns_ = frame.epoch_ns;
    // Keeps the largest time, not the newest frame's: 300 after 500 leaves 500, so a frame stamped
    // earlier does not shrink the span.
    last_receive_ns_ = frame.epoch_ns > last_receive_ns_ ? frame.epoch_ns : last_receive_ns_;
    channel(frame.channel).add(frame);
}

uint64_t RecordingSummary::frames() const
{
    uint64_t total = 0;
    for (const auto& entry : channels_) total += entry.second.stats.frames();
    return total;
}

json RecordingSummary::to_json() const
{
    json out{{"recording", path_},
             {"format", format_ == recording::Format::kMcap ? "mcap" : "kivrec"},
             {"frames", frames()},
             {"calibration", calibration_}};
    // Without frames there is no receive time to give, so these keys are left out.
    if (frames() > 0) {
        out["seconds"] = span_seconds(first_receive_ns_, last_receive_ns_);
        out["first_receive_ns"] = first_receive_ns_;
        out["last_receive_ns"] = last_receive_ns_;
        out["first_receive"] = utc_text(first_receive_ns_);
        out["last_receive"] = utc_text(last_receive_ns_);
    }
    json channels = json::array();
    for (const auto& [number, figures] : channels_) channels.push_back(channel_json(number, figures));
    out["channels"] = std::move(channels);
    return out;
}

std::string RecordingSummary::text() const
{
    std::ostringstream text;
    // The channel count includes declared channels that got no frame.
    text << path_ << ": " << (format_ == recording::Format::kMcap ? "MCAP" : ".kivrec") << ", " << channels_.size()
         << " channels, " << frames() << " frames";
    if (frames() > 0)
        text << " over " << fixed(span_seconds(first_receive_ns_, last_receive_ns_), 3) << " s, received "
             << utc_text(first_receive_ns_) << " to " << utc_text(last_receive_ns_);
    text << "; calibration " << (calibration_ ? "kept" : "not kept") << "\n";
    for (const auto& [number, figures] : channels_) text << channel_text(layout_, number, figures) << "\n";
    return text.str();
}

}  // namespace kiv::cli
