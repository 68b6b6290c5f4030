// An independent model of how the command port's HTTP reply is read: which
// bytes form the reply and whether reading succeeds, and the status code of
// its first line. Written from the documented rules, not from the reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kiv::fuzz {

struct ModelReply {
    bool complete = false;  // read to its end (the reader's result 1)
    std::string text;       // the bytes taken, when complete
};

ModelReply model_read_reply(const std::string& input);
// The status of the first line ("HTTP<version> <code> <reason>"); empty when
// the line is not acceptable.
std::optional<int64_t> model_status(const std::string& reply);

}  // namespace kiv::fuzz
