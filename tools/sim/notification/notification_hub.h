// The device side of the notification channel: answers every heartbeat with a
// heartbeat frame, and sends event messages to every connected host.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/counters.h"
#include "faults/faults.h"
#include "json_util.h"

namespace kiv::sim {

class NotificationHub {
public:
    NotificationHub(std::string where, Counters& counters, FaultTable& faults);

    // Serves one accepted connection on the calling thread until the host
    // closes it or the connection is shut down.
    void serve(int fd);

    // Sends a framed message to every connected host; returns how many.
    int broadcast(const Json& body);
    // Sends raw bytes, unframed, to every connected host.
    int broadcast_raw(const std::string& bytes);
    int sessions() const;

private:
    // A broadcaster may still hold a session after serve() has returned and
    // the connection's descriptor was closed (and perhaps reused): `open`,
    // cleared under send_mutex before serve() returns, keeps it off the fd.
    struct Session {
        explicit Session(int socket) : fd(socket) {}
        const int fd;
        std::mutex send_mutex;
        bool open = true;
    };

    void handle_frame(Session& session, const std::string& body);
    bool send_message(Session& session, const std::string& body);
    bool send_bytes(Session& session, const std::string& bytes);
    std::vector<std::shared_ptr<Session>> snapshot() const;

    const std::string where_;
    Counters& counters_;
    FaultTable& faults_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Session>> sessions_;
};

}  // namespace kiv::sim
