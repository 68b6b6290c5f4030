// extract_frame on any held bytes against a model of the frame layout
// ("QTWX", four length characters read as a decimal, that many body bytes),
// and the heartbeat test on every body found.
#include <cstdlib>
#include <string>

#include "connection/notification_frame.h"

using namespace kiv;

namespace {

struct ModelFrame {
    int32_t result;
    int32_t body_length;  // when the length field was read
    std::string body;
};

bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The field as atoi reads it: blanks, a sign, digits; a NUL ends the text.
int32_t length_field(const std::string& field)
{
    size_t at = 0;
    while (at < field.size() && blank(field[at])) ++at;
    bool minus = false;
    if (at < field.size() && (field[at] == '+' || field[at] == '-')) minus = field[at++] == '-';
    int32_t value = 0;
    while (at < field.size() && field[at] >= '0' && field[at] <= '9') value = value * 10 + (field[at++] - '0');
    return minus ? -value : value;
}

ModelFrame model_extract(const std::string& held)
{
    const size_t magic = held.find("QTWX");
    if (magic == std::string::npos || held.size() - magic < 8) return {0, -1, {}};
    std::string field = held.substr(magic + 4, 4);
    field = field.substr(0, field.find('\0'));
    const int32_t length = length_field(field);
    if (length < 1 || length > 1024) return {-1, length, {}};
    if (held.size() - magic - 8 < static_cast<size_t>(length)) return {-2, length, {}};
    return {static_cast<int32_t>(magic + 8 + length), length, held.substr(magic + 8, length)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The notification thread holds at most 4095 bytes.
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
