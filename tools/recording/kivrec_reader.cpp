/*
 * Reads a .kivrec recording front to back, one frame per call, from a ByteSource. The first call
 * checks the file header and takes the channel and start time from it; later calls continue at
 * `at_`, the offset of the next record. A record's head is read and its length checked before the
 * payload is read.
 */
#include "kivrec_reader.h"

#include <cstring>

#include "kivrec_format.h"
#include "little_endian.h"
#include "read_error.h"
#include "wire_header.h"

namespace kiv::recording {

KivrecReader::KivrecReader(std::unique_ptr<ByteSource> bytes, std::string name)
    : bytes_(std::move(bytes)), name_(std::move(name))
{}

bool KivrecReader::read_header(std::string& error)
{
    unsigned char header[kRecordingHeaderSize];
    if (!bytes_->read_at(0, header, sizeof header) ||
        std::memcmp(header, kRecordingMagic, sizeof kRecordingMagic) != 0 ||
        get_le(header + kRecordingVersionAt, 4) != kRecordingVersion) {
        error = not_a_recording(name_);
        return false;
    }
    channel_ = static_cast<int32_t>(get_le(header + kRecordingChannelAt, 4));
    start_ns_ = get_le(header + kRecordingStartAt, 8);
    at_ = kRecordingHeaderSize;
    header_read_ = true;
    return true;
}

bool KivrecReader::read_frame(Frame& frame, std::string& error)
{
    if (!header_read_ && !read_header(error)) return false;
    const uint64_t size = bytes_->size();
    // Ending exactly on a record boundary is the normal end: false, with `error` left untouched.
    if (at_ == size) return false;
    const uint64_t left = size - at_;
    unsigned char head[kFrameRecordHeadSize];
    if (left < sizeof head) {
        error = damaged(name_, "a frame record runs past the end of the file", at_);
        return false;
    }
    if (!bytes_->read_at(at_, head, sizeof head)) {
        error = damaged(name_, "a read failed", at_);
        return false;
    }
    net_kiv_frame_info info{};
    if (!decode_wire_header(head + kFrameWireHeaderAt, info)) {
        error = damaged(name_, "a frame record without the frame magic", at_);
        return false;
    }
    if (info.length > kLargestPayload) {
        error = damaged(name_, "a frame payload above " + std::to_string(kLargestPayload) + " bytes", at_);
        return false;
    }
    // Compared by subtraction, which cannot wrap because `left` is already known to cover the
    // head.
    if (info.length > left - sizeof head) {
        error = damaged(name_, "a frame record runs past the end of the file", at_);
        return false;
    }
    frame.payload.resize(info.length);
    if (info.length && !bytes_->read_at(at_ + sizeof head, frame.payload.data(), info.length)) {
        error = damaged(name_, "a read failed", at_);
        return false;
    }
    frame.channel = channel_;
    frame.receive_ns = get_le(head + kFrameReceiveTimeAt, 8);
    // A start of 1000 and a receive time of 250 give 1250.
    frame.epoch_ns = start_ns_ + frame.receive_ns;
    frame.info = info;
    // Moves on only after a complete record, so a call after a failure meets the same record
    // again.
    at_ += sizeof head + info.length;
    return true;
}

}  // namespace kiv::recording
