/// @file
/// kiv/layout.hpp: what the payload of each channel holds. The library fixes
/// only a frame's magic and length; the meaning of a payload is the device's,
/// so it is a table a host can replace: Layout::documented() is the one of
/// the documented device, kiv/layout_file.hpp reads another from a file.
#ifndef KIV_LAYOUT_HPP
#define KIV_LAYOUT_HPP

#include <kiv/detail/language.hpp>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <kiv/detail/export_result.hpp>
#include <kiv/result.hpp>

namespace kiv {

/// What a channel's payload holds.
enum class ChannelKind {
    Pose,   ///< 7 float32 x y z qw qx qy qz; value2 the tracking state
    Imu,    ///< samples of 6 float32 ax ay az gx gy gz
    Image,  ///< width * height pixels, rows without padding
    Raw,    ///< nothing known: the bytes as they come
};

/// "pose", "imu", "image" or "raw".
inline const char* to_string(ChannelKind kind)
{
    switch (kind) {
    case ChannelKind::Pose: return "pose";
    case ChannelKind::Imu: return "imu";
    case ChannelKind::Image: return "image";
    case ChannelKind::Raw: return "raw";
    }
    return "raw";
}

/// How an image channel's pixels are stored.
enum class PixelEncoding {
    Mono8,   ///< one byte a pixel
    Mono16,  ///< little-endian uint16 a pixel
};

/// "mono8" or "mono16".
inline const char* to_string(PixelEncoding encoding) { return encoding == PixelEncoding::Mono8 ? "mono8" : "mono16"; }

/// An image channel's pixels: their encoding and unit.
struct PixelFormat {
    /// How a pixel is stored.
    PixelEncoding encoding = PixelEncoding::Mono8;
    std::string unit;  ///< what a pixel value counts, e.g. "mm"; empty: no unit

    /// 1 for Mono8, 2 for Mono16.
    std::uint32_t bytes_per_pixel() const { return encoding == PixelEncoding::Mono8 ? 1 : 2; }
};

/// Where an IMU frame says how its samples are laid out. Each sample starts
/// with 6 float32; a stride above 24 bytes leaves the rest of it unread.
struct ImuLayout {
    std::uint32_t sample_bytes = 0;  ///< the stride; 0: value3 gives it
    bool count_in_header = true;     ///< value2 gives the sample count; else the length does
};

/// What one channel's payload holds.
struct ChannelLayout {
    /// The device channel.
    int number = 0;
    /// Its name, a word ("pose", "grey").
    std::string name;
    /// What its payload holds.
    ChannelKind kind = ChannelKind::Raw;
    /// Image channels: a fixed size, or 0 x 0 for value2 x value3 of each frame.
    std::uint32_t width = 0;
    /// Image channels: rows (see width).
    std::uint32_t height = 0;
    /// Image channels: the pixels.
    PixelFormat pixel_format;
    /// IMU channels: where the sample layout comes from.
    ImuLayout imu;

    /// Whether each frame's header gives the image size.
    bool size_from_header() const { return width == 0 || height == 0; }
};

/// What the payload of each channel holds: a table of ChannelLayout by number.
class Layout {
public:
    /// Channels 0 pose, 1 imu, 2 grey (mono8), 3 depth (mono16 mm),
    /// 4 amplitude (mono16); image sizes from the header.
    static Layout documented()
    {
        Layout layout;
        layout.put(make_channel(0, "pose", ChannelKind::Pose));
        layout.put(make_channel(1, "imu", ChannelKind::Imu));
        layout.put(image(2, "grey", PixelEncoding::Mono8, ""));
        layout.put(image(3, "depth", PixelEncoding::Mono16, "mm"));
        layout.put(image(4, "amplitude", PixelEncoding::Mono16, ""));
        return layout;
    }

