// The recording readers (tools/recording) on any file, MCAP or .kivrec by its
// magic. The input is copied into a buffer of exactly its size, so that any
// read past the file is an AddressSanitizer report. Every frame a reader
// gives is whole: a payload of at most NET_KIV_MAX_PAYLOAD bytes, exactly as
// long as its header says. A reader that fails says why, names the byte
// within the file, and stays failed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "kiv_recording.h"
#include "kiv_sdk.h"
#include "recording/reader.h"

using namespace kiv::recording;

namespace {

const std::string kName = "input";

void check_frame(const Frame& frame)
{
    if (frame.info.length > NET_KIV_MAX_PAYLOAD) std::abort();
    if (frame.payload.size() != frame.info.length) std::abort();
}

// A damage text names a byte inside the file.
void check_error(const std::string& error, size_t size)
{
    if (error.compare(0, kName.size(), kName) != 0) std::abort();
    const size_t at = error.rfind(" at byte ");
    if (at == std::string::npos) return;
    if (std::strtoull(error.c_str() + at + 9, nullptr, 10) > size) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<unsigned char[]> exact(new unsigned char[size ? size : 1]);
    if (size) std::memcpy(exact.get(), data, size);
    std::string error;
    std::unique_ptr<Reader> reader = open_recording(memory_bytes(exact.get(), size), kName, error);
    if (!reader) {
        if (error.empty()) std::abort();
        check_error(error, size);
        return 0;
    }
    Frame frame;
    // Every frame takes at least its 32-byte header from the file.
    const size_t most_frames = size / KIV_RECORDING_HEADER_SIZE;
    size_t frames = 0;
    while (reader->next(frame, error)) {
        check_frame(frame);
        if (++frames > most_frames) std::abort();
    }
    if (frames == 0) std::abort();  // opening holds the first frame
    const std::string first_error = error;
    if (!error.empty()) check_error(error, size);
    std::string again;
    if (reader->next(frame, again) || again != first_error) std::abort();
    return 0;
}
