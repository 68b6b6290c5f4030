// Frames of the notification channel: "QTWX", the body length as four decimal
// digits, then that many bytes of JSON. The same layout in both directions.
#pragma once

#include <cstdint>
#include <string>

namespace kiv::connection {

constexpr char kFrameMagic[] = "QTWX";
constexpr int32_t kFrameHeaderBytes = 8;
constexpr int32_t kFrameMaxBody = 1024;

// Appends the fixed 31-byte heartbeat frame to `text`; the text's new length.
int32_t build_heartbeat_frame(std::string& text);

// extract_frame's results other than a frame's size.
constexpr int32_t kFrameHeaderPending = 0;  // no magic yet, or its four length digits have not all arrived
constexpr int32_t kFrameBadLength = -1;     // the length field reads outside 1..1024
constexpr int32_t kFrameBodyPending = -2;   // the body has not all arrived

// Looks for one whole frame in the first `held` bytes of `buffer`. When one
// is found its body is appended to `body`, its length stored in
// `body_length`, and the result (> 0) is the number of bytes to drop from the
// front of the buffer (anything before the magic, header and body); else one
// of the results above.
int32_t extract_frame(const char* buffer, int32_t held, int32_t& body_length, std::string& body);

// extract_frame without taking the body out: the same result, with the
// body's place stored in `body_offset` and `body_length` when a whole frame
// is found. Allocates nothing.
int32_t find_frame(const char* buffer, int32_t held, int32_t& body_offset, int32_t& body_length);

// 1 when `body` is a JSON object whose "Command" member (name in any letter
// case) is the string "Heartbeat" exactly; else 0.
int32_t is_heartbeat_message(const std::string& body);

}  // namespace kiv::connection
