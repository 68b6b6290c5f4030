/*
 * Builds and splits notification frames, each a magic, four length digits and a body. The reader
 * keeps unfinished bytes in buffer_ between calls to feed(), so frames may arrive in any pieces.
 * Frames and skipped garbage come out in stream order, and after damage the reader picks up again
 * at the next magic.
 */
#include "notification/notification_frame.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace kiv::sim {
namespace {
const std::string kMagic = "QTWX";

// The four length digits as a number; -1 when they are not four digits or
// not within 1..1024.
long frame_length(const std::string& buffer, size_t at)
{
    // The caller must have at least four bytes from at onwards. "0012" gives 12, while "0000" and
    // "12a4" are refused.
    long length = 0;
    for (size_t i = 0; i < 4; ++i) {
        unsigned char c = static_cast<unsigned char>(buffer[at + i]);
        if (!std::isdigit(c)) return -1;
        length = length * 10 + (c - '0');
    }
    if (length < 1 || length > static_cast<long>(kNotificationMaxBody)) return -1;
    return length;
}
}  // namespace

std::string encode_notification(const std::string& body, const std::string& length_field)
{
    // A given length field goes out as it is, even when it disagrees with the body.
    std::string field = length_field;
    if (field.empty()) {
        char digits[8];
        // The length wraps to fit the field: a body of kNotificationLengthLimit + 1 bytes is
        // announced as 0000.
        std::snprintf(digits, sizeof digits, "%04zu", body.size() % (kNotificationLengthLimit + 1));
        field = digits;
    }
    return kMagic + field + body;
}

std::vector<NotificationReader::Item> NotificationReader::feed(const char* data, size_t size)
{
    std::vector<Item> items;
    buffer_.append(data, size);
    for (;;) {
        size_t magic = buffer_.find(kMagic);
        if (magic == std::string::npos) {
            // Keep a tail that may be the start of a magic split over receives.
            size_t keep = std::min<size_t>(buffer_.size(), kMagic.size() - 1);
            while (keep > 0 && kMagic.compare(0, keep, buffer_, buffer_.size() - keep, keep) != 0) --keep;
            // With "abQT" buffered, "ab" is reported as garbage and "QT" is kept for the next
            // call.
            if (buffer_.size() > keep) {
                items.push_back({Item::Kind::Garbage, buffer_.substr(0, buffer_.size() - keep)});
                buffer_.erase(0, buffer_.size() - keep);
            }
            return items;
        }
        if (magic > 0) {
            items.push_back({Item::Kind::Garbage, buffer_.substr(0, magic)});
            buffer_.erase(0, magic);
        }
        if (buffer_.size() < kNotificationHeaderSize) return items;
        long length = frame_length(buffer_, kMagic.size());
        if (length < 0) {
            // A damaged header: skip its magic and look for the next frame.
            items.push_back({Item::Kind::Garbage, buffer_.substr(0, kMagic.size())});
            // Only the magic is dropped, since a real frame may start right behind it:
            // "QTWXQTWX0001a" still yields the body "a".
            buffer_.erase(0, kMagic.size());
            continue;
        }
        // The partial frame stays at the front of buffer_ until a later feed() completes it.
        if (buffer_.size() < kNotificationHeaderSize + static_cast<size_t>(length)) return items;
        items.push_back({Item::Kind::Frame, buffer_.substr(kNotificationHeaderSize, static_cast<size_t>(length))});
        buffer_.erase(0, kNotificationHeaderSize + static_cast<size_t>(length));
    }
}

}  // namespace kiv::sim
