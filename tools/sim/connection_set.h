// The live connections of one device, by kind, so that a reboot or a stop can
// cut them from another thread: shutdown() wakes the serving thread's poll,
// and the serving thread closes its descriptor after it has left the set.
#pragma once

#include <initializer_list>
#include <map>
#include <mutex>

#include "net.h"

namespace kiv::sim {

// Finishing: a command connection whose request took the device down; only
// a stop cuts it, so its reply still goes out.
enum class ConnKind { Command, Stream, Notification, Control, Finishing };

class ConnectionSet {
public:
    void add(int fd, ConnKind kind);
    void set_kind(int fd, ConnKind kind);
    void remove(int fd);
    // Shuts down every connection of the given kinds; returns how many.
    int shutdown(std::initializer_list<ConnKind> kinds);
    int shutdown_all();
    int count(ConnKind kind) const;

private:
    mutable std::mutex mutex_;
    std::map<int, ConnKind> connections_;
};

// A connection that is registered in a set for as long as it lives.
class TrackedConnection {
public:
    TrackedConnection(ConnectionSet& set, UniqueFd fd, ConnKind kind);
    ~TrackedConnection();
    TrackedConnection(const TrackedConnection&) = delete;
    TrackedConnection& operator=(const TrackedConnection&) = delete;

    int fd() const { return fd_.get(); }
    void set_kind(ConnKind kind) { set_.set_kind(fd_.get(), kind); }

private:
    ConnectionSet& set_;
    UniqueFd fd_;
};

}  // namespace kiv::sim
