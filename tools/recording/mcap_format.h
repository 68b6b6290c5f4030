// The constants of the MCAP container that the writer and the reader share:
// the magic, the record opcodes and the sizes of the fixed parts of records.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiv::recording::mcap {

constexpr unsigned char kMagic[8] = {0x89, 'M', 'C', 'A', 'P', '0', '\r', '\n'};

constexpr unsigned char kHeader = 0x01, kFooter = 0x02, kSchema = 0x03, kChannel = 0x04, kMessage = 0x05, kChunk = 0x06,
                        kMessageIndex = 0x07, kChunkIndex = 0x08, kStatistics = 0x0B, kMetadata = 0x0C,
                        kMetadataIndex = 0x0D, kSummaryOffset = 0x0E, kDataEnd = 0x0F;

// Every record: its opcode (u8), then the length of its content (u64).
constexpr uint64_t kRecordHeadSize = 1 + 8;
// A chunk's content before its records: start and end time, uncompressed
// size, CRC-32, the compression's name (u32 length, then text; empty when
// uncompressed) and the size of its records.
constexpr uint64_t kChunkFixedSize = 8 + 8 + 8 + 4 + 4 + 8;
// Where the compression name's length sits in a chunk's content.
constexpr uint64_t kChunkCompressionAt = 8 + 8 + 8 + 4;
constexpr uint64_t kChunkUncompressedSizeAt = 8 + 8;
constexpr uint64_t kChunkCrcAt = 8 + 8 + 8;
// A message's content before its data: channel id, sequence, log and publish time.
constexpr uint64_t kMessageFixedSize = 2 + 4 + 8 + 8;
constexpr uint64_t kMessageLogTimeAt = 2 + 4;

}  // namespace kiv::recording::mcap
