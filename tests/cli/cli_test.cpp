// The kiv tool against the simulated device, a silent port and a device that
// answers 404 to everything: output and exit status of each subcommand.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "commands/suggestion.h"
#include "recording/reader.h"
#include "recording/wire_header.h"
#include "run_program.h"
#include "scripted_peer.h"
#include "sim_process.h"

using kiv::test::printed;
using kiv::test::ProgramRun;
using kiv::test::right_after;
using kiv::test::run_program;
using kiv::test::SignalWhen;
using kiv::test::when;
using nlohmann::json;

namespace {

// Runs kiv against a device on this machine's given port. The port goes before the caller's words,
// so these can start with further global options, such as --ip, or with the subcommand.
ProgramRun kiv_at(uint16_t port, std::vector<std::string> args, int timeout = 60)
{
    std::vector<std::string> argv{KIV_CLI_PATH, "--port", std::to_string(port)};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, timeout);
}

// The process id keeps test programs that run at the same time from using each other's files.
std::string temp_path(const std::string& name) { return testing::TempDir() + name + "-" + std::to_string(::getpid()); }

// Parses without exceptions: bad text is reported as a failure together with the text itself, and
// the test goes on with a discarded value.
json parse(const std::string& text)
{
    json value = json::parse(text, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << text;
    return value;
}

// One command line and what it must give. An empty text is found in any output, so a row that
// leaves out_contains or err_contains empty makes no demand on that stream.
struct CliCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out_contains;
    std::string err_contains = {};
};

// gtest finds this function by its name and the argument's type, and prints the row's name where
// it would otherwise show the bytes of the struct.
void PrintTo(const CliCase& c, std::ostream* out) { *out << c.name; }

// One simulated device serves all the rows, which saves starting it for each. The rows must
// therefore not depend on being the first, nor leave the device in a state that another row cannot
// bear.
class KivAgainstSim : public testing::TestWithParam<CliCase> {
protected:
    // Runs once before the first row; whether the simulator came up is checked in the test body,
    // where a failure can be reported with its reason.
    static void SetUpTestSuite() { sim_ = new kiv::test::SimProcess({"--quiet"}); }
    static void TearDownTestSuite()
    {
        delete sim_;
        sim_ = nullptr;
    }
    static kiv::test::SimProcess* sim_;
};

kiv::test::SimProcess* KivAgainstSim::sim_ = nullptr;

// Status 2 goes with command lines the tool cannot make sense of, such as an unknown field or
// channel name. Status 1 goes with failures found later, among them a 404 from the device and a
// matrix of eleven numbers. Some rows mark a limit: an answer of 65 bytes passes with --size 65,
// so the size is inclusive, and 1e40 is a valid double but exceeds the largest 32-bit float, about
// 3.4e38. The names become test names and must differ.
const CliCase kCases[] = {
    {"Info", {"info"}, 0, "hardware status:"},
    {"GetSmart", {"get", "smart"}, 0, "imu_enable:"},
    {"GetUnknownRecord", {"get", "colour"}, 2, "", "colour"},
    {"GlobalOptionAfterSubcommand", {"get", "smart", "--json"}, 0, "\"imu_enable\": "},
    {"GlobalOptionAfterNestedSubcommand", {"cmd", "add-key-frame", "--json"}, 0, "\"result\":\"ok\""},
    {"HostNameResolved", {"--ip", "localhost", "get", "osd"}, 0, "display:"},
    {"NotAnAddress", {"--ip", "bad host!", "get", "osd"}, 2, "", "neither an IPv4 address nor a host name"},
    {"HostNameThatDoesNotResolve",
     {"--ip", "kiv-device.invalid", "get", "osd"},
     2,
     "",
     "the host name does not resolve to an IPv4 address ('kiv-device.invalid': "},
    {"SetUnknownField",
     {"set", "osd", "colour=1"},
     2,
     "",
     "unknown field 'colour'; the fields of osd: display, x, y, dispaly_feature_pots"},
    {"SetMistypedField",
     {"set", "smart", "imu_enabl=1"},
     2,
     "",
     "unknown field 'imu_enabl' (did you mean imu_enable?)"},
    {"SetValueNotANumber", {"set", "smart", "imu_enable=yes"}, 2, "", "not a 32-bit integer (field imu_enable)"},
    {"MistypedSubcommand",
     {"infoo"},
     2,
     "",
     "'infoo' is not a subcommand of kiv (did you mean info?); its subcommands: info, get, set,"},
    {"MistypedSubcommandAfterOptions", {"--port", "1", "strem"}, 2, "", "(did you mean stream?)"},
    // A flag takes no value: the word after it is the one mistyped.
    {"MistypedSubcommandAfterFlag", {"--json", "strem"}, 2, "", "(did you mean stream?)"},
    {"MistypedNestedSubcommand", {"cmd", "rebot"}, 2, "", "not a subcommand of kiv cmd (did you mean reboot?)"},
    {"WordFarFromEverySubcommand", {"xyzzy"}, 2, "", "'xyzzy' is not a subcommand of kiv; its subcommands:"},
    {"CalibLens", {"calib", "lens", "--camera", "1"}, 0, "lens1:"},
    {"CalibUnknownCamera", {"calib", "lens", "--camera", "5"}, 1, "", "the device answered status 404"},
    {"CalibImuToTof", {"calib", "imu2tof"}, 0, "imu2tof:"},
    {"AddKeyFrame", {"cmd", "add-key-frame"}, 0, "add-key-frame: ok"},
    {"AlgorithmEnable", {"cmd", "algorithm", "1", "enable"}, 0, "algorithm 1 enable: ok"},
    {"AlgorithmUnknown", {"cmd", "algorithm", "9", "reset"}, 1, "", "the device answered status 404"},
    {"Relocate", {"cmd", "relocate", "1", "0", "0", "0", "0", "1", "0", "0", "0", "0", "1", "0"}, 0, "relocate: ok"},
    {"RelocateElevenNumbers",
     {"cmd", "relocate", "1", "0", "0", "0", "0", "1", "0", "0", "0", "0", "1"},
     1,
     "",
     "12 numbers, got 11"},
    {"RelocateNotFinite",
     {"cmd", "relocate", "1", "0", "0", "0", "0", "1", "0", "0", "0", "0", "1", "inf"},
     1,
     "",
     "not a finite number"},
    {"RelocateBeyondFloat",
     {"cmd", "relocate", "1", "0", "0", "0", "0", "1", "0", "0", "0", "0", "1", "1e40"},
     1,
     "",
     "'1e40' is beyond the range of the matrix's 32-bit floats"},
    {"CfgGetUnknownPath", {"cfg", "get", "/Config/never-written"}, 1, "", "the device answered errCode 404"},
    {"CfgGetLongerThanSize", {"cfg", "get", "/Config/smart", "--size", "10"}, 1, "", "longer than 10 bytes"},
    {"CfgGetExactlySize", {"cfg", "get", "/Config/osd", "--size", "65"}, 0, "\"y\":16}}"},
    {"CfgGetWithoutSlash", {"cfg", "get", "Config/osd"}, 2, "", "starts with '/' (for example /Config/osd)"},
    {"StreamNoFrames", {"stream", "--channel", "0", "--frames", "0"}, 2, "", "needs a number above 0, got '0'"},
    {"StreamNegativeSeconds",
     {"stream", "--channel", "0", "--seconds", "-1"},
     2,
     "",
     "needs a number above 0, got '-1'"},
    {"StreamChannelNotServed",
     {"stream", "--channel", "7", "--wait", "2"},
     1,
     "",
     "the device answered the stream request with status 404"},
    {"RecordOneChannelTwice", {"record", "--channel", "1", "--channel", "1", "--out", "x.mcap"}, 1, "", "named twice"},
    // Channels by the names of the layout (here the documented one), and the
    // names in what the tool says.
    {"StreamChannelByName", {"stream", "--channel", "grey", "--frames", "2"}, 0, "channel 2 (grey): 2 frames"},
    {"StreamUnknownChannelName",
     {"stream", "--channel", "colour"},
     2,
     "",
     "--channel: unknown channel 'colour': give a channel number or a name of the layout: pose (0), imu (1), "
     "grey (2), depth (3), amplitude (4)"},
    {"StreamNegativeChannel", {"stream", "--channel", "-1"}, 2, "", "unknown channel '-1'"},
    {"RecordOneChannelByNameAndNumber",
     {"record", "--channel", "imu", "--channel", "1", "--out", "x.mcap"},
     1,
     "",
     "named twice"},
    {"RecordUnknownChannelName", {"record", "--channel", "0", "--channel", "tof", "--out", "x.mcap"}, 2, "", "'tof'"},
    {"CfgSetNotJson", {"cfg", "set", "/Config/note", "{oops"}, 1, "", "not JSON"},
    {"CfgSetUnreadableFile", {"cfg", "set", "/Config/note", "@/nonexistent/file"}, 1, "", "cannot read"},
};

