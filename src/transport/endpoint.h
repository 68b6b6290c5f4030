// Where and how patiently the transport talks to a device: the part of the
// login handle that an exchange needs.
#pragma once

#include <cstdint>

namespace kiv::transport {

struct Endpoint {
    const char* ip = "";     // dotted IPv4 text, NUL-terminated
    int32_t port = 0;        // sockets use its low 16 bits; a transfer address prints it whole
    int32_t timeout_ms = 0;  // every socket wait of the exchange
};

}  // namespace kiv::transport
