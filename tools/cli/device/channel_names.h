// Channels as a user names them on the command line (a number, or a name of
// the device's layout) and as the output names them: "2 (grey)".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <kiv/layout.hpp>

namespace kiv::cli {

// The channel `text` names in `layout`. Anything else is a usage error: it
// throws CLI::ValidationError, which names `option` and the layout's names.
// Call it from a command's callback, once --layout has been read.
int32_t channel_argument(const kiv::Layout& layout, const std::string& text, const std::string& option = "--channel");
std::vector<int32_t> channel_arguments(const kiv::Layout& layout, const std::vector<std::string>& texts,
                                       const std::string& option = "--channel");

// The distinct channels `texts` names, in their order; every channel of the
// layout when there are none. Throws as channel_argument does.
std::vector<int32_t> chosen_channels(const kiv::Layout& layout, const std::vector<std::string>& texts,
                                     const std::string& option);

// "2 (grey)"; the number alone for a channel the layout lacks.
std::string channel_label(const kiv::Layout& layout, int32_t channel);

}  // namespace kiv::cli
