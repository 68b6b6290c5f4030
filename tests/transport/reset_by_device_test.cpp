// Devices that reset connections while the library is still sending, in a
// process that leaves SIGPIPE at its default action (which ends the process
// on a send to a reset connection unless the send suppresses the signal):
// every send path fails its call and the process lives on.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "kiv_handle.h"
#include "loopback.h"
#include "kiv_sdk.h"
#include "transport/http_exchange.h"

using namespace kiv::transport;

namespace {

// Accepts connections, reads the first bytes of each and resets it (a close
// with a zero linger time sends RST instead of FIN).
class ResettingDevice {
public:
    ResettingDevice()
    {
        listener_ = kiv::sim::listen_loopback(8, &port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~ResettingDevice()
    {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    uint16_t port() const { return port_; }
    int resets() const { return resets_.load(); }

private:
    void serve()
    {
        for (;;) {
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) return;
            char start[16];
            ::recv(connection, start, sizeof start, 0);
            linger reset{1, 0};
            ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            // Counted first: the host may see the reset before this thread
            // runs again.
            ++resets_;
            ::close(connection);
        }
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<int> resets_{0};
    std::thread thread_;
};

class ResetByDevice : public testing::Test {
protected:
    void SetUp() override
    {
        // The default action, whatever the test runner set.
        ::signal(SIGPIPE, SIG_DFL);
        std::strcpy(handle_.ip, "127.0.0.1");
        handle_.command_port = device_.port();
        handle_.timeout_ms = 3000;
    }

    ResettingDevice device_;
    net_kiv_handle handle_;
    // Far more than the socket buffers hold: the send is still running when
    // the reset arrives.
    const std::string body_ = std::string(16 * 1024 * 1024, 'x');
};

TEST_F(ResetByDevice, CommandExchangeFailsWithoutASignal)
{
    std::string request;
    http_build_request(request, 1, "/Config/osd", body_.c_str(), static_cast<int32_t>(body_.size()));
    const Endpoint device{"127.0.0.1", device_.port(), 3000};
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::string reply;
        int32_t code = 0;
        // The reset may cut the send short or arrive once it is done.
        const Status status = http_exchange(device, request, reply, code);
        EXPECT_TRUE(status == Status::SendFailed || status == Status::ReceiveFailed) << status;
    }
    EXPECT_EQ(device_.resets(), 5);
}

TEST_F(ResetByDevice, GenericWriteFailsWithoutASignal)
{
    net_kiv_sdk_init();
    for (int attempt = 0; attempt < 5; ++attempt) {
        EXPECT_EQ(net_kiv_set_cfg(&handle_, "/Config/osd", body_.c_str(), static_cast<int>(body_.size())), 0);
    }
    EXPECT_EQ(device_.resets(), 5);
    net_kiv_sdk_exit();
}

}  // namespace
