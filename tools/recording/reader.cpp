/*
 * Chooses a format reader by the first eight bytes and gives both formats their common frame loop.
 * open_recording() calls start(), which reads one frame ahead so that an empty or damaged file
 * fails at opening; next() hands out that frame first and then reads on through read_frame(). When
 * reading stops early without damage, the texts kept by note_truncation() supply the error or the
 * warning.
 */
#include "reader.h"

#include <cstring>

#include "kivrec_format.h"
#include "kivrec_reader.h"
#include "mcap_format.h"
#include "mcap_reader.h"
#include "read_error.h"
#include "read_warning.h"

namespace kiv::recording {

void Reader::note_truncation(const std::string& name, uint64_t size, uint64_t read_to)
{
    truncation_ = truncated(name, size, read_to);
    truncated_empty_ = truncated_before_a_frame(name, size);
}

bool Reader::start(std::string& error)
{
    if (!read_frame(first_, error)) {
        if (error.empty() && !truncation_.empty()) error = truncated_empty_;
        failure_ = error;
        return false;
    }
    holding_first_ = true;
    return true;
}

bool Reader::next(Frame& frame, std::string& error)
{
    // Damage is final: the same text comes back without touching the source again.
    if (!failure_.empty()) {
        error = failure_;
        return false;
    }
    if (holding_first_) {
        holding_first_ = false;
        frame = std::move(first_);
        return true;
    }
    if (read_frame(frame, error)) return true;
    // At an ordinary end this stays empty, so a later call asks read_frame() again; warned_ keeps
    // the warning to one.
    failure_ = error;
    if (error.empty() && !truncation_.empty() && !warned_) {
        warned_ = true;
        warn(truncation_);
    }
    return false;
}

std::unique_ptr<Reader> open_recording(std::unique_ptr<ByteSource> bytes, const std::string& name, std::string& error)
{
    unsigned char magic[8] = {};
    // A source that cannot give eight bytes ends up as "not a recording", not as a read error.
    const bool long_enough = bytes->read_at(0, magic, sizeof magic);
    std::unique_ptr<Reader> reader;
    if (long_enough && std::memcmp(magic, mcap::kMagic, sizeof magic) == 0)
        reader = std::make_unique<McapReader>(std::move(bytes), name);
    else if (long_enough && std::memcmp(magic, kRecordingMagic, sizeof magic) == 0)
        reader = std::make_unique<KivrecReader>(std::move(bytes), name);
    if (!reader) {
        error = not_a_recording(name);
        return nullptr;
    }
    if (!reader->start(error)) {
        // Still empty only for a file that ended without a cut; start() has already set the text
        // for a truncated one.
        if (error.empty()) error = holds_no_frame(name);
        return nullptr;
    }
    return reader;
}

std::unique_ptr<Reader> open_recording(const std::string& path, std::string& error)
{
    std::unique_ptr<ByteSource> bytes = open_file(path, error);
    if (!bytes) return nullptr;
    return open_recording(std::move(bytes), path, error);
}

}  // namespace kiv::recording
