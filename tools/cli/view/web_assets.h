// The page's files, embedded in the program at build time (see
// embed_assets.cmake): the page itself and the plotting library with its
// licence.
#pragma once

#include <cstddef>
#include <string>

namespace kiv::cli::view {

struct WebAsset {
    const char* path;          // as requested, e.g. "/view.js"
    const char* content_type;  // e.g. "text/javascript; charset=utf-8"
    const unsigned char* data;
    size_t size;
};

// The asset served at `path` ("/" is the page); null when there is none.
const WebAsset* find_web_asset(const std::string& path);
// All assets, ended by an entry whose path is null.
const WebAsset* web_assets();

}  // namespace kiv::cli::view
