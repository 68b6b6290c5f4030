/*
 * Builds the configured number of devices and one control server over them, then opens, starts and
 * stops them as a group. The control server works on raw pointers to the devices and calls back
 * into start_line(), so it depends on this object staying alive. open() comes before start(), and
 * start_line() reports the ports the opened parts give.
 */
#include "simulator.h"

#include <unistd.h>

namespace kiv::sim {

Simulator::Simulator(const SimOptions& options, std::function<void()> quit) : options_(options)
{
    std::vector<Device*> raw;
    for (int i = 0; i < options_.devices; ++i) {
        DeviceConfig config;
        config.index = i;
        config.bind_address = options_.bind;
        // Zero stays zero for each device instead of becoming 0 + i; a base of 7000 gives device 2
        // port 7002.
        config.command_port = options_.command_port ? static_cast<uint16_t>(options_.command_port + i) : 0;
        config.notification_port =
            options_.notification_port ? static_cast<uint16_t>(options_.notification_port + i) : 0;
        config.reboot_ms = options_.reboot_ms;
        config.status_interval_ms = options_.status_interval_ms;
        config.stream = options_.stream;
        for (const FaultSetting& setting : options_.faults) {
            // A negative device number applies the fault to every device.
            if (setting.device < 0 || setting.device == i) config.faults.push_back(setting);
        }
        devices_.push_back(std::make_unique<Device>(config));
        // The pointer stays valid while devices_ grows, because the vector moves only the
        // unique_ptr, not the Device.
        raw.push_back(devices_.back().get());
    }
    control_ = std::make_unique<ControlServer>(
        options_.bind, options_.control_port, raw, [this] { return start_line(); }, std::move(quit));
}

// After an explicit stop() this stops each part a second time, so their stop() must tolerate
// repetition.
Simulator::~Simulator() { stop(); }

bool Simulator::open(std::string* error)
{
    // The first failure ends the loop, with later ports untried and the failing part's text in
    // error.
    for (auto& device : devices_) {
        if (!device->open(error)) return false;
    }
    return control_->open(error);
}

void Simulator::start()
{
    for (auto& device : devices_) device->start();
    control_->start();
}

void Simulator::stop()
{
    // The control server stops first because it holds pointers to the devices.
    if (control_) control_->stop();
    for (auto& device : devices_) device->stop();
}

Json Simulator::start_line() const
{
    Json devices = Json::array();
    for (const auto& device : devices_) {
        devices.push_back(Json{{"device", device->index()},
                               {"command_port", device->command_port()},
                               {"notification_port", device->notification_port()},
                               {"clock_origin_ns", device->clock_origin_ns()}});
    }
    return Json{{"kiv-sim", "2.0.16"},
                {"pid", static_cast<long>(::getpid())},
                {"bind", options_.bind},
                {"control_port", control_->port()},
                {"clock",
                 {{"offset", options_.stream.clock.offset},
                  {"drift_ppm", options_.stream.clock.drift_ppm},
                  {"delay_ms", options_.stream.clock.delay_ms},
                  {"jitter_ms", options_.stream.clock.jitter_ms}}},
                {"devices", devices}};
}

}  // namespace kiv::sim
