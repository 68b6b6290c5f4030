#include "connection/notification_frame.h"

#include <cjson/cJSON.h>

#include "json/json_fields.h"
#include "json/json_tree.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kiv::connection {

using transport::Status;

namespace {

constexpr char kHeartbeatFrame[] = "QTWX0023{\"Command\":\"Heartbeat\"}";
constexpr int32_t kMagicBytes = 4;
constexpr int32_t kLengthDigits = 4;

// The four length bytes read the way atoi reads text (blanks, a sign, digits
// up to the first non-digit), but never past the field: a body that starts
// with digits must not extend the length.
int32_t read_length_field(const char* field)
{
    char text[kLengthDigits + 1] = {};
    std::memcpy(text, field, kLengthDigits);
    return static_cast<int32_t>(std::strtol(text, nullptr, 10));
}

}  // namespace

int32_t build_heartbeat_frame(std::string& text)
{
    text.append(kHeartbeatFrame, sizeof kHeartbeatFrame - 1);
    return static_cast<int32_t>(text.size());
}

Status find_frame(const char* buffer, int32_t held, int32_t& body_offset, int32_t& body_length, int32_t& consumed)
{
    if (!buffer || held <= 0) return Status::HeaderIncomplete;
    // std::search rather than strstr: the held bytes may contain NULs.
    const char* end = buffer + held;
    const char* magic = std::search(buffer, end, kFrameMagic, kFrameMagic + kMagicBytes);
    if (magic == end) return Status::HeaderIncomplete;
    const int32_t offset = static_cast<int32_t>(magic - buffer);
    if (held - offset - kMagicBytes < kLengthDigits) return Status::HeaderIncomplete;

    const int32_t length = read_length_field(magic + kMagicBytes);
    body_length = length;
    if (length <= 0 || length > kFrameMaxBody) return Status::BadFrameLength;
    if (held - offset - kFrameHeaderBytes < length) return Status::BodyIncomplete;

    body_offset = offset + kFrameHeaderBytes;
    consumed = offset + kFrameHeaderBytes + length;
    return Status::Ok;
}

Status extract_frame(const char* buffer, int32_t held, int32_t& body_length, std::string& body, int32_t& consumed)
{
    int32_t body_offset = 0;
    const Status found = find_frame(buffer, held, body_offset, body_length, consumed);
    if (found == Status::Ok) body.append(buffer + body_offset, static_cast<size_t>(body_length));
    return found;
}

bool is_heartbeat_message(const std::string& body)
{
    if (body.empty()) return false;
    const json::JsonTree root(cJSON_Parse(body.c_str()));
    if (!root) return false;
    // The library's own member matcher: ASCII letter case only, whatever
    // locale the host has set.
    const cJSON* command = json::json_find_member(root.get(), "Command");
    return cJSON_IsString(command) && command->valuestring && std::strcmp(command->valuestring, "Heartbeat") == 0;
}

}  // namespace kiv::connection
