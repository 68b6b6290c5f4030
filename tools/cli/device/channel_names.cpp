/*
 * Translates between channel texts and numbers using only the layout passed in, so no state is
 * kept between calls. Both list functions send each text through channel_argument, so the first
 * unknown one throws and no partial list comes back.
 */
#include "device/channel_names.h"

#include <algorithm>

#include <CLI/CLI.hpp>

namespace kiv::cli {

namespace {

std::string layout_names(const kiv::Layout& layout)
{
    std::string names;
    for (const kiv::ChannelLayout& channel : layout.channels())
        names += (names.empty() ? "" : ", ") + channel.name + " (" + std::to_string(channel.number) + ")";
    // An empty layout gives "none", so the error message still ends in a word; otherwise the form
    // is "imu (1), grey (2)".
    return names.empty() ? "none" : names;
}

}  // namespace

int32_t channel_argument(const kiv::Layout& layout, const std::string& text, const std::string& option)
{
    if (const std::optional<int> number = layout.channel_number(text)) return *number;
    throw CLI::ValidationError(option, "unknown channel '" + text +
                                           "': give a channel number or a name of the layout: " + layout_names(layout));
}

std::vector<int32_t> channel_arguments(const kiv::Layout& layout, const std::vector<std::string>& texts,
                                       const std::string& option)
{
    std::vector<int32_t> channels;
    // Repeats stay, so the result has one number per text at the same position.
    for (const std::string& text : texts) channels.push_back(channel_argument(layout, text, option));
    return channels;
}

std::vector<int32_t> chosen_channels(const kiv::Layout& layout, const std::vector<std::string>& texts,
                                     const std::string& option)
{
    std::vector<int32_t> channels;
    if (texts.empty()) {
        for (const kiv::ChannelLayout& channel : layout.channels()) channels.push_back(channel.number);
        return channels;
    }
    for (const std::string& text : texts) {
        const int32_t number = channel_argument(layout, text, option);
        // Compares resolved numbers, not texts: with grey as channel 2, "grey" and "2" give a
        // single 2, at the place of the first.
        if (std::find(channels.begin(), channels.end(), number) == channels.end()) channels.push_back(number);
    }
    return channels;
}

std::string channel_label(const kiv::Layout& layout, int32_t channel)
{
    const kiv::ChannelLayout* found = layout.find(channel);
    return found ? std::to_string(channel) + " (" + found->name + ")" : std::to_string(channel);
}

}  // namespace kiv::cli
