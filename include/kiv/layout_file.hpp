/// @file
/// kiv/layout_file.hpp: a Layout read from a JSON layout file, for a device
/// whose channels differ from the documented one (the file format is in the
/// README). Including this header needs nlohmann/json.hpp (Debian's
/// nlohmann-json3-dev); it also lets Layout::from_environment() read the file
/// KIV_LAYOUT names.
#ifndef KIV_LAYOUT_FILE_HPP
#define KIV_LAYOUT_FILE_HPP

#include <kiv/detail/language.hpp>

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include <kiv/detail/export_result.hpp>
#include <kiv/layout.hpp>
#include <kiv/result.hpp>

namespace kiv {
namespace detail {

// Every fault names the field it is about, e.g. "channels[2].pixel_format".
class LayoutReader {
public:
    // Reads channel by channel and stops at the first fault. The Layout is local, so a caller gets
    // either the whole table or the error and never a partly filled one. The steps below return a
    // bool and leave their error in error_, which is what gets returned here.
    Result<Layout> read(const nlohmann::json& root)
    {
        if (!root.is_object()) return fail("(top level)", "expected an object with \"channels\"");
        // Checked before the lookup, so a misspelled key is reported by its own name instead of as
        // a missing "channels".
        if (!known_fields(root, "", {"channels"})) return error_;
        const auto channels = root.find("channels");
        if (channels == root.end() || !channels->is_array()) return fail("channels", "expected an array of channels");
        Layout layout;
        for (std::size_t i = 0; i < channels->size(); ++i) {
            const std::string where = "channels[" + std::to_string(i) + "]";
            ChannelLayout channel;
            if (!read_channel((*channels)[i], where, channel)) return error_;
            // Layout::add() refuses a repeated number, a repeated name and a name that is empty or
            // all digits. Only its detail is kept, behind the place in the file: if channels[0]
            // and channels[1] both have number 2, the text is "channels[1]: channel 2 is already
            // in the layout".
            Result<void> added = layout.add(std::move(channel));
            if (!added) return fail(where, added.error().detail);
        }
        return layout;
    }

private:
    // Serves two kinds of caller: read() returns the Error itself, while the bool steps write
    // "fail(...), false" and rely on the copy stored in error_. A second call replaces the first
    // error, which read_imu() makes use of.
    Error fail(const std::string& field, const std::string& words)
    {
        error_ = make_error(Errc::BadLayout, 0, "kiv::read_layout", field + ": " + words);
        return error_;
    }

    // Fails on the first key that is not in names. Inside a channel the key is put behind its
    // place, as in "channels[1].knd".
    bool known_fields(const nlohmann::json& object, const std::string& where, std::initializer_list<const char*> names)
    {
        for (const auto& item : object.items()) {
            bool known = false;
            for (const char* name : names) known = known || item.key() == name;
            if (!known) {
                fail(where.empty() ? item.key() : where + "." + item.key(), "unknown field");
                return false;
            }
        }
        return true;
    }

    // Accepts only what the parser stores as an unsigned integer, so -1, 2.0 and "2" are refused.
    // On failure out keeps its old value.
    bool read_uint(const nlohmann::json& value, const std::string& field, std::uint32_t low, std::uint32_t& out)
    {
        // Compared as 64 bits, before any narrowing: 4294967298 would turn into 2 as a uint32 and
        // pass. The upper limit is that of int32, so read_channel() can cast a channel number to
        // int without overflow.
        if (!value.is_number_unsigned() || value.get<std::uint64_t>() < low ||
            value.get<std::uint64_t>() > (std::numeric_limits<std::int32_t>::max)()) {
            fail(field, "expected a whole number from " + std::to_string(low) + " to 2147483647");
            return false;
        }
        out = value.get<std::uint32_t>();
        return true;
    }

