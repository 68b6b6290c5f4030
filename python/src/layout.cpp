// kiv.Layout (a layout from a file, a JSON text or the documented table) and
// kiv.ChannelLayout (one channel of it).
#include "layout.h"

#include <pybind11/stl.h>

#include <limits>
#include <string>

// Reading layout files, also for the KIV_LAYOUT of Layout::from_environment().
#include <kiv/layout_file.hpp>

#include "record_class.h"

namespace kiv::python {

namespace {

// os.fspath does the type check: str, bytes and os.PathLike pass, anything else raises TypeError.
// The result is a byte string in both cases.
std::string path_text(const py::object& path)
{
    py::object fspath = py::module_::import("os").attr("fspath")(path);
    // A bytes path is taken byte for byte; going through py::str would give its repr, b'...',
    // instead of the path.
    if (py::isinstance<py::bytes>(fspath)) return fspath.cast<std::string>();
    return py::str(fspath).cast<std::string>();
}

// The path is converted before the file is read, so an argument of the wrong type ends in a
// TypeError and not in a layout error.
kiv::Layout from_file(const py::object& path) { return take(kiv::read_layout_file(path_text(path))); }

kiv::Layout from_json(const std::string& text) { return take(kiv::read_layout(text)); }

kiv::Layout from_environment() { return take(kiv::Layout::from_environment()); }

// "pose (0), imu (1), grey (2)": what an unknown name is told.
std::string channel_names(const kiv::Layout& layout)
{
    // Serves both the error for an unknown name and the repr of a Layout, so a change of wording
    // shows up in both.
    std::string names;
    for (const kiv::ChannelLayout& channel : layout.channels()) {
        if (!names.empty()) names += ", ";
        names += channel.name + " (" + std::to_string(channel.number) + ")";
    }
    return names.empty() ? "no names (the layout is empty)" : names;
}

// A channel number from anything with __index__ (an int, a kiv.Channel).
int channel_integer(const py::object& channel)
{
    // Returns a new reference, which is released below before the range test can throw. Floats
    // have no __index__ and are refused rather than rounded, while True counts as 1.
    PyObject* index = PyNumber_Index(channel.ptr());
    if (!index) {
        // The interpreter's own error must be cleared, since the C++ exception thrown next takes
        // its place.
        PyErr_Clear();
        throw py::type_error(std::string("a channel is a number or a name of the layout, not ") +
                             Py_TYPE(channel.ptr())->tp_name);
    }
    int overflow = 0;
    // Reports a number too big for long through the flag instead of a Python exception, so both
    // kinds of overflow end in the one ValueError below.
    const long number = PyLong_AsLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    // Both tests are needed where long has 64 bits: 2**70 sets the flag, while 2**40 fits a long
    // but not an int. Negative numbers within int's range pass and are left to the lookup.
    if (overflow != 0 || number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        throw py::value_error("channel number out of range");
    return static_cast<int>(number);
}

// The pixel format means something for image channels only, so other kinds give None instead of
// whatever the unused field holds.
py::object encoding_of(const kiv::ChannelLayout& c)
{
    if (c.kind != kiv::ChannelKind::Image) return py::none();
    return py::str(kiv::to_string(c.pixel_format.encoding));
}

// None has two causes here: the channel is not an image channel, or it is one whose layout names
// no unit.
py::object unit_of(const kiv::ChannelLayout& c)
{
    if (c.kind != kiv::ChannelKind::Image || c.pixel_format.unit.empty()) return py::none();
    return py::str(c.pixel_format.unit);
}

// In the layout, 0 means that each frame's header gives the sample size. Python sees that as the
// text "header", so the result is a str, an int or None.
py::object sample_bytes_of(const kiv::ChannelLayout& c)
{
    if (c.kind != kiv::ChannelKind::Imu) return py::none();
    if (c.imu.sample_bytes == 0) return py::str("header");
    return py::int_(c.imu.sample_bytes);
}

// Says where the number of samples comes from, not the number itself: "header" when the frame's
// header carries it, otherwise "length".
py::object sample_count_of(const kiv::ChannelLayout& c)
{
    if (c.kind != kiv::ChannelKind::Imu) return py::none();
    return py::str(c.imu.count_in_header ? "header" : "length");
}

void register_channel_layout(py::module_& m)
{
    using C = kiv::ChannelLayout;
    RecordClass<C>(m, "ChannelLayout",
                   "One channel of a kiv.Layout. kind is 'pose', 'imu', 'image' or 'raw'; width and height are "
                   "an image channel's fixed size, 0 where each frame's header gives it; encoding ('mono8' or "
                   "'mono16') and unit (None for none) belong to image channels, sample_bytes ('header' or a "
                   "number) and sample_count ('header' or 'length') to IMU channels, None elsewhere.")
        .computed(
            "number", [](const C& c) { return py::int_(c.number); }, "The device channel number.")
        .computed(
            "name", [](const C& c) { return py::str(c.name); },
            "The channel's name, e.g. 'grey' (Device.stream takes it).")
        .computed(
            "kind", [](const C& c) { return py::str(kiv::to_string(c.kind)); },
            "What the payload holds: 'pose', 'imu', 'image' or 'raw'.")
        .computed(
            "width", [](const C& c) { return py::int_(c.width); },
            "An image channel's fixed width in pixels; 0 where each frame's header (value2) gives it.")
        .computed(
            "height", [](const C& c) { return py::int_(c.height); },
            "An image channel's fixed height in pixels; 0 where each frame's header (value3) gives it.")
        .computed("encoding", &encoding_of,
                  "An image channel's pixels: 'mono8' or 'mono16' (little-endian); None for other kinds.")
        .computed("unit", &unit_of, "What an image channel's pixel counts, e.g. 'mm'; None for none or other kinds.")
        .computed("sample_bytes", &sample_bytes_of,
                  "An IMU channel's bytes a sample: a number (24 or more), or 'header' where value3 gives it; None for "
                  "other kinds.")
        .computed("sample_count", &sample_count_of,
                  "Where an IMU channel's sample count comes from: 'header' (value2) or 'length' (payload over "
                  "sample_bytes); None for other kinds.")
        .finish();
}

}  // namespace

// Turns the layout argument of the Python API into a layout held by value. None does not mean an
// empty layout but the environment's choice.
kiv::Layout layout_argument(const py::object& layout)
{
    if (layout.is_none()) return from_environment();
    if (py::isinstance<kiv::Layout>(layout)) return layout.cast<kiv::Layout>();
    // A str is always a path here; JSON text has to go through Layout.from_json first. The
    // __fspath__ test lets pathlib paths in without importing pathlib.
    if (py::isinstance<py::str>(layout) || py::isinstance<py::bytes>(layout) || py::hasattr(layout, "__fspath__"))
        return from_file(layout);
    throw py::type_error("layout must be a kiv.Layout, the path of a layout file, or None");
}

// The argument's type decides the lookup: a str goes to the layout's names, anything else has to
// be an integer. A number is not checked against the layout, so one it lacks is returned as it is,
// whereas an unknown name raises ValueError.
int channel_argument(const kiv::Layout& layout, const py::object& channel)
{
    if (!py::isinstance<py::str>(channel)) return channel_integer(channel);
    const std::string text = channel.cast<std::string>();
    if (std::optional<int> number = layout.channel_number(text)) return *number;
    // Lists the valid names, so that a typing error can be put right from the message alone.
    throw py::value_error("no channel named '" + text + "' in the layout; its channels are " + channel_names(layout));
}

// Layout has no constructor bound; Python gets one from the four static methods or by copying.
void register_layout(py::module_& m)
{
    // ChannelLayout is registered before Layout so that the signatures pybind11 writes into
    // Layout's docstrings show the Python name, not the C++ one.
    register_channel_layout(m);

    py::class_<kiv::Layout>(m, "Layout",
                            "What each channel's payload holds: Layout.documented(), Layout.from_file(path), "
                            "Layout.from_json(text) or Layout.from_environment() (the file KIV_LAYOUT names, "
                            "else the documented table). A bad file or text raises kiv.BadLayoutError, whose "
                            "text names the faulty field.")
        .def_static("documented", &kiv::Layout::documented,
                    "Channels 0 pose, 1 imu, 2 grey (mono8), 3 depth (mono16, mm), 4 amplitude (mono16); "
                    "image sizes from each frame's header.")
        .def_static("from_file", &from_file, py::arg("path"), "The layout file at path (str or os.PathLike).")
        .def_static("from_json", &from_json, py::arg("text"), "The layout a JSON text describes.")
        .def_static("from_environment", &from_environment,
                    "The layout file KIV_LAYOUT names, else the documented table.")
        .def_property_readonly("channels", &kiv::Layout::channels, "The channels (kiv.ChannelLayout) by number.")
        .def_property_readonly(
            "names",
            [](const kiv::Layout& l) {
                // A new list on each access, so changing it leaves the layout as it was.
                py::list names;
                for (const kiv::ChannelLayout& c : l.channels()) names.append(py::str(c.name));
                return names;
            },
            "The channel names, by number.")
        .def(
            "channel",
            [](const kiv::Layout& l, const py::object& channel) { return l.channel(channel_argument(l, channel)); },
            py::arg("channel"),
            "The layout of a channel given by number or name; a number the table lacks is a raw channel.")
        .def(
            "__contains__",
            [](const kiv::Layout& l, const py::object& channel) {
                // Looks the name up directly instead of through channel_argument, which would
                // raise for an unknown name where "in" has to answer False.
                if (py::isinstance<py::str>(channel)) return l.find(channel.cast<std::string>()) != nullptr;
                // Only integers within int's range get an answer: None in layout raises TypeError,
                // and 2**40 in layout raises ValueError, rather than giving False.
                return l.find(channel_integer(channel)) != nullptr;
            },
            py::arg("channel"))
        .def("__len__", &kiv::Layout::size)
        .def("__iter__", [](const kiv::Layout& l) { return py::iter(py::cast(l.channels())); })
        .def("__copy__", [](const kiv::Layout& l) { return kiv::Layout(l); })
        .def("__deepcopy__", [](const kiv::Layout& l, py::dict) { return kiv::Layout(l); })
        .def("__repr__", [](const kiv::Layout& l) { return "<kiv.Layout " + channel_names(l) + ">"; });
}

}  // namespace kiv::python
