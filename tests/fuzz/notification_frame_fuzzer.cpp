// extract_frame on any held bytes against a model of the frame layout
// ("QTWX", four length characters read as a decimal, that many body bytes),
// and the heartbeat test on every body found.
#include <cstdlib>
#include <string>

#include "connection/notification_frame.h"
#include "frame_model.h"

using namespace kiv;
using kiv::fuzz::model_extract;
using kiv::fuzz::ModelFrame;
using transport::Status;

namespace {

// The library's outcome in the model's terms: bytes to drop, or 0 / -1 / -2.
int32_t as_model_result(Status status, int32_t consumed)
{
    switch (status) {
    case Status::Ok: return consumed;
    case Status::HeaderIncomplete: return 0;
    case Status::BadFrameLength: return -1;
    case Status::BodyIncomplete: return -2;
    default: std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The notification thread holds at most 1032 bytes: longer inputs add nothing.
    if (size > 4095) return 0;
    const std::string held(reinterpret_cast<const char*>(data), size);
    int32_t body_length = -1;
    std::string body;
    int32_t consumed = 0;
    const Status status =
        connection::extract_frame(held.data(), static_cast<int32_t>(held.size()), body_length, body, consumed);
    const int32_t result = as_model_result(status, consumed);
    const ModelFrame expected = model_extract(held);
    if (result != expected.result || body != expected.body) std::abort();
    if (result != 0 && body_length != expected.body_length) std::abort();
    if (result > 0) {
        if (body == "{\"Command\":\"Heartbeat\"}" && !connection::is_heartbeat_message(body)) std::abort();
    }
    return 0;
}
