// A receive that waits for bytes itself, for readers that keep no deadline
// of their own (the stream thread). Where the platform allows it, waiting and
// receiving are one system call.
#pragma once

#include <cstdint>

#include "platform/socket_layer.h"

namespace kiv::platform {

// Receives up to `capacity` bytes, waiting at most `timeout_ms` for the first.
// With `whole`, POSIX hosts keep receiving within the same wait until all
// `capacity` bytes are in (MSG_WAITALL): a large block then costs one call,
// and what came before the time-out is still returned.
// `timeout_ms` must be the receive time-out the socket was given with
// set_timeout_option(SO_RCVTIMEO): on POSIX hosts the kernel enforces it
// within the one recv() call; Winsock waits for readiness that long first,
// since a Winsock receive that runs into its time-out leaves the connection
// in an indeterminate state.
// The byte count; 0 when the peer closed; SOCKET_ERROR with WSAETIMEDOUT when
// nothing came in time or WSAEINTR when a signal cut the wait short (the
// caller decides whether to wait again), or with the error otherwise.
int receive_waiting(SOCKET s, char* buffer, int capacity, int32_t timeout_ms, bool whole = false);

}  // namespace kiv::platform
