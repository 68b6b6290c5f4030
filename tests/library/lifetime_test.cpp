/*
 * Pins the version number, the state codes and the success result of repeated init and exit
 * rounds, with the version readable without an init call.
 */
#include <gtest/gtest.h>

#include "kiv_sdk.h"

TEST(Lifetime, VersionNeedsNoInitialisation)
{
    EXPECT_EQ(net_kiv_sdk_version(), 0x20010);
    // The same number in decimal: 2 * 65536 + 16.
    EXPECT_EQ(net_kiv_sdk_version(), 131088);
}

TEST(Lifetime, InitAndExitCanBeRepeated)
{
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(net_kiv_sdk_init(), 1);
        EXPECT_EQ(net_kiv_sdk_version(), NET_KIV_SDK_VERSION);
        EXPECT_EQ(net_kiv_sdk_exit(), 1);
    }
}

TEST(Lifetime, StateConstants)
{
    EXPECT_EQ(NET_KIV_STATE_CONNECTED, 1);
    EXPECT_EQ(NET_KIV_STATE_DISCONNECTED, 0);
    EXPECT_EQ(NET_KIV_STATE_ERROR, -1);
    EXPECT_EQ(NET_KIV_STATE_STOPPED, -2);
}
