// kiv bridge's latency and cost against kiv-sim at its default rates, each
// beside its baseline in the same run:
//
//   latency: a pose frame's stamp (when the device took it, on the host's
//            clock) to the moment a client has decoded its PoseStamped,
//            p50/p99/max over 10 s at 100 Hz, with three clients at once;
//            beside it the same span for a handler of the C++ layer in
//            this process (what the library itself takes); and the three
//            clients again beside a fourth that takes every topic and
//            never reads;
//   cost:    the CPU time of the kiv bridge process per second while one
//            client takes every topic of all five channels (raw and typed),
//            beside this process's own while a handler takes the same five
//            streams straight from the library.
//
//   bridge_bench [path to kiv] [path to kiv-sim]
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <nlohmann/json.hpp>

#include <kiv/kiv.hpp>

#include "sim_launcher.h"

namespace kiv::bench {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kLatencyWindow = 10s;
constexpr auto kCostWindow = 5s;
constexpr int kClients = 3;

int64_t unix_now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// kiv bridge as a child process, its port read from its first line.
class BridgeProcess {
public:
    BridgeProcess(const std::string& kiv, uint16_t device_port)
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::execl(kiv.c_str(), kiv.c_str(), "--port", std::to_string(device_port).c_str(), "bridge", "--listen",
                    "127.0.0.1:0", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        const size_t at = line.find("ws://127.0.0.1:");
        if (at != std::string::npos) port_ = std::atoi(line.c_str() + at + std::strlen("ws://127.0.0.1:"));
    }
    ~BridgeProcess()
    {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGINT);
        ::waitpid(pid_, nullptr, 0);
    }
    int port() const { return port_; }
    // User and system time so far, in seconds.
    double cpu_seconds() const
    {
        std::ifstream file("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) utime = std::stoull(field);
            if (i == 15) stime = std::stoull(field);
        }
        return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

class Client {
public:
    explicit Client(int port)
    {
        const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"),
                                               static_cast<unsigned short>(port));
        ws_.next_layer().connect(endpoint);
        ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
            request.set(beast::http::field::sec_websocket_protocol, "foxglove.websocket.v1");
        }));
        ws_.handshake("127.0.0.1:" + std::to_string(port), "/");
        ws_.read_message_max(64u << 20);
    }
    // The advertised channels, by topic.
    std::vector<std::pair<std::string, uint32_t>> channels()
    {
        for (;;) {
            beast::flat_buffer buffer;
            ws_.read(buffer);
            const json message = json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
            if (!message.is_object() || message.value("op", "") != "advertise") continue;
            std::vector<std::pair<std::string, uint32_t>> list;
            for (const json& channel : message["channels"]) list.emplace_back(channel["topic"], channel["id"]);
            return list;
        }
    }
    void subscribe(uint32_t id, uint32_t channel)
    {
        ws_.text(true);
        ws_.write(
            asio::buffer(json{{"op", "subscribe"}, {"subscriptions", {{{"id", id}, {"channelId", channel}}}}}.dump()));
    }
    // Reads until `end`; each binary message to `on_message` with its bytes.
    template <class OnMessage>
    void read_until(std::chrono::steady_clock::time_point end, OnMessage on_message)
    {
        const timeval limit{0, 200000};
        ::setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        while (std::chrono::steady_clock::now() < end) {
            beast::flat_buffer buffer;
            beast::error_code error;
            ws_.read(buffer, error);
            if (error) continue;
            if (!ws_.got_text()) {
                const auto bytes = static_cast<const unsigned char*>(buffer.data().data());
                on_message(bytes, buffer.size());
            }
        }
    }

private:
    asio::io_context io_;
    websocket::stream<asio::ip::tcp::socket> ws_{io_};
};

uint32_t channel_of(const std::vector<std::pair<std::string, uint32_t>>& channels, const std::string& topic)
{
    for (const auto& [name, id] : channels)
        if (name == topic) return id;
    return 0;
}

// The stamp of a CDR PoseStamped (after the 4-byte encapsulation header:
// int32 sec, uint32 nanosec), in ns since the Unix epoch.
int64_t pose_stamp_ns(const unsigned char* cdr, size_t size)
{
    if (size < 12) return 0;
    int32_t sec;
    uint32_t nanosec;
    std::memcpy(&sec, cdr + 4, 4);
    std::memcpy(&nanosec, cdr + 8, 4);
    return int64_t(sec) * 1'000'000'000 + nanosec;
}

struct Figures {
    double p50 = 0, p99 = 0, max = 0;
    size_t count = 0;
};

Figures figures_ms(std::vector<int64_t> spans_ns)
{
    Figures f;
    f.count = spans_ns.size();
    if (spans_ns.empty()) return f;
    std::sort(spans_ns.begin(), spans_ns.end());
    auto at = [&](double q) { return double(spans_ns[size_t(q * double(spans_ns.size() - 1))]) / 1e6; };
    f.p50 = at(0.5);
    f.p99 = at(0.99);
    f.max = double(spans_ns.back()) / 1e6;
    return f;
}

void print_latency(const char* what, const Figures& f)
{
    std::printf("%-44s p50 %6.3f  p99 %6.3f  max %6.3f ms  (%zu messages)\n", what, f.p50, f.p99, f.max, f.count);
}

