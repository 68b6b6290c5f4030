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
    const struct {
        const char* name;
        unsigned char bytes[4];
    } wrong[] = {
        {"last_byte_off_by_one", {0x33, 0xCC, 0xCC, 0x34}},
        {"first_byte_off_by_one", {0x34, 0xCC, 0xCC, 0x33}},
        {"last_two_bytes_swapped", {0x33, 0xCC, 0x33, 0xCC}},
        {"every_byte_the_other_one", {0xCC, 0x33, 0x33, 0xCC}},
    };
    for (const auto& c : wrong) EXPECT_FALSE(header_has_magic(c.bytes)) << c.name;
}

}  // namespace
}  // namespace kiv::stream

namespace kiv::stream {
namespace {

// What a search one byte at a time drops: it keeps a window of four bytes
// and shifts by one until the window holds the magic.
size_t dropped_byte_by_byte(const std::string& bytes)
{
    size_t dropped = 0;
    while (bytes.size() - dropped >= kMagicSize &&
           !header_has_magic(reinterpret_cast<const unsigned char*>(bytes.data()) + dropped))
        ++dropped;
    // Without a magic the last three bytes stay: the next ones may complete it.
    return bytes.size() - dropped >= kMagicSize ? dropped : (bytes.size() >= 3 ? bytes.size() - 3 : 0);
}

TEST(StreamMagicSearchTest, DropsWhatTheByteWiseSearchDrops)
{
    const std::string magic("\x33\xCC\xCC\x33", 4);
    const std::string cases[] = {
        "",
        "\x33\xCC",
        "abc",
        magic,
        "HTTP/1.0 200 OK\r\n\r\n" + magic + "rest",
        std::string("\x33\xCC\x33\xCC\xCC\x33", 6) + "x",  // a false start right before the magic
        std::string("\x33\xCC\xCC", 3),                    // three bytes of it, nothing more yet
        "garbage" + std::string("\x33\xCC\xCC", 3),
        std::string("\x33\x33\xCC\xCC\x33\x33\xCC\xCC\x33", 9),  // two magics overlapping in one 33
        std::string(70000, '\x33'),
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes.substr(0, 40)));
        EXPECT_EQ(bytes_before_magic(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
                  dropped_byte_by_byte(bytes));
    }
}

}  // namespace
}  // namespace kiv::stream
