// Frames of the notification channel: "QTWX", the body length as four
// decimal digits, then the JSON body. The device side reads frames from the
// host strictly: bytes that are not a frame are counted and skipped.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kiv::sim {

constexpr size_t kNotificationHeaderSize = 8;
constexpr size_t kNotificationMaxBody = 1024;
constexpr size_t kNotificationLengthLimit = 9999;  // what four digits can say

// The frame for body; length_field, when not empty, replaces the four digits
// (fault injection). The body must be 1 to 9999 bytes.
std::string encode_notification(const std::string& body, const std::string& length_field = {});

class NotificationReader {
public:
    struct Item {
        enum class Kind { Frame, Garbage } kind;
        std::string bytes;  // the body of a frame, or the skipped bytes
    };

    // Takes received bytes; returns the frames completed and the bytes skipped.
    std::vector<Item> feed(const char* data, size_t size);

private:
    std::string buffer_;
};

}  // namespace kiv::sim