    // On false the channel may be half filled; read() then drops it. The kind has to be known
    // before the kind-specific fields are judged and read.
    bool read_channel(const nlohmann::json& json, const std::string& where, ChannelLayout& channel)
    {
        if (!json.is_object()) return fail(where, "expected an object"), false;
        // Takes the fields of all kinds together; whether a field suits this channel's kind is
        // decided by only_for() further down.
        if (!known_fields(json, where,
                          {"number", "name", "kind", "pixel_format", "unit", "size", "sample_bytes", "sample_count"}))
            return false;
        std::uint32_t number = 0;
        // The object is const, and operator[] on a const json must not be given a key that is
        // absent, so contains() comes first here and in the other readers.
        if (!json.contains("number")) return fail(where + ".number", "missing"), false;
        if (!read_uint(json["number"], where + ".number", 0, number)) return false;
        channel.number = static_cast<int>(number);
        if (!json.contains("name") || !json["name"].is_string()) return fail(where + ".name", "expected a text"), false;
        channel.name = json["name"].get<std::string>();
        const std::string kind =
            json.contains("kind") && json["kind"].is_string() ? json["kind"].get<std::string>() : "";
        if (kind == "pose")
            channel.kind = ChannelKind::Pose;
        else if (kind == "imu")
            channel.kind = ChannelKind::Imu;
        else if (kind == "image")
            channel.kind = ChannelKind::Image;
        else if (kind == "raw")
            channel.kind = ChannelKind::Raw;
        else
            return fail(where + ".kind", "expected pose, imu, image or raw"), false;
        if (!only_for(json, where, channel.kind == ChannelKind::Image, {"pixel_format", "unit", "size"}, "image"))
            return false;
        if (!only_for(json, where, channel.kind == ChannelKind::Imu, {"sample_bytes", "sample_count"}, "imu"))
            return false;
        if (channel.kind == ChannelKind::Image) return read_image(json, where, channel);
        if (channel.kind == ChannelKind::Imu) return read_imu(json, where, channel.imu);
        return true;
    }

    // Refuses fields that are known but belong to another kind, such as "unit" on a pose channel,
    // which would otherwise be ignored without a word.
    bool only_for(const nlohmann::json& json, const std::string& where, bool allowed,
                  std::initializer_list<const char*> names, const char* kind)
    {
        if (allowed) return true;
        for (const char* name : names)
            if (json.contains(name)) return fail(where + "." + name, std::string("only for kind ") + kind), false;
        return true;
    }

    bool read_image(const nlohmann::json& json, const std::string& where, ChannelLayout& channel)
    {
        const std::string format = json.contains("pixel_format") && json["pixel_format"].is_string()
                                       ? json["pixel_format"].get<std::string>()
                                       : "";
        if (format == "mono8")
            channel.pixel_format.encoding = PixelEncoding::Mono8;
        else if (format == "mono16")
            channel.pixel_format.encoding = PixelEncoding::Mono16;
        else
            return fail(where + ".pixel_format", "expected mono8 or mono16"), false;
        if (json.contains("unit")) {
            if (!json["unit"].is_string()) return fail(where + ".unit", "expected a text"), false;
            channel.pixel_format.unit = json["unit"].get<std::string>();
        }
        // Width and height stay 0 here, which ChannelLayout::size_from_header() takes as "each
        // frame's header gives the size".
        if (!json.contains("size") || json["size"] == "header") return true;
        const nlohmann::json& size = json["size"];
        if (!size.is_array() || size.size() != 2)
            return fail(where + ".size", "expected \"header\" or [width, height]"), false;
        // The minimum is 1 because a 0 would mean "from the header": [0, 480] is an error at
        // size[0]. The && stops there, so the error names the first bad entry.
        return read_uint(size[0], where + ".size[0]", 1, channel.width) &&
               read_uint(size[1], where + ".size[1]", 1, channel.height);
    }

    // "header" or an absent field leaves the ImuLayout defaults: stride 0, to be taken from
    // value3, and the count from value2.
    bool read_imu(const nlohmann::json& json, const std::string& where, ImuLayout& imu)
    {
        // The minimum of 24 is one sample of 6 float32 at 4 bytes each. read_uint() has already
        // stored an error by then; the second fail() replaces it with one that also offers
        // "header".
        if (json.contains("sample_bytes") && json["sample_bytes"] != "header" &&
            !read_uint(json["sample_bytes"], where + ".sample_bytes", 24, imu.sample_bytes))
            return fail(where + ".sample_bytes", "expected \"header\" or a whole number from 24 to 2147483647"), false;
        if (!json.contains("sample_count") || json["sample_count"] == "header") return true;
        if (json["sample_count"] != "length")
            return fail(where + ".sample_count", "expected \"header\" or \"length\""), false;
        imu.count_in_header = false;
        return true;
    }

