/*
 * Turns the command line into a SimOptions, or into the status the process should exit with. CLI11
 * writes simple values straight into the options and leaves those that need more checks as text in
 * OptionTexts. After the parse, the steps in kSettleSteps check and apply these texts, and the
 * first error ends the run. A replay recording is loaded last, because its failure has an exit
 * status of its own. The help text is built from two fixed blocks with the fault catalogue listed
 * between them.
 */
#include "sim_options.h"

#include <CLI/CLI.hpp>

#include <cstdio>

#include "net.h"

namespace kiv::sim {
namespace {

// Printed by --version and in the help description. The start line example in kInterfaces spells
// the number out again, so the two have to change together.
const char kVersion[] = "2.0.16";

// First block of the help footer, printed as it stands. The ranges, defaults and formulas in it
// are plain text that nothing checks against the code, so a change in behaviour needs a matching
// edit here.
const char kInterfaces[] = R"(
START LINE
  Once every port listens, kiv-sim prints one JSON line on stdout and nothing
  else there (diagnostics go to stderr):
    {"kiv-sim":"2.0.16","pid":P,"bind":"127.0.0.1","control_port":C,
     "devices":[{"device":0,"command_port":A,"notification_port":B}, ...]}
  SIGINT or SIGTERM (or the control command quit) stops every device and
  exits with status 0; a port that cannot be bound exits with 1, a usage
  error with 2.

COMMAND PORT (HTTP/1.0, one request per connection)
  Replies are "HTTP/1.0 <code> <reason>", Content-Type, Content-Length, the
  body, then the device closes. HTTP/1.1 requests as libcurl sends them (Host,
  Accept, Expect: 100-continue) are accepted too. Every PUT answers
  {"errCode":200} on success; errors answer {"errCode":<status>}.
    GET  /System/network            ipaddr, submask, gateway, macaddr, heartbeatPort,
                                    commandPort, udpPort (the ports really served;
                                    ipaddr starts as the bind address, gateway as .254
                                    of its /24)
    PUT  /System/network            stores texts and udpPort; written ports are not applied
    GET  /Config/smart              gray_image_enable, imu_enable, tof_enable,
    PUT  /Config/smart                tof_deep_image_enable, tof_amp_image_enable (all 1 at start)
    GET  /Config/osd                {"dispaly_feature_pots":n,"DateTime":{"display","x","y"}}
    PUT  /Config/osd
    GET  /Config/lens?Camera=N      eight lens numbers of camera 0 or 1 (others 404)
    GET  /Config/imuInter           acc_n, acc_w, gyr_n, gyr_w
    GET  /Config/cam2imu, /Config/imu2cam, /Config/tof2imu, /Config/imu2tof
                                    arrays of 12 numbers [R|t] row by row; imu2cam is the
                                    inverse of cam2imu, imu2tof the inverse of tof2imu
    PUT  /Smart/addKeyFrame         counts a key frame
    PUT  /Smart/saveKeyFrame        saves them; event KeyFrameSaved
    PUT  /Smart/relocation          body: JSON array of exactly 12 finite numbers (else
                                    400); event RelocationDone
    PUT  /Algorithm/{disable,enable,reboot,reset}/N
                                    algorithms 0 (positioning) and 1 (mapping), others 404;
                                    events AlgorithmState and TrackingState
    PUT  /System/reboot             drops notification and stream connections, closes both
                                    ports for --reboot-ms, answers 200 (already closed then)
    PUT  /System/shutdown           closes the ports and drops every connection, answers 200;
                                    the process goes on (control "power_on" restarts the device)
    GET  /System/hardware_status    JSON: versions, uptime, temperatures, activity, counters
    GET  /Stream?Channel=N          stream of channel 0..4 (others: a 404 reply and close)
    GET  /Config/*, /System/*       any other path: the JSON last stored there (404 if none);
                                    /System/deviceInfo exists from the start
    PUT  /Config/*, /System/*       stores a JSON body ({"errCode":400} when it is not JSON)
  Strict checks: a request the host library never sends is answered 400 and
  logged: another method than GET/PUT or than the path takes, lines not ended
  by CR LF, a body without Content-Length or without Content-Type
  application/json, a Content-Length the body disagrees with, a body on a
  command, a query where none belongs, a malformed settings or relocation body.

NOTIFICATION PORT
  Frames "QTWX" + four decimal digits (body length) + JSON body. Every
  heartbeat (a body whose "Command" is "Heartbeat") is answered with
  "QTWX0023{\"Command\":\"Heartbeat\"}". Events, sent to every connected host
  as they happen: {"Command":"TrackingState","State":"Tracking"},
  {"Command":"KeyFrameSaved","Saved":n,"Total":n},
  {"Command":"RelocationDone","Success":true,"Pose":[12 numbers]},
  {"Command":"AlgorithmState","Algorithm":n,"State":"running|disabled|rebooting"},
  and every --status-interval-ms
  {"Command":"Status","Uptime":s,"Tracking":"...","Temperature":t}.

DATA STREAM
  After "GET /Stream?Channel=N HTTP/1.0" the device sends
  "HTTP/1.0 200 OK", "Content-Type: application/octet-stream", an empty line,
  then frames: a 32-byte little-endian header (0 magic 33 CC CC 33, 4 value0
  sequence number from 0, 8 value1 double seconds since the device came up,
  16 value2, 20 value3, 24 value4 CRC-32 of the payload as zlib computes it,
  28 payload length) and the payload. The bytes "Bye" from the host end the
  connection.
    0 pose       100 Hz  7 floats x y z qw qx qy qz; value2 tracking state
                         (0 Stopped, 1 Initializing, 2 Tracking, 3 Lost)
    1 IMU        200 Hz  6 floats ax ay az gx gy gz; value2 1, value3 24
    2 grey image  30 Hz  W*H bytes, pixel (x,y) = (x+y+seq) mod 256; value2 W, value3 H
    3 ToF depth   30 Hz  W*H u16 mm, 500 + (7x+3y+seq) mod 4000; value2 W, value3 H
    4 ToF ampl.   30 Hz  W*H u16, (x^y^seq) mod 4096; value2 W, value3 H
  Channel 0 sends while algorithm 0 runs (its last pose, state 0, says it
  stopped); 1 needs imu_enable, 2
  gray_image_enable, 3 tof_enable and tof_deep_image_enable, 4 tof_enable and
  tof_amp_image_enable. With --flood SIZE every frame carries SIZE bytes:
  u32 seq, u32 channel, then byte i = (i*131 + channel) mod 256; value2 and
  value3 are 0; frames go out as fast as the socket takes them.
  With --replay FILE (an MCAP recording made by `kiv record` or
  `kiv stream --out FILE.mcap`, or a .kivrec one) every recorded channel sends
  its recorded frames byte for byte, each at its recorded time after the
  stream opened, and then the recording again from its start. A recording
  that cannot be read whole (damaged, cut, without a frame, not a regular
  file) ends kiv-sim at start with status 1.

DEVICE CLOCK
  value1 is the device's own clock: offset + (1 + ppm / 1e6) * (t - origin),
  t the moment of the stamp on the steady clock (CLOCK_MONOTONIC), origin when
  the device last came up, offset --clock-offset S (default 0) and ppm
  --clock-drift-ppm P (default 0). The origin, in nanoseconds of
  CLOCK_MONOTONIC, is clock_origin_ns of each device in the start-up line and
  in {"cmd":"status"}; a reboot sets it anew. --delivery-delay MS[:JITTER_MS]
  sends each frame at natural rates MS + uniform(0, JITTER_MS) milliseconds
  after its stamp (each 0 to 1000), never before the frame ahead of it.
)";

// Kept apart from kInterfaces because help_footer puts the generated fault list between the two
// blocks.
const char kControl[] = R"(
CONTROL PORT (JSON lines)
  One JSON object per line; every answer is one line with "ok" (and "error"
  when false). "device" selects the device (default 0).
    {"cmd":"ping"}                              {"ok":true,"devices":N}
    {"cmd":"ports"}                             the start line again
    {"cmd":"counters","device":0}               {"ok":true,"counters":{...}}: connections
        per port, requests per "METHOD target", bad_requests and recent
        rejections, heartbeats_received/answered, notifications_sent, bye_received,
        reboots, shutdowns, streams.{0..4}.{connections,frames,bytes}, activity
    {"cmd":"reset_counters"}
    {"cmd":"status"}                            power, ports, tracking, sessions, rates
    {"cmd":"fault","name":N,"value":V,"path":P,"channel":C,"after":K,"count":N}
    {"cmd":"clear_fault","name":N}              without "name": clears every fault
    {"cmd":"faults"}                            the faults that are set
    {"cmd":"notify","body":{...}}               a framed message to every host; a text
                                                body is framed as it stands
    {"cmd":"notify_raw","data":"QTWX0002{}"}    raw bytes (characters up to U+00FF), or
    {"cmd":"notify_raw","hex":"51545758"}
    {"cmd":"tracking","state":"Lost"}           Stopped, Initializing, Tracking or Lost
    {"cmd":"reboot","ms":500}  {"cmd":"shutdown"}  {"cmd":"power_on"}
    {"cmd":"drop","what":"notification"}        also "stream", "command", "all"
    {"cmd":"stream","flood":64,"rates":{"1":50}}
    {"cmd":"quit"}                              stops the simulator like SIGTERM
)";

// Reads "WxH" into *size, which is written only on success, so a refused text leaves the default
// size in place.
bool parse_size(const std::string& text, ImageSize* size)
{
    unsigned width = 0, height = 0;
    // Catches anything after the height: "640x400" converts two items and passes, "640x400px"
    // converts three and "640" only one, so both of these are refused.
    char tail = 0;
    if (std::sscanf(text.c_str(), "%ux%u%c", &width, &height, &tail) != 2) return false;
    // The product is taken in 64 bits, since two large unsigned values could wrap round in 32 bits
    // and slip under the limit. 2048x1280 is exactly 2621440 pixels and still passes; 2048x1281
    // does not.
    if (width == 0 || height == 0 || static_cast<unsigned long long>(width) * height > 2621440ULL) return false;
    *size = {width, height};
    return true;
}

// What the command line gives as texts, checked and applied after parsing.
struct OptionTexts {
    // Repeated options gather here in command-line order. CLI11 keeps references to these members,
    // so the struct has to live until the parse is done.
    std::vector<std::string> rates, faults;
    // An empty text means the option was not given, and the step that applies it then leaves the
    // default alone. log_level starts with a real value so that the help can show it as the
    // default.
    std::string image_size, tof_size, replay_path, delivery_delay, log_level = "info";
    long long flood = 0;
    bool quiet = false;
};

void describe(CLI::App& app)
{
    app.get_formatter()->column_width(34);
    // The footer is built on every run, not just for --help, because CLI11 takes it as a finished
    // text before parsing.
    app.footer(help_footer());
    app.set_version_flag("--version", kVersion);
}

// The devices and their ports.
void add_device_options(CLI::App& app, SimOptions* options)
{
    // The options in this function are bound directly to SimOptions. capture_default_str copies
    // the value a member holds at this moment into the help, so defaults must be in *options
    // before this call.
    app.add_option("--devices", options->devices, "number of devices served by this process")
        ->type_name("N")
        ->check(CLI::Range(1, 256))
        ->capture_default_str();
    app.add_option("--bind", options->bind, "IPv4 address to listen on")->type_name("ADDR")->capture_default_str();
    // Only the first port is given; the others follow by device index, so 7000 with three devices
    // means 7000, 7001 and 7002. check_addresses makes sure that the last one still fits.
    app.add_option("--command-port", options->command_port,
                   "command port of device 0 (device i: +i; 0 picks free ports)")
        ->type_name("PORT")
        ->capture_default_str();
    app.add_option("--notification-port", options->notification_port,
                   "notification port of device 0 (device i: +i; 0 picks free ports)")
        ->type_name("PORT")
        ->capture_default_str();
    app.add_option("--control-port", options->control_port, "control port (0 picks a free port)")
        ->type_name("PORT")
        ->capture_default_str();
    app.add_option("--reboot-ms", options->reboot_ms, "how long /System/reboot keeps the ports closed")
        ->type_name("MS")
        ->check(CLI::Range(0, 3600000))
        ->capture_default_str();
    app.add_option("--status-interval-ms", options->status_interval_ms, "period of the Status notification (0: none)")
        ->type_name("MS")
        ->check(CLI::Range(0, 3600000))
        ->capture_default_str();
}

// The device clock and the delivery of its frames.
void add_clock_options(CLI::App& app, SimOptions* options, OptionTexts* texts)
{
    // Negative offsets are allowed, so device time may start below zero.
    app.add_option("--clock-offset", options->stream.clock.offset, "device time at boot, in seconds")
        ->type_name("S")
        ->check(CLI::Range(-1e9, 1e9))
        ->capture_default_str();
    // The limit of 1e5 millionths is a tenth, which keeps the clock rate 1 + ppm / 1e6 between 0.9
    // and 1.1. Device time therefore always runs forward.
    app.add_option("--clock-drift-ppm", options->stream.clock.drift_ppm,
                   "device clock runs fast by P millionths against the host's")
        ->type_name("P")
        ->check(CLI::Range(-1e5, 1e5))
        ->capture_default_str();
    // Kept as text because one option carries two numbers, the second of them optional;
    // apply_delivery_delay splits it.
    app.add_option("--delivery-delay", texts->delivery_delay,
                   "send each frame MS + uniform(0, JITTER_MS) after its stamp, in order")
        ->type_name("MS[:JITTER_MS]");
}

// What the streams send.
void add_stream_options(CLI::App& app, SimOptions* options, OptionTexts* texts)
{
    // Each use adds one CH=HZ text to the list. The defaults are written out in the description
    // because the bound vector is empty at this point and has none to show.
    app.add_option("--rate", texts->rates, "frame rate of a channel (default 0=100 1=200 2=30 3=30 4=30)")
        ->type_name("CH=HZ");
    app.add_option("--image-size", texts->image_size, "grey image size (default 640x400)")->type_name("WxH");
    app.add_option("--tof-size", texts->tof_size, "ToF image size (default 240x180)")->type_name("WxH");
    // The range check runs during the parse, so apply_flood receives a value from 0 to 67108864
    // (64 MiB) and needs no error path.
    app.add_option("--flood", texts->flood, "send frames of SIZE payload bytes as fast as the socket takes them")
        ->type_name("SIZE")
        ->check(CLI::Range(0LL, 64LL * 1024 * 1024));
    app.add_option("--replay", texts->replay_path,
                   "serve the recording FILE (kiv stream --out) on its channel, in its rhythm, over and over")
        ->type_name("FILE");
    add_clock_options(app, options, texts);
}

// Faults and the log.
void add_run_options(CLI::App& app, OptionTexts* texts)
{
    // No delimiter is set for this option, so CLI11 leaves the commas inside a fault text alone
    // and parse_fault_text gets it whole.
    app.add_option("--fault", texts->faults, "inject a fault (see FAULTS below; repeatable)")->type_name("FAULT");
    app.add_option("--log-level", texts->log_level, "error, warn, info or debug")
        ->type_name("LEVEL")
        ->capture_default_str();
    app.add_flag("--quiet", texts->quiet, "same as --log-level warn");
}

// The steps after parsing, in order: each checks and applies one part of the
// command line and returns the usage error, or an empty text.
std::string check_addresses(const OptionTexts&, SimOptions* options)
{
    if (!is_ipv4_address(options->bind)) return "--bind needs a dotted IPv4 address";
    // Port 0 is skipped because the system then picks each port and no range is counted up from
    // it.
    for (uint16_t base : {options->command_port, options->notification_port}) {
        // The last device uses base + devices - 1: from 65530, six devices end at 65535 and pass,
        // while a seventh would need 65536. The sum is formed in a type wider than the 16-bit
        // base, so it does not wrap.
        if (base != 0 && base + options->devices - 1 > 65535) return "ports beyond 65535 for these devices";
    }
    return {};
}

std::string apply_rates(const OptionTexts& texts, SimOptions* options)
{
    for (const std::string& rate : texts.rates) {
        int channel = -1;
        double hz = -1;
        char tail = 0;
        // As in parse_size, exactly two conversions are wanted: "1=50" passes, while "1=50Hz"
        // converts a third item and is refused. The channel bounds must be checked before it is
        // used as an index below.
        if (std::sscanf(rate.c_str(), "%d=%lf%c", &channel, &hz, &tail) != 2 || channel < 0 ||
            channel >= kChannelCount || hz < 0 || hz > 1e6) {
            return "--rate needs CH=HZ with CH 0 to 4, got '" + rate + "'";
        }
        // Texts are applied in command-line order, so with "1=50" and then "1=80" channel 1 ends
        // at 80. Channels that are not named keep their default rate.
        options->stream.rates_hz[channel] = hz;
    }
    return {};
}

std::string apply_image_sizes(const OptionTexts& texts, SimOptions* options)
{
    // parse_size runs only for a text that was given and writes straight into the stream shape, so
    // no separate copy step follows.
    if (!texts.image_size.empty() && !parse_size(texts.image_size, &options->stream.shape.grey)) {
        return "--image-size needs WxH, got '" + texts.image_size + "'";
    }
    if (!texts.tof_size.empty() && !parse_size(texts.tof_size, &options->stream.shape.tof)) {
        return "--tof-size needs WxH, got '" + texts.tof_size + "'";
    }
    return {};
}

std::string apply_delivery_delay(const OptionTexts& texts, SimOptions* options)
{
    if (texts.delivery_delay.empty()) return {};
    // The jitter starts at 0 because the text may leave it out; the delay starts at -1, which the
    // range check refuses if no number was read.
    double delay = -1, jitter = 0;
    char tail = 0;
    const char* text = texts.delivery_delay.c_str();
    const int got = std::sscanf(text, "%lf:%lf%c", &delay, &jitter, &tail);
    // "5:2" converts two items and "5" one, and both are accepted. "5:" also converts one, but its
    // colon promises a jitter that never came, so it is refused, as is "5:2x" with three.
    const bool whole = got == 2 || (got == 1 && texts.delivery_delay.find(':') == std::string::npos);
    // The ranges are written as a negated "inside" test because sscanf also reads "nan": every
    // comparison with NaN is false, so this form refuses it, where "below 0 or above 1000" would
    // let it through.
    if (!whole || !(delay >= 0 && delay <= 1000) || !(jitter >= 0 && jitter <= 1000)) {
        return "--delivery-delay needs MS[:JITTER_MS], each 0 to 1000, got '" + texts.delivery_delay + "'";
    }
    options->stream.clock.delay_ms = delay;
    options->stream.clock.jitter_ms = jitter;
    return {};
}

std::string apply_flood(const OptionTexts& texts, SimOptions* options)
{
    // The cast cannot change the value, as the option's range check has already ruled out negative
    // sizes. Without --flood the size is 0.
    options->stream.flood_size = static_cast<size_t>(texts.flood);
    return {};
}

// Loads the recording named by --replay, if there is one. It stays out of kSettleSteps because
// parse_options treats every error from that table as a usage error with status 2.
std::string apply_replay(const OptionTexts& texts, SimOptions* options)
{
    if (texts.replay_path.empty()) return {};
    std::string error;
    options->stream.replay = load_replay(texts.replay_path, &error);
    if (!options->stream.replay) return "--replay: " + error;
    // The channel numbers come from the file, so they are held to the same 0 to 4 range as --rate
    // before the options are handed on.
    for (const ReplayTrack& track : options->stream.replay->tracks) {
        if (track.channel < 0 || track.channel >= kChannelCount) return "--replay: a recorded channel is not 0 to 4";
    }
    return {};
}

std::string apply_faults(const OptionTexts& texts, SimOptions* options)
{
    for (const std::string& text : texts.faults) {
        // A fresh setting for each text keeps filters from leaking from one --fault into the next.
        FaultSetting setting;
        std::string error;
        if (!parse_fault_text(text, &setting, &error)) return "--fault " + text + ": " + error;
        // Device numbers count from 0: with --devices 2, device=1 passes and device=2 is refused.
        // The default of -1, meaning every device, passes as well. The device count is final here
        // because all options have been parsed.
        if (setting.device >= options->devices) return "--fault " + text + ": no such device";
        options->faults.push_back(setting);
    }
    return {};
}

std::string apply_log_level(const OptionTexts& texts, SimOptions* options)
{
    // --quiet wins over --log-level wherever the two stand on the command line, and the other
    // level text is then not even checked.
    const std::string level = texts.quiet ? "warn" : texts.log_level;
    if (!parse_log_level(level, &options->log_level)) return "--log-level: " + level;
    return {};
}

using SettleStep = std::string (*)(const OptionTexts& texts, SimOptions* options);
// Run from first to last by parse_options, which stops at the first error, so the order decides
// which of several mistakes is reported. A new step needs the SettleStep signature and an entry
// here to take effect.
const SettleStep kSettleSteps[] = {check_addresses, apply_rates,  apply_image_sizes, apply_delivery_delay,
                                   apply_flood,     apply_faults, apply_log_level};

// Prints the message and returns 2 for the caller to pass on, the same status that syntax errors
// found by CLI11 end with.
int usage_error(const std::string& text)
{
    std::fprintf(stderr, "kiv-sim: %s\nRun with --help for more information.\n", text.c_str());
    return 2;
}

}  // namespace

// Joins the fixed blocks and one line per catalogue entry, so a fault added to the catalogue
// appears in --help without an edit here.
std::string help_footer()
{
    std::string text = kInterfaces;
    text += "\nFAULTS  --fault NAME[=VALUE][,path=PREFIX][,channel=N][,after=K][,count=N][,device=I]\n";
    text += "  Per device (device=I, default every device); count: how often it fires\n";
    text += "  (default until cleared); path: only targets beginning with PREFIX;\n";
    text += "  channel: only streams of that channel. Reply faults fire per reply,\n";
    text += "  stream faults per stream connection, notification faults per frame.\n";
    for (const FaultInfo& info : fault_catalogue()) {
        std::string name = "    ";
        name += info.name;
        // Pads the indented name so that the help texts line up at column 26: a name of 10
        // characters takes 14 with its indent and gets 12 spaces. The size test keeps resize from
        // cutting off a longer name.
        if (name.size() < 26) name.resize(26, ' ');
        text += name + info.help + "\n";
    }
    text += kControl;
    return text;
}

// Returns -1 when the simulator should run, otherwise the exit status: 0 after --help or
// --version, 2 for a usage error, 1 for a recording that cannot be served. *options may be partly
// filled when the result is not -1, so callers should use it only after -1.
int parse_options(int argc, char** argv, SimOptions* options)
{
    CLI::App app{"kiv-sim " + std::string(kVersion) +
                     ": a simulated positioning device serving the command port, the notification channel and the data "
                     "stream, with state, fault injection and counters.",
                 "kiv-sim"};
    // Must outlive app.parse, which writes through the references that the add functions register.
    OptionTexts texts;
    describe(app);
    add_device_options(app, options);
    add_stream_options(app, options, &texts);
    add_run_options(app, &texts);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version end with 0; every usage error with 2.
        return app.exit(e) == 0 ? 0 : 2;
    }
    // Starts only after a successful parse, because steps combine several options, such as the
    // device count with the ports or with a fault's device. The recording is read after this loop,
    // so a usage error is reported without loading the file.
    for (SettleStep step : kSettleSteps) {
        const std::string error = step(texts, options);
        if (!error.empty()) return usage_error(error);
    }
    // A recording that cannot be served is no usage error: status 1, with the
    // same account of the file that kiv gives.
    const std::string replay_error = apply_replay(texts, options);
    if (!replay_error.empty()) {
        std::fprintf(stderr, "kiv-sim: %s\n", replay_error.c_str());
        return 1;
    }
    return -1;
}

}  // namespace kiv::sim
