/*
 * Turns callbacks that may come from several threads into one list of events guarded by a mutex.
 * The static callbacks recover their recorder from user_data and pass through one function that
 * stamps, stores and wakes the waiters. Readers work on copies taken under the lock, while waits
 * test the live list each time they wake.
 */
#include "callback_recorder.h"

#include <cstdio>

namespace kiv::test {

void KIV_CALL CallbackRecorder::on_status(int32_t state, void* user_data)
{
    CallbackEvent event;
    event.kind = CallbackEvent::Kind::Status;
    event.state = state;
    event.user_data = user_data;
    static_cast<CallbackRecorder*>(user_data)->add(std::move(event));
}

void KIV_CALL CallbackRecorder::on_message(const char* text, uint32_t length, void* user_data)
{
    CallbackEvent event;
    event.kind = CallbackEvent::Kind::Message;
    // Copying by length keeps NUL bytes inside the text.
    event.text.assign(text, length);
    // This reads one byte past the text, so the caller's buffer must be readable there.
    event.nul_after_text = text[length] == '\0';
    event.user_data = user_data;
    static_cast<CallbackRecorder*>(user_data)->add(std::move(event));
}

void CallbackRecorder::add(CallbackEvent event)
{
    // Thread and time are taken before the lock, so a wait for the mutex does not delay the stamp.
    // With two threads, list order can therefore differ from time order.
    event.thread = std::this_thread::get_id();
    event.at = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
}

std::vector<CallbackEvent> CallbackRecorder::events() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::vector<int32_t> CallbackRecorder::states() const
{
    std::vector<int32_t> states;
    for (const CallbackEvent& event : events()) {
        if (event.kind == CallbackEvent::Kind::Status) states.push_back(event.state);
    }
    return states;
}

std::vector<std::string> CallbackRecorder::messages() const
{
    std::vector<std::string> messages;
    for (const CallbackEvent& event : events()) {
        if (event.kind == CallbackEvent::Kind::Message) messages.push_back(event.text);
    }
    return messages;
}

bool CallbackRecorder::wait_for(const std::function<bool(const std::vector<CallbackEvent>&)>& ready,
                                std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition runs with the mutex held, so it must look at its argument and not call the
    // recorder's own readers, which would lock again. If it already holds, there is no wait; at
    // the limit its last value is returned.
    return changed_.wait_for(lock, limit, [&] { return ready(events_); });
}

static size_t count_kind(const std::vector<CallbackEvent>& events, CallbackEvent::Kind kind)
{
    size_t count = 0;
    for (const CallbackEvent& event : events) count += event.kind == kind;
    return count;
}

bool CallbackRecorder::wait_states(size_t count, std::chrono::milliseconds limit) const
{
    // Counts from the recorder's creation, not from this call: with states 1 and 0 recorded, a
    // wait for 2 returns at once.
    return wait_for([&](const auto& events) { return count_kind(events, CallbackEvent::Kind::Status) >= count; },
                    limit);
}

bool CallbackRecorder::wait_messages(size_t count, std::chrono::milliseconds limit) const
{
    return wait_for([&](const auto& events) { return count_kind(events, CallbackEvent::Kind::Message) >= count; },
                    limit);
}

std::string notification_frame(const std::string& body)
{
    // Four digits are the minimum width: a body of 23 bytes gives QTWX0023, one of 10000 bytes
    // gives five digits.
    char header[16];
    std::snprintf(header, sizeof header, "QTWX%04zu", body.size());
    return header + body;
}

}  // namespace kiv::test
