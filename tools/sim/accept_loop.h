// One listening port served by one thread. The port can be closed and opened
// again at run time (a rebooting device, the refuse faults): while closed,
// connections are refused, yet the port stays held so that nothing else on
// the machine is handed it (a library still retrying it would reach that
// instead), and the same port number is bound again later.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "net.h"

namespace kiv::sim {

class AcceptLoop {
public:
    using Handler = std::function<void(UniqueFd)>;

    AcceptLoop(std::string name, std::string address, uint16_t port);
    ~AcceptLoop();
    AcceptLoop(const AcceptLoop&) = delete;
    AcceptLoop& operator=(const AcceptLoop&) = delete;

    // Binds the port (0 picks a free one). Call once, before start().
    bool open(std::string* error);
    uint16_t port() const { return port_; }

    // Serves the port on a thread of its own; handler runs on that thread.
    void start(Handler handler);
    // Closes (false) or reopens (true) the port and waits, up to about a
    // second, until the loop has done so. Returns whether it has.
    bool set_accepting(bool accepting);
    bool listening() const;
    void stop();

private:
    void run();
    void apply_wanted_state();
    void accept_pending();

    const std::string name_;
    const std::string address_;
    uint16_t port_;
    WakePipe wake_;
    UniqueFd listener_;
    UniqueFd held_port_;  // bound, not listening, while the port is closed
    Handler handler_;
    std::thread thread_;
    bool rebind_failing_ = false;  // used by the loop's thread only

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool want_accepting_ = true;
    bool is_listening_ = false;
    bool stop_ = false;
};

}  // namespace kiv::sim
