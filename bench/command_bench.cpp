// One command-port exchange through the library (a fresh CCommonSocket and
// connection per call, the reply head read up to its empty line, the body by
// its Content-Length) and one typed read on top of it, next to the raw-socket
// GET of cfg_bench.cpp, against a loopback device that answers at once.
// A connect loop that slept its 10 ms slots blind would show here as 10 ms a call.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "kiv_handle.h"
#include "kiv_sdk.h"
#include "loopback_servers.h"
#include "transport/http_exchange.h"

using namespace kiv::transport;

namespace kiv::bench {
namespace {

const std::string kBody = "{\"dispaly_feature_pots\":0,\"DateTime\":{\"display\":1,\"x\":20,\"y\":30}}";
const std::string kReply =
    "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(kBody.size()) +
    "\r\n\r\n" + kBody;

void point_at(net_kiv_handle& handle, uint16_t port)
{
    std::strcpy(handle.ip, "127.0.0.1");
    handle.command_port = port;
    handle.timeout_ms = 3000;
}

void BM_HttpExchange(benchmark::State& state)
{
    HttpServer server(kReply);
    const Endpoint device{"127.0.0.1", server.port(), 3000};
    const std::string request = "GET /Config/osd HTTP/1.0\r\n\r\n";
    for (auto _ : state) {
        std::string reply;
        int32_t code = 0;
        if (http_exchange(device, request, reply, code) != Status::Ok || code != 200 || reply != kReply) {
            state.SkipWithError("exchange");
        }
    }
}

void BM_TypedRead(benchmark::State& state)
{
    HttpServer server(kReply);
    net_kiv_handle handle;
    point_at(handle, server.port());
    for (auto _ : state) {
        net_kiv_cfg_osd osd{};
        if (net_kiv_get_cfg_osd(&handle, &osd) != 1 || osd.x != 20) state.SkipWithError("get_cfg_osd");
    }
}

BENCHMARK(BM_HttpExchange)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_TypedRead)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);

}  // namespace
}  // namespace kiv::bench
