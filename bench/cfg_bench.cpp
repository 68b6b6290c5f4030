// One generic configuration read with the transfer library (net_kiv_get_cfg,
// a fresh transfer and connection per call) next to the same GET written on
// a raw socket, against a loopback device that answers at once.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "kiv_handle.h"
#include "kiv_sdk.h"
#include "loopback.h"
#include "loopback_servers.h"

namespace kiv::bench {
namespace {

const std::string kBody = "{\"display\":1,\"x\":20,\"y\":30}";
const std::string kReply =
    "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(kBody.size()) +
    "\r\n\r\n" + kBody;
const char kRequest[] = "GET /Config/osd HTTP/1.0\r\n\r\n";

void BM_RawSocketGet(benchmark::State& state)
{
    HttpServer server(kReply);
    char buffer[1024];
    for (auto _ : state) {
        int fd = kiv::sim::connect_loopback(server.port());
        send_all(fd, kRequest, sizeof kRequest - 1);
        size_t total = 0;
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) total += static_cast<size_t>(n);
        ::close(fd);
        if (total != kReply.size()) state.SkipWithError("short reply");
    }
}

void BM_CurlGetCfg(benchmark::State& state)
{
    net_kiv_sdk_init();
    HttpServer server(kReply);
    net_kiv_handle handle;
    std::strcpy(handle.ip, "127.0.0.1");
    handle.command_port = server.port();
    handle.timeout_ms = 3000;
    char buffer[1024];
    for (auto _ : state) {
        if (net_kiv_get_cfg(&handle, "/Config/osd", buffer, sizeof buffer) != 1) state.SkipWithError("get_cfg");
    }
}

BENCHMARK(BM_RawSocketGet)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_CurlGetCfg)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);

}  // namespace
}  // namespace kiv::bench
