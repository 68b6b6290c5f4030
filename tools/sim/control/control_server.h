// The control port of the simulator: JSON lines. Each line the client sends is
// one command object; each answer is one line holding an object with "ok".
// Commands address a device by "device" (default 0). See kiv-sim --help.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "accept_loop.h"
#include "connection_set.h"
#include "device.h"
#include "json_util.h"
#include "thread_group.h"

namespace kiv::sim {

class ControlServer {
public:
    ControlServer(std::string address, uint16_t port, std::vector<Device*> devices, std::function<Json()> ports,
                  std::function<void()> quit);
    ~ControlServer();

    bool open(std::string* error);
    uint16_t port() const { return loop_.port(); }
    void start();
    void stop();

    // Carries out one command and returns its answer; *quit is set for "quit",
    // which the caller carries out once the answer is sent.
    Json handle(const Json& command, bool* quit);

private:
    void serve(int fd);

    std::vector<Device*> devices_;
    std::function<Json()> ports_;
    std::function<void()> quit_;
    AcceptLoop loop_;
    ConnectionSet connections_;
    ThreadGroup workers_;
};

}  // namespace kiv::sim
