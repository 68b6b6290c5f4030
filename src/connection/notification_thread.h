// The notification channel of one login: a thread that keeps a TCP connection
// to the device's heartbeat port, sends heartbeats, hands every received frame
// body to the message callback, reports the channel's state and reconnects
// until logout clears the handle's `running`.
#pragma once

#include "kiv_handle.h"
#include "platform/socket_layer.h"

namespace kiv::connection {

// Thread routine (pthread); the argument is the net_kiv_handle. Its last act
// is status -2 when a status callback is set. Returns null.
void* notification_thread(void* handle);

// Asks the thread to end, as logout does: clears `running` and wakes the
// thread out of its wait. A connection attempt in progress still runs to its
// end.
void request_stop(net_kiv_handle& handle);

// Sends the heartbeat frame with one platform send; the send's result, which
// the channel does not act on.
int send_heartbeat(SOCKET socket);

}  // namespace kiv::connection
