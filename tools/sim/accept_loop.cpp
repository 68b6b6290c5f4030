/*
 * Runs a TCP listener on its own thread and passes each accepted connection to a handler; the port
 * can be closed and reopened while it runs. Callers change only the flags under mutex_ and wake
 * the poll; the thread then makes the sockets match. While the thread runs, it alone touches
 * listener_ and held_port_, so these need no lock. open() comes before start(), and stop() joins
 * the thread before it resets the sockets.
 */
#include "accept_loop.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "log.h"

namespace kiv::sim {

namespace {
constexpr int kRebindRetryMs = 50;
}

AcceptLoop::AcceptLoop(std::string name, std::string address, uint16_t port)
    : name_(std::move(name)), address_(std::move(address)), port_(port)
{}

AcceptLoop::~AcceptLoop() { stop(); }

bool AcceptLoop::open(std::string* error)
{
    uint16_t bound = 0;
    listener_ = listen_tcp(address_, port_, &bound, error);
    if (!listener_.valid()) return false;
    // Keeps the port that listen_tcp reported, so that a later reopening binds the same one.
    port_ = bound;
    std::lock_guard<std::mutex> lock(mutex_);
    is_listening_ = true;
    return true;
}

void AcceptLoop::start(Handler handler)
{
    handler_ = std::move(handler);
    thread_ = std::thread([this] { run(); });
}

bool AcceptLoop::set_accepting(bool accepting)
{
    std::unique_lock<std::mutex> lock(mutex_);
    want_accepting_ = accepting;
    if (!thread_.joinable()) {
        // apply_wanted_state() takes mutex_ itself, so holding it here would deadlock.
        lock.unlock();
        apply_wanted_state();
        return listening() == accepting;
    }
    wake_.wake();
    // The wait also ends, with true, on stop or when another call asks for the opposite state.
    // After one second without a change it returns false, but the request stands and the thread
    // goes on trying.
    return changed_.wait_for(lock, std::chrono::seconds(1),
                             [&] { return stop_ || is_listening_ == want_accepting_ || want_accepting_ != accepting; });
}

bool AcceptLoop::listening() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return is_listening_;
}

void AcceptLoop::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.wake();
    if (thread_.joinable()) thread_.join();
    listener_.reset();
    held_port_.reset();
}

// Closes or rebinds the listening socket to match what was asked for.
void AcceptLoop::apply_wanted_state()
{
    bool want;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        want = want_accepting_;
    }
    // A failed rebind leaves listener_ invalid, so the next pass gets past this test and tries
    // again.
    if (want == listener_.valid()) return;
    if (!want) {
        listener_.reset();
        held_port_ = hold_tcp_port(address_, port_);
        if (!held_port_.valid()) log_warn(name_, "could not hold the closed port; another program may take it");
    } else {
        std::string error;
        uint16_t bound = 0;
        listener_ = listen_tcp(address_, port_, &bound, &error);
        if (!listener_.valid()) {
            if (!rebind_failing_) log_warn(name_, "cannot reopen port yet (" + error + "), retrying every 50 ms");
            rebind_failing_ = true;
            return;
        }
        if (rebind_failing_) log_info(name_, "port reopened");
        rebind_failing_ = false;
        // Released only after the new listener exists, so a failed attempt keeps the hold.
        held_port_.reset();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    is_listening_ = listener_.valid();
    changed_.notify_all();
}

void AcceptLoop::accept_pending()
{
    for (;;) {
        int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) log_warn(name_, "accept failed");
            return;
        }
        prepare_connection(fd);
        handler_(UniqueFd(fd));
    }
}

void AcceptLoop::run()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) break;
        }
        apply_wanted_state();
        pollfd entries[2] = {{wake_.read_fd(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
        bool rebinding;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            rebinding = want_accepting_ && !listener_.valid();
        }
        int count = listener_.valid() ? 2 : 1;
        // With a rebind pending, poll times out after 50 ms to retry; otherwise it sleeps until a
        // wake or a connection.
        int ready = ::poll(entries, count, rebinding ? kRebindRetryMs : -1);
        if (ready < 0 && errno != EINTR) break;
        if (entries[0].revents) wake_.drain();
        if (count == 2 && (entries[1].revents & POLLIN)) accept_pending();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Wakes set_accepting() callers still waiting, who then see stop_ instead of sitting out their
    // second.
    changed_.notify_all();
}

}  // namespace kiv::sim
