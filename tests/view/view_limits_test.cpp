// What one client may cost kiv view, against kiv view on the simulated
// device with bare sockets: requests past the size limits are answered
// early and closed, requests that do not arrive in time are dropped, and
// no number of listeners, slow senders or clients that never read keeps the
// page from being served or the viewer from ending.
#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "raw_client.h"
#include "sim_process.h"
#include "view_process.h"

namespace {

using namespace std::chrono_literals;
using kiv::test::EndlessSender;
using kiv::test::RawClient;

class ViewLimits : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim_.ok()) << sim_.error();
        view_ = std::make_unique<kiv::test::ViewProcess>(sim_.command_port());
        ASSERT_TRUE(view_->ok()) << view_->first_line();
    }

    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(view_->port()) + "\r\n"; }

    // A plain GET of `path` on a fresh connection, as a page would make it.
    httplib::Result fresh_get(const char* path)
    {
        // Generous: under ThreadSanitizer on two busy cores one server
        // thread serving hundreds of hostile clients has taken over 20 s.
        httplib::Client client("127.0.0.1", view_->port());
        client.set_connection_timeout(60, 0);
        client.set_read_timeout(60, 0);
        return client.Get(path);
    }

    kiv::test::SimProcess sim_{{"--quiet"}};
    std::unique_ptr<kiv::test::ViewProcess> view_;
};

struct OversizedCase {
    const char* name;
    const char* prefix;  // after the request line's method: HOST stands for the Host field
    std::string piece;   // sent again and again after the prefix
    int status;
};

void PrintTo(const OversizedCase& c, std::ostream* out) { *out << c.name; }

class OversizedRequests : public ViewLimits, public testing::WithParamInterface<OversizedCase> {};

constexpr uint64_t kEndless = 256ull << 20;

// Each request would go on for 256 MiB: the answer comes while the client
// still sends, the viewer closes the connection, and its memory stays
// where it was.
TEST_P(OversizedRequests, AreAnsweredEarlyAndClosed)
{
    const OversizedCase& c = GetParam();
    std::string prefix = c.prefix;
    if (const size_t at = prefix.find("HOST"); at != std::string::npos) prefix.replace(at, 4, host());
    const uint64_t before = kiv::test::resident_kib(view_->pid());

    RawClient client(view_->port());
    ASSERT_TRUE(client.connected());
    EndlessSender sender(client, prefix, c.piece, kEndless);
    EXPECT_EQ(client.read_status(30s), c.status) << client.received().substr(0, 300);
    EXPECT_TRUE(client.wait_closed(30s));
    const uint64_t sent = sender.join();
    EXPECT_LT(sent, kEndless / 4) << "the viewer read on";
    const uint64_t after = kiv::test::resident_kib(view_->pid());
    EXPECT_LT(after, before + 32 * 1024) << before << " KiB before, " << after << " KiB after";
    // The viewer serves on.
    auto page = fresh_get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OversizedRequests,
    testing::Values(OversizedCase{"EndlessRequestLine", "GET /", std::string(65536, 'a'), 414},
                    OversizedCase{"EndlessHeaderLine", "GET / HTTP/1.1\r\nHOSTX-Filler: ", std::string(65536, 'a'),
                                  431},
                    OversizedCase{"EndlessHeaderLines", "GET / HTTP/1.1\r\nHOST",
                                  "X-Filler: " + std::string(1000, 'a') + "\r\n", 431},
                    OversizedCase{"ManyShortHeaderFields", "GET / HTTP/1.1\r\nHOST", "X-F: 1\r\n", 431},
                    OversizedCase{"BodyWithLength",
                                  "POST /api/settings/osd HTTP/1.1\r\nHOSTContent-Type: application/json\r\n"
                                  "Content-Length: 1073741824\r\n\r\n",
                                  std::string(65536, ' '), 413},
                    OversizedCase{"ChunkedBody",
                                  "POST /api/settings/osd HTTP/1.1\r\nHOSTContent-Type: application/json\r\n"
                                  "Transfer-Encoding: chunked\r\n\r\n",
                                  "1000\r\n" + std::string(4096, ' ') + "\r\n", 413}),
    [](const testing::TestParamInfo<OversizedCase>& info) { return std::string(info.param.name); });

