// The writer of the one-channel .kivrec recording (kivrec_format.h) that
// `kiv stream --out FILE.kivrec` writes.
//
// Frames are handed to the file system at least every tenth of a second of
// receive time (a flood of small ones fills the buffer sooner), so that a
// full disk shows within that time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "writer.h"

namespace kiv::recording {

class KivrecWriter : public Writer {
public:
    KivrecWriter() = default;
    ~KivrecWriter() override;
    KivrecWriter(const KivrecWriter&) = delete;
    KivrecWriter& operator=(const KivrecWriter&) = delete;

    Format format() const override { return Format::kKivrec; }
    // Fails with EINVAL unless the description holds exactly one channel.
    bool open(const std::string& path, const Description& description) override;
    // The channel is the file's own: a .kivrec recording names it once.
    bool write(int32_t channel, uint64_t epoch_ns, uint64_t since_start_ns, const net_kiv_frame_info& info,
               const unsigned char* payload) override;
    bool close() override;
    int error() const override { return error_; }

private:
    bool written(bool ok);

    std::FILE* file_ = nullptr;
    int error_ = 0;
    uint64_t flushed_ns_ = 0;
};

}  // namespace kiv::recording