    // The latest fault; meaningful only once a step has returned false.
    Error error_;
};

// Declared ahead of its body so that the initializer below can take its address; the body needs
// read_layout_file(), which comes later.
inline Result<Layout> read_layout_path(const std::string& path);

// Registers the file reader with Layout::from_environment().
inline const bool layout_file_reader_set = (layout_file_reader = &read_layout_path, true);

}  // namespace detail

/// The layout a JSON text describes; an error names the faulty field.
inline Result<Layout> read_layout(const std::string& json_text)
{
    // With exceptions turned off, parse() returns a discarded value for malformed text instead of
    // throwing, so the fault can be returned as a Result.
    nlohmann::json root = nlohmann::json::parse(json_text, nullptr, false);
    if (root.is_discarded()) return detail::make_error(Errc::BadLayout, 0, "kiv::read_layout", "the text is not JSON");
    detail::LayoutReader reader;
    return reader.read(root);
}

/// The layout file at `path`; an error names the file and the faulty field.
inline Result<Layout> read_layout_file(const std::string& path)
{
    // Binary mode hands the parser the file's bytes without newline translation.
    std::ifstream in(path, std::ios::binary);
    if (!in) return detail::make_error(Errc::BadLayout, 0, "kiv::read_layout_file", path + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    Result<Layout> layout = read_layout(text.str());
    if (!layout) {
        // Works on a copy to name this function and prepend the path, giving for instance
        // "rig.json: channels[1].kind: expected pose, imu, image or raw".
        Error error = layout.error();
        error.call = "kiv::read_layout_file";
        error.detail = path + ": " + error.detail;
        return error;
    }
    return layout;
}

namespace detail {

// The writing counterpart of read_channel(): only fields that suit the kind are written, since
// only_for() would refuse the others on reading. ordered_json keeps the keys in the order they are
// added.
inline nlohmann::ordered_json channel_json(const ChannelLayout& channel)
{
    nlohmann::ordered_json out{{"number", channel.number}, {"name", channel.name}, {"kind", to_string(channel.kind)}};
    if (channel.kind == ChannelKind::Image) {
        out["pixel_format"] = to_string(channel.pixel_format.encoding);
        // An empty unit is left out; on reading, an absent "unit" leaves the default, which is
        // empty too.
        if (!channel.pixel_format.unit.empty()) out["unit"] = channel.pixel_format.unit;
        // Numbers are written only when both are nonzero, matching the minimum of 1 that
        // read_image() demands.
        out["size"] = channel.size_from_header() ? nlohmann::ordered_json("header")
                                                 : nlohmann::ordered_json::array({channel.width, channel.height});
    } else if (channel.kind == ChannelKind::Imu) {
        // A stride of 0 must be written as "header", because read_imu() refuses numbers below 24.
        // Both branches are wrapped in ordered_json to give the conditional a single type.
        out["sample_bytes"] = channel.imu.sample_bytes ? nlohmann::ordered_json(channel.imu.sample_bytes)
                                                       : nlohmann::ordered_json("header");
        out["sample_count"] = channel.imu.count_in_header ? "header" : "length";
    }
    return out;
}

}  // namespace detail

/// The layout as the text of a layout file, which read_layout() reads back
/// as the same layout: every field written, defaults included.
inline std::string write_layout(const Layout& layout)
{
    nlohmann::ordered_json channels = nlohmann::ordered_json::array();
    // channels() goes by ascending number, so the text does not depend on the order in which
    // channels were added.
    for (const ChannelLayout& channel : layout.channels()) channels.push_back(detail::channel_json(channel));
    return nlohmann::ordered_json{{"channels", channels}}.dump(2) + "\n";
}

namespace detail {

inline Result<Layout> read_layout_path(const std::string& path) { return read_layout_file(path); }

}  // namespace detail

}  // namespace kiv

#endif  // KIV_LAYOUT_FILE_HPP
