#include "streaming/stream_checks.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "device/reads.h"
#include "record/recorded_layout.h"

namespace kiv::cli {

std::string channel_switched_off(const kiv::Device& device, int32_t channel)
{
    const kiv::Result<kiv::Smart> settings = device.get_smart();
    if (!settings) return {};
    const kiv::Smart& smart = *settings;
    auto off = [](const char* name, int32_t value) { return value == 0 ? std::string(name) + " is 0" : std::string(); };
    switch (channel) {
    case 1: return off("imu_enable", smart.imu_enable);
    case 2: return off("gray_image_enable", smart.gray_image_enable);
    case 3: {
        // tof_enable is tested first for both ToF channels: with it and the image's own switch at
        // 0 the answer is "tof_enable is 0".
        std::string tof = off("tof_enable", smart.tof_enable);
        return tof.empty() ? off("tof_deep_image_enable", smart.tof_deep_image_enable) : tof;
    }
    case 4: {
        std::string tof = off("tof_enable", smart.tof_enable);
        return tof.empty() ? off("tof_amp_image_enable", smart.tof_amp_image_enable) : tof;
    }
    default: return {};
    }
}

int stream_request_status(const Target& target, int32_t channel)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(target.port));
    if (inet_pton(AF_INET, target.ip.c_str(), &address.sin_addr) != 1) return 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    int status = 0;
    const std::string request = "GET /Stream?Channel=" + std::to_string(channel) + " HTTP/1.0\r\n\r\n";
    // MSG_NOSIGNAL turns a write to a closed connection into an error; a SIGPIPE would by default
    // end the tool.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        std::string reply;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        // Only the status line matters, so reading stops at the first line end; the size bound
        // stops a reply that has none.
        while (reply.find("\r\n") == std::string::npos && reply.size() < 512 &&
               std::chrono::steady_clock::now() < end) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 100) <= 0) continue;
            char buffer[256];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            reply.append(buffer, static_cast<size_t>(n));
        }
        int code = 0;
        // The starred fields are skipped and not counted, so 1 means the code itself was read:
        // "HTTP/1.0 404 Not Found" gives 404.
        if (std::sscanf(reply.c_str(), "HTTP/%*d.%*d %d", &code) == 1) status = code;
    }
    ::close(fd);
    return status;
}

DeviceMetadata device_metadata(const Login& login, const Target& target)
{
    return device_metadata(login.device, login.hardware_status, target);
}

DeviceMetadata device_metadata(const kiv::Device& device, const std::string& hardware_status, const Target& target)
{
    DeviceMetadata metadata;
    metadata["kiv.device"] = {{"address", target.ip + ":" + std::to_string(target.port)},
                              {"hardware_status", hardware_status}};
    auto gather = [&device](const std::vector<DeviceRead>& reads, std::map<std::string, std::string>& into) {
        for (const DeviceRead& read : reads) {
            json value;
            if (read.read(device, value)) into[read.name] = value.dump();
        }
    };
    gather(settings_reads(), metadata["kiv.settings"]);
    gather(calibration_reads({0, 1}), metadata["kiv.calibration"]);
    store_layout(metadata, target.layout);
    return metadata;
}

recording::DeviceCalibration device_calibration(const kiv::Device& device)
{
    recording::DeviceCalibration calibration;
    for (int camera : {0, 1})
        if (kiv::Result<kiv::Lens> lens = device.get_lens(camera)) calibration.lenses[camera] = *lens;
    if (kiv::Result<kiv::Extrinsic> cam2imu = device.get_cam2imu()) calibration.cam2imu = *cam2imu;
    if (kiv::Result<kiv::Extrinsic> tof2imu = device.get_tof2imu()) calibration.tof2imu = *tof2imu;
    return calibration;
}

}  // namespace kiv::cli