    /// The layout file KIV_LAYOUT names, else documented(). Reading the file
    /// needs kiv/layout_file.hpp in the program; without it a set KIV_LAYOUT
    /// is an error rather than silently ignored.
    static Result<Layout> from_environment();

    /// Adds a channel; its number and name must be new, the name must not be
    /// empty nor a number (channel_number() reads both).
    Result<void> add(ChannelLayout layout)
    {
        const char* call = "kiv::Layout::add";
        if (find(layout.number))
            return detail::make_error(Errc::BadLayout, 0, call,
                                      "channel " + std::to_string(layout.number) + " is already in the layout");
        if (layout.name.empty() || is_number(layout.name))
            return detail::make_error(Errc::BadLayout, 0, call,
                                      "a channel's name must be a word, not '" + layout.name + "'");
        if (find(layout.name))
            return detail::make_error(Errc::BadLayout, 0, call,
                                      "the name '" + layout.name + "' is already in the layout");
        put(std::move(layout));
        return {};
    }

    /// The channel of that number; null when the table lacks it.
    const ChannelLayout* find(int number) const
    {
        const auto it = channels_.find(number);
        return it == channels_.end() ? nullptr : &it->second;
    }
    /// The channel of that name; null when the table lacks it.
    const ChannelLayout* find(const std::string& name) const
    {
        for (const auto& entry : channels_)
            if (entry.second.name == name) return &entry.second;
        return nullptr;
    }

    /// The layout of a channel; a channel the table lacks is raw.
    ChannelLayout channel(int number) const
    {
        if (const ChannelLayout* found = find(number)) return *found;
        ChannelLayout raw;
        raw.number = number;
        raw.name = std::to_string(number);
        return raw;
    }

    /// "2" or "grey" -> 2: a number (any channel, in the table or not) or a
    /// name of the table; nothing for other text.
    std::optional<int> channel_number(const std::string& text) const
    {
        if (is_number(text) && text.size() <= 9) return std::atoi(text.c_str());
        if (const ChannelLayout* found = find(text)) return found->number;
        return std::nullopt;
    }

    /// By number, ascending.
    std::vector<ChannelLayout> channels() const
    {
        std::vector<ChannelLayout> all;
        for (const auto& entry : channels_) all.push_back(entry.second);
        return all;
    }
    /// Channels in the table.
    std::size_t size() const { return channels_.size(); }

private:
    static ChannelLayout make_channel(int number, const char* name, ChannelKind kind)
    {
        ChannelLayout layout;
        layout.number = number;
        layout.name = name;
        layout.kind = kind;
        return layout;
    }
    static ChannelLayout image(int number, const char* name, PixelEncoding encoding, const char* unit)
    {
        ChannelLayout layout = make_channel(number, name, ChannelKind::Image);
        layout.pixel_format.encoding = encoding;
        layout.pixel_format.unit = unit;
        return layout;
    }
    static bool is_number(const std::string& text)
    {
        if (text.empty()) return false;
        for (const char c : text)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        return true;
    }
    void put(ChannelLayout layout)
    {
        const int number = layout.number;
        channels_[number] = std::move(layout);
    }

    std::map<int, ChannelLayout> channels_;
};

namespace detail {

// Filled in by kiv/layout_file.hpp, so that this header needs no JSON reader.
using LayoutFileReader = Result<Layout> (*)(const std::string& path);
inline LayoutFileReader layout_file_reader = nullptr;

}  // namespace detail

inline Result<Layout> Layout::from_environment()
{
    const char* path = std::getenv("KIV_LAYOUT");
    if (!path || !*path) return documented();
    if (!detail::layout_file_reader)
        return detail::make_error(Errc::BadLayout, 0, "kiv::Layout::from_environment",
                                  "KIV_LAYOUT is set, but this program cannot read layout files "
                                  "(built without kiv/layout_file.hpp)");
    return detail::layout_file_reader(path);
}

}  // namespace kiv

#endif  // KIV_LAYOUT_HPP