// A request line just within the limit, and a header of fields just within
// theirs, are served; one past the header field count is not.
TEST_F(ViewLimits, RequestsJustWithinTheLimitsAreServed)
{
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    std::string fields;
    for (int i = 0; i < 98; ++i) fields += "X-F" + std::to_string(i) + ": 1\r\n";
    const Case cases[] = {
        {"LongPath", "GET /" + std::string(8000, 'a') + " HTTP/1.1\r\n" + host() + "\r\n", 404},
        {"PathPastTheLimit", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n" + host() + "\r\n", 414},
        {"HundredFields", "GET / HTTP/1.1\r\n" + host() + fields + "Connection: close\r\n\r\n", 200},
        {"HundredAndOneFields", "GET / HTTP/1.1\r\n" + host() + fields + "X-G: 1\r\nX-H: 1\r\n\r\n", 431},
    };
    for (const Case& c : cases) {
        RawClient client(view_->port());
        ASSERT_TRUE(client.send(c.request)) << c.name;
        EXPECT_EQ(client.read_status(20s), c.status) << c.name;
    }
}

struct SlowCase {
    const char* name;
    const char* request;  // sent a byte at a time; empty: nothing at all
    int status;           // the answer before the close, 0 for none
};

void PrintTo(const SlowCase& c, std::ostream* out) { *out << c.name; }

class SlowClients : public ViewLimits, public testing::WithParamInterface<SlowCase> {};

// A connection that sends nothing, or a request that drips in for longer
// than the request may take, is closed.
TEST_P(SlowClients, AreDropped)
{
    const SlowCase& c = GetParam();
    RawClient client(view_->port());
    ASSERT_TRUE(client.connected());
    std::mutex mutex;
    std::condition_variable done;
    bool closed = false;
    std::thread drip([&] {
        const std::string request = c.request;
        std::unique_lock<std::mutex> lock(mutex);
        // The pace of the drip only; nothing waits on it.
        for (size_t i = 0; i < request.size() && !closed; ++i) {
            if (!client.send(request.substr(i, 1))) break;
            done.wait_for(lock, 300ms, [&] { return closed; });
        }
    });
    const int status = c.status ? client.read_status(40s) : 0;
    const bool ended = client.wait_closed(40s);
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
    }
    done.notify_all();
    drip.join();
    EXPECT_EQ(status, c.status) << client.received();
    EXPECT_TRUE(ended);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SlowClients,
    testing::Values(SlowCase{"Silent", "", 0},
                    SlowCase{"Dripping", "GET /api/snapshot HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: 1234567890\r\n\r\n",
                             408}),
    [](const testing::TestParamInfo<SlowCase>& info) { return std::string(info.param.name); });

// Connections that keep dripping a request in, a byte every 200 ms, until
// `stop()`.
class Drippers {
public:
    Drippers(int port, int count)
    {
        for (int i = 0; i < count; ++i) clients_.push_back(std::make_unique<RawClient>(port));
        thread_ = std::thread([this] {
            const std::string request = "GET / HTTP/1.1\r\nX-Slow: " + std::string(4096, 'a');
            std::unique_lock<std::mutex> lock(mutex_);
            for (size_t i = 0; !stopped_; i = (i + 1) % request.size()) {
                for (auto& client : clients_) client->send(request.substr(i, 1));
                stop_.wait_for(lock, 200ms, [this] { return stopped_; });
            }
        });
    }
    ~Drippers() { stop(); }
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        stop_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    std::vector<std::unique_ptr<RawClient>> clients_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopped_ = false;
    std::thread thread_;
};

TEST_F(ViewLimits, ThePageIsServedWhateverOtherClientsDo)
{
    const std::string events = "GET /api/events HTTP/1.1\r\n" + host() + "\r\n";
    // 200 pages listening: as many as the cap get the feed, the rest 503.
    std::vector<std::unique_ptr<RawClient>> listeners;
    int feeds = 0, refused = 0;
    for (int i = 0; i < 200; ++i) {
        listeners.push_back(std::make_unique<RawClient>(view_->port()));
        ASSERT_TRUE(listeners.back()->send(events));
    }
    const auto end = std::chrono::steady_clock::now() + 30s;
    for (auto& listener : listeners) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        const int status = listener->read_status(std::max(left, 1ms));
        feeds += status == 200;
        refused += status == 503;
    }
    EXPECT_EQ(feeds, 32);
    EXPECT_EQ(refused, 168);
    // 24 clients that ask for snapshots and never read them.
    std::string snapshots;
    for (int i = 0; i < 200; ++i) snapshots += "GET /api/snapshot HTTP/1.1\r\n" + host() + "\r\n";
    std::vector<std::unique_ptr<RawClient>> deaf;
    for (int i = 0; i < 24; ++i) {
        deaf.push_back(std::make_unique<RawClient>(view_->port()));
        ASSERT_TRUE(deaf.back()->send(snapshots));
    }
    Drippers drippers(view_->port(), 30);

    for (const char* path : {"/", "/api/snapshot", "/view.js"}) {
        auto res = fresh_get(path);
        ASSERT_TRUE(res) << path << ": " << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200) << path;
    }
}

TEST_F(ViewLimits, CtrlCEndsTheViewerWhateverItsClientsDo)
{
    Drippers drippers(view_->port(), 40);
    std::vector<std::unique_ptr<RawClient>> listeners;
    for (int i = 0; i < 8; ++i) {
        listeners.push_back(std::make_unique<RawClient>(view_->port()));
        ASSERT_TRUE(listeners.back()->send("GET /api/events HTTP/1.1\r\n" + host() + "\r\n"));
        EXPECT_EQ(listeners.back()->read_status(20s), 200);
    }
    EXPECT_EQ(view_->stop(SIGINT), 0);
}

}  // namespace
