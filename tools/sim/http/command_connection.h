// One connection to the command port: read one request with the strict
// reader, answer it (with the reply faults that are set), close. A stream
// request turns the connection into a stream.
#pragma once

#include <string>

#include "connection_set.h"
#include "control/counters.h"
#include "http/endpoints.h"
#include "faults/faults.h"
#include "http/http_request.h"

namespace kiv::sim {

// What a command connection needs of its device.
class CommandHost {
public:
    virtual ~CommandHost() = default;
    virtual RouteResult route(const HttpRequest& request) = 0;
    // Carries out a reboot or shutdown; the connection asking for it is kept
    // so that its reply still goes out.
    virtual void power_action(PowerAction action) = 0;
    virtual void serve_stream_on(int fd, int channel) = 0;
    virtual bool stopping() const = 0;
    virtual Counters& counters() = 0;
    virtual FaultTable& faults() = 0;
    virtual const std::string& where() const = 0;
};

void serve_command_connection(TrackedConnection& connection, CommandHost& host);

}  // namespace kiv::sim
