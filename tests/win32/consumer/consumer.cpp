// The consumer of the Windows package: logs in to the device given through
// the C++ layer, reads a calibration record and the network settings through
// the C functions on the same handle, and logs out.
//
//   kiv_consumer IP PORT
//
// Prints "consumer: ..." lines; exits 0 when every step succeeded.
#include <cstdio>
#include <cstdlib>

#include <kiv/kiv.hpp>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: kiv_consumer IP PORT\n");
        return 2;
    }
    if (kiv::Library::version() != NET_KIV_SDK_VERSION) {
        std::fprintf(stderr, "consumer: the DLL's version is 0x%x\n", kiv::Library::version());
        return 1;
    }
    kiv::Result<kiv::Device> device = kiv::Device::login(argv[1], std::atoi(argv[2]));
    if (!device) {
        std::fprintf(stderr, "consumer: login failed: %s\n", device.error().message().c_str());
        return 1;
    }
    kiv::Result<kiv::Lens> lens = device->get_lens(0);
    if (!lens) {
        std::fprintf(stderr, "consumer: lens read failed: %s\n", lens.error().message().c_str());
        return 1;
    }
    std::printf("consumer: lens of camera 0, focal length %.3f\n", static_cast<double>(lens->focal_length_x));
    net_kiv_cfg_network network{};
    const int read = net_kiv_get_cfg_network(device->native_handle(), &network);
    if (read != 1 || network.commandPort != std::atoi(argv[2])) {
        std::fprintf(stderr, "consumer: network read returned %d, command port %d\n", read, network.commandPort);
        return 1;
    }
    std::printf("consumer: %d-bit host, logged in to %s, command port %d\n", static_cast<int>(sizeof(void*) * 8),
                device->ip().c_str(), network.commandPort);
    return 0;
}
