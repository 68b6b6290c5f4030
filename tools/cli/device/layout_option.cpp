/*
 * Binds --layout to a string and reads the layout only when parsing completes; a failed read
 * throws before the caller's layout is changed.
 */
#include "device/layout_option.h"

#include <memory>
#include <string>

#include <kiv/layout_file.hpp>

namespace kiv::cli {

void add_layout_option(CLI::App& app, kiv::Layout& layout)
{
    // The callback's copy keeps this string alive for the option after return; `layout` is
    // captured by reference and must outlive parsing.
    auto path = std::make_shared<std::string>();
    app.add_option("--layout", *path,
                   "a JSON file saying what each channel carries (default: the file KIV_LAYOUT names, "
                   "else the documented device: 0 pose, 1 imu, 2 grey, 3 depth, 4 amplitude)")
        ->type_name("FILE");
    app.parse_complete_callback([path, &layout] {
        kiv::Result<kiv::Layout> read = path->empty() ? kiv::Layout::from_environment() : kiv::read_layout_file(*path);
        if (!read) throw CLI::ValidationError(path->empty() ? "KIV_LAYOUT" : "--layout", read.error().detail);
        layout = std::move(read).value();
    });
}

}  // namespace kiv::cli
