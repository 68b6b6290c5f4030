// Seeded random input on every port: the simulator answers or drops it, never
// crashes, and serves normally afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "sim_fixture.h"

namespace {

using nlohmann::json;

// Pieces of requests, headers, JSON and notification frames, joined at random by random_blob. They
// let some input look valid for a while and so get further into a parser than pure noise would.
const char* const kFragments[] = {"GET ",
                                  "PUT ",
                                  "POST ",
                                  "/Config/",
                                  "/System/network",
                                  "/Stream?Channel=",
                                  "/Algorithm/reset/",
                                  "/Smart/relocation",
                                  " HTTP/1.0",
                                  " HTTP/1.1",
                                  "\r\n",
                                  "\n",
                                  "\r",
                                  "Content-Length: ",
                                  "Content-Type: application/json",
                                  "99999999999",
                                  "-1",
                                  "0",
                                  "{",
                                  "}",
                                  "[",
                                  "]",
                                  "\"",
                                  ":",
                                  ",",
                                  "QTWX",
                                  "0023",
                                  "9999",
                                  "Bye",
                                  "{\"Command\":\"Heartbeat\"}",
                                  "\xff\xfe",
                                  std::string(1, '\0').c_str()};

// Takes its randomness only from rng, so the caller's seed decides the sequence. The standard
// leaves the distribution's algorithm open, so another standard library may draw different blobs
// from the same seed.
std::string random_blob(std::mt19937& rng)
{
    std::string blob;
    // Both bounds are included, so a blob with no pieces, and therefore no bytes, is a possible
    // input.
    const int pieces = std::uniform_int_distribution<int>(0, 40)(rng);
    for (int i = 0; i < pieces; ++i) {
        // About one piece in three is a run of 1 to 16 raw bytes; the others are fragments.
        if (rng() % 3 == 0) {
            const int bytes = std::uniform_int_distribution<int>(1, 16)(rng);
            // The cast keeps the low eight bits of the draw, so zero bytes and bytes above 127
            // occur too.
            for (int b = 0; b < bytes; ++b) blob.push_back(static_cast<char>(rng()));
        } else {
            blob += kFragments[rng() % (sizeof kFragments / sizeof kFragments[0])];
        }
    }
    return blob;
}

// Picks one of eight JSON shapes with no regard for the key it will be stored under, so wrong
// types and out-of-range numbers are common.
json random_value(std::mt19937& rng)
{
    switch (rng() % 8) {
    case 0: return nullptr;
    // Yields -1000 to 999, so negative counts, times and channels come up.
    case 1: return static_cast<int>(rng() % 2000) - 1000;
    case 2: return -1e300;
    case 3: return "x";
    case 4: return rng() % 2 == 0;
    case 5: return json::array({1, "a"});
    case 6: return json::object({{"k", 1}});
    // Just above the range of 32 bits and not a whole number, so it tests both range and integer
    // checks.
    default: return 4294967296.5;
    }
}

class Robustness : public SimTest {
protected:
    // The short reboot time matters to the control test, which sends "reboot" at random and then
    // waits for the command port to serve again.
    void SetUp() override { start({"--log-level", "error", "--reboot-ms", "50"}); }
};

TEST_F(Robustness, RandomBytesOnTheCommandAndNotificationPorts)
{
    std::mt19937 rng(20240611);
    for (int i = 0; i < 300; ++i) {
        const std::string blob = random_blob(rng);
        kiv::test::TcpClient command(port());
        command.send(blob);
        // A blob may end in the middle of a request. Ending the sending side tells the device that
        // no more will come, so it need not wait for the rest and can close within the limit.
        command.shutdown_write();
        EXPECT_TRUE(command.wait_closed(3000)) << "blob " << i;
        kiv::test::TcpClient notification(notify_port());
        notification.send(blob);
    }
    // The ping shows that the process is alive; the GET below shows that the command port still
    // serves ordinary requests.
    EXPECT_EQ(sim().control({{"cmd", "ping"}})["ok"], true);
    EXPECT_EQ(kiv::test::http_get(port(), "/System/network").status, 200);
}

TEST_F(Robustness, RandomControlCommandsOfEveryShape)
{
    std::mt19937 rng(7);
    const char* const kCommands[] = {"ping",        "ports",    "counters", "reset_counters", "status",   "fault",
                                     "clear_fault", "faults",   "notify",   "notify_raw",     "tracking", "reboot",
                                     "shutdown",    "power_on", "drop",     "stream",         "bogus"};
    const char* const kKeys[] = {"device", "name", "value", "path", "channel", "after", "count", "body",
                                 "data",   "hex",  "state", "ms",   "what",    "flood", "rates"};
    for (int i = 0; i < 500; ++i) {
        json command = {{"cmd", kCommands[rng() % (sizeof kCommands / sizeof kCommands[0])]}};
        for (const char* key : kKeys) {
            // Each key is present about one time in three, so a command carries around five of the
            // fifteen. Accepted commands take effect, so faults and power changes pile up over the
            // rounds.
            if (rng() % 3 == 0) command[key] = random_value(rng);
        }
        json answer = sim().control(command);
        // Either value of "ok" will do, since most commands are malformed. Only an answer without
        // the field fails, and it ends the test.
        ASSERT_TRUE(answer.contains("ok")) << command << " -> " << answer;
    }
    kiv::test::TcpClient raw(sim().control_port());
    // The newlines end each blob as a line, but a blob may contain newlines itself, so more than
    // two lines can arrive.
    raw.send(random_blob(rng) + "\n" + random_blob(rng) + "\n");
    raw.shutdown_write();
    raw.wait_closed(2000);
    // The random commands may have left faults armed, the power off or flooding on. These three
    // steps undo that before normal service is checked.
    ASSERT_TRUE(sim().clear_faults());
    ASSERT_TRUE(sim().control({{"cmd", "power_on"}})["ok"]);
    ASSERT_TRUE(sim().control({{"cmd", "stream"}, {"flood", 0}})["ok"]);
    EXPECT_EQ(sim().control({{"cmd", "ping"}})["ok"], true);
    // A random reboot may still be under way, so the request is repeated until it gets a 200. The
    // deadline is checked only between attempts, so a slow last attempt can run past 20 seconds.
    EXPECT_TRUE([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            if (kiv::test::http_get(port(), "/System/network").status == 200) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }());
}

}  // namespace
