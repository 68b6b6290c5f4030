// The command-port catalogue: turns one request into a reply (or the start of
// a stream) using the device state. Requests the host library never sends,
// such as a wrong method for a path, a body where none belongs or a malformed
// settings body, are refused with 400 and a rejection reason for the log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "control/counters.h"
#include "device_state.h"
#include "http/http_reply.h"
#include "http/http_request.h"

namespace kiv::sim {

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(const std::vector<Json>& events) = 0;
};

struct RouteContext {
    int device_index;
    DeviceState& state;
    Counters& counters;
    EventSink& events;
    uint16_t command_port;
    uint16_t notification_port;
    double uptime_seconds;
};

enum class PowerAction { None, Reboot, Shutdown };

struct RouteResult {
    HttpReply reply;
    int stream_channel = -1;                // 0..4: serve that stream instead of the reply
    PowerAction power = PowerAction::None;  // reboot or shut down, taken before the reply goes out
    std::string rejection;                  // set when the strict checks refused the request
};

RouteResult route_request(const HttpRequest& request, RouteContext& context);

// Parses a decimal int32 as the library prints it ("%d"); false otherwise.
bool parse_decimal_int(const std::string& text, int* value);

}  // namespace kiv::sim
