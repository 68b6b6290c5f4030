// Getting started in C++ (docs/getting-started-cpp.md): log in, read a
// setting and a calibration record, print 100 poses of the pose channel
// decoded, log out. Exits 0 when all of it worked, 2 when no device answered.
//
//   getting_started_cpp [ip] [port]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <kiv/kiv.hpp>

int main(int argc, char** argv)
{
    kiv::LoginOptions options;
    options.ip = argc > 1 ? argv[1] : "127.0.0.1";
    options.port = argc > 2 ? std::atoi(argv[2]) : 8000;
    // Handlers may be lambdas: the layer's own stdcall trampolines call them.
    options.on_state = [](kiv::State state) { std::printf("state %s\n", kiv::to_string(state)); };

    // Every call that can fail returns a kiv::Result: the value or an Error.
    kiv::Result<kiv::Device> device = kiv::Device::login(options);
    if (!device) {
        const kiv::Errc kind = device.error().kind;
        std::fprintf(stderr, "%s\n", device.error().message().c_str());
        return kind == kiv::Errc::NoDevice || kind == kiv::Errc::NotConnected ? 2 : 1;
    }

    kiv::Result<kiv::Smart> smart = device->get_smart();
    kiv::Result<kiv::Lens> lens = device->get_lens(0);
    if (!smart || !lens) {
        std::fprintf(stderr, "%s\n", (!smart ? smart.error() : lens.error()).message().c_str());
        return 1;
    }
    std::printf("smart: grey %d imu %d tof %d\n", smart->gray_image_enable, smart->imu_enable, smart->tof_enable);
    std::printf("lens 0: focal length %.3f x %.3f, centre %.3f, %.3f\n", lens->focal_length_x, lens->focal_length_y,
                lens->optical_center_point_x, lens->optical_center_point_y);

    // A queue instead of a handler: next() hands the frames to this thread.
    kiv::Result<kiv::Stream> poses = device->open_stream(0, kiv::Queue{128});
    if (!poses) {
        std::fprintf(stderr, "%s\n", poses.error().message().c_str());
        return 1;
    }
    for (int number = 1; number <= 100; ++number) {
        kiv::Result<kiv::Frame> frame = poses->next(std::chrono::seconds(5));
        kiv::Result<kiv::Pose> pose = frame ? frame->pose() : kiv::Result<kiv::Pose>(frame.error());
        if (!pose) {
            std::fprintf(stderr, "%s\n", pose.error().message().c_str());
            return 1;
        }
        std::printf("pose %d: t=%.3f position %.3f %.3f %.3f orientation %.3f %.3f %.3f %.3f state %s\n", number,
                    pose->device_time, pose->position[0], pose->position[1], pose->position[2], pose->orientation[0],
                    pose->orientation[1], pose->orientation[2], pose->orientation[3], kiv::to_string(pose->state));
    }

    // close() stops the streams and logs out; the destructors would do the same.
    poses->close();
    device->close();
    std::printf("logged out\n");
    return 0;
}
