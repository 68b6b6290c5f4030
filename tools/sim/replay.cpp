#include "replay.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "stream_frames.h"

namespace kivsim {
namespace {

constexpr char kMagic[8] = {'K', 'I', 'V', 'R', 'E', 'C', '0', '1'};
constexpr size_t kFileHeaderSize = 32;
constexpr size_t kTimeSize = 8;
constexpr uint32_t kLargestPayload = 5242880;

uint64_t read_le(const uint8_t* p, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(p[i]) << (8 * i);
  return value;
}

}  // namespace

std::shared_ptr<const Replay> load_replay(const std::string& path, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot open " + path;
    return nullptr;
  }
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (data.size() < kFileHeaderSize || std::memcmp(data.data(), kMagic, sizeof kMagic) != 0 ||
      read_le(data.data() + 8, 4) != 1) {
    *error = path + " is not a stream recording";
    return nullptr;
  }
  auto replay = std::make_shared<Replay>();
  replay->channel = static_cast<int32_t>(read_le(data.data() + 12, 4));
  size_t at = kFileHeaderSize;
  while (at < data.size()) {
    if (data.size() - at < kTimeSize + kFrameHeaderSize) {
      *error = path + ": the recording ends inside a frame";
      return nullptr;
    }
    const uint8_t* head = data.data() + at + kTimeSize;
    const FrameHeader header = decode_frame_header(head);
    if (header.magic != kFrameMagic || header.length > kLargestPayload ||
        data.size() - at - kTimeSize - kFrameHeaderSize < header.length) {
      *error = path + ": damaged frame record at byte " + std::to_string(at);
      return nullptr;
    }
    ReplayFrame frame;
    frame.receive_ns = read_le(data.data() + at, 8);
    frame.bytes.assign(head, head + kFrameHeaderSize + header.length);
    at += kTimeSize + frame.bytes.size();
    replay->frames.push_back(std::move(frame));
  }
  if (replay->frames.empty()) {
    *error = path + " holds no frame";
    return nullptr;
  }
  const uint64_t first = replay->frames.front().receive_ns, last = replay->frames.back().receive_ns;
  const uint64_t span = last > first ? last - first : 0;
  const size_t count = replay->frames.size();
  replay->loop_ns = span + (count > 1 ? span / (count - 1) : 10'000'000);
  if (replay->loop_ns == 0) replay->loop_ns = 10'000'000;
  return replay;
}

}  // namespace kivsim
