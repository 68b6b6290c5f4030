// The layout a recording ran with, kept in its metadata as the text of a
// layout file, so that reading it later decodes and names its channels as
// the recording run did. Only MCAP recordings hold metadata.
#pragma once

#include <string>

#include <kiv/layout.hpp>

#include "recording/format.h"

namespace kiv::cli {

// The metadata record and its key that hold the layout.
constexpr const char* kLayoutRecord = "kiv.layout";
constexpr const char* kLayoutKey = "json";

void store_layout(recording::Metadata& metadata, const kiv::Layout& layout);

// The layout `metadata` holds, else `fallback` (a recording made before
// recordings kept their layout, or a .kivrec one). False with `error` set
// when the stored layout cannot be read.
bool recorded_layout(const recording::Metadata& metadata, const kiv::Layout& fallback, kiv::Layout& layout,
                     std::string& error);

}  // namespace kiv::cli
