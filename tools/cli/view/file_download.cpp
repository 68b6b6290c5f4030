#include "file_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/beast/http/field.hpp>

namespace kiv::cli::view {

namespace http = boost::beast::http;

namespace {

class FileSource : public StreamSource {
public:
    FileSource(int fd, uint64_t size) : fd_(fd), left_(size) {}
    ~FileSource() override { ::close(fd_); }

    void on_arrival(std::function<void()>) override {}

    bool take(std::string& out, bool) override
    {
        // One piece waits at most: the next is read once it has gone out.
        if (!out.empty()) return left_ > 0;
        if (left_ == 0) return false;
        const size_t want = left_ < kDownloadPiece ? static_cast<size_t>(left_) : kDownloadPiece;
        out.resize(want);
        const ssize_t got = ::read(fd_, &out[0], want);
        if (got <= 0) {
            // The file shrank or failed under us: the client sees a short
            // body against its Content-Length, never other bytes.
            out.clear();
            left_ = 0;
            return false;
        }
        out.resize(static_cast<size_t>(got));
        left_ -= static_cast<uint64_t>(got);
        return true;
    }

private:
    const int fd_;
    uint64_t left_;
};

}  // namespace

HttpReply file_download(const std::string& path, const std::string& name)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const std::string why = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return error_reply(500, "cannot read " + name + ": " + why);
    }
    HttpReply reply;
    reply.response.result(http::status::ok);
    reply.response.set(http::field::content_type, "application/octet-stream");
    reply.response.set(http::field::content_disposition, "attachment; filename=\"" + name + "\"");
    reply.response.set(http::field::cache_control, "no-store");
    reply.response.content_length(static_cast<uint64_t>(info.st_size));
    reply.stream = std::make_shared<FileSource>(fd, static_cast<uint64_t>(info.st_size));
    return reply;
}

}  // namespace kiv::cli::view
