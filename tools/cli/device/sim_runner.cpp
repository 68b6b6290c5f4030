/*
 * Finds the kiv-sim executable and starts it through the caller's SimLauncher. The search takes
 * the first executable hit from KIV_SIM, then from places relative to the running binary, then
 * from PATH; an empty result becomes start_simulator's error text.
 */
#include "device/sim_runner.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace kiv::cli {

namespace {

bool executable(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

std::string own_directory()
{
    char path[PATH_MAX] = {};
    // readlink adds no NUL, so the returned length sets the string's end.
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    std::string self(path, static_cast<size_t>(length));
    return self.substr(0, self.rfind('/'));
}

}  // namespace

std::string find_simulator()
{
    // A KIV_SIM that is not executable is passed over and the search goes on.
    if (const char* configured = std::getenv("KIV_SIM"); configured && executable(configured)) return configured;
    const std::string here = own_directory();
    for (const std::string& candidate : {here + "/kiv-sim", here + "/../sim/kiv-sim"})
        if (executable(candidate)) return candidate;
    if (const char* path = std::getenv("PATH")) {
        std::string dirs = path;
        size_t start = 0;
        // For "/a:/b" (5 characters) `start` runs 0, 3, 6, so the last entry is tried before the
        // loop ends.
        while (start <= dirs.size()) {
            size_t end = dirs.find(':', start);
            if (end == std::string::npos) end = dirs.size();
            std::string candidate = dirs.substr(start, end - start) + "/kiv-sim";
            if (executable(candidate)) return candidate;
            start = end + 1;
        }
    }
    return {};
}

bool start_simulator(kiv::sim::SimLauncher& sim, const std::vector<std::string>& arguments, std::string& path,
                     std::string& error)
{
    // `path` stays set even if the start then fails.
    path = find_simulator();
    if (path.empty()) {
        error = "kiv-sim not found (next to kiv, in ../sim, on PATH, or in $KIV_SIM)";
        return false;
    }
    return sim.start(path, arguments, true, &error);
}

}  // namespace kiv::cli
