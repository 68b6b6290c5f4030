// Record layouts at the library boundary. On a 32-bit host the header checks
// them at compile time; this test states the natural layout of the host it
// runs on, so a change of a member's type or order shows on 64-bit builds too.
#include <gtest/gtest.h>

#include <cstddef>

#include "kiv_sdk.h"

namespace {

// Selects the expected values where pointers affect the layout; the other records have the same
// numbers on both kinds of host.
constexpr bool k32Bit = sizeof(void*) == 4;

}  // namespace

TEST(Layout, LoginRecord)
{
    EXPECT_EQ(offsetof(net_kiv_login_info, ip), 0u);
    EXPECT_EQ(offsetof(net_kiv_login_info, port), 32u);
    EXPECT_EQ(offsetof(net_kiv_login_info, reserved), 36u);
    if (k32Bit) {
        // Three 4-byte pointers follow offset 100: 100 + 3 * 4 = 112.
        EXPECT_EQ(sizeof(net_kiv_login_info), 112u);
        EXPECT_EQ(offsetof(net_kiv_login_info, user_data), 100u);
        EXPECT_EQ(offsetof(net_kiv_login_info, status_cb), 104u);
        EXPECT_EQ(offsetof(net_kiv_login_info, message_cb), 108u);
    } else {
        // Pointers are 8 bytes and 8-aligned: 100 rounds up to 104.
        EXPECT_EQ(sizeof(net_kiv_login_info), 128u);
        EXPECT_EQ(offsetof(net_kiv_login_info, user_data), 104u);
        EXPECT_EQ(offsetof(net_kiv_login_info, status_cb), 112u);
        EXPECT_EQ(offsetof(net_kiv_login_info, message_cb), 120u);
    }
}

TEST(Layout, SettingsRecords)
{
    // Four 32-byte fields take 128 bytes and three 4-byte ports the rest: 128 + 12 = 140.
    EXPECT_EQ(sizeof(net_kiv_cfg_network), 140u);
    EXPECT_EQ(offsetof(net_kiv_cfg_network, submask), 32u);
    EXPECT_EQ(offsetof(net_kiv_cfg_network, gateway), 64u);
    EXPECT_EQ(offsetof(net_kiv_cfg_network, macaddr), 96u);
    EXPECT_EQ(offsetof(net_kiv_cfg_network, commandPort), 128u);
    EXPECT_EQ(offsetof(net_kiv_cfg_network, heartbeatPort), 132u);
    EXPECT_EQ(offsetof(net_kiv_cfg_network, udpPort), 136u);

    EXPECT_EQ(sizeof(net_kiv_cfg_smart), 20u);
    EXPECT_EQ(offsetof(net_kiv_cfg_smart, imu_enable), 4u);
    EXPECT_EQ(offsetof(net_kiv_cfg_smart, tof_amp_image_enable), 16u);

    EXPECT_EQ(sizeof(net_kiv_cfg_osd), 16u);
    EXPECT_EQ(offsetof(net_kiv_cfg_osd, x), 4u);
    EXPECT_EQ(offsetof(net_kiv_cfg_osd, y), 8u);
    EXPECT_EQ(offsetof(net_kiv_cfg_osd, dispaly_feature_pots), 12u);
}

TEST(Layout, CalibrationRecords)
{
    EXPECT_EQ(sizeof(net_kiv_cfg_lens), 32u);
    EXPECT_EQ(offsetof(net_kiv_cfg_lens, optical_center_point_x), 8u);
    EXPECT_EQ(offsetof(net_kiv_cfg_lens, radia_distortion_coef_k1), 16u);
    EXPECT_EQ(offsetof(net_kiv_cfg_lens, tangential_distortion_p2), 28u);
    EXPECT_EQ(sizeof(net_kiv_cfg_imu_inter), 16u);
    EXPECT_EQ(offsetof(net_kiv_cfg_imu_inter, gyr_w), 12u);
    // Three rows of four 4-byte elements make 48 bytes, with no padding between rows.
    EXPECT_EQ(sizeof(net_kiv_cfg_extrinsic), 48u);

    // Element addresses are measured on a real object because the indices vary at run time. The
    // rows are stored one after another: matrix[2][3] is at 16 * 2 + 4 * 3 = 44, the last four
    // bytes of the record.
    net_kiv_cfg_extrinsic e{};
    const char* base = reinterpret_cast<const char*>(&e);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(reinterpret_cast<const char*>(&e.matrix[r][c]) - base, 16 * r + 4 * c);
}

TEST(Layout, FrameRecords)
{
    // The length at 28 is the last member and ends at 32, so a member added or widened before it
    // moves the offsets checked below.
    EXPECT_EQ(sizeof(net_kiv_frame_info), 32u);
    EXPECT_EQ(offsetof(net_kiv_frame_info, value0), 0u);
    EXPECT_EQ(offsetof(net_kiv_frame_info, value1), 8u);
    EXPECT_EQ(offsetof(net_kiv_frame_info, value2), 16u);
    EXPECT_EQ(offsetof(net_kiv_frame_info, value3), 20u);
    EXPECT_EQ(offsetof(net_kiv_frame_info, value4), 24u);
    EXPECT_EQ(offsetof(net_kiv_frame_info, length), 28u);

    EXPECT_EQ(sizeof(net_kiv_frame_header), 32u);
    EXPECT_EQ(offsetof(net_kiv_frame_header, value1), 8u);
    EXPECT_EQ(offsetof(net_kiv_frame_header, length), 28u);
    // The bytes 33 CC CC 33 read the same in either byte order, so this value alone cannot reveal
    // a byte-order mistake.
    EXPECT_EQ(NET_KIV_FRAME_MAGIC, 0x33CCCC33u);
    // 5 * 1024 * 1024 bytes.
    EXPECT_EQ(NET_KIV_MAX_PAYLOAD, 5242880u);
}
