// stream: receive a channel with live figures, record it, or summarise a recording.
#include <unistd.h>

#include <iostream>

#include "commands.h"
#include "records.h"
#include "stream_monitor.h"

namespace kiv::cli {

namespace {

// The last two keys are added only when the stream carries the data they are counted from. A
// missing sequence_gaps or crc_failures key therefore means "not measured", while a 0 means
// measured with none found.
json summary_json(int32_t channel, const StreamStats& stats, double seconds)
{
    json summary{{"channel", channel},
                 {"frames", stats.frames()},
                 {"bytes", stats.bytes()},
                 {"seconds", seconds},
                 {"frames_per_second", stats.frames_per_second()},
                 {"megabytes_per_second", stats.megabytes_per_second()}};
    if (stats.carries_sequence()) summary["sequence_gaps"] = stats.sequence_gaps();
    if (stats.carries_crc()) summary["crc_failures"] = stats.crc_failures();
    return summary;
}

// The summary goes to stdout before the verdict, so the figures appear even when the command
// fails. No frames or a CRC failure sets the failing status; sequence gaps are only reported.
void print_summary(Context& context, int32_t channel, const StreamStats& stats, double seconds)
{
    if (context.json) std::cout << summary_json(channel, stats, seconds).dump() << "\n";
    else std::cout << "channel " << channel << ": " << stats.line() << " in " << seconds << " s\n";
    if (stats.frames() == 0) fail(context, "stream", "no frame arrived");
    else if (stats.crc_failures() > 0) fail(context, "stream", "frames arrived damaged");
}

void summarise_recording(Context& context, const std::string& path)
{
    RecordingReader reader;
    std::string error;
    if (!reader.open(path, error)) return fail(context, "stream --in", error);
    StreamStats stats;
    RecordedFrame frame;
    uint64_t last_ns = 0;
    // next() ends the loop both at the end of the recording and on a read error; a non-empty error
    // afterwards tells the two apart. The frames read up to that point are still summarised.
    while (reader.next(frame, error)) {
        // Receive times are kept in nanoseconds and handed over in seconds: 1500000000 becomes
        // 1.5.
        stats.add(frame.info, frame.payload.data(), static_cast<double>(frame.receive_ns) / 1e9);
        last_ns = frame.receive_ns;
    }
    if (!error.empty()) fail(context, "stream --in " + path, error);
    // The last frame's receive time stands for the duration, so an empty recording gives 0
    // seconds.
    print_summary(context, reader.channel(), stats, static_cast<double>(last_ns) / 1e9);
}

}  // namespace

void register_stream(CLI::App& app, Context& context)
{
    // The options write into these variables and the callback reads them during parsing, after
    // this function has returned, so they must be static.
    static int channel = 0;
    static uint64_t frames = 0;
    static double seconds = 0;
    static std::string out_path, in_path;
    auto* stream = app.add_subcommand("stream", "receive a data channel, record it, or summarise a recording");
    auto* channel_option = stream->add_option("--channel", channel, "channel number");
    auto* frames_option = stream->add_option("--frames", frames, "stop after this many frames");
    stream->add_option("--seconds", seconds, "stop after this long")->excludes(frames_option);
    auto* out_option = stream->add_option("--out", out_path, "record the frames into FILE");
    stream->add_option("--in", in_path, "summarise the recording FILE instead")->excludes(channel_option)->excludes(out_option);
    stream->callback([&context, channel_option] {
        if (!in_path.empty()) return summarise_recording(context, in_path);
        if (channel_option->count() == 0) return fail(context, "stream", "--channel is required (or --in FILE)");
        Session session;
        StreamMonitor monitor(session);
        // The recording is set up before the login, so an unwritable path ends the command without
        // contacting the device.
        if (!out_path.empty() && !monitor.record(out_path, channel)) return fail(context, "stream", "cannot write " + out_path);
        if (!open_session(session, context)) return;
        net_kiv_stream* stream = session.open_stream(channel);
        if (!stream) return fail(context, "stream", "the stream could not be opened");
        monitor.start();
        // The running figures are drawn only on a terminal and on stderr, which keeps stdout free
        // for the summary. The carriage return redraws the same line, and the trailing spaces
        // cover the end of a slightly longer previous one.
        const bool live = isatty(STDERR_FILENO);
        monitor.wait(frames, seconds, [&] {
            if (live) std::cerr << "\r" << monitor.stats(channel).line() << "   " << std::flush;
        });
        // Taken before the disconnect so that closing the stream does not lengthen the reported
        // time.
        const double elapsed = monitor.seconds();
        net_kiv_stream_disconnect(stream);
        monitor.finish_recording();
        if (live) std::cerr << "\n";
        // A failed recording sets the status, but the figures of the received frames are still
        // printed.
        if (monitor.recording_failed()) fail(context, "stream", "writing " + out_path + " failed");
        print_summary(context, channel, monitor.stats(channel), elapsed);
    });
}

}  // namespace kiv::cli
