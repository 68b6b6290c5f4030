/*
 * Keeps a layout in recording metadata as layout-file text and turns it back into a layout on
 * reading, with the caller's fallback when none is stored.
 */
#include "record/recorded_layout.h"

#include <kiv/layout_file.hpp>

namespace kiv::cli {

void store_layout(recording::Metadata& metadata, const kiv::Layout& layout)
{
    metadata[kLayoutRecord][kLayoutKey] = kiv::write_layout(layout);
}

bool recorded_layout(const recording::Metadata& metadata, const kiv::Layout& fallback, kiv::Layout& layout,
                     std::string& error)
{
    const auto record = metadata.find(kLayoutRecord);
    // Testing both the record and its key here lets at() below run without throwing.
    if (record == metadata.end() || record->second.count(kLayoutKey) == 0) {
        layout = fallback;
        return true;
    }
    kiv::Result<kiv::Layout> read = kiv::read_layout(record->second.at(kLayoutKey));
    if (!read) {
        // layout stays untouched on this path.
        error =
            std::string("the layout in its metadata (") + kLayoutRecord + ") cannot be read: " + read.error().detail;
        return false;
    }
    layout = std::move(read).value();
    return true;
}

}  // namespace kiv::cli
