// The HTTP core on its own, in this process: a stream whose client never
// reads is dropped once it falls behind, and nothing of it stays.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "http_server.h"
#include "raw_client.h"

using namespace kiv::cli::view;

namespace {

using namespace std::chrono_literals;

// Has 64 KiB more whenever asked, and asks to be asked again: a feed far
// faster than any client.
class FloodSource : public StreamSource {
public:
    explicit FloodSource(std::promise<void>& gone) : gone_(gone) {}
    ~FloodSource() override { gone_.set_value(); }
    void on_arrival(std::function<void()> wake) override
    {
        wake_ = std::move(wake);
        if (wake_) wake_();
    }
    bool take(std::string& out, bool) override
    {
        out.append(64 * 1024, 'x');
        if (wake_) wake_();
        return true;
    }

private:
    std::promise<void>& gone_;
    std::function<void()> wake_;
};

TEST(HttpCore, DropsAStreamWhoseClientNeverReads)
{
    std::promise<void> gone;
    std::future<void> dropped = gone.get_future();
    HttpServer server([&gone](const HttpRequest&, HttpRespond respond) {
        HttpReply reply;
        reply.response.set(boost::beast::http::field::content_type, "text/plain");
        reply.stream = std::make_shared<FloodSource>(gone);
        respond(std::move(reply));
    });
    ASSERT_TRUE(server.bind("127.0.0.1", 0));
    std::thread serving([&server] { server.serve(); });

    kiv::test::RawClient client(server.port());
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_EQ(dropped.wait_for(60s), std::future_status::ready);

    server.stop();
    serving.join();
}

}  // namespace
