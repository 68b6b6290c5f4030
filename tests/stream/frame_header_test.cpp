// The wire header is little-endian and may sit at any address.
#include <gtest/gtest.h>

#include <cstring>

#include "stream/frame_header.h"

using namespace kiv::stream;

namespace kiv::stream {
namespace {

// A header as captured off the wire, one byte into its buffer.
const unsigned char kCaptured[1 + kFrameHeaderSize] = {
    0xEE,                                            // not part of the header
    0x33, 0xCC, 0xCC, 0x33,                          // magic
    0x04, 0x03, 0x02, 0x01,                          // value0 0x01020304
    0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0xF2, 0x3F,  // value1, bits 0x3FF2030405060708
    0xD4, 0xC3, 0xB2, 0xA1,                          // value2 0xA1B2C3D4
    0x01, 0x00, 0x00, 0x80,                          // value3 0x80000001
    0xFF, 0xFF, 0xFF, 0xFF,                          // value4
    0x00, 0x00, 0x50, 0x00,                          // length 5242880
};

TEST(StreamFrameHeaderTest, FieldsAreReadByteWiseFromTheWireForm)
{
    const unsigned char* header = kCaptured + 1;
    EXPECT_TRUE(header_has_magic(header));
    EXPECT_EQ(header_length(header), NET_KIV_MAX_PAYLOAD);

    net_kiv_frame_info info;
    std::memset(&info, 0x5C, sizeof info);
    frame_info_from_header(header, info);
    EXPECT_EQ(info.value0, 0x01020304u);
    uint64_t bits;
    std::memcpy(&bits, &info.value1, sizeof bits);
    EXPECT_EQ(bits, 0x3FF2030405060708u);
    EXPECT_EQ(info.value2, 0xA1B2C3D4u);
    EXPECT_EQ(info.value3, 0x80000001u);
    EXPECT_EQ(info.value4, 0xFFFFFFFFu);
    EXPECT_EQ(info.length, NET_KIV_MAX_PAYLOAD);
    EXPECT_EQ(info.reserved, 0x5C5C5C5Cu) << "the reserved bytes are not the header's to fill";
}

TEST(StreamFrameHeaderTest, MagicNeedsAllFourBytes)
{
    const unsigned char wrong[][4] = {{0x33, 0xCC, 0xCC, 0x34}, {0x34, 0xCC, 0xCC, 0x33}, {0x33, 0xCC, 0x33, 0xCC},
                                      {0xCC, 0x33, 0x33, 0xCC}};
    for (const auto& bytes : wrong) EXPECT_FALSE(header_has_magic(bytes));
}

}  // namespace
}  // namespace kiv::stream
