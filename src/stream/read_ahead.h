// The stream thread's read-ahead: one receive brings as many bytes as have
// arrived (up to 64 KiB), and headers and small payloads are then taken out
// of the buffer without a system call each. A large payload is received
// straight into its destination, after the part already buffered.
#pragma once

#include <cstddef>
#include <memory>

namespace kiv::stream {

constexpr size_t kReadAheadSize = 64 * 1024;

// Where the read-ahead's bytes come from: one receive of 1 to `capacity`
// bytes into `into`; `whole` asks it to wait for all of them where the
// platform can do so in one call. The count, or 0 when no byte can come any more (the
// connection closed or failed, fell silent too long, or the stream stopped).
class ByteSource {
public:
    virtual size_t receive(unsigned char* into, size_t capacity, bool whole) = 0;

protected:
    ~ByteSource() = default;
};

class ReadAhead {
public:
    explicit ReadAhead(ByteSource& source);

    bool valid() const { return bytes_ != nullptr; }
    // Forgets what is buffered: a new connection starts empty.
    void clear() { begin_ = end_ = 0; }

    size_t buffered() const { return end_ - begin_; }
    const unsigned char* front() const { return bytes_.get() + begin_; }
    void consume(size_t count);

    // Receives until at least `count` bytes (at most kReadAheadSize) are
    // buffered. `greedy` receives as much as has arrived and fits; otherwise
    // no byte beyond `count`, so that a large payload after them is left in
    // the socket for read_into() to receive without a copy.
    bool fill(size_t count, bool greedy = true);
    // Moves `count` bytes to `destination`: the buffered ones first, the rest
    // received straight into it.
    bool read_into(unsigned char* destination, size_t count);

private:
    ByteSource& source_;
    std::unique_ptr<unsigned char[]> bytes_;
    size_t begin_ = 0;  // first buffered byte
    size_t end_ = 0;    // one past the last
};

}  // namespace kiv::stream
