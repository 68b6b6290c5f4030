#include "connection/notification_frame.h"

#include <cjson/cJSON.h>

#include "json/json_fields.h"
#include "json/json_tree.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kiv::connection {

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

int32_t find_frame(const char* buffer, int32_t held, int32_t& body_offset, int32_t& body_length)
{
    if (!buffer || held <= 0) return kFrameHeaderPending;
    // std::search rather than strstr: the held bytes may contain NULs.
    const char* end = buffer + held;
    const char* magic = std::search(buffer, end, kFrameMagic, kFrameMagic + kMagicBytes);
    if (magic == end) return kFrameHeaderPending;
    const int32_t offset = static_cast<int32_t>(magic - buffer);
    if (held - offset - kMagicBytes < kLengthDigits) return kFrameHeaderPending;

    const int32_t length = read_length_field(magic + kMagicBytes);
    body_length = length;
    if (length <= 0 || length > kFrameMaxBody) return kFrameBadLength;
    if (held - offset - kFrameHeaderBytes < length) return kFrameBodyPending;

    body_offset = offset + kFrameHeaderBytes;
    return offset + kFrameHeaderBytes + length;
}

int32_t extract_frame(const char* buffer, int32_t held, int32_t& body_length, std::string& body)
{
    int32_t body_offset = 0;
    const int32_t consumed = find_frame(buffer, held, body_offset, body_length);
    if (consumed > 0) body.append(buffer + body_offset, static_cast<size_t>(body_length));
    return consumed;
}

int32_t is_heartbeat_message(const std::string& body)
{
    if (body.empty()) return 0;
    const json::JsonTree root(cJSON_Parse(body.c_str()));
    if (!root) return 0;
    // The library's own member matcher: ASCII letter case only, whatever
    // locale the host has set.
    const cJSON* command = json::json_find_member(root.get(), "Command");
    const bool heartbeat =
        cJSON_IsString(command) && command->valuestring && std::strcmp(command->valuestring, "Heartbeat") == 0;
    return heartbeat ? 1 : 0;
}

}  // namespace kiv::connection