// Three clients on /kiv/pose; the span from each decoded message's stamp to
// its arrival. With `stalled`, a fourth client takes every topic and never
// reads: its queue fills and drops, and the others must not notice.
Figures bridge_latency(int port, bool stalled)
{
    std::unique_ptr<Client> idle;
    if (stalled) {
        idle = std::make_unique<Client>(port);
        uint32_t id = 0;
        for (const auto& [topic, channel] : idle->channels()) idle->subscribe(++id, channel);
    }
    std::vector<int64_t> spans;
    std::mutex mutex;
    std::vector<std::thread> clients;
    const auto end = std::chrono::steady_clock::now() + kLatencyWindow;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, port] {
            Client client(port);
            client.subscribe(1, channel_of(client.channels(), "/kiv/pose"));
            std::vector<int64_t> mine;
            client.read_until(end, [&](const unsigned char* bytes, size_t size) {
                if (size < 13) return;
                const int64_t now = unix_now_ns();
                mine.push_back(now - pose_stamp_ns(bytes + 13, size - 13));
            });
            std::lock_guard<std::mutex> lock(mutex);
            spans.insert(spans.end(), mine.begin(), mine.end());
        });
    for (std::thread& client : clients) client.join();
    return figures_ms(spans);
}

// The same span for a handler of the C++ layer.
Figures library_latency(uint16_t device_port)
{
    kiv::Result<kiv::Device> device = kiv::Device::login("127.0.0.1", device_port);
    if (!device) return {};
    std::vector<int64_t> spans;
    std::mutex mutex;
    kiv::Result<kiv::Stream> stream = device->open_stream(0, [&](const kiv::FrameView& frame) {
        const int64_t now = unix_now_ns();
        const int64_t stamp =
            std::chrono::duration_cast<std::chrono::nanoseconds>(frame.host_time_unix.time_since_epoch()).count();
        std::lock_guard<std::mutex> lock(mutex);
        if (stamp > 0) spans.push_back(now - stamp);
    });
    std::this_thread::sleep_for(kLatencyWindow);
    stream->close();
    return figures_ms(spans);
}

double bridge_cost(const BridgeProcess& bridge)
{
    Client client(bridge.port());
    uint32_t id = 0;
    for (const auto& [topic, channel] : client.channels()) client.subscribe(++id, channel);
    // The first second settles the streams' opening.
    client.read_until(std::chrono::steady_clock::now() + 1s, [](const unsigned char*, size_t) {});
    const double before = bridge.cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    size_t messages = 0;
    client.read_until(start + kCostWindow, [&](const unsigned char*, size_t) { ++messages; });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("(%zu messages to the client)\n", messages);
    return (bridge.cpu_seconds() - before) / seconds;
}

double process_cpu_seconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double library_cost(uint16_t device_port)
{
    kiv::Result<kiv::Device> device = kiv::Device::login("127.0.0.1", device_port);
    if (!device) return 0;
    std::atomic<uint64_t> frames{0};
    std::vector<kiv::Stream> streams;
    for (int channel = 0; channel < 5; ++channel) {
        kiv::Result<kiv::Stream> stream = device->open_stream(channel, [&](const kiv::FrameView&) { ++frames; });
        if (stream) streams.push_back(std::move(*stream));
    }
    std::this_thread::sleep_for(1s);
    const double before = process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kCostWindow);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cost = (process_cpu_seconds() - before) / seconds;
    for (kiv::Stream& stream : streams) stream.close();
    return cost;
}

int run(const std::string& kiv_path, const std::string& sim_path)
{
    kiv::sim::SimLauncher sim;
    std::string error;
    if (!sim.start(sim_path, {"--quiet"}, true, &error)) {
        std::fprintf(stderr, "bridge_bench: %s\n", error.c_str());
        return 1;
    }
    BridgeProcess bridge(kiv_path, sim.command_port());
    if (bridge.port() <= 0) {
        std::fprintf(stderr, "bridge_bench: kiv bridge did not start\n");
        return 1;
    }
    std::printf("kiv-sim at its default rates (pose 100 Hz, IMU 200 Hz, three images 30 Hz)\n");
    print_latency("pose stamp -> decoded, kiv bridge, 3 clients", bridge_latency(bridge.port(), false));
    print_latency("the same beside a 4th client that never reads", bridge_latency(bridge.port(), true));
    print_latency("pose stamp -> C++ handler (baseline)", library_latency(sim.command_port()));
    std::printf("goal: kiv bridge p99 <= 2 ms\n");
    const double bridge_cores = bridge_cost(bridge);
    const double library_cores = library_cost(sim.command_port());
    std::printf("%-44s %.3f core\n", "kiv bridge, one client, every topic", bridge_cores);
    std::printf("%-44s %.3f core\n", "C++ handler, the five streams (baseline)", library_cores);
    std::printf("goal: kiv bridge <= 0.3 core\n");
    return 0;
}

}  // namespace
}  // namespace kiv::bench

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string kiv = argc > 1 ? argv[1] : KIV_CLI_PATH;
    const std::string sim = argc > 2 ? argv[2] : KIV_SIM_PATH;
    return kiv::bench::run(kiv, sim);
}
