/*
 * Maps each live descriptor to its kind under one mutex, so that one thread can shut down sockets
 * that others are serving. TrackedConnection ties an entry to its own lifetime.
 */
#include "connection_set.h"

#include <sys/socket.h>

#include <algorithm>

namespace kiv::sim {

void ConnectionSet::add(int fd, ConnKind kind)
{
    std::lock_guard<std::mutex> lock(mutex_);
    connections_[fd] = kind;
}

void ConnectionSet::set_kind(int fd, ConnKind kind)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Looked up rather than indexed, since connections_[fd] would add an entry for a descriptor
    // that has already left.
    auto it = connections_.find(fd);
    if (it != connections_.end()) it->second = kind;
}

void ConnectionSet::remove(int fd)
{
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.erase(fd);
}

int ConnectionSet::shutdown(std::initializer_list<ConnKind> kinds)
{
    std::lock_guard<std::mutex> lock(mutex_);
    int count = 0;
    for (const auto& [fd, kind] : connections_) {
        // The socket is shut down but not closed, and its entry stays until the owner removes it,
        // so a second call counts it again.
        if (std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) {
            ::shutdown(fd, SHUT_RDWR);
            ++count;
        }
    }
    return count;
}

int ConnectionSet::shutdown_all()
{
    // Names each kind by hand: a kind added to ConnKind must be added here, or a stop would not
    // cut it.
    return shutdown(
        {ConnKind::Command, ConnKind::Stream, ConnKind::Notification, ConnKind::Control, ConnKind::Finishing});
}

int ConnectionSet::count(ConnKind kind) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count_if(connections_.begin(), connections_.end(),
                                          [kind](const auto& entry) { return entry.second == kind; }));
}

TrackedConnection::TrackedConnection(ConnectionSet& set, UniqueFd fd, ConnKind kind) : set_(set), fd_(std::move(fd))
{
    set_.add(fd_.get(), kind);
}

// Runs before fd_ is destroyed and closed. In the other order the system could give the number to
// a new connection while the old entry still stood.
TrackedConnection::~TrackedConnection() { set_.remove(fd_.get()); }

}  // namespace kiv::sim
