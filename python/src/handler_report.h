// What a host's handler raised. A handler that fails mostly fails again on
// every frame or message, so only its first exception goes to
// sys.unraisablehook; the later ones are only counted (the C++ layer counts
// every one in the health's handler_errors), and the owner says once, when
// it closes, how many there were.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <pybind11/pybind11.h>

namespace kiv::python {

class HandlerReport {
public:
    // `where`: the handler as the unraisable hook names it, e.g. "kiv.Stream frame handler".
    explicit HandlerReport(std::string where) : where_(std::move(where)) {}
    HandlerReport(const HandlerReport&) = delete;
    HandlerReport& operator=(const HandlerReport&) = delete;

    const std::string& where() const { return where_; }

    // GIL held, the handler's exception in `error`: shown the first time,
    // dropped after.
    void raised(pybind11::error_already_set& error);

    // The owner has closed (no handler runs any more): one line on
    // sys.stderr when exceptions went unshown. `owner` says whose handler it
    // was ("of stream 2"). Once; later calls say nothing. Takes the GIL.
    void say_once(const std::string& owner);

private:
    const std::string where_;
    std::atomic<std::uint64_t> raised_{0};
    std::atomic<bool> said_{false};
};

}  // namespace kiv::python
