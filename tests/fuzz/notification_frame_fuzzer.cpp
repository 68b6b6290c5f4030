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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The notification thread holds at most 1032 bytes: longer inputs add nothing.
    if (size > 4095) return 0;
    const std::string held(reinterpret_cast<const char*>(data), size);
    int32_t body_length = -1;
    std::string body;
    const int32_t result = connection::extract_frame(held.data(), static_cast<int32_t>(held.size()), body_length, body);
    const ModelFrame expected = model_extract(held);
    if (result != expected.result || body != expected.body) std::abort();
    if (result != 0 && body_length != expected.body_length) std::abort();
    if (result > 0) {
        const int32_t heartbeat = connection::is_heartbeat_message(body);
        if (heartbeat != 0 && heartbeat != 1) std::abort();
        if (body == "{\"Command\":\"Heartbeat\"}" && heartbeat != 1) std::abort();
    }
    return 0;
}
