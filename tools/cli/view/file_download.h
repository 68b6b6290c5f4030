// A file sent as a download: its size in Content-Length, a name for the
// browser to save it under, and its bytes read a piece at a time as the
// client takes them, so that a recording of any size costs one piece of
// memory.
#pragma once

#include <string>

#include "http_exchange.h"

namespace kiv::cli::view {

// The bytes taken from the file per piece.
constexpr size_t kDownloadPiece = 64 * 1024;

// The reply that streams the file at `path` as an attachment named `name`
// (which the caller made: no quote or control character); 500 when the file
// cannot be opened.
HttpReply file_download(const std::string& path, const std::string& name);

}  // namespace kiv::cli::view
