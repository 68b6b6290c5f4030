// Frames of the notification channel: "QTWX", the body length as four decimal
// digits, then that many bytes of JSON. The same layout in both directions.
#pragma once

#include <cstdint>
#include <string>

#include "transport/status.h"

namespace kiv::connection {

constexpr char kFrameMagic[] = "QTWX";
constexpr int32_t kFrameHeaderBytes = 8;
constexpr int32_t kFrameMaxBody = 1024;

// Appends the fixed 31-byte heartbeat frame to `text`; the text's new length.
int32_t build_heartbeat_frame(std::string& text);

// Looks for one whole frame in the first `held` bytes of `buffer`. When one
// is found (Ok) its body is appended to `body`, its length stored in
// `body_length`, and `consumed` is the number of bytes to drop from the front
// of the buffer (anything before the magic, header and body). Otherwise
// HeaderIncomplete (no magic yet, or its four length digits have not all
// arrived), BadFrameLength (the length field reads outside 1..1024; the
// length is stored) or BodyIncomplete (the length is stored).
transport::Status extract_frame(const char* buffer, int32_t held, int32_t& body_length, std::string& body,
                                int32_t& consumed);

// extract_frame without taking the body out: the same status, with the
// body's place stored in `body_offset` and `body_length` when a whole frame
// is found. Allocates nothing.
transport::Status find_frame(const char* buffer, int32_t held, int32_t& body_offset, int32_t& body_length,
                             int32_t& consumed);

// Whether `body` is a JSON object whose "Command" member (name in any letter
// case) is the string "Heartbeat" exactly.
bool is_heartbeat_message(const std::string& body);

}  // namespace kiv::connection
