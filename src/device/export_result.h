// What the command and configuration exports return for an outcome, and the
// wrappers through which every one of them runs.
#pragma once

#include <cstdint>
#include <string>

#include "device/device_exchange.h"

namespace kiv::device {

// The exchange pattern of the exports: 1 for Ok; the device's code for
// DeviceRefused; 200 when a 200 reply could not be turned into the record;
// -1 for a null handle or an unreadable status line; 0 when nothing was
// composed or the exchange failed.
int32_t exchange_export_result(const Outcome& outcome);

// Runs an export's body so that no exception reaches the host: running out
// of memory for a text means no exchange took place.
template <typename Body>
int32_t without_exceptions(Body body) noexcept
{
    try {
        return exchange_export_result(body());
    } catch (...) {
        return exchange_export_result({Status::OutOfMemory});
    }
}

// An export that sends a command or a write: `compose` fills the request
// text and returns the builder's status.
template <typename Compose>
int32_t command_export(const net_kiv_handle* handle, Compose compose) noexcept
{
    return without_exceptions([&] {
        std::string request;
        const Status composed = compose(request);
        return run_command(handle, composed, request);
    });
}

// An export that reads a record with `reader`.
template <typename Compose, typename Record>
int32_t read_export(const net_kiv_handle* handle, Compose compose, Status (*reader)(const std::string&, Record*),
                    Record* cfg) noexcept
{
    return without_exceptions([&] {
        std::string request;
        const Status composed = compose(request);
        return run_read(handle, composed, request, reader, cfg);
    });
}

}  // namespace kiv::device
