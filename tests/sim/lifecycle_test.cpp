// The simulator as a process: start line, many devices, reboot, shutdown,
// clean exit on signals, the control port and the command line.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "faults/faults.h"
#include "sim_fixture.h"

namespace {

using kiv::test::connection_refused;
using kiv::test::http_get;
using kiv::test::TcpClient;
using nlohmann::json;

// Outcome of one finished process. The status is the exit code, or -1 when the command could not
// be started or did not exit by itself, as when a signal killed it. The output holds stdout and
// stderr mixed.
struct SimRun {
    int status;
    std::string output;
};

// Runs kiv-sim to its end with stdout and stderr captured.
SimRun run_sim(const std::string& args)
{
    // popen captures only stdout, so the redirection is what brings error messages into the
    // output. The shell splits the arguments, so a value with spaces would need its own quotes.
    const std::string command = kiv::test::sim_path() + " " + args + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    SimRun run{-1, {}};
    if (!pipe) return run;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
    // Reading to the end of the stream before pclose keeps a talkative child from blocking on a
    // full pipe or writing into a closed one.
    int status = ::pclose(pipe);
    // pclose returns an encoded wait status, not the exit code: on Linux an exit with 2 arrives as
    // 512 and WEXITSTATUS turns it back into 2.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Polls every 10 ms and returns as soon as the condition holds. The timeout bounds only the
// polling: a condition that blocks can overrun it.
bool wait_until(const std::function<bool()>& condition, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look after the deadline, so a change during the final sleep still counts and a
    // timeout of 0 still tests once.
    return condition();
}

// Checks separation in three ways: the ports each device reports are its own, a setting written to
// device 2 leaves device 1 unchanged, and a fault on device 3 spares device 0.
TEST_F(SimTestWithArgs, ManyDevicesEachWithTheirOwnPortsStateAndCounters)
{
    start({"--devices", "4"});
    ASSERT_EQ(sim().device_count(), 4);
    std::set<uint16_t> ports{sim().control_port()};
    for (int d = 0; d < 4; ++d) {
        ports.insert(port(d));
        ports.insert(notify_port(d));
        json network = kiv::test::body_json(http_get(port(d), "/System/network"));
        EXPECT_EQ(network["commandPort"], port(d));
        EXPECT_EQ(network["heartbeatPort"], notify_port(d));
    }
    // One control port plus a command and a notification port for each of 4 devices: 1 + 4 * 2 =
    // 9. The set drops duplicates, so a shared port would make it smaller.
    EXPECT_EQ(ports.size(), 9u) << "every port distinct";
    kiv::test::http_put(port(2), "/Config/smart", R"({"gray_image_enable":0})");
    EXPECT_EQ(kiv::test::body_json(http_get(port(2), "/Config/smart"))["gray_image_enable"], 0);
    EXPECT_EQ(kiv::test::body_json(http_get(port(1), "/Config/smart"))["gray_image_enable"], 1);
    EXPECT_EQ(sim().request_count("PUT", "/Config/smart", 2), 1u);
    EXPECT_EQ(sim().request_count("PUT", "/Config/smart", 1), 0u);
    // The last argument picks the device, which is why the same request gets 503 from device 3 and
    // 200 from device 0.
    ASSERT_TRUE(sim().inject_fault("status", 503, 3));
    EXPECT_EQ(http_get(port(3), "/Config/smart").status, 503);
    EXPECT_EQ(http_get(port(0), "/Config/smart").status, 200);
}

// Up to five attempts, since a port that was free a moment ago may be taken before the second
// simulator binds it. The first attempt that starts settles the test.
TEST(SimPorts, FixedBasePortsCountUpPerDevice)
{
    // Learn two free neighbouring ports from a first simulator, then reuse them.
    for (int attempt = 0; attempt < 5; ++attempt) {
        uint16_t base;
        {
            // The inner block destroys this simulator before the next one starts, so its command
            // port can be bound again.
            kiv::test::SimProcess probe;
            ASSERT_TRUE(probe.ok());
            base = probe.command_port();
        }
        // Four ports from base to base + 3 are needed, and this keeps the highest at 65003 or
        // below, within the 16-bit range.
        if (base > 65000) continue;
        kiv::test::SimProcess fixed({"--devices", "2", "--command-port", std::to_string(base), "--notification-port",
                                     std::to_string(base + 2)});
        if (!fixed.ok()) continue;  // another program took one of them meanwhile
        EXPECT_EQ(fixed.command_port(0), base);
        EXPECT_EQ(fixed.command_port(1), base + 1);
        EXPECT_EQ(fixed.notification_port(0), base + 2);
        EXPECT_EQ(fixed.notification_port(1), base + 3);
        EXPECT_EQ(http_get(base + 1, "/System/network").status, 200);
        return;
    }
    // Five failed starts say nothing about how ports are numbered, so the test is skipped, not
    // failed.
    GTEST_SKIP() << "no free neighbouring ports found";
}

// The reply must arrive whole before the connections drop. Then both ports refuse until the reboot
// time is over, and the device returns with a fresh uptime and one reboot counted.
TEST_F(SimTestWithArgs, RebootAnswersThenDropsRefusesAndComesBack)
{
    start({"--reboot-ms", "800"});
    TcpClient notification(notify_port());
    kiv::test::StreamClient stream(port(), 1);
    std::string head;
    ASSERT_TRUE(stream.read_head(&head));
    // A TCP connect can succeed before the simulator has accepted the connection. Waiting for the
    // counter makes sure the reboot finds a connection it has to drop.
    ASSERT_EQ(sim().wait_for_counter("/connections/notification", 1), 1u);

    const double uptime_before = kiv::test::body_json(http_get(port(), "/System/hardware_status"))["uptime"];
    kiv::test::RawReply reply = kiv::test::http_put(port(), "/System/reboot");
    EXPECT_TRUE(reply.well_formed);
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(notification.wait_closed(2000));
    EXPECT_TRUE(stream.socket().wait_closed(2000));
    EXPECT_TRUE(connection_refused(port()));
    EXPECT_TRUE(connection_refused(notify_port()));
    // The control port keeps answering while the device's own ports refuse.
    EXPECT_EQ(sim().control({{"cmd", "status"}})["status"]["power"], "rebooting");

    EXPECT_TRUE(wait_until([&] { return !connection_refused(port()); }, 5000));
    EXPECT_EQ(http_get(port(), "/System/network").status, 200);
    // At least the 800 ms of the reboot have passed, yet the uptime restarted.
    const double uptime_after = kiv::test::body_json(http_get(port(), "/System/hardware_status"))["uptime"];
    // With an uptime of 0.3 s before, a clock that ran on through the reboot would read at least
    // 1.1 s here; a restarted one stays below that.
    EXPECT_LT(uptime_after, uptime_before + 0.8);
    TcpClient again(notify_port());
    EXPECT_TRUE(again.connected());
    EXPECT_EQ(sim().counter("/reboots"), 1u);
}

TEST_F(SimTestWithArgs, ShutdownStopsOnlyThatDeviceUntilPoweredOn)
{
    start({"--devices", "2"});
    kiv::test::RawReply reply = kiv::test::http_put(port(0), "/System/shutdown");
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.well_formed);
    // The reply comes before the port closes, so the closing is polled for. The notification port
    // is then checked once and must be closed by that time.
    EXPECT_TRUE(wait_until([&] { return connection_refused(port(0)); }, 2000));
    EXPECT_TRUE(connection_refused(notify_port(0)));
    EXPECT_EQ(http_get(port(1), "/System/network").status, 200);
    EXPECT_EQ(sim().counter("/shutdowns"), 1u);
    // No device is named here, and device 0 is the one expected back.
    ASSERT_TRUE(sim().control({{"cmd", "power_on"}})["ok"]);
    EXPECT_EQ(http_get(port(0), "/System/network").status, 200);
}

// Whether a program other than the simulator could bind 127.0.0.1:port now
// (as a bind of port 0 or a listener without SO_REUSEADDR would).
bool another_program_could_bind(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // Without SO_REUSEADDR the bind fails while another socket holds the port. The probe is closed
    // straight after, so a successful bind does not keep the port from the device.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// A closed port stays the device's: were it handed out, a host library still
// retrying it would reach whatever took it, and the device could not reopen.
// No connection touches the ports before they close, so no TIME_WAIT holds
// them instead.
class ClosedPorts : public SimTestWithArgs, public ::testing::WithParamInterface<const char*> {};

// Runs once for each way of closing the ports; the parameter is itself the control command that is
// sent.
TEST_P(ClosedPorts, StayHeldUntilTheyReopen)
{
    // A minute is far longer than the checks take, so the device cannot come back by itself
    // between them.
    start({"--reboot-ms", "60000"});
    ASSERT_TRUE(sim().control({{"cmd", GetParam()}})["ok"]);
    ASSERT_TRUE(wait_until([&] { return connection_refused(port()); }, 2000));
    EXPECT_TRUE(connection_refused(notify_port()));
    EXPECT_FALSE(another_program_could_bind(port()));
    EXPECT_FALSE(another_program_could_bind(notify_port()));

    // This also ends the pending reboot early, so the test does not wait out the minute.
    ASSERT_TRUE(sim().control({{"cmd", "power_on"}})["ok"]);
    EXPECT_EQ(http_get(port(), "/System/network").status, 200);
    TcpClient notification(notify_port());
    EXPECT_TRUE(notification.connected());
}

INSTANTIATE_TEST_SUITE_P(RebootAndShutdown, ClosedPorts, ::testing::Values("reboot", "shutdown"));

// The parameter is the number of the signal to send.
class ExitOnSignal : public SimTest, public ::testing::WithParamInterface<int> {};

// Open connections must not delay or spoil the exit: one idle, one waiting for a reply that is
// held back, and one streaming.
TEST_P(ExitOnSignal, ExitsCleanlyWithConnectionsOpen)
{
    // Leaves the request below unanswered, so its connection is still open when the signal
    // arrives.
    sim().inject_fault("no_reply", nullptr, 0, {{"path", "/Config/osd"}});
    TcpClient notification(notify_port());
    TcpClient stalled(port());
    stalled.send("GET /Config/osd HTTP/1.0\r\n\r\n");
    kiv::test::StreamClient stream(port(), 2);
    std::string head;
    ASSERT_TRUE(stream.read_head(&head));
    // The two are the stalled request and the stream. Without this wait the signal could come
    // before the simulator has accepted both.
    ASSERT_EQ(sim().wait_for_counter("/connections/command", 2), 2u);
    sim().send_signal(GetParam());
    EXPECT_EQ(sim().wait_exit(5000), 0);
    EXPECT_TRUE(notification.wait_closed(1000));
    EXPECT_TRUE(stalled.wait_closed(1000));
}

INSTANTIATE_TEST_SUITE_P(Signals, ExitOnSignal, ::testing::Values(SIGTERM, SIGINT));

TEST_F(SimTest, ControlQuitStopsTheSimulator)
{
    EXPECT_TRUE(sim().control({{"cmd", "quit"}})["ok"]);
    EXPECT_EQ(sim().wait_exit(5000), 0);
}

TEST_F(SimTest, ControlAnswersEveryLineAndRefusesNonsense)
{
    EXPECT_EQ(sim().control({{"cmd", "ping"}}), json({{"ok", true}, {"devices", 1}}));
    EXPECT_EQ(sim().control({{"cmd", "ports"}})["control_port"], sim().control_port());
    // In order: an unknown command, no command, device 1 where only device 0 exists, an unknown
    // state, an unknown drop target, a negative time, and an array in place of an object.
    for (const json& bad : {json{{"cmd", "explode"}}, json{{"nocmd", 1}}, json{{"cmd", "counters"}, {"device", 1}},
                            json{{"cmd", "tracking"}, {"state", "Dizzy"}}, json{{"cmd", "drop"}, {"what", "x"}},
                            json{{"cmd", "reboot"}, {"ms", -1}}, json::array()}) {
        json answer = sim().control(bad);
        EXPECT_EQ(answer["ok"], false) << bad;
        EXPECT_TRUE(answer["error"].is_string()) << bad;
    }
    // Several lines on one connection, and a line that is not JSON.
    TcpClient client(sim().control_port());
    // The second ping comes after the broken line, so three answers show that a bad line neither
    // ends the connection nor swallows what follows.
    client.send("{\"cmd\":\"ping\"}\nnot json\n{\"cmd\":\"ping\"}\n");
    std::string answers;
    ASSERT_TRUE(client.read_exact(3, &answers));
    // The connection stays open after the answers, so this read ends by its timeout. The first
    // three bytes were read separately to wait for the answers to begin.
    std::string rest = client.read_until_close(300);
    answers += rest;
    EXPECT_EQ(std::count(answers.begin(), answers.end(), '\n'), 3);
    EXPECT_NE(answers.find("not a JSON line"), std::string::npos);
}

// One good and one malformed request come first, so the reset has something to clear.
TEST_F(SimTest, CountersResetToZero)
{
    http_get(port(), "/System/network");
    kiv::test::http_raw(port(), "POST / HTTP/1.0\r\n\r\n");
    ASSERT_EQ(sim().counter("/bad_requests"), 1u);
    ASSERT_TRUE(sim().control({{"cmd", "reset_counters"}})["ok"]);
    json counters = sim().counters();
    EXPECT_EQ(counters["bad_requests"], 0u);
    EXPECT_TRUE(counters["requests"].empty());
    EXPECT_TRUE(counters["rejections"].empty());
    EXPECT_EQ(counters["connections"]["command"], 0u);
}

TEST(SimCommandLine, HelpDocumentsEveryInterfaceFaultAndControlCommand)
{
    SimRun run = run_sim("--help");
    EXPECT_EQ(run.status, 0);
    // The names come from the simulator's own catalogue, so a fault added there without help text
    // fails here. The word list below has to be extended by hand.
    for (const kiv::sim::FaultInfo& fault : kiv::sim::fault_catalogue()) {
        EXPECT_NE(run.output.find(fault.name), std::string::npos) << fault.name;
    }
    for (const char* word : {"/System/network",
                             "/Config/smart",
                             "/Config/osd",
                             "/Config/lens?Camera=N",
                             "/Config/imuInter",
                             "/Config/imu2tof",
                             "/Smart/relocation",
                             "/Algorithm/",
                             "/System/reboot",
                             "/System/shutdown",
                             "/System/hardware_status",
                             "/Stream?Channel=N",
                             "QTWX0023",
                             "33 CC CC 33",
                             "CRC-32",
                             "Bye",
                             "--devices",
                             "--bind",
                             "--flood",
                             "--fault",
                             "--reboot-ms",
                             "--rate",
                             "\"cmd\":\"counters\"",
                             "\"cmd\":\"notify_raw\"",
                             "\"cmd\":\"quit\"",
                             "SIGTERM"}) {
        EXPECT_NE(run.output.find(word), std::string::npos) << word;
    }
}

// Usage errors exit with 2, unlike the 1 of a port in use. run_sim returns only when the process
// ends, so a simulator that accepted such arguments and served would hang the test.
TEST(SimCommandLine, UsageErrorsExitWithoutServing)
{
    for (const char* args :
         {"--devices 0", "--bind localhost", "--fault melt", "--fault stall_reply=soon", "--rate 7=10",
          "--image-size 0x5", "--log-level loud", "--no-such-option", "--fault no_heartbeat,device=3"}) {
        SimRun run = run_sim(args);
        EXPECT_EQ(run.status, 2) << args;
        // The quotes are part of the search: a usage message that mentions --devices does not
        // match, while the JSON key does.
        EXPECT_EQ(run.output.find("\"devices\""), std::string::npos) << args << ": no start line";
    }
}

// The fixture's simulator already holds the port that the second one is told to use.
TEST_F(SimTest, PortInUseIsReportedAndExitsWithStatus1)
{
    SimRun run = run_sim("--command-port " + std::to_string(port()));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("bind"), std::string::npos) << run.output;
}

TEST_F(SimTestWithArgs, FaultsFromTheCommandLineApplyToTheirDevice)
{
    // The first fault is limited to one path on device 1. The second names no device and so
    // applies to both.
    start({"--devices", "2", "--fault", "status=418,path=/Config/osd,device=1", "--fault", "refuse_notification"});
    EXPECT_EQ(http_get(port(0), "/Config/osd").status, 200);
    EXPECT_EQ(http_get(port(1), "/Config/osd").status, 418);
    EXPECT_TRUE(connection_refused(notify_port(0)));
    EXPECT_TRUE(connection_refused(notify_port(1)));
}

}  // namespace
