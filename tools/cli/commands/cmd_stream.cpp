// stream and record: receive data channels with live figures, record them,
// or summarise a recording.
#include <unistd.h>

#include <array>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "commands/commands.h"
#include "device/channel_names.h"
#include "device/records.h"
#include "record/recorded_layout.h"
#include "recording/reader.h"
#include "streaming/live_display.h"
#include "streaming/stream_checks.h"
#include "streaming/stream_monitor.h"

namespace kiv::cli {

namespace {

// Filled by CLI11 through references while the command line is parsed, then read by receive() in
// the callback, so an instance has to outlive the function that registers the command. A zero in
// frames or seconds means no such limit; above_zero() keeps a user from typing that zero.
struct ReceiveOptions {
    std::vector<std::string> channel_texts;  // numbers or names, resolved once the layout is known
    // Channel numbers, set in each command's callback before receive() runs; receive() reads these
    // and not channel_texts.
    std::vector<int32_t> channels;
    uint64_t frames = 0;
    double seconds = 0;
    double wait = 10;
    std::string out;
    bool strict = false;
    // How an MCAP recording is written; kiv stream --out keeps the raw,
    // uncompressed layout, kiv record takes its own options.
    recording::WriterOptions writer{recording::Messages::kRaw, recording::Compression::kNone};
};

// What the summary tells of one channel.
struct ChannelSummary {
    int32_t channel = 0;
    StreamStats stats;
    uint64_t undecodable = 0;  // frames that do not fit the channel's layout
    std::optional<std::array<float, 3>> last_position;
    // A live run gives the time since the first frames, the same for each of its channels; a
    // recording gives the receive time of the channel's own last frame.
    double seconds = 0;
};

// Gathers the figures of a live run and of a recording into one form, so that both print alike.
// receive() afterwards replaces undecodable with the library's own count, corrected for --frames.
ChannelSummary channel_summary(int32_t channel, const StreamStats& stats, const PayloadFigures& payloads,
                               double seconds)
{
    return {channel, stats, payloads.undecodable(), payloads.last_position(), seconds};
}

json summary_json(const kiv::Layout& layout, const ChannelSummary& channel)
{
    const StreamStats& stats = channel.stats;
    const double seconds = channel.seconds;
    json summary{{"channel", channel.channel},
                 {"name", layout.channel(channel.channel).name},
                 {"frames", stats.frames()},
                 {"bytes", stats.bytes()},
                 {"seconds", seconds},
                 {"frames_per_second", stats.frames_per_second()},
                 {"megabytes_per_second", stats.megabytes_per_second()},
                 {"reconnections", stats.reconnections()}};
    // The keys sequence_gaps and crc_failures appear only when the stream carries what they are
    // measured from. A script reading the JSON has to take a missing key as "not measured", not as
    // zero.
    if (stats.carries_sequence()) summary["sequence_gaps"] = stats.sequence_gaps();
    if (stats.carries_crc()) summary["crc_failures"] = stats.crc_failures();
    summary["undecodable"] = channel.undecodable;
    // Without a last position the key is left out altogether, not written as null.
    if (channel.last_position)
        summary["position"] = {float_value((*channel.last_position)[0]), float_value((*channel.last_position)[1]),
                               float_value((*channel.last_position)[2])};
    return summary;
}

std::string summary_text(const kiv::Layout& layout, const ChannelSummary& channel)
{
    std::ostringstream text;
    text << "channel " << channel_label(layout, channel.channel) << ": " << channel.stats.line() << "  undecodable "
         << channel.undecodable << " in " << channel.seconds << " s";
    if (channel.last_position) {
        const std::array<float, 3>& p = *channel.last_position;
        text << ", last position " << float_value(p[0]) << " " << float_value(p[1]) << " " << float_value(p[2]);
    }
    return text.str();
}

// `may_be_empty`: a channel without frames is no failure (a truncated
// recording cut before that channel's first frame).
void print_summary(Context& context, const kiv::Layout& layout, const ChannelSummary& channel, bool strict,
                   bool may_be_empty = false)
{
    // With JSON output each channel becomes one object on a line of its own, so a run over three
    // channels prints three lines and not one array.
    if (context.json)
        std::cout << summary_json(layout, channel).dump() << std::endl;
    else
        std::cout << summary_text(layout, channel) << std::endl;
    const StreamStats& stats = channel.stats;
    const std::string what = "stream " + channel_label(layout, channel.channel);
    // The chain reports at most one failure per channel, the gravest first: a channel with damaged
    // frames and reconnections is reported as damaged. Damage fails the command even without
    // --strict, while reconnections fail it only with --strict. The summary is already printed by
    // then, so the figures are there in either case.
    if (stats.frames() == 0 && !may_be_empty)
        fail(context, what, "no frame arrived");
    else if (stats.crc_failures() > 0)
        fail(context, what, "frames arrived damaged");
    else if (strict && stats.reconnections() > 0)
        fail(context, what, "the stream reconnected " + std::to_string(stats.reconnections()) + " time(s) (--strict)");
}

// One channel of a recording as its summary reads it.
struct RecordedChannel {
    kiv::ChannelLayout layout;
    StreamStats stats;
    PayloadFigures payloads;
    uint64_t last_ns = 0;
};

// Reads the recording once from start to end, feeding each frame to the figures of its channel,
// and prints the summaries only after the last frame was read without an error. It needs no login;
// the Context supplies the fallback layout and takes the exit status.
void summarise_recording(Context& context, const std::string& path)
{
    std::string error;
    std::unique_ptr<recording::Reader> source = recording::open_recording(path, error);
    if (!source) return fail(context, "stream --in", error);
    kiv::Layout layout;
    if (!recorded_layout(source->metadata(), context.target.layout, layout, error))
        return fail(context, "stream --in", path + ": " + error);
    std::map<int32_t, RecordedChannel> channels;
    // Finds a channel's figures or starts them with its layout. try_emplace leaves an existing
    // entry untouched, so calling this for each frame does not reset the counts, and references
    // into a std::map stay valid when other channels are added.
    auto channel_of = [&](int32_t channel) -> RecordedChannel& {
        return channels.try_emplace(channel, RecordedChannel{layout.channel(channel), {}, {}, 0}).first->second;
    };
    // Enters the channels the recording names before any frame is read. Without this a channel
    // that has no frames would be missing from the summary, and print_summary could not report it.
    for (int32_t channel : source->channels()) channel_of(channel);
    recording::Frame frame;
    // next() returns false at the end of the recording and on damage alike; error, tested after
    // the loop, tells the two apart.
    while (source->next(frame, error)) {
        RecordedChannel& channel = channel_of(frame.channel);
        // The statistics count time in seconds, the recording in nanoseconds: a receive_ns of
        // 2500000000 is passed as 2.5.
        channel.stats.add(frame.info, frame.payload.data(), static_cast<double>(frame.receive_ns) / 1e9);
        channel.payloads.add(channel.layout, kiv::FrameHeader::from(frame.info), frame.payload.data(),
                             frame.payload.size());
        // Overwritten by each frame, so after the loop it holds the receive time of the channel's
        // last frame, or 0 if none came.
        channel.last_ns = frame.receive_ns;
    }
    // A damaged recording has no summary: figures up to the damage would pass for the whole.
    if (!error.empty()) return fail(context, "stream --in", error);
    // The map is ordered, so summaries come by ascending channel number. Strict is false here:
    // reconnections in a recording are shown but do not fail the command.
    for (const auto& [number, channel] : channels)
        print_summary(
            context, layout,
            channel_summary(number, channel.stats, channel.payloads, static_cast<double>(channel.last_ns) / 1e9), false,
            !source->truncation().empty());
}

// Says why a channel gave no frame: a switch in the settings, the device's
// answer to the stream request, or only that none came in time.
void explain_silent_channel(Context& context, int32_t channel, double wait)
{
    const std::string what = "stream " + channel_label(context.target.layout, channel);
    const int status = stream_request_status(context.target, channel);
    // Status 0 and 200 give no reason for the silence, so both fall through to the message about
    // --wait.
    if (status != 0 && status != 200)
        return fail(context, what, "the device answered the stream request with status " + std::to_string(status));
    char seconds[32];
    // %g drops trailing zeros: a wait of 10 reads "10", where std::to_string would give
    // "10.000000".
    std::snprintf(seconds, sizeof seconds, "%g", wait);
    fail(context, what, std::string("no frame arrived within ") + seconds + " s (--wait)");
}

// Makes a file name one literal word for a POSIX shell, so the printed rm command can be pasted
// whatever the name holds. Inside single quotes only the quote itself is special; it is written by
// closing the quotes, adding an escaped quote and opening them again: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Names the temporary files a killed recording left beside the target; they
// are not removed here, as they may hold the only copy of that run's frames.
void warn_stale_files(const Recorder& recorder)
{
    for (const std::string& stale : recorder.stale_files())
        std::cerr << "kiv: warning: " << stale << " was left by a recording that did not finish (the program was "
                  << "killed); it holds that run's frames without an end. Remove it with: rm -- " << shell_quoted(stale)
                  << "\n";
}

// While recording, each channel's figures end with the frames the recorder
// dropped because the disk fell behind.
// A line of figures per channel, named by the layout; drops while recording.
std::vector<std::string> channel_lines(const StreamMonitor& monitor, const kiv::Layout& layout,
                                       const std::vector<int32_t>& channels, const Recorder* recorder)
{
    // Taken once for all lines, so the channels' drops in one drawing come from the same reading.
    // Without a recorder it stays empty, and the lines leave the figure out instead of showing 0.
    const recording::DropCounts drops = recorder ? recorder->drops() : recording::DropCounts{};
    std::vector<std::string> lines;
    for (int32_t channel : channels) {
        // A channel absent from the counts has dropped nothing and is shown as 0.
        const auto dropped = drops.find(channel);
        // Drops first: on a narrow terminal the line's end is cut off.
        const std::string drop_figure =
            recorder ? "drops " + std::to_string(dropped == drops.end() ? 0 : dropped->second) + "  " : "";
        lines.push_back(channel_label(layout, channel) + ": " + drop_figure + monitor.stats(channel).line());
    }
    return lines;
}

// Time since the first frames and, while recording, the file's size.
std::string run_heading(double seconds, const Recorder* recorder)
{
    // snprintf never writes past the buffer. Megabytes are decimal: 12340000 bytes read "12.3 MB".
    char text[96];
    if (recorder)
        std::snprintf(text, sizeof text, "%.1f s  file %.1f MB", seconds,
                      static_cast<double>(recorder->file_bytes()) / 1e6);
    else
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

// Closes the streams and keeps what the library counted of each: the
// frames that did not fit the channel's layout.
std::map<int32_t, uint64_t> close_streams(std::vector<kiv::Stream>& streams)
{
    std::map<int32_t, uint64_t> undecodable;
    for (kiv::Stream& stream : streams) {
        // The count is read after close() and before clear(), which destroys the streams that hold
        // it.
        stream.close();
        undecodable[stream.channel()] = stream.health().undecodable;
    }
    streams.clear();
    return undecodable;
}

// Runs a live reception from login to summary for both stream and record. The order is login,
// channel check, opening the recording, opening the streams, waiting for first frames, receiving,
// closing, and then keeping or discarding the file. Once the streams are being opened, failures no
// longer return at once but go through the common closing steps, so streams already open are
// closed and the recording is settled.
void receive(Context& context, const ReceiveOptions& options)
{
    // Declared before the login: the streams' handler refers to it until
    // the Device stops them.
    StreamMonitor monitor;
    monitor.limit(options.frames);
    std::optional<Login> login = open_device(context);
    // Nothing to report here: open_device has printed the reason, or the user interrupted the
    // login and the status stays as it was.
    if (!login) return;
    kiv::Device& device = login->device;
    for (int32_t channel : options.channels) {
        const std::string off = channel_switched_off(device, channel);
        // An empty text means the channel is on. Otherwise its first word serves as the setting's
        // name in the suggested command; if there is no space, find() gives npos and substr()
        // takes the whole text.
        if (!off.empty())
            return fail(context, "stream " + channel_label(context.target.layout, channel),
                        "the channel is switched off: " + off + " in the smart settings (kiv set smart " +
                            off.substr(0, off.find(' ')) + "=1)");
    }

    // Exists even without --out but is then never opened; the pointer named recording below is
    // null in that case and tells the display so.
    Recorder recorder;
    if (!options.out.empty()) {
        std::string error;
        const DeviceMetadata metadata =
            is_mcap_path(options.out) ? device_metadata(*login, context.target) : DeviceMetadata{};
        // A copy, so that the layout in force is added for this run without changing the command's
        // options.
        recording::WriterOptions writer = options.writer;
        writer.layout = context.target.layout;
        std::optional<recording::DeviceCalibration> calibration;
        // The calibration is fetched only when typed topics are to be written. kiv stream keeps
        // Messages::kRaw and so never asks for it.
        if (is_mcap_path(options.out) && writer.messages != recording::Messages::kRaw)
            calibration = device_calibration(device);
        if (!recorder.open(options.out, options.channels, metadata, writer, calibration, error))
            return fail(context, "recording", error);
        warn_stale_files(recorder);
        // Attached before the streams are opened, so that frames arriving right after the opening
        // can already reach the file.
        monitor.record(&recorder);
    }

    monitor.start();
    std::vector<kiv::Stream> streams;
    for (int32_t channel : options.channels) {
        kiv::Result<kiv::Stream> stream = device.open_stream(channel, monitor.handler());
        if (!stream) {
            fail(context, "stream " + channel_label(context.target.layout, channel), "the stream could not be opened");
            // No further stream is opened after a failure. The shorter list makes started false
            // below, which skips the waiting and leads to the closing steps.
            break;
        }
        streams.push_back(std::move(*stream));
    }
    // Set only now: an interrupt during the login or while the recording is being opened does not
    // count as a normal end.
    context.interrupt_ends = true;
    // The live lines go to stderr, and only if it is a terminal, which leaves stdout to the
    // summaries and their JSON.
    const bool live = isatty(STDERR_FILENO);
    // Becomes and stays true only if each requested stream opened and each channel then gave its
    // first frame; the choices after closing depend on it.
    bool started = streams.size() == options.channels.size();
    if (started && !monitor.wait_first_frames(options.channels, options.wait)) {
        started = false;
        // The wait can also end early through Ctrl-C or a failed write. Neither says anything
        // about the device, so silent channels are explained only when the time really ran out,
        // and only those without a frame.
        if (!interrupted && !monitor.recording_failed())
            for (int32_t channel : options.channels)
                if (monitor.stats(channel).frames() == 0) explain_silent_channel(context, channel, options.wait);
    }
    LiveDisplay display(STDERR_FILENO);
    const Recorder* recording = options.out.empty() ? nullptr : &recorder;
    if (started) {
        monitor.wait(options.channels, options.seconds, [&] {
            if (live)
                display.draw(run_heading(monitor.seconds(), recording),
                             channel_lines(monitor, context.target.layout, options.channels, recording));
        });
    }
    // Read before the streams are closed, so that the time closing takes is not added to the run.
    const double elapsed = monitor.seconds();
    std::map<int32_t, uint64_t> undecodable = close_streams(streams);
    display.finish();
    // Detached once the streams are closed and before the recorder is committed or discarded, so
    // the monitor hands it nothing more.
    monitor.record(nullptr);

    // Both conditions matter. If a channel stayed silent, started is false and the status is set,
    // so the recording is discarded. If the user pressed Ctrl-C while waiting, started is false
    // but the status is still 0, and the commit below decides whether there is something to keep.
    if (!options.out.empty() && !started && context.status != 0) {
        // A channel stayed silent: the run failed, and the target stays as it was.
        recorder.discard();
    } else if (!options.out.empty()) {
        std::string error;
        if (!recorder.commit(error)) fail(context, "recording", error);
    }
    // After a failed start the reason is already printed, and summaries would add a second error
    // for each silent channel. When a started run fails only at the commit, its summaries are
    // still printed.
    if (!started && context.status != 0) return;
    for (int32_t channel : options.channels) {
        ChannelSummary summary = channel_summary(channel, monitor.stats(channel), monitor.payloads(channel), elapsed);
        // The library's count, less the frames after --frames that the summary leaves out.
        const uint64_t past_limit = monitor.undecodable_past_limit(channel);
        // The comparison guards the unsigned subtraction. With 7 undecodable frames, 2 of them
        // past the limit, the summary says 5; with 2 counted and 3 past the limit it says 0, where
        // a plain subtraction would wrap to a huge number.
        summary.undecodable = undecodable[channel] > past_limit ? undecodable[channel] - past_limit : 0;
        print_summary(context, context.target.layout, summary, options.strict);
    }
}

// The options stream and record share.
void add_receive_options(CLI::App& command, ReceiveOptions& options, CLI::Option*& frames_option)
{
    // Kept in a variable because --seconds names it as excluded: giving both options is a usage
    // error, so at most one limit ends a run.
    frames_option = command.add_option("--frames", options.frames, "stop after this many frames of each channel")
                        ->check(above_zero());
    command.add_option("--seconds", options.seconds, "stop this long after the first frame")
        ->check(above_zero())
        ->excludes(frames_option);
    command.add_option("--wait", options.wait, "how long to wait for the first frame of each channel")
        ->capture_default_str()
        ->check(above_zero());
    command.add_flag("--strict", options.strict,
                     "fail when a stream reconnected (a pause of 1 s or more, or a break "
                     "in the device's frame counter)");
}

// What record writes besides the raw frames, and how it packs them:
// --raw / --typed (both by default) and --compression with --level.
void add_writer_options(CLI::App& command, recording::WriterOptions& writer, std::string& messages,
                        std::string& compression)
{
    // The flags only note a word, which the command's callback turns into the writer's setting.
    // The lambdas hold a reference to messages, so the string has to live until parsing is over.
    // With neither flag it keeps the caller's initial value.
    auto* raw = command.add_flag_callback(
        "--raw", [&messages] { messages = "raw"; }, "only the raw frames on /kiv/channel/N, no typed topics");
    command
        .add_flag_callback(
            "--typed", [&messages] { messages = "typed"; },
            "only the typed topics (profile ros2); kiv export, stream --in and kiv-sim --replay read none of it")
        ->excludes(raw);
    command.add_option("--compression", compression, "chunk compression: none, zstd or lz4")
        ->capture_default_str()
        ->check(CLI::IsMember({"none", "zstd", "lz4"}));
    command.add_option("--level", writer.compression_level, "compression level; 0 is the compressor's default")
        ->capture_default_str()
        ->check(CLI::Range(0, 22));
}

}  // namespace

void register_stream(CLI::App& app, Context& context)
{
    // Static because CLI11 stores references to these variables and runs the callback long after
    // this function has returned; locals would be gone by then.
    static ReceiveOptions options;
    static std::string channel;
    static std::string in_path;
    auto* stream = app.add_subcommand("stream", "receive a data channel, record it, or summarise a recording");
    stream->footer(R"(
Durations count from the first frame, which the stream waits for up to --wait
seconds (the library connects a stream after a 1 s pause). Without --frames or
--seconds it runs until Ctrl-C. --out FILE records the frames: FILE.mcap as
MCAP, any other name as a one-channel .kivrec recording; the file is replaced
only once a complete recording with at least one frame was written, and the
first write that fails (a full disk) ends the run with its reason. --in FILE
summarises a recording of either kind, with the layout the recording keeps
(else --layout). --channel takes a number or a name of the layout (2 or
grey). The summary counts the frames that do not fit the channel's layout
("undecodable N") and gives a pose channel's last position. A reconnection
shows in the live line and the summary ("reconnections N"); --strict makes it
an error.)");
    // Needed only as the place add_receive_options() stores the option in; this command does not
    // use it further.
    CLI::Option* frames_option = nullptr;
    auto* channel_option =
        stream->add_option("--channel", channel, "channel number or name in the layout (0 or pose, 2 or grey, ...)")
            ->type_name("CHANNEL");
    add_receive_options(*stream, options, frames_option);
    auto* out_option =
        stream->add_option("--out", options.out, "record the frames into FILE (.mcap or .kivrec)")->type_name("FILE");
    stream->add_option("--in", in_path, "summarise the recording FILE instead")
        ->type_name("FILE")
        ->excludes(channel_option)
        ->excludes(out_option);
    stream->callback([&context, channel_option] {
        // Comes first because --in works without a device and without --channel. That is also why
        // --channel is not marked as required but checked by hand on the next line.
        if (!in_path.empty()) return summarise_recording(context, in_path);
        if (channel_option->count() == 0) return fail(context, "stream", "--channel is required (or --in FILE)");
        // Resolved here and not while parsing, since a name such as grey has a number only in the
        // layout chosen for the target.
        options.channels = {channel_argument(context.target.layout, channel)};
        receive(context, options);
    });
}

void register_record(CLI::App& app, Context& context)
{
    static ReceiveOptions options;
    static std::string messages = "both", compression = "zstd";
    // Replaces the raw, uncompressed setting that ReceiveOptions starts with, which is meant for
    // kiv stream, by the writer's own defaults.
    options.writer = recording::WriterOptions{};
    auto* record = app.add_subcommand("record", "record one or more data channels into one MCAP file");
    record->footer(R"(
Example: kiv record --channel 0 --channel 1 --channel 2 --seconds 10 --out run.mcap
Each device channel becomes the MCAP channel /kiv/channel/N, each frame one
message (the 32-byte frame header, then the payload; kiv_recording.h), and
each channel the layout knows also its typed ROS 2 topic (/kiv/pose,
/kiv/imu, /kiv/grey/image_raw, ...) stamped with the device's time on the
host clock, with /tf_static and each image's camera_info from the device's
calibration; --raw keeps the raw frames only, --typed the typed topics only.
Chunks are compressed with zstd unless --compression says otherwise. The
device's hardware status, settings, calibration and the layout in force go
in as metadata. Channels by number or by name in the layout (0 or pose).
Durations count from the first frame of all channels.)");
    CLI::Option* frames_option = nullptr;
    record->add_option("--channel", options.channel_texts, "a channel to record, by number or name (repeat for more)")
        ->type_name("CHANNEL")
        ->required();
    add_receive_options(*record, options, frames_option);
    record->add_option("--out", options.out, "the MCAP file to write")->type_name("FILE")->required();
    add_writer_options(*record, options.writer, messages, compression);
    record->callback([&context] {
        // Both words were checked by the options themselves.
        recording::parse_messages(messages, options.writer.messages);
        recording::parse_compression(compression, options.writer.compression);
        options.channels = channel_arguments(context.target.layout, options.channel_texts);
        // Compared after the names are resolved, so that two spellings of one channel are caught:
        // "0" and "pose" both give 0 in a layout that names channel 0 pose, leaving one distinct
        // number for two arguments.
        const std::set<int32_t> distinct(options.channels.begin(), options.channels.end());
        if (distinct.size() != options.channels.size()) return fail(context, "record", "a channel is named twice");
        // Checked before receive() logs in, so a wrong file name fails without touching the
        // device.
        if (!is_mcap_path(options.out)) return fail(context, "record", "--out names an .mcap file");
        receive(context, options);
    });
}

}  // namespace kiv::cli
