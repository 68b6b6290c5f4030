// An independent model of the notification channel's framing: "QTWX", four
// length characters read as a decimal the way atoi reads them, then that
// many body bytes. Written from the frame layout, not from the library.
#pragma once

#include <cstdint>
#include <string>

namespace kiv::fuzz {

struct ModelFrame {
    int32_t result;       // bytes to drop (> 0), or 0 / -1 / -2 as the library's extract_frame
    int32_t body_length;  // when the length field was read
    std::string body;
};

// The first frame of the held bytes.
ModelFrame model_extract(const std::string& held);

}  // namespace kiv::fuzz
