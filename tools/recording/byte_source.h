// Where a reader takes a recording's bytes from: a regular file, read at any
// offset so that what is not needed is skipped unread, or bytes in memory
// (a fuzzer's input, a buffer handed over by a language binding).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kiv::recording {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Fixed when the source is made: a file growing meanwhile is read as it was.
    virtual uint64_t size() const = 0;
    // False when the n bytes at `offset` cannot all be read.
    virtual bool read_at(uint64_t offset, void* out, size_t n) = 0;
};

// Null with `error` set when `path` cannot be opened or is not a regular file
// (a FIFO, a device or a directory is refused before anything is read).
std::unique_ptr<ByteSource> open_file(const std::string& path, std::string& error);

// Reads `size` bytes at `data`, which stay the caller's and must outlive the source.
std::unique_ptr<ByteSource> memory_bytes(const unsigned char* data, size_t size);

}  // namespace kiv::recording
