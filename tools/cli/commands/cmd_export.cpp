// export: a recording as CSV of its frames (export/raw_csv.h), decoded into
// files a host's tools read (export/decoded_export.h), or summarised
// (export/recording_summary.h).
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "device/channel_names.h"
#include "device/records.h"
#include "export/calibration_json.h"
#include "export/decoded_export.h"
#include "export/output_file.h"
#include "export/raw_csv.h"
#include "export/recording_summary.h"
#include "record/recorded_layout.h"
#include "recording/reader.h"

namespace kiv::cli {

namespace {

// Filled by CLI11 through the bindings in register_export and read once the callback runs. The
// defaults of images and clock must be words their one_of checks accept.
struct ExportOptions {
    std::string in_path;
    // An empty folder name means this output was not asked for. csv_dir and decoded_dir may both
    // be set, and one run then writes both.
    std::string csv_dir;
    bool payloads = false;
    std::string decoded_dir;
    std::string images = "png";
    std::string clock = "device";
    bool summary = false;
    std::vector<std::string> channel_texts;
};

// The recording opened, with what it keeps before its first frame.
struct OpenRecording {
    std::unique_ptr<recording::Reader> source;
    kiv::Layout layout;
    // Empty when the recording keeps no calibration, which is reported but is not an error.
    std::optional<json> calibration;
    std::set<int32_t> wanted;  // empty: every channel
};

// Fills out step by step and returns false after reporting the first failure; out may then be
// partly filled and must not be used.
bool open_recording(Context& context, const ExportOptions& options, OpenRecording& out)
{
    std::string error;
    out.source = recording::open_recording(options.in_path, error);
    if (!out.source) {
        fail(context, "export", error);
        return false;
    }
    // The layout in force is handed over as the fallback for a recording that keeps none. The ||
    // stops at the first failure, so error describes the step that failed.
    if (!recorded_layout(out.source->metadata(), context.target.layout, out.layout, error) ||
        !recorded_calibration(out.source->metadata(), out.calibration, error)) {
        fail(context, "export", options.in_path + ": " + error);
        return false;
    }
    // Channel names are looked up in the recording's layout, not the command line's, so this has
    // to follow recorded_layout. The set drops repeats: a channel given once by number and once by
    // name is kept once.
    const std::vector<int32_t> picked = channel_arguments(out.layout, options.channel_texts);
    out.wanted.insert(picked.begin(), picked.end());
    return true;
}

// With no --channel every frame passes; with channels 2 and 5 picked, a frame of channel 3 is
// skipped.
bool wanted(const OpenRecording& recording, int32_t channel)
{
    return recording.wanted.empty() || recording.wanted.count(channel) > 0;
}

// Reads the recording to its end before printing anything, so a read error leaves no partial
// figures on stdout.
void summarise(Context& context, const ExportOptions& options, OpenRecording& recording)
{
    // Channels the recording lists, cut down by the same filter as the frames, so that the summary
    // is not told of channels the user left out.
    std::vector<int32_t> declared;
    for (int32_t channel : recording.source->channels())
        if (wanted(recording, channel)) declared.push_back(channel);
    RecordingSummary summary(options.in_path, recording.source->format(), recording.layout, declared,
                             recording.calibration.has_value());
    std::string error;
    recording::Frame frame;
    // next returns false both at the end and on damage; only a non-empty error afterwards tells
    // the two apart.
    while (recording.source->next(frame, error))
        if (wanted(recording, frame.channel)) summary.add(frame);
    // Figures up to the damage would pass for the whole recording.
    if (!error.empty()) return fail(context, "export", error);
    if (context.json)
        std::cout << summary.to_json().dump() << "\n";
    else
        std::cout << summary.text();
}

// Prints one line per channel that csv.rows() holds; with --json each line is an object of its
// own, not an element of an array. The path is rebuilt here from the folder and channel number, so
// it must stay in step with the names RawCsvExport gives its files.
void report_csv(Context& context, const kiv::Layout& layout, const std::string& dir, const RawCsvExport& csv)
{
    for (const auto& [channel, rows] : csv.rows()) {
        const std::string path = dir + "/channel_" + std::to_string(channel) + ".csv";
        if (context.json)
            std::cout << json{{"channel", channel},
                              {"name", layout.channel(channel).name},
                              {"frames", rows},
                              {"csv", path}}
                             .dump()
                      << "\n";
        else
            std::cout << "channel " << channel_label(layout, channel) << ": " << rows << " frames -> " << path << "\n";
    }
}

// What a channel's decoded files hold, in words.
const char* written_items(kiv::ChannelKind kind)
{
    // The word is also a JSON key in report_decoded, so changing one changes the --json output.
    // Every kind without a case of its own counts as images.
    switch (kind) {
    case kiv::ChannelKind::Pose: return "poses";
    case kiv::ChannelKind::Imu: return "samples";
    default: return "images";
    }
}

// Prints a line per channel, then one about the calibration. With --json the calibration line is
// always there and holds null when no file was written, so a consumer can rely on finding the key.
void report_decoded(Context& context, const kiv::Layout& layout, const DecodedExport& decoded,
                    const std::optional<std::string>& calibration_path)
{
    for (const auto& [channel, report] : decoded.reports()) {
        const kiv::ChannelLayout channel_layout = layout.channel(channel);
        if (context.json) {
            // The key of the written count depends on the channel's kind: an IMU channel with 10
            // frames might show "frames":10 and "samples":200, a pose channel "poses" instead.
            std::cout << json{{"channel", channel},
                              {"name", channel_layout.name},
                              {"frames", report->frames},
                              {written_items(channel_layout.kind), report->written},
                              {"undecodable", report->undecodable},
                              {"files", report->files}}
                             .dump()
                      << "\n";
            continue;
        }
        std::cout << "channel " << channel_label(layout, channel) << ": " << report->frames << " frames, "
                  << report->written << " " << written_items(channel_layout.kind);
        // The text mentions undecodable frames only when there are some, while the JSON object
        // always carries the count, zero included.
        if (report->undecodable) std::cout << " (" << report->undecodable << " undecodable frames left out)";
        std::cout << " ->";
        for (const std::string& file : report->files) std::cout << " " << file;
        std::cout << "\n";
    }
    if (context.json)
        std::cout << json{{"calibration", calibration_path ? json(*calibration_path) : json(nullptr)}}.dump() << "\n";
    else if (calibration_path)
        std::cout << "calibration -> " << *calibration_path << "\n";
    else
        std::cout << "calibration: not kept in the recording, not written\n";
}

// Makes the folders, writes the calibration, then feeds both exporters from a single pass over the
// frames, because the reader is consumed as it goes. The channel reports come last, once both
// exporters have finished without error.
void export_files(Context& context, const ExportOptions& options, OpenRecording& recording)
{
    DecodedOptions decoded_options;
    decoded_options.dir = options.decoded_dir;
    // No result is checked here because one_of has already limited both words during parsing. A
    // word added there must also be known to these parsers.
    parse_image_format(options.images, decoded_options.images);
    parse_frame_clock(options.clock, decoded_options.clock);
    // Both folders are made before any file is written, so a folder that cannot be made ends the
    // export before a frame is read. Empty names are outputs not asked for and are skipped.
    for (const std::string& dir : {options.csv_dir, options.decoded_dir})
        if (!dir.empty() && !make_dir(dir)) return fail(context, "export", "cannot make " + dir);
    std::string error;
    std::optional<std::string> calibration_path;
    if (!options.decoded_dir.empty() &&
        !write_calibration(options.decoded_dir + "/calibration.json", recording.calibration, calibration_path, error))
        return fail(context, "export", error);

    // An exporter exists only when its folder was given; the tests on csv and decoded below rely
    // on that.
    std::optional<RawCsvExport> csv;
    std::optional<DecodedExport> decoded;
    if (!options.csv_dir.empty()) csv.emplace(options.csv_dir, options.payloads, recording.layout);
    if (!options.decoded_dir.empty()) decoded.emplace(decoded_options, recording.layout);
    recording::Frame frame;
    while (recording.source->next(frame, error)) {
        if (!wanted(recording, frame.channel)) continue;
        // A frame goes to the CSV exporter first, and if that fails the decoded one does not see
        // it. Either failure ends the export at once, without the finish step below.
        if ((csv && !csv->add(frame, error)) || (decoded && !decoded->add(frame, error)))
            return fail(context, "export", error);
    }
    // Finishing has its own error text, so it cannot overwrite a read error left in error by the
    // loop. The read error is reported first, being the earlier of the two.
    std::string finish_error;
    const bool finished = (!csv || csv->finish(finish_error)) && (!decoded || decoded->finish(finish_error));
    // The files keep the frames before the damage; the export still fails.
    if (!error.empty()) return fail(context, "export", error);
    if (!finished) return fail(context, "export", finish_error);
    if (csv) report_csv(context, recording.layout, options.csv_dir, *csv);
    if (decoded) report_decoded(context, recording.layout, *decoded, calibration_path);
}

// Builds a check that accepts exactly the given words, case included. The words are captured by
// copy since the validator outlives the call.
CLI::Validator one_of(const std::vector<std::string>& words)
{
    return CLI::Validator(
        [words](std::string& text) {
            // CLI11 takes an empty string from a validator as success and any other text as the
            // error message.
            for (const std::string& word : words)
                if (text == word) return std::string();
            // For the words png and pgm and the input "gif" the message reads "expected png or
            // pgm, got 'gif'".
            std::string list;
            for (const std::string& word : words) list += (list.empty() ? "" : " or ") + word;
            return "expected " + list + ", got '" + text + "'";
        },
        // Listed as CLI::IsMember lists its words, so that --help and the completions show them.
        "{" + CLI::detail::join(words, ",") + "}", "");
}

}  // namespace

void register_export(CLI::App& app, Context& context)
{
    // Static because CLI11 writes into these fields during the parse and the callback reads them
    // then, both after this function has returned.
    static ExportOptions options;
    auto* command = app.add_subcommand("export",
                                       "write a recording (.mcap or .kivrec) as CSV, as decoded files, "
                                       "or summarise it");
    command->footer(R"(
--csv DIR: DIR/channel_N.csv holds one row per frame: receive_time_ns (since
the Unix epoch), sequence, device_time, value0, value1, value2, value3,
value4, length; with --payloads a column names DIR/channel_N/NNNNNNNN.bin,
the frame's payload. Pose channels add x, y, z, qw, qx, qy, qz; IMU channels
give one row per sample with sample, ax, ay, az, gx, gy, gz (empty cells
where a payload does not fit the layout).

--decoded DIR: per channel, named by the layout (NAME): a pose channel as
DIR/NAME.tum, a TUM trajectory (lines "timestamp tx ty tz qx qy qz qw"); an
IMU channel as DIR/NAME.csv (time,ax,ay,az,gx,gy,gz, one row per sample,
each with its frame's time); an image channel as DIR/NAME/NNNNNN.png or .pgm
(--images; NNNNNN the frame's index in the channel; mono8 8-bit, mono16
16-bit) listed in DIR/NAME.csv (time,sequence,file); DIR/calibration.json,
the device's calibration when the recording keeps it (MCAP recordings made
by kiv do). Times in seconds: the frame's device time (--time device, the
default), or its receive time since the Unix epoch (--time receive).
Payloads that do not fit the layout are counted and left out; raw channels
are left out.

--summary: per channel its name, frames, bytes, rate, the first and last
receive and device times, sequence gaps with the frames they miss, CRC
failures and undecodable frames (--json: one JSON object).

The layout is the one the recording keeps, else --layout, else the
documented device's.)");
    command->add_option("recording", options.in_path, "the recording to read")->type_name("FILE")->required();
    // The pointer is kept so that --payloads and --summary can name this option in their needs and
    // excludes rules.
    auto* csv = command
                    ->add_option("--csv", options.csv_dir,
                                 "write the frames as CSV into this folder (made when "
                                 "missing)")
                    ->type_name("DIR");
    command->add_flag("--payloads", options.payloads, "with --csv: also write every payload as a file")->needs(csv);
    auto* decoded = command
                        ->add_option("--decoded", options.decoded_dir,
                                     "write poses (TUM), IMU samples (CSV), images and the calibration into this "
                                     "folder (made when missing)")
                        ->type_name("DIR");
    // The needs rule applies only when --images is given on the command line; the default png does
    // not demand --decoded.
    command->add_option("--images", options.images, "with --decoded: image files as png or pgm")
        ->check(one_of({"png", "pgm"}))
        ->capture_default_str()
        ->needs(decoded);
    command->add_option("--time", options.clock, "with --decoded: the clock of the time column, device or receive")
        ->check(one_of({"device", "receive"}))
        ->capture_default_str()
        ->needs(decoded);
    // A summary cannot be combined with either kind of file output, whereas --csv and --decoded do
    // not exclude each other.
    command->add_flag("--summary", options.summary, "print what the recording holds instead of writing files")
        ->excludes(csv)
        ->excludes(decoded);
    // Kept as text because a name can be turned into a number only once the recording's layout is
    // known, in open_recording.
    command->add_option("--channel", options.channel_texts, "only this channel, by number or name (repeat for more)")
        ->type_name("CHANNEL");
    command->callback([&context] {
        // None of the three options is required by itself, so the rule that at least one be given
        // is checked here. The callback runs inside the parse, so the exception surfaces as a
        // CLI11 parse error like any other usage mistake, before the recording is opened.
        if (options.csv_dir.empty() && options.decoded_dir.empty() && !options.summary)
            throw CLI::RequiredError("--csv, --decoded or --summary");
        OpenRecording recording;
        if (!open_recording(context, options, recording)) return;
        // The reader can be run through only once here, so the command either summarises or
        // exports, never both.
        if (options.summary) return summarise(context, options, recording);
        export_files(context, options, recording);
    });
}

}  // namespace kiv::cli