TEST_P(KivAgainstSim, SubcommandOutputAndStatus)
{
    // Asserted in each row, since without the simulator every later check would fail for a
    // misleading reason.
    ASSERT_TRUE(sim_->ok()) << sim_->error();
    const CliCase& c = GetParam();
    ProgramRun run = kiv_at(sim_->command_port(), c.args);
    // Both outputs are printed on a wrong status, because the reason may be in either.
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_NE(run.out.find(c.out_contains), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(c.err_contains), std::string::npos) << run.err;
}

// Names each test after its row instead of its number, so that one row can be picked with a
// filter. gtest accepts only letters, digits and underscores here.
INSTANTIATE_TEST_SUITE_P(Subcommands, KivAgainstSim, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CliCase>& info) { return info.param.name; });

// A simulator of its own for each test, unlike the table above, so these tests are free to change
// settings and to count requests from zero.
class KivSession : public testing::Test {
protected:
    kiv::test::SimProcess sim_{{"--quiet"}};
    ProgramRun kiv(std::vector<std::string> args) { return kiv_at(sim_.command_port(), std::move(args)); }
};

// Reboot and shutdown cut the host off: without a terminal they need --yes,
// on one they ask; nothing reaches the device unless confirmed.
TEST(Suggestion, TheClosestNameWithinASlip)
{
    // The order of the names matters little here; what decides is how near the word is. Swapped
    // neighbours count as a single slip ("ifno", "gte"), while two letters too many ("setx2") or
    // two missing ("rcrd") are too far. "st" is one letter away from "set" and still gives
    // "stream", so the beginning of a name goes before a slip. An empty word suggests nothing.
    const std::vector<std::string> names{"info", "get", "set", "stream", "record", "export"};
    const struct {
        const char* word;
        const char* meant;  // nullptr: none close enough
    } cases[] = {
        {"infoo", "info"},    {"ifno", "info"},   {"strem", "stream"}, {"recrod", "record"},
        {"exprot", "export"}, {"st", "stream"},   {"gte", "get"},      {"sett", "set"},
        {"xyzzy", nullptr},   {"setx2", nullptr}, {"", nullptr},       {"rcrd", nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> meant = kiv::cli::closest_name(c.word, names);
        // Both sides turn "no suggestion" into the same text, so that an empty optional and a null
        // pointer compare equal and a failure prints legibly.
        EXPECT_EQ(meant.value_or("(none)"), c.meant ? c.meant : "(none)") << c.word;
    }
}

TEST(KivConfirmation, RebootAndShutdownNeedYesOrAYesOnTheTerminal)
{
    // `typed` includes the line end, as the terminal would deliver it. `reboots` and `shutdowns`
    // are what the device itself must have counted by the end of the run.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* typed;  // nullptr: no terminal
        int status;
        const char* says;
        uint64_t reboots, shutdowns;
    };
    // Having no terminal is a usage error (2), while a refusal on the terminal is status 1. An
    // empty line counts as a no, in keeping with the capital N of the prompt.
    const Case cases[] = {
        {"RebootWithoutTerminal", {"cmd", "reboot"}, nullptr, 2, "give --yes to reboot the device", 0, 0},
        {"ShutdownWithoutTerminal", {"cmd", "shutdown"}, nullptr, 2, "give --yes to shutdown the device", 0, 0},
        {"RebootWithYes", {"cmd", "reboot", "--yes"}, nullptr, 0, "reboot: ok", 1, 0},
        {"ShutdownAnsweredNo", {"cmd", "shutdown"}, "n\n", 1, "not confirmed; nothing was sent", 0, 0},
        {"ShutdownAnsweredNothing", {"cmd", "shutdown"}, "\n", 1, "not confirmed; nothing was sent", 0, 0},
        {"RebootAnsweredYes", {"cmd", "reboot"}, "y\n", 0, "reboot: ok", 1, 0},
        {"ShutdownWithShortYes", {"cmd", "shutdown", "-y"}, nullptr, 0, "shutdown: ok", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new device for each case: the counters have to start at zero, and a device that was
        // shut down could not serve the next case.
        kiv::test::SimProcess sim({"--quiet"});
        ASSERT_TRUE(sim.ok()) << sim.error();
        std::vector<std::string> argv{KIV_CLI_PATH, "--port", std::to_string(sim.command_port())};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // With an answer to type, the program gets a terminal and the prompt after which the
        // answer is due. Otherwise it runs without one, which is the situation the --yes rule is
        // about.
        ProgramRun run = c.typed ? kiv::test::run_on_terminal(argv, "[y/N] ", c.typed) : run_program(argv);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        // The two outputs are joined because the message may come out on either, depending on the
        // case and on whether there is a terminal.
        EXPECT_NE((run.out + run.err).find(c.says), std::string::npos) << run.out << run.err;
        // The question must name the device it is about, so that the user can see which one a yes
        // would affect.
        if (c.typed) {
            EXPECT_NE(run.out.find("the device at 127.0.0.1:"), std::string::npos) << run.out;
        }
        // The device's own counters prove that a refused command was not sent; the program's
        // message alone would not.
        EXPECT_EQ(sim.counter("/reboots"), c.reboots);
        EXPECT_EQ(sim.counter("/shutdowns"), c.shutdowns);
    }
}

// kiv set network refuses a record that would cut the device off (usage
// status, the field and the rule, nothing sent) unless --force, and a new
// address or port needs --yes or a yes on the terminal. The device's record
// is read back after every case.
TEST(KivSetNetwork, RefusesWhatCutsTheDeviceOffAndConfirmsAMove)
{
    kiv::test::SimProcess sim({"--quiet"});
    ASSERT_TRUE(sim.ok()) << sim.error();
    // The port is chosen when the simulator starts, so the rows that mention it are put together
    // at run time.
    const std::string command_port = std::to_string(sim.command_port());
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* typed;  // nullptr: no terminal
        int status;
        std::string says;
        const char* field;  // the field that must hold `value` afterwards; nullptr: the record is unchanged
        const char* value;
    };
    const Case cases[] = {
        {"Address",
         {"ipaddr=abc"},
         nullptr,
         2,
         "set network: ipaddr: 'abc' is not a dotted-quad IPv4 address",
         nullptr,
         nullptr},
        {"AddressPart", {"ipaddr=127.0.0.300"}, nullptr, 2, "ipaddr: '127.0.0.300' is not", nullptr, nullptr},
        {"Mask",
         {"submask=255.0.255.0"},
         nullptr,
         2,
         "submask: '255.0.255.0' is not a contiguous mask",
         nullptr,
         nullptr},
        {"Gateway",
         {"gateway=10.9.9.9"},
         nullptr,
         2,
         "gateway: '10.9.9.9' is outside the subnet of 127.0.0.1/24",
         nullptr,
         nullptr},
        {"Mac", {"macaddr=02:4b:49"}, nullptr, 2, "macaddr: '02:4b:49' is not six hex pairs", nullptr, nullptr},
        {"Port", {"udpPort=0"}, nullptr, 2, "udpPort: 0 is not a port (1 to 65535)", nullptr, nullptr},
        {"PortsAlike",
         {"heartbeatPort=" + command_port, "--yes"},
         nullptr,
         2,
         "heartbeatPort: " + command_port,
         nullptr,
         nullptr},
        {"SaysTheWayOut",
         {"ipaddr=abc"},
         nullptr,
         2,
         "nothing was written (--force writes the record unchecked)",
         nullptr,
         nullptr},
        {"MoveWithoutTerminal",
         {"ipaddr=127.0.0.2"},
         nullptr,
         2,
         "give --yes to move the device (it will answer at 127.0.0.2:" + command_port + ")",
         nullptr,
         nullptr},
        {"ForcedMoveStillAsks",
         {"ipaddr=abc", "--force"},
         nullptr,
         2,
         "give --yes to move the device",
         nullptr,
         nullptr},
        {"MoveAnsweredNo", {"ipaddr=127.0.0.3"}, "n\n", 1, "not confirmed; nothing was sent", nullptr, nullptr},
        {"NotAMove", {"gateway=127.0.0.9"}, nullptr, 0, "network written", "gateway", "127.0.0.9"},
        {"NoGateway", {"gateway=0.0.0.0"}, nullptr, 0, "network written", "gateway", "0.0.0.0"},
        {"MoveWithYes",
         {"ipaddr=127.0.0.2", "gateway=127.0.0.1", "-y"},
         nullptr,
         0,
         "the device will answer at 127.0.0.2:" + command_port,
         "ipaddr",
         "127.0.0.2"},
        {"MoveAnsweredYes",
         {"ipaddr=127.0.0.3"},
         "y\n",
         0,
         "the device will answer at 127.0.0.3:" + command_port,
         "ipaddr",
         "127.0.0.3"},
        {"PortMove",
         {"commandPort=9000", "--yes"},
         nullptr,
         0,
         "the device will answer at 127.0.0.3:9000",
         nullptr,
         nullptr},
        {"Forced", {"gateway=10.9.9.9", "--force"}, nullptr, 0, "network written", "gateway", "10.9.9.9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Read anew for each case, because the accepted cases before it have changed the record.
        const json before = parse(kiv_at(sim.command_port(), {"--json", "get", "network"}).out)["network"];
        // The requests add up over all the cases, so the check further down compares the
        // difference and not the total.
        const uint64_t puts = sim.request_count("PUT", "/System/network");
        std::vector<std::string> argv{KIV_CLI_PATH, "--port", command_port, "set", "network"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProgramRun run = c.typed ? kiv::test::run_on_terminal(argv, "[y/N] ", c.typed) : run_program(argv);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_NE((run.out + run.err).find(c.says), std::string::npos) << run.out << run.err;
        if (c.typed) {
            EXPECT_NE(run.out.find("move the device at 127.0.0.1:" + command_port), std::string::npos) << run.out;
        }
        const json after = parse(kiv_at(sim.command_port(), {"--json", "get", "network"}).out)["network"];
        // An accepted case writes exactly once and a refused one not at all. The count shows this
        // even where the record reads the same before and after.
        EXPECT_EQ(sim.request_count("PUT", "/System/network"), puts + (c.status == 0 ? 1 : 0));
        if (c.field) {
            // When something was written, only the field in question is compared; the same write
            // may have changed others as well.
            EXPECT_EQ(after[c.field], c.value) << after;
        } else {
            // The simulator reports the ports it serves on, whatever was written.
            EXPECT_EQ(after, before);
        }
    }
}

// What a terminal shows of a redrawn block: the text between line ends and
// carriage returns, escape sequences (ESC [ digits letter) taken out.
std::vector<std::string> terminal_segments(const std::string& shown)
{
    // The escape sequences go first, as they take up no room on the screen and would spoil the
    // widths measured later. For example, ESC[2A, CR, "abc", CR, LF, "def" is left as two
    // segments, "abc" and "def".
    const std::string plain = std::regex_replace(shown, std::regex("\x1b\\[[0-9]*[A-Za-z]"), "");
    std::vector<std::string> segments;
    std::string segment;
    for (char c : plain) {
        if (c == '\r' || c == '\n') {
            // A carriage return followed by a line feed ends a segment twice; the empty one in
            // between is not kept.
            if (!segment.empty()) segments.push_back(segment);
            segment.clear();
        } else {
            segment += c;
        }
    }
    // Text that is not followed by a line end is a segment too.
    if (!segment.empty()) segments.push_back(segment);
    return segments;
}

// The live figures fit the terminal: one line while they fit (elapsed time
// first, the file's size while recording), else a heading and a line per
// channel, redrawn in place; no drawn line reaches the last column.
TEST_F(KivSession, LiveFiguresFitTheTerminal)
{
    ASSERT_TRUE(sim_.ok()) << sim_.error();
    const std::string port = std::to_string(sim_.command_port());
    const std::string out = testing::TempDir() + std::to_string(::getpid()) + "-live.mcap";
    // The width decides the form: one channel fits a line at 160 columns but not at 40, and three
    // channels do not fit at 100. `one_line` says which form is expected.
    const struct {
        const char* name;
        std::vector<std::string> args;
        unsigned short columns;
        bool one_line;
    } cases[] = {
        {"OneChannelWide", {"stream", "--channel", "pose", "--frames", "30"}, 160, true},
        // Redrawn every half second: three seconds give several draws.
        {"OneChannelNarrow", {"stream", "--channel", "imu", "--seconds", "3"}, 40, false},
        {"RecordingThreeChannels",
         {"record", "--channel", "0", "--channel", "1", "--channel", "2", "--seconds", "3", "--out", out},
         100,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{KIV_CLI_PATH, "--port", port};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The empty prompt and answer mean that nothing is typed; the terminal is there for its
        // width.
        ProgramRun run = kiv::test::run_on_terminal(argv, "", "", 60, c.columns);
        ASSERT_EQ(run.status, 0) << run.out;
        // A block of several lines is redrawn by moving the cursor up, an escape sequence ending
        // in the letter A, and then returning to the first column. A single line needs only the
        // return, so both marks together must appear exactly when the block has several lines.
        EXPECT_EQ(run.out.find("\x1b[") != std::string::npos && run.out.find("A\r") != std::string::npos, !c.one_line)
            << "the block is redrawn from its first line only when it has several";
        size_t drawn = 0;
        bool heading = false;
        for (const std::string& segment : terminal_segments(run.out)) {
            if (segment.rfind("channel ", 0) == 0) continue;  // the summary after the run
            // Keeps the segments that show figures, a rate or an elapsed time; anything else on
            // the terminal is not held to the width.
            if (segment.find("frames/s") == std::string::npos && segment.find(" s") == std::string::npos) continue;
            ++drawn;
            // Strictly less than the width: a line that reached the last column could wrap, and
            // moving up by the number of lines would then miss the start of the block.
            EXPECT_LT(segment.size(), c.columns) << segment;
            // One matching segment is enough, since in a block the lines for the channels do not
            // begin with the time. While recording, the heading also has the file's size, as in
            // "1.5 s  file 2.3 MB".
            heading |= std::regex_search(
                segment, std::regex(c.args[0] == std::string("record") ? "^[0-9]+\\.[0-9] s  file [0-9]+\\.[0-9] MB"
                                                                       : "^[0-9]+\\.[0-9] s"));
        }
        // If the filter above let nothing through, the width checks would pass without having
        // looked at anything.
        EXPECT_GT(drawn, 0u) << run.out;
        EXPECT_TRUE(heading) << run.out;
    }
    std::remove(out.c_str());
}

TEST_F(KivSession, InfoAsJsonHoldsEveryRecord)
{
    ASSERT_TRUE(sim_.ok()) << sim_.error();
    ProgramRun run = kiv({"--json", "info"});
    ASSERT_EQ(run.status, 0) << run.err;
    json info = parse(run.out);
    // A record missing from the output is named in the failure, and the rest are still checked.
    for (const char* key : {"hardware_status", "network", "smart", "osd", "lens0", "lens1", "imu", "cam2imu", "imu2cam",
                            "tof2imu", "imu2tof"})
        EXPECT_TRUE(info.contains(key)) << key;
    // Both ports were picked when the simulator started, so finding them here shows that the
    // values came from the device and are not defaults.
    EXPECT_EQ(info["network"]["commandPort"], sim_.command_port());
    EXPECT_EQ(info["network"]["heartbeatPort"], sim_.notification_port());
    // The transforms are matrices of three rows and four columns.
    EXPECT_EQ(info["cam2imu"].size(), 3u);
    EXPECT_EQ(info["cam2imu"][0].size(), 4u);
}

TEST_F(KivSession, SetChangesOnlyTheNamedFields)
{
    ASSERT_TRUE(sim_.ok()) << sim_.error();
    // Holds the settings before the change, so that the two fields not named on the command line
    // can be compared afterwards.
    json before = parse(kiv({"--json", "get", "smart"}).out)["smart"];
    // Two fields in one command: both must arrive, and the others must be written back with the
    // values they had.
    ProgramRun set = kiv({"set", "smart", "imu_enable=0", "tof_enable=0"});
    ASSERT_EQ(set.status, 0) << set.err;
    json after = parse(kiv({"--json", "get", "smart"}).out)["smart"];
    EXPECT_EQ(after["imu_enable"], 0);
    EXPECT_EQ(after["tof_enable"], 0);
    EXPECT_EQ(after["gray_image_enable"], before["gray_image_enable"]);
    EXPECT_EQ(after["tof_amp_image_enable"], before["tof_amp_image_enable"]);

    // The negative number must be taken as the value of y and not as an option, and the sign must
    // survive the way to the device and back.
    ASSERT_EQ(kiv({"set", "osd", "x=10", "y=-20"}).status, 0);
    json osd = parse(kiv({"--json", "get", "osd"}).out)["osd"];
    EXPECT_EQ(osd["x"], 10);
    EXPECT_EQ(osd["y"], -20);
}

TEST_F(KivSession, GenericConfigurationRoundTrip)
{
    ASSERT_TRUE(sim_.ok()) << sim_.error();
    const std::string file = temp_path("cfg.json");
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before kiv reads it.
    std::ofstream(file) << R"({"mode":"indoor","gain":[1,2,3]})";
    // The @ in front makes the rest a file name; without it the word itself would be the JSON to
    // store.
    ProgramRun set = kiv({"cfg", "set", "/Config/custom", "@" + file});
    ASSERT_EQ(set.status, 0) << set.err;
    ProgramRun get = kiv({"cfg", "get", "/Config/custom"});
    ASSERT_EQ(get.status, 0) << get.err;
    // Compared as parsed JSON, so spacing and the order of the keys are free to differ.
    EXPECT_EQ(parse(get.out), parse(R"({"mode":"indoor","gain":[1,2,3]})"));
    std::remove(file.c_str());
}

TEST_F(KivSession, RelocateFromFile)
{
    ASSERT_TRUE(sim_.ok()) << sim_.error();
    const std::string file = temp_path("matrix.json");
    // Twelve numbers, spread over three lines to show that line breaks inside the list do no harm.
    std::ofstream(file) << "[1,0,0,0.5,\n 0,1,0,-2,\n 0,0,1,0.1]";
    ProgramRun run = kiv({"cmd", "relocate", "@" + file});
    EXPECT_EQ(run.status, 0) << run.err;
    // The device must have received the matrix once; an "ok" on the screen would not prove that.
    EXPECT_EQ(sim_.request_count("PUT", "/Smart/relocation"), 1u);
    std::remove(file.c_str());
}

TEST_F(KivSession, StreamCountsFramesAndChecksThem)
{
    ASSERT_TRUE(sim_.ok()) << sim_.error();
    // The channel runs at 200 frames a second, so the run must stop precisely at 50 although more
    // frames are on their way.
    ProgramRun run = kiv({"--json", "stream", "--channel", "1", "--frames", "50"});
    ASSERT_EQ(run.status, 0) << run.err;
    json summary = parse(run.out);
    EXPECT_EQ(summary["channel"], 1);
    EXPECT_EQ(summary["frames"], 50) << "exactly the frames asked for";
    // Both figures must be zero on an undisturbed stream, which shows that the checks raise no
    // false alarm.
    EXPECT_EQ(summary["crc_failures"], 0);
    EXPECT_EQ(summary["sequence_gaps"], 0);
}

TEST_F(KivSession, RecordingSummaryMatchesTheLiveStream)
{
    ASSERT_TRUE(sim_.ok()) << sim_.error();
    const std::string file = temp_path("pose.kivrec");
    // The frames are counted and written to the file in the same run, so the two summaries
    // describe the same 40 frames.
    ProgramRun live = kiv({"--json", "stream", "--channel", "0", "--frames", "40", "--out", file});
    ASSERT_EQ(live.status, 0) << live.err;
    // Reads the file without a device, hence no port on the command line.
    ProgramRun replay = run_program({KIV_CLI_PATH, "--json", "stream", "--in", file});
    ASSERT_EQ(replay.status, 0) << replay.err;
    json recorded = parse(replay.out), received = parse(live.out);
    EXPECT_EQ(received["frames"], 40);
    EXPECT_EQ(recorded["frames"], 40);
    // Equal counts of frames could hide a shortened payload; equal counts of bytes do not.
    EXPECT_EQ(recorded["bytes"], received["bytes"]);
    EXPECT_EQ(recorded["channel"], 0);
    EXPECT_EQ(recorded["crc_failures"], 0);
    EXPECT_EQ(recorded["sequence_gaps"], 0);

    // A cut recording is reported, not taken for a shorter one.
    std::ifstream in(file, std::ios::binary);
    // The whole file is read into memory first, because the next statement empties it. The extra
    // parentheses keep the line from being taken for the declaration of a function.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Without its last 3 bytes the file ends inside a frame record, so the reader meets a length
    // that the rest of the file cannot fill.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() - 3);
    ProgramRun cut = run_program({KIV_CLI_PATH, "stream", "--in", file});
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE(cut.err.find("damaged recording: a frame record runs past the end of the file"), std::string::npos)
        << cut.err;
    std::remove(file.c_str());
}

TEST_F(KivSession, RecordingThatCannotBeWrittenFails)
{
    ASSERT_TRUE(sim_.ok()) << sim_.error();
    // Every write to /dev/full fails: the file header is handed to it before
    // the stream opens, so the run ends there, naming the reason.
    ProgramRun run = kiv({"stream", "--channel", "0", "--frames", "5", "--out", "/dev/full"});
    // A recording that cannot be written is a failed run, not a usage error, and the message
    // carries the system's own reason.
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.err.find("writing /dev/full failed: No space left on device"), std::string::npos) << run.err;
}

// Frames of one recording, in order: header and payload bytes.
std::vector<std::string> recorded_frames(const std::string& path)
{
    // Returns each frame as the bytes it had on the wire, so that two recordings can be compared
    // with a plain ==. The header is encoded again from the fields that were read, which makes a
    // changed field show as a changed byte.
    std::string error;
    auto reader = kiv::recording::open_recording(path, error);
    EXPECT_TRUE(reader) << error;
    std::vector<std::string> frames;
    kiv::recording::Frame frame;
    // The test of the reader is needed because the check above only reports a file that did not
    // open and then carries on.
    while (reader && reader->next(frame, error)) {
        unsigned char header[32];
        kiv::recording::encode_wire_header(frame.info, header);
        // The length of 32 is given because the header may contain zero bytes, at which a string
        // built from a bare pointer would stop.
        frames.push_back(std::string(reinterpret_cast<char*>(header), 32) +
                         std::string(frame.payload.begin(), frame.payload.end()));
    }
    // The loop ends in the same way at the end of the file and at damage, so the error has to be
    // looked at afterwards.
    EXPECT_TRUE(error.empty()) << error;
    return frames;
}

TEST_F(KivSession, ReplayedRecordingGivesTheSameFrames)
{
    ASSERT_TRUE(sim_.ok()) << sim_.error();
    const std::string original = temp_path("original.kivrec"), replayed = temp_path("replayed.kivrec");
    // Records from the first simulator; the second one then plays this file back as if it were a
    // device.
    ASSERT_EQ(kiv({"stream", "--channel", "1", "--frames", "60", "--out", original}).status, 0);

    kiv::test::SimProcess replaying({"--quiet", "--replay", original});
    ASSERT_TRUE(replaying.ok()) << replaying.error();
    ProgramRun run =
        kiv_at(replaying.command_port(), {"--json", "stream", "--channel", "1", "--frames", "60", "--out", replayed});
    ASSERT_EQ(run.status, 0) << run.err;
    // The checksums of the replayed frames must hold as well, so the header and payload have come
    // through together.
    EXPECT_EQ(parse(run.out)["crc_failures"], 0);

    const std::vector<std::string> sent = recorded_frames(original), received = recorded_frames(replayed);
    // Asserted before the loop, which reads the first 60 entries of both lists without further
    // tests.
    ASSERT_GE(sent.size(), 60u);
    ASSERT_GE(received.size(), 60u);
    // Header and payload are compared, so sequence numbers and times must be those of the original
    // and not made up by the replay.
    for (size_t i = 0; i < 60; ++i) EXPECT_EQ(received[i], sent[i]) << "frame " << i;
    std::remove(original.c_str());
    std::remove(replayed.c_str());
}

TEST_F(KivSession, WatchShowsStatesAndMessages)
{
    ASSERT_TRUE(sim_.ok()) << sim_.error();
    // Long enough for the hardware status, the connection and a heartbeat to arrive before the
    // program logs out.
    ProgramRun run = kiv({"--json", "watch", "--seconds", "2.5"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<json> events;
    size_t start = 0;
    // Cuts the output into lines with one JSON object each. For example, in "{a}\n{b}\n" the
    // second round starts at index 4. If the last line has no line end, substr takes the rest and
    // the loop finishes.
    while (start < run.out.size()) {
        size_t end = run.out.find('\n', start);
        events.push_back(parse(run.out.substr(start, end - start)));
        start = end == std::string::npos ? run.out.size() : end + 1;
    }
    ASSERT_GE(events.size(), 3u);
    EXPECT_TRUE(events.front().contains("message")) << "the hardware status comes first";
    bool connected = false, heartbeat = false;
    for (const json& e : events) {
        // An event is either a change of state or a message. The default of 99 stands for "no
        // state here", so that messages are not counted as state 1, the connected one.
        connected |= e.value("state", 99) == 1;
        // Not every message need be an object, and value() would throw on anything else, hence the
        // test before it.
        heartbeat |=
            e.contains("message") && e["message"].is_object() && e["message"].value("Command", "") == "Heartbeat";
        // ISO 8601 with date, milliseconds and the offset from UTC.
        static const std::regex iso8601(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}[+-]\d{2}:\d{2})");
        // An event without a time yields an empty text, which does not match and is reported with
        // the event.
        EXPECT_TRUE(std::regex_match(e.value("time", ""), iso8601)) << e.dump();
    }
    EXPECT_TRUE(connected);
    EXPECT_TRUE(heartbeat);
    // The last event must be state -2, the one that comes with logging out; nothing may be printed
    // after it.
    EXPECT_EQ(events.back().value("state", 99), -2);
}

TEST_F(KivSession, OneFrameIsOneFrame)
{
    ASSERT_TRUE(sim_.ok()) << sim_.error();
    // 200 Hz: frames keep arriving while the stream is disconnected.
    for (const char* frames : {"1", "5"}) {
        // Both runs use the same device one after the other, so the first must also have released
        // the channel properly.
        ProgramRun run = kiv({"--json", "stream", "--channel", "1", "--frames", frames});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(parse(run.out)["frames"], std::stoi(frames));
    }
}

TEST_F(KivSession, SecondsCountFromTheFirstFrame)
{
    ASSERT_TRUE(sim_.ok()) << sim_.error();
    // The clock must start at the first frame: if it started at the request, the pause before the
    // connection would use up the second.
    ProgramRun run = kiv({"--json", "stream", "--channel", "0", "--seconds", "1"});
    ASSERT_EQ(run.status, 0) << run.err;
    json summary = parse(run.out);
    // 100 Hz for a whole second, not the part left after the connection
    // pause (which would leave next to nothing): about 100, with room for a
    // loaded machine that sends and takes fewer.
    EXPECT_GE(summary["frames"].get<int>(), 50);
    // A little under 1 s, to leave room for rounding in the figure.
    EXPECT_GE(summary["seconds"].get<double>(), 0.99);
}

TEST_F(KivSession, SwitchedOffChannelNamesItsSwitch)
{
    ASSERT_TRUE(sim_.ok()) << sim_.error();
    // The setting is stored in the device, so it still holds for the separate run of kiv that
    // follows.
    ASSERT_EQ(kiv({"set", "smart", "imu_enable=0"}).status, 0);
    ProgramRun run = kiv({"stream", "--channel", "1", "--seconds", "1"});
    EXPECT_EQ(run.status, 1);
    // The message must go beyond "no frames came" and name the setting that explains it, so that
    // the user knows what to switch on.
    EXPECT_NE(run.err.find("stream 1 (imu): the channel is switched off: imu_enable is 0"), std::string::npos)
        << run.err;
}

TEST_F(KivSession, ChannelWithoutFramesLeavesAnExistingRecordingAlone)
{
    ASSERT_TRUE(sim_.ok()) << sim_.error();
    const std::string file = testing::TempDir() + std::to_string(::getpid()) + "-silent.mcap";
    // Not a real recording, just a text that can be recognised; what matters is that it is still
    // there at the end.
    std::ofstream(file, std::ios::binary) << "an earlier recording";
    // Channel 0 delivers frames and channel 7 is not served. A recording with one of its channels
    // missing is a failure as a whole, and the file must not be replaced by half a result.
    ProgramRun run = kiv({"record", "--channel", "0", "--channel", "7", "--wait", "2", "--out", file});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("stream 7: the device answered the stream request with status 404"), std::string::npos)
        << run.err;
    // Read back in full, so that a changed, shortened or extended file is noticed.
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              "an earlier recording");
    std::remove(file.c_str());
}

TEST_F(KivSession, ClosedStdoutEndsWatchQuietly)
{
    ASSERT_TRUE(sim_.ok()) << sim_.error();
    // pipefail makes the shell return kiv's failure as well; otherwise the status would be that of
    // head, which succeeds in any case.
    const std::string command = "set -o pipefail; " + std::string(KIV_CLI_PATH) + " --port " +
                                std::to_string(sim_.command_port()) + " --json watch | head -1";
    // watch is given no time limit here, so only the loss of its reader can end it before the
    // limit of 20 on the run.
    ProgramRun run = run_program({"/bin/bash", "-c", command}, 20);
    EXPECT_EQ(run.status, 0) << "kiv must end once head has gone: " << run.err;
    EXPECT_TRUE(parse(run.out).contains("message"));
    // A closed pipe is the usual end of such a command line and must not cause a complaint.
    EXPECT_TRUE(run.err.empty()) << run.err;
}

// A stream closed by the device after 30 frames reconnects after the
// library's pause, and its frame counter starts again.
class KivReconnecting : public testing::Test {
protected:
    // The fault applies once, to channel 0. A test that asks for more than 30 frames therefore
    // needs a second connection, and that one is left undisturbed.
    kiv::test::SimProcess sim_{{"--quiet", "--fault", "close_mid_frame=30,channel=0,count=1"}};
};

TEST_F(KivReconnecting, ReconnectionShowsAndStrictFails)
{
    ASSERT_TRUE(sim_.ok()) << sim_.error();
    // 60 frames cannot come from the first connection, so the run has to live through the break to
    // get them.
    ProgramRun run = kiv_at(sim_.command_port(), {"--json", "stream", "--channel", "0", "--frames", "60"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Without --strict a reconnection is mentioned in the summary and the run still succeeds.
    EXPECT_EQ(parse(run.out)["reconnections"], 1);

    // The first fault had a count of 1 and is used up, so the same one is set again for the second
    // run.
    ASSERT_TRUE(sim_.inject_fault("close_mid_frame", 30, 0, {{"channel", 0}, {"count", 1}}));
    run = kiv_at(sim_.command_port(), {"stream", "--channel", "0", "--frames", "60", "--strict"});
    // With --strict the frames asked for still arrive and the summary is printed as before, but
    // the reconnection turns the status into a failure.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("reconnections 1"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("the stream reconnected 1 time(s) (--strict)"), std::string::npos) << run.err;
}

TEST(KivWithoutDevice, FailedLoginLeavesAnExistingRecordingAlone)
{
    const std::string dir = temp_path("keep");
    // A folder of its own, so that the listing at the end shows whatever the runs may have left
    // behind.
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    const std::string file = dir + "/keep.kivrec";
    std::ofstream(file, std::ios::binary) << std::string(13700, 'k');
    // Tries a file that exists and one that does not: the first must not be emptied, the second
    // must not be created.
    for (const std::string& out : {file, dir + "/new.mcap"}) {
        // No device listens at this port, so the login fails before there is any frame to write.
        ProgramRun run = kiv_at(kiv::test::unused_port(), {"stream", "--channel", "0", "--seconds", "2", "--out", out});
        EXPECT_EQ(run.status, 1);
    }
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              std::string(13700, 'k'));
    // Nothing else is left in the folder: no new file, no temporary one.
    std::vector<std::string> names;
    // The entries for the folder itself and its parent are part of the listing and are left out.
    if (DIR* listing = ::opendir(dir.c_str())) {
        while (dirent* entry = ::readdir(listing))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
        ::closedir(listing);
    }
    // Holds for both runs at once: only the earlier recording is there, under its old name.
    EXPECT_EQ(names, std::vector<std::string>{"keep.kivrec"});
    std::remove(file.c_str());
    ::rmdir(dir.c_str());
}

TEST(KivWithoutDevice, CtrlCDuringLoginStopsAfterTheLoginAndTwiceAtOnce)
{
    // A device that reads the login's request and never answers: the login
    // waits out its 3 s window. Ctrl-C comes once the request has arrived, so
    // the program's handler is surely in place.
    auto run_against_silent_device = [](int interrupts) {
        // The script has the one step, reading a request. The connection is taken and the login
        // then waits for an answer that does not come.
        kiv::test::ScriptedPeer device({{kiv::test::Step::read_request()}});
        // The blank line marks the end of an HTTP request's head. The number of connections is
        // tested first, because there is nothing to ask about connection 0 before it exists.
        auto request_arrived = [&device] {
            return device.connections() > 0 && device.received(0).find("\r\n\r\n") != std::string::npos;
        };
        std::vector<SignalWhen> signals{{when(request_arrived), SIGINT}};
        // The second signal follows directly on the first, while the login is still waiting.
        if (interrupts == 2) signals.push_back({right_after(), SIGINT});
        return run_program({KIV_CLI_PATH, "--port", std::to_string(device.port()), "info"}, 20, signals);
    };

    ProgramRun once = run_against_silent_device(1);
    // 130 is 128 plus 2, the number of SIGINT, as shells report a program ended by Ctrl-C.
    EXPECT_EQ(once.status, 130);
    EXPECT_NE(once.err.find("kiv: interrupted"), std::string::npos) << once.err;
    // The login did end without an answer, but the user's interrupt is the reason to give, not a
    // failed login.
    EXPECT_EQ(once.err.find("cannot log in"), std::string::npos) << once.err;

    // The second Ctrl-C ends the program inside the login: it never gets to
    // say "interrupted" after the login's end.
    ProgramRun twice = run_against_silent_device(2);
    // The status is the same as after one Ctrl-C, so the missing message is what shows that the
    // program ended sooner.
    EXPECT_EQ(twice.status, 130);
    EXPECT_EQ(twice.err.find("kiv: interrupted"), std::string::npos) << twice.err;
}

TEST(KivWithoutDevice, UnreachableDeviceSaysNoExchangeTookPlace)
{
    ProgramRun run = kiv_at(kiv::test::unused_port(), {"get", "smart"});
    EXPECT_EQ(run.status, 1);
    // The wording separates a device that could not be reached from one that answered with an
    // error, as in the next test.
    EXPECT_NE(run.err.find("no exchange took place"), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty());
}

TEST(KivWithoutDevice, DeviceAnswering404IsReportedWithItsStatus)
{
    // A complete answer with a small body, so that the status is the only thing wrong with it.
    kiv::test::ScriptedPeer device({{kiv::test::Step::read_request(),
                                     kiv::test::Step::send("HTTP/1.0 404 Not Found\r\nContent-Length: 2\r\n\r\n{}")}});
    ProgramRun run = kiv_at(device.port(), {"get", "osd"});
    EXPECT_EQ(run.status, 1);
    // The device's own status must reach the user, and not be reported as a lost connection.
    EXPECT_NE(run.err.find("the device answered status 404"), std::string::npos) << run.err;
}

TEST(KivDemo, RunsToACleanExit)
{
    // Half a second of streams: the time counts from the first frames, which
    // come after the library's 1 s connection pause.
    ProgramRun run = run_program({KIV_CLI_PATH, "demo", "--seconds", "0.5"}, 120);
    // The demo is given no port or device; its status covers all its steps, and the closing line
    // below confirms that it came to the end.
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("demo finished: every step succeeded"), std::string::npos) << run.out;
    // State -2 shows that the demo also logged out and did not merely stop.
    EXPECT_NE(run.out.find("connection state -2"), std::string::npos);
}

}  // namespace

namespace {

TEST(KivDemo, CtrlCEndsItAfterTheStepInProgress)
{
    // The streams take 20 s; Ctrl-C comes once they have begun.
    const auto start = std::chrono::steady_clock::now();
    // The signal is sent when the heading of the streams appears in the output, so it arrives in
    // that step however long the ones before it took.
    ProgramRun run = run_program({KIV_CLI_PATH, "demo", "--seconds", "20"}, 120, {{printed("== streams"), SIGINT}});
    EXPECT_EQ(run.status, 130) << run.out << run.err;
    EXPECT_NE(run.out.find("connection state -2"), std::string::npos) << "it still logs out";
    // An interrupted demo must not claim to have finished.
    EXPECT_EQ(run.out.find("demo finished"), std::string::npos);
    // The streams alone were asked to run for 20 s, so an end within 15 s proves that they were
    // cut short.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

}  // namespace
