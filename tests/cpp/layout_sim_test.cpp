// The documented layout against kiv-sim's frames: each channel opened
// through kiv::Device decodes as the device describes it, and a layout the
// device's frames do not fit is counted in the stream's health.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>

#include <kiv/kiv.hpp>

#include "sim_device_fixture.h"
#include "sim_process.h"

using namespace std::chrono_literals;

namespace {

// Opens channels of a running simulator and checks that what arrives decodes under the layout in
// use. The fixture tests take one frame per channel through frame_of() and compare its contents
// with values computed from the frame's own sequence number, so it does not matter which frame
// arrives first. One test decodes inside a handler instead of pulling from a queue. The last test
// starts its own simulator, because it must log in with a deliberately wrong layout, and follows
// the undecodable count in the stream's health.
class LayoutSim : public kiv::test::SimDeviceFixture {
protected:
    // The image test relies on this size: width 64 and height 32 are expected back from the frame
    // headers.
    LayoutSim() : SimDeviceFixture({"--quiet", "--image-size", "64x32"}) {}

    // Returns the first frame of a channel, or an empty one after recording the failure. The
    // ASSERT_ macros cannot be used in a function that returns a value, so the callers stop at
    // their own ASSERT_ when the empty frame fails to decode. The stream ends with this call, so
    // the frame must not depend on it.
    kiv::Frame frame_of(int channel)
    {
        kiv::Result<kiv::Stream> stream = device_->open_stream(channel, kiv::Queue{4});
        EXPECT_TRUE(stream) << stream.error().message();
        if (!stream) return {};
        kiv::Result<kiv::Frame> frame = stream->next(10s);
        EXPECT_TRUE(frame) << frame.error().message();
        EXPECT_EQ(stream->health().undecodable, 0u);
        return frame ? std::move(frame).value() : kiv::Frame{};
    }
};

// Joins two bytes, low byte first: 0xF4 0x01 gives 244 + 256 = 500. Going byte by byte works at
// odd addresses and whatever the byte order of the host.
std::uint16_t u16_at(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

TEST_F(LayoutSim, PoseIsAUnitQuaternionWithAState)
{
    const kiv::Frame frame = frame_of(0);
    kiv::Result<kiv::Pose> pose = frame.pose();
    ASSERT_TRUE(pose) << pose.error().message();
    const auto& q = pose->orientation;
    EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0, 1e-4);
    // The pose carries the time of its frame header, so the two must be exactly equal.
    EXPECT_EQ(pose->device_time, frame.device_time());
    EXPECT_GT(pose->device_time, 0.0);
    for (float v : pose->position) EXPECT_TRUE(std::isfinite(v));
}

TEST_F(LayoutSim, ImuIsOneSampleAFrame)
{
    // The frame is a temporary that is gone after this statement, so the checks below work only if
    // the samples do not point into its payload.
    kiv::Result<kiv::ImuSamples> imu = frame_of(1).imu();
    ASSERT_TRUE(imu) << imu.error().message();
    ASSERT_EQ(imu->samples.size(), 1u);
    for (float v : imu->samples[0].accel) EXPECT_TRUE(std::isfinite(v));
}

TEST_F(LayoutSim, ImagesHoldTheSimulatorsPixels)
{
    // The frame is kept in a variable because the image is a view: its data pointer is the
    // payload's own, as checked below.
    const kiv::Frame grey_frame = frame_of(2);
    kiv::Result<kiv::ImageView> grey = grey_frame.image();
    ASSERT_TRUE(grey) << grey.error().message();
    EXPECT_EQ(grey->width, 64u);
    EXPECT_EQ(grey->height, 32u);
    EXPECT_STREQ(grey->encoding, "mono8");
    EXPECT_EQ(grey->data, grey_frame.payload.data());
    const std::uint32_t seq = grey_frame.sequence();
    // Row 5, column 7 of a pattern that moves with the sequence: at sequence 250 the value is 262
    // % 256 = 6. Unequal coordinates make swapped rows and columns read another byte.
    EXPECT_EQ(grey->data[5 * grey->stride + 7], static_cast<std::uint8_t>((7 + 5 + seq) % 256));

    const kiv::Frame depth_frame = frame_of(3);
    kiv::Result<kiv::ImageView> depth = depth_frame.image();
    ASSERT_TRUE(depth) << depth.error().message();
    EXPECT_STREQ(depth->encoding, "mono16");
    EXPECT_EQ(depth->stride, 2 * depth->width);
    // Column 7 starts 14 bytes into the row, at two bytes a pixel. At sequence 10 the value is 500
    // + (49 + 15 + 10) % 4000 = 574; the unequal factors 7 and 3 expose swapped axes.
    EXPECT_EQ(u16_at(depth->data + 5 * depth->stride + 2 * 7), 500 + (7 * 7 + 3 * 5 + depth_frame.sequence()) % 4000);
    EXPECT_EQ(depth_frame.layout->pixel_format.unit, "mm");

    const kiv::Frame amplitude_frame = frame_of(4);
    kiv::Result<kiv::ImageView> amplitude = amplitude_frame.image();
    ASSERT_TRUE(amplitude) << amplitude.error().message();
    // At sequence 10 this is 7 ^ 5 ^ 10 = 8, and the remainder keeps the value within 12 bits.
    EXPECT_EQ(u16_at(amplitude->data + 5 * amplitude->stride + 2 * 7), (7u ^ 5u ^ amplitude_frame.sequence()) % 4096);
}

TEST_F(LayoutSim, HandlersDecodeTheViewAndStreamsKnowTheirLayout)
{
    // Atomic because the handler counts while this thread polls. It is declared before the stream,
    // so it is destroyed after it and the captured reference stays valid for as long as the stream
    // exists.
    std::atomic<int> decoded{0};
    kiv::Result<kiv::Stream> stream = device_->open_stream(0, [&](const kiv::FrameView& view) {
        if (view.pose()) ++decoded;
    });
    ASSERT_TRUE(stream) << stream.error().message();
    ASSERT_EQ(stream->layout()->name, "pose");
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (decoded < 5 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_GE(decoded.load(), 5);
    EXPECT_EQ(stream->health().undecodable, 0u);
}

// A host whose layout calls channel 0 a 3x3 image: every 28-byte pose frame
// still arrives, and each is counted as undecodable.
TEST(LayoutSimCustom, FramesThatDoNotFitAreCounted)
{
    kiv::test::SimProcess sim({"--quiet"});
    ASSERT_TRUE(sim.ok()) << sim.error();
    // The pixel format is left at its default, mono8, so the layout expects 3 * 3 = 9 bytes where
    // a pose has 28.
    kiv::ChannelLayout tiny;
    tiny.number = 0;
    tiny.name = "tiny";
    tiny.kind = kiv::ChannelKind::Image;
    tiny.width = 3;
    tiny.height = 3;
    kiv::Layout layout;
    ASSERT_TRUE(layout.add(tiny));
    kiv::LoginOptions options;
    options.port = sim.command_port();
    options.layout = layout;
    kiv::Result<kiv::Device> device = kiv::Device::login(options);
    ASSERT_TRUE(device) << device.error().message();

    kiv::Result<kiv::Stream> stream = device->open_stream(0, kiv::Queue{64});
    ASSERT_TRUE(stream) << stream.error().message();
    // A frame that does not fit is still delivered with its payload whole; only the decoding call
    // on it fails.
    kiv::Result<kiv::Frame> frame = stream->next(10s);
    ASSERT_TRUE(frame) << frame.error().message();
    EXPECT_EQ(frame->payload.size(), 28u);
    kiv::Result<kiv::ImageView> image = frame->image();
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().detail, "channel 0 (tiny): expected 9 bytes (3x3 mono8), got 28");
    // Closed before the counters are read, so that they are compared once the stream has ended.
    stream->close();
    const kiv::StreamHealth health = stream->health();
    EXPECT_GT(health.frames, 0u);
    EXPECT_EQ(health.undecodable, health.frames);

    // A channel the layout lacks is raw: nothing to count.
    kiv::Result<kiv::Stream> imu = device->open_stream(1, kiv::Queue{4});
    ASSERT_TRUE(imu);
    ASSERT_TRUE(imu->next(10s));
    EXPECT_EQ(imu->layout()->kind, kiv::ChannelKind::Raw);
    EXPECT_EQ(imu->health().undecodable, 0u);
}

}  // namespace
