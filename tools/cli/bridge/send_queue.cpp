/*
 * Keeps text and data in one first-in, first-out line while counting only the waiting data against
 * the limits; the message being sent is moved to out_, beyond the reach of dropping.
 */
#include "bridge/send_queue.h"

#include <algorithm>

namespace kiv::cli::bridge {

void SendQueue::push_text(std::string text)
{
    QueuedMessage message;
    message.text = true;
    message.control = std::move(text);
    queue_.push_back(std::move(message));
}

void SendQueue::push_data(uint32_t subscription, uint64_t timestamp_ns, std::shared_ptr<const Bytes> data)
{
    const size_t size = data->size();
    // With a limit of 2 messages and 2 waiting, 2 + 1 exceeds 2 and one is dropped. The loop stops
    // when no data waits, so a message larger than the byte limit is still accepted, alone.
    while (data_messages_ > 0 && (data_messages_ + 1 > limits_.messages || data_bytes_ + size > limits_.bytes))
        drop_oldest_data();
    QueuedMessage message;
    message.head = message_header(subscription, timestamp_ns);
    message.data = std::move(data);
    queue_.push_back(std::move(message));
    ++data_messages_;
    data_bytes_ += size;
}

void SendQueue::drop_oldest_data()
{
    // Always finds one, because the only caller checks that data is waiting.
    const auto oldest =
        std::find_if(queue_.begin(), queue_.end(), [](const QueuedMessage& message) { return !message.text; });
    data_bytes_ -= oldest->data->size();
    --data_messages_;
    ++dropped_;
    queue_.erase(oldest);
}

const QueuedMessage* SendQueue::next()
{
    if (out_ || queue_.empty()) return nullptr;
    out_ = std::move(queue_.front());
    queue_.pop_front();
    if (!out_->text) {
        // A message on its way out no longer counts, which makes room for new data.
        data_bytes_ -= out_->data->size();
        --data_messages_;
    }
    return &*out_;
}

void SendQueue::sent() { out_.reset(); }

}  // namespace kiv::cli::bridge
