// The notification thread's step after each receive, over a whole connection
// whose bytes arrive in pieces of any size: every frame the model of the
// framing finds is handed to the message callback once, in order, and the
// bytes held afterwards are exactly the model's. A receive that finds the
// buffer full ends the connection (the thread reconnects with an empty
// buffer), as the thread does with data it cannot frame.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "connection/frame_buffer.h"
#include "frame_model.h"
#include "fuzz_input.h"

using namespace kiv;

namespace {

std::vector<std::string>* g_delivered = nullptr;

void KIV_CALL on_message(const char* body, uint32_t length, void*) { g_delivered->emplace_back(body, length); }

net_kiv_handle& channel_handle()
{
    static net_kiv_handle handle;
    handle.running.store(1);
    handle.message_cb = on_message;
    return handle;
}

// What the channel should hold and deliver, from the model alone.
struct ModelChannel {
    std::string held;
    std::vector<std::string> delivered;

    void take_frames()
    {
        for (;;) {
            const fuzz::ModelFrame frame = fuzz::model_extract(held);
            if (frame.result <= 0) return;
            delivered.push_back(frame.body);
            held.erase(0, static_cast<size_t>(frame.result));
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::FuzzInput input(data, size);
    std::vector<std::string> delivered;
    g_delivered = &delivered;
    net_kiv_handle& handle = channel_handle();
    connection::ReceiveBuffer buffer;
    ModelChannel model;
    const size_t capacity = static_cast<size_t>(connection::kBufferBytes - 1);

    while (!input.empty()) {
        // A piece of the connection: 1 to 256 bytes, taken by as many
        // receives as the buffer's room needs.
        std::string piece = input.bytes(static_cast<size_t>(input.byte()) + 1);
        while (!piece.empty()) {
            if (buffer.room() == 0) {
                if (model.held.size() != capacity) std::abort();
                buffer.clear();
                model.held.clear();
            }
            const size_t take = piece.size() < static_cast<size_t>(buffer.room()) ? piece.size() : buffer.room();
            std::copy(piece.begin(), piece.begin() + static_cast<long>(take), buffer.bytes + buffer.held);
            buffer.held += static_cast<int32_t>(take);
            buffer.bytes[buffer.held] = '\0';
            connection::deliver_frames(handle, buffer);

            model.held.append(piece, 0, take);
            model.take_frames();
            piece.erase(0, take);

            if (delivered != model.delivered) std::abort();
            if (model.held != std::string(buffer.bytes, static_cast<size_t>(buffer.held))) std::abort();
            if (buffer.bytes[buffer.held] != '\0') std::abort();
        }
    }
    g_delivered = nullptr;
    return 0;
}
