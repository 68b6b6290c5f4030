// The client side of a loopback connection: connect, and read one line within
// a time limit (from a socket or a pipe).
#pragma once

#include <cstdint>
#include <string>

namespace kiv::sim {

// A blocking TCP connection to 127.0.0.1:port; -1 on failure, with errno
// telling why (ECONNREFUSED when nothing listens). A receive_buffer above 0
// is set as SO_RCVBUF before connecting; 0 keeps the kernel's self-tuning one.
int connect_loopback(uint16_t port, int receive_buffer = 0);

// A listening TCP socket on 127.0.0.1 at a port the kernel picks, stored in
// *port; -1 on failure.
int listen_loopback(int backlog, uint16_t* port);

// Appends to *line what fd delivers up to the first newline (not kept).
// False when fd closes, fails or the newline does not come within timeout_ms.
bool read_line(int fd, int timeout_ms, std::string* line);

}  // namespace kiv::sim
