/*
 * Runs the kiv-sim program for a test and talks to it over its control port, with one JSON line
 * out and one JSON line back on a new connection each time. The launcher starts the process and
 * knows the ports, while control() carries the exchange and turns a failed step into an object
 * with ok set to false and an error text. The counter readers and fault setters are built on
 * control(), so an unreachable simulator shows up there as an empty object, zero or false.
 */
#include "sim_process.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "loopback.h"

namespace kiv::test {
namespace {

// Bounds only the wait for the answer line; connecting and sending have no limit of their own
// here.
constexpr int kControlTimeoutMs = 10000;

nlohmann::json failure(const std::string& error) { return {{"ok", false}, {"error", error}}; }

bool send_all(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a connection closed by the simulator an error return here, not a
        // SIGPIPE that ends the test program.
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string sim_path()
{
#ifdef KIV_SIM_PATH
    return KIV_SIM_PATH;
#else
    return "kiv-sim";
#endif
}

// Started in the body because error_ is declared after launcher_ and has to be constructed before
// start() can write to it.
SimProcess::SimProcess(std::vector<std::string> args) { launcher_.start(sim_path(), args, false, &error_); }

SimProcess::~SimProcess() { stop(); }

nlohmann::json SimProcess::control(const nlohmann::json& command) const
{
    if (!ok()) return failure("simulator not running");
    int fd = kiv::sim::connect_loopback(control_port());
    if (fd < 0) return failure("cannot connect to the control port");
    // The newline ends the command. dump() without an indent escapes line breaks inside strings,
    // so a command stays on one line.
    if (!send_all(fd, command.dump() + "\n")) {
        ::close(fd);
        return failure("cannot send to the control port");
    }
    std::string answer;
    bool complete = kiv::sim::read_line(fd, kControlTimeoutMs, &answer);
    ::close(fd);
    if (!complete) return failure("no answer from the control port");
    // With exceptions turned off, malformed text gives a discarded value, which the next line
    // turns into a failure object.
    nlohmann::json parsed = nlohmann::json::parse(answer, nullptr, false);
    return parsed.is_discarded() ? failure("answer is not JSON: " + answer) : parsed;
}

nlohmann::json SimProcess::counters(int device) const
{
    nlohmann::json answer = control({{"cmd", "counters"}, {"device", device}});
    return answer.value("ok", false) ? answer["counters"] : nlohmann::json::object();
}

uint64_t SimProcess::counter(const std::string& pointer, int device) const
{
    nlohmann::json all = counters(device);
    nlohmann::json::json_pointer where(pointer);
    // contains() comes first because operator[] would insert a null for a missing path. The sign
    // test keeps a stored -1 from being returned as 18446744073709551615.
    if (!all.contains(where) || !all[where].is_number_integer() || all[where].get<int64_t>() < 0) return 0;
    return all[where].get<uint64_t>();
}

uint64_t SimProcess::request_count(const std::string& method, const std::string& target, int device) const
{
    nlohmann::json requests = counters(device).value("requests", nlohmann::json::object());
    return requests.value(method + " " + target, uint64_t{0});
}

uint64_t SimProcess::wait_for_counter(const std::string& pointer, uint64_t at_least, int timeout_ms, int device) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        uint64_t value = counter(pointer, device);
        // The counter is read before the clock is checked, so even a zero timeout gives one real
        // reading.
        if (value >= at_least || std::chrono::steady_clock::now() >= deadline) return value;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool SimProcess::inject_fault(const std::string& name, const nlohmann::json& value, int device,
                              const nlohmann::json& options) const
{
    // Options are copied first, so the fixed keys below win over options of the same name.
    nlohmann::json command = options.is_object() ? options : nlohmann::json::object();
    command["cmd"] = "fault";
    command["name"] = name;
    command["device"] = device;
    if (!value.is_null()) command["value"] = value;
    return control(command).value("ok", false);
}

bool SimProcess::clear_faults(int device) const
{
    return control({{"cmd", "clear_fault"}, {"device", device}}).value("ok", false);
}

}  // namespace kiv::test
