/*
 * Maps a user's word to a choice of messages, and a format to its writer class. The one-argument
 * make_writer only fills in options and goes through the other, which alone picks the class.
 */
#include "writer.h"

#include "kivrec_writer.h"
#include "mcap_writer.h"

namespace kiv::recording {

// Matching is exact, so "Raw" is refused, and a refusal leaves messages as it was.
bool parse_messages(const std::string& text, Messages& messages)
{
    if (text == "raw")
        messages = Messages::kRaw;
    else if (text == "typed")
        messages = Messages::kTyped;
    else if (text == "both")
        messages = Messages::kBoth;
    else
        return false;
    return true;
}

std::unique_ptr<Writer> make_writer(Format format, const WriterOptions& options)
{
    if (format == Format::kMcap) return std::make_unique<McapWriter>(options);
    return std::make_unique<KivrecWriter>();
}

std::unique_ptr<Writer> make_writer(Format format)
{
    WriterOptions raw;
    raw.messages = Messages::kRaw;
    raw.compression = Compression::kNone;
    return make_writer(format, raw);
}

}  // namespace kiv::recording
