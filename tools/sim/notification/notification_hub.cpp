/*
 * Each call of serve() registers a session, reads its socket on the calling thread, cuts the bytes
 * into frames and answers heartbeats, while other threads can broadcast to the same sessions.
 * mutex_ guards just the list of sessions; a session's send_mutex guards its open flag and keeps
 * the bytes of one send together. The two are never held at once: a broadcast copies the list
 * first and then sends, so a host that reads slowly does not stop others from connecting or
 * leaving. Heartbeat replies and framed events share send_message(), where the length fault and
 * the sent counter apply; broadcast_raw() uses neither.
 */
#include "notification/notification_hub.h"

#include <sys/socket.h>

#include <algorithm>

#include "log.h"
#include "net.h"
#include "notification/notification_frame.h"

namespace kiv::sim {
namespace {

constexpr int kSendStallMs = 1000;
constexpr int kIdlePollMs = 1000;
const char kHeartbeatBody[] = "{\"Command\":\"Heartbeat\"}";

// Text that is not JSON, an array, or a Command that is no text all give false, so such a body is
// counted as an ordinary message and not answered.
bool is_heartbeat(const std::string& body)
{
    auto parsed = parse_json(body);
    if (!parsed || !parsed->is_object()) return false;
    auto command = parsed->find("Command");
    return command != parsed->end() && command->is_string() && command->get<std::string>() == "Heartbeat";
}

}  // namespace

NotificationHub::NotificationHub(std::string where, Counters& counters, FaultTable& faults)
    : where_(std::move(where)), counters_(counters), faults_(faults)
{}

void NotificationHub::serve(int fd)
{
    auto session = std::make_shared<Session>(fd);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sessions_.push_back(session);
    }
    NotificationReader reader;
    char buffer[4096];
    for (;;) {
        WaitResult wait = wait_readable(fd, kIdlePollMs);
        if (wait == WaitResult::Timeout) continue;
        if (wait == WaitResult::Failed) break;
        long got = receive_available(fd, buffer, sizeof buffer);
        if (got < 0) break;
        for (const auto& item : reader.feed(buffer, static_cast<size_t>(got))) {
            if (item.kind == NotificationReader::Item::Kind::Garbage) {
                counters_.notification_garbage(item.bytes.size());
                log_warn(where_, "notification bytes that are no frame: " + printable(item.bytes, 80));
            } else {
                handle_frame(*session, item.bytes);
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(session->send_mutex);
        session->open = false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), session), sessions_.end());
}

void NotificationHub::handle_frame(Session& session, const std::string& body)
{
    if (!is_heartbeat(body)) {
        counters_.notification_message();
        log_info(where_, "notification message from the host: " + printable(body, 120));
        return;
    }
    // Counted before the fault is taken, so with no_heartbeat the received count runs ahead of the
    // answered one.
    counters_.heartbeat_received();
    if (faults_.take("no_heartbeat")) {
        log_debug(where_, "heartbeat left unanswered (fault no_heartbeat)");
        return;
    }
    if (send_message(session, kHeartbeatBody)) counters_.heartbeat_answered();
}

bool NotificationHub::send_message(Session& session, const std::string& body)
{
    std::string length_field;
    if (auto fault = faults_.take("bad_notify_length")) {
        // A fault set without a text puts 0000 in the length field, while the body still follows.
        length_field = fault->text().empty() ? "0000" : fault->text();
    }
    bool sent = send_bytes(session, encode_notification(body, length_field));
    if (sent) counters_.notification_sent();
    return sent;
}

bool NotificationHub::send_bytes(Session& session, const std::string& bytes)
{
    std::lock_guard<std::mutex> lock(session.send_mutex);
    if (!session.open) return false;
    if (send_all(session.fd, bytes.data(), bytes.size(), kSendStallMs)) return true;
    // A host that does not read is dropped rather than holding up every event.
    ::shutdown(session.fd, SHUT_RDWR);
    return false;
}

std::vector<std::shared_ptr<NotificationHub::Session>> NotificationHub::snapshot() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sessions_;
}

int NotificationHub::broadcast(const Json& body)
{
    const std::string text = to_text(body);
    // The four-digit length field cannot state more than 9999 bytes; such a text reaches nobody
    // and gives 0, the same result as with no host connected.
    if (text.empty() || text.size() > kNotificationLengthLimit) return 0;
    int reached = 0;
    for (const auto& session : snapshot()) reached += send_message(*session, text) ? 1 : 0;
    return reached;
}

int NotificationHub::broadcast_raw(const std::string& bytes)
{
    int reached = 0;
    for (const auto& session : snapshot()) reached += send_bytes(*session, bytes) ? 1 : 0;
    return reached;
}

int NotificationHub::sessions() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(sessions_.size());
}

}  // namespace kiv::sim
