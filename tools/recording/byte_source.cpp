/*
 * Gives readers one interface over a regular file or a block of memory. The two factories at the
 * end choose the implementation; both take the size once, at creation, and keep no read position,
 * so reads may come in any order.
 */
#include "byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kiv::recording {

namespace {

class FileBytes : public ByteSource {
public:
    FileBytes(int fd, uint64_t size) : fd_(fd), size_(size) {}
    ~FileBytes() override { ::close(fd_); }
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    uint64_t size() const override { return size_; }

    bool read_at(uint64_t offset, void* out, size_t n) override
    {
        auto* into = static_cast<unsigned char*>(out);
        while (n > 0) {
            // pread may return fewer bytes than asked, so the loop goes on until n reaches 0.
            const ssize_t got = ::pread(fd_, into, n, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            // Zero means the file ended early, for instance because it was truncated after
            // opening; out may then be partly filled.
            if (got <= 0) return false;
            into += got;
            offset += static_cast<uint64_t>(got);
            n -= static_cast<size_t>(got);
        }
        return true;
    }

private:
    int fd_;
    uint64_t size_;
};

class MemoryBytes : public ByteSource {
public:
    MemoryBytes(const unsigned char* data, size_t size) : data_(data), size_(size) {}
    uint64_t size() const override { return size_; }
    bool read_at(uint64_t offset, void* out, size_t n) override
    {
        // Subtracting avoids the overflow that offset + n could have. With size 10 and offset 8, n
        // = 3 is refused since only 2 bytes are left.
        if (offset > size_ || n > size_ - offset) return false;
        if (n) std::memcpy(out, data_ + offset, n);
        return true;
    }

private:
    const unsigned char* data_;
    size_t size_;
};

const char* kind_of(mode_t mode)
{
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a file";
}

}  // namespace

std::unique_ptr<ByteSource> open_file(const std::string& path, std::string& error)
{
    // Without O_NONBLOCK, opening a FIFO would wait for a writer before the
    // check below could refuse it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        error = path + " is not a regular file (" + kind_of(info.st_mode) + ")";
    } else {
        // The descriptor now belongs to FileBytes, which closes it when destroyed; the two
        // branches above fall through to the close below.
        return std::make_unique<FileBytes>(fd, static_cast<uint64_t>(info.st_size));
    }
    ::close(fd);
    return nullptr;
}

std::unique_ptr<ByteSource> memory_bytes(const unsigned char* data, size_t size)
{
    return std::make_unique<MemoryBytes>(data, size);
}

}  // namespace kiv::recording
