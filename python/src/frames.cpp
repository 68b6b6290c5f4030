// kiv.Frame with its decoded views (pose, imu, image), kiv.Pose and
// kiv.TrackingState.
#include "frames.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "record_class.h"

namespace kiv::python {

namespace {

// Allocates a new array of N items on each call, so a write to the result in Python does not reach
// the record it was read from.
template <std::size_t N>
py::array_t<float> float_array(const std::array<float, N>& values)
{
    py::array_t<float> out(static_cast<py::ssize_t>(N));
    std::copy(values.begin(), values.end(), out.mutable_data());
    return out;
}

// Seconds on the time.time() clock; None for "none yet".
py::object unix_seconds(std::chrono::system_clock::time_point when)
{
    // A default-constructed time point is the clock's epoch and stands for "not set", so an exact
    // 0.0 cannot be told from it and also comes back as None.
    if (when == std::chrono::system_clock::time_point{}) return py::none();
    return py::float_(std::chrono::duration<double>(when.time_since_epoch()).count());
}

// Copies the samples into one row each: accel in columns 0 to 2, gyro in columns 3 to 5. No
// samples gives an array of shape (0, 6), not None.
py::array_t<float> imu_array(const kiv::ImuSamples& imu)
{
    const auto count = static_cast<py::ssize_t>(imu.samples.size());
    py::array_t<float> out({count, py::ssize_t{6}});
    // Unchecked access skips the bounds test per item. It relies on the loops staying inside the
    // shape allocated above: i below count, and j + 3 at most 5.
    auto rows = out.mutable_unchecked<2>();
    for (py::ssize_t i = 0; i < count; ++i) {
        const kiv::ImuSample& sample = imu.samples[static_cast<std::size_t>(i)];
        for (py::ssize_t j = 0; j < 3; ++j) {
            rows(i, j) = sample.accel[static_cast<std::size_t>(j)];
            rows(i, j + 3) = sample.gyro[static_cast<std::size_t>(j)];
        }
    }
    return out;
}

// A read-only view of the image in the frame's payload: the array's base is
// the Python Frame, which keeps the payload alive as long as the array is.
py::array image_array(const py::object& self)
{
    // This must stay a reference to the Frame that Python holds. A local copy would own its own
    // payload, and the array built below would point into freed memory once the function returned.
    const kiv::Frame& frame = self.cast<const kiv::Frame&>();
    const kiv::ImageView image = take(frame.image());
    // Only mono16 is read as two bytes a pixel; every other encoding is taken as one byte a pixel.
    const bool wide = std::string(image.encoding) == "mono16";
    const py::dtype dtype = wide ? py::dtype("<u2") : py::dtype::of<std::uint8_t>();
    const auto pixel = static_cast<py::ssize_t>(wide ? 2 : 1);
    // Rows step by the image's own stride, so padding at the end of a row is skipped. With mono16
    // and a stride of 1280, pixel (2, 5) is read at byte 2 * 1280 + 5 * 2 = 2570. Passing self as
    // the base is what makes this a view; without a base pybind11 would copy the data.
    py::array out(dtype, {static_cast<py::ssize_t>(image.height), static_cast<py::ssize_t>(image.width)},
                  {static_cast<py::ssize_t>(image.stride), pixel}, image.data, self);
    // pybind11 marks an array over a base that is not itself an array as writable, so the flag is
    // cleared afterwards.
    out.attr("setflags")(py::arg("write") = false);
    return out;
}

// Views the whole payload as items of the given dtype. Without a shape the result is 1-D and its
// length follows from the payload; with one, the shape must account for every byte. Unlike the
// image view, the array stays writable, and what is written through it shows up in the frame's
// data.
py::array frame_array(py::object self, py::object dtype_arg, py::object shape_arg)
{
    kiv::Frame& frame = self.cast<kiv::Frame&>();
    // Accepts what numpy.dtype() accepts, such as "u1", "<f4" or numpy.float32; anything else
    // raises numpy's own error.
    py::dtype dtype = py::dtype::from_args(dtype_arg);
    const auto item = static_cast<std::size_t>(dtype.itemsize());
    const std::size_t bytes = frame.payload.size();
    std::vector<py::ssize_t> shape;
    if (shape_arg.is_none()) {
        // The zero test comes first because a dtype such as "V0" has no size and would make the
        // modulo divide by zero. For "<f4", 12 bytes give shape (3,), while 10 bytes leave a
        // remainder of 2 and are refused.
        if (item == 0 || bytes % item != 0)
            throw py::value_error(std::to_string(bytes) + " payload bytes are not a whole number of " +
                                  std::to_string(item) + "-byte items");
        shape.push_back(static_cast<py::ssize_t>(bytes / item));
    } else {
        // A bare int is a 1-D shape, as in numpy; anything else is iterated, so tuples and lists
        // both work.
        if (py::isinstance<py::int_>(shape_arg))
            shape.push_back(shape_arg.cast<py::ssize_t>());
        else
            for (py::handle dim : shape_arg) shape.push_back(dim.cast<py::ssize_t>());
        // Starting at 1 makes the empty shape () stand for a single item, which numpy holds as a
        // 0-d array.
        std::size_t count = 1;
        for (py::ssize_t dim : shape) {
            // Tested before the cast to an unsigned type, which would turn -1 into a huge count.
            // So -1 is refused here, not worked out from the payload as numpy's reshape does.
            if (dim < 0) throw py::value_error("negative dimension");
            count *= static_cast<std::size_t>(dim);
        }
        // Shape (2, 3) with "<f4" covers 6 * 4 = 24 bytes and fits only a payload of exactly 24. A
        // shape with a 0 in it fits only an empty payload.
        if (count * item != bytes)
            throw py::value_error("shape and dtype cover " + std::to_string(count * item) + " bytes, the payload has " +
                                  std::to_string(bytes));
    }
    // Empty strides let pybind11 work out row-major, gapless ones. The base keeps the frame alive
    // but does not pin the vector's storage, so the payload must not be resized while such an
    // array may exist.
    return py::array(dtype, shape, {}, frame.payload.data(), self);
}

void register_pose(py::module_& m)
{
    py::enum_<kiv::TrackingState>(m, "TrackingState", "The tracking state a pose frame carries (value2).")
        .value("STOPPED", kiv::TrackingState::Stopped)
        .value("INITIALIZING", kiv::TrackingState::Initializing)
        .value("TRACKING", kiv::TrackingState::Tracking)
        .value("LOST", kiv::TrackingState::Lost);
    document_enum_properties(
        m.attr("TrackingState"),
        "The number a pose frame carries in value2: 0 stopped, 1 initializing, 2 tracking, 3 lost.");

    using P = kiv::Pose;
    RecordClass<P>(m, "Pose",
                   "A pose frame decoded: device_time (seconds), position (float32 x y z), orientation "
                   "(float32 quaternion w x y z) and state (kiv.TrackingState). The arrays are new on each access.")
        .computed(
            "device_time", [](const P& p) { return py::float_(p.device_time); },
            "When the device stamped the pose (value1), in seconds since it came up.")
        .computed(
            "position", [](const P& p) { return float_array(p.position); },
            "The position x y z as a new float32 array of 3.")
        .computed(
            "orientation", [](const P& p) { return float_array(p.orientation); },
            "The orientation quaternion w x y z as a new float32 array of 4.")
        .computed(
            "state", [](const P& p) { return py::cast(p.state); }, "The tracking state (value2), a kiv.TrackingState.")
        .finish();
}

}  // namespace

// The payload bytes are copied out of the view, so the result does not depend on the view's buffer
// afterwards. The layout is shared, not copied: each frame holds a reference to the same table
// entry, which therefore outlives whatever handed it in.
kiv::Frame frame_from_view(const kiv::FrameView& view, std::shared_ptr<const kiv::ChannelLayout> layout)
{
    kiv::Frame frame;
    frame.channel = view.channel;
    frame.header = view.header;
    frame.payload.assign(view.payload, view.payload + view.size);
    frame.received = view.received;
    frame.host_time = view.host_time;
    frame.host_time_unix = view.host_time_unix;
    frame.layout = std::move(layout);
    return frame;
}

void register_frames(py::module_& m)
{
    register_pose(m);

    py::class_<kiv::Frame>(m, "Frame",
                           "One frame: the header fields as attributes, the payload as data (bytes) or "
                           "array(dtype, shape) (a numpy view of the frame's own copy), and the payload decoded "
                           "as the channel's layout says: pose, imu, image. A payload that does not fit the "
                           "layout, or a decoder of another kind than the channel's, raises kiv.UndecodableError.")
        .def_property_readonly(
            "channel", [](const kiv::Frame& f) { return f.channel; }, "The device channel the frame came on.")
        .def_property_readonly(
            "value0", [](const kiv::Frame& f) { return f.header.value0; },
            "Header value0 (uint32); on the documented device the frame's sequence number.")
        .def_property_readonly(
            "value1", [](const kiv::Frame& f) { return f.header.value1; },
            "Header value1 (float64); on the documented device its time, in seconds since it came up.")
        .def_property_readonly(
            "value2", [](const kiv::Frame& f) { return f.header.value2; },
            "Header value2 (uint32); on the documented device an image's width, a pose's tracking state, an IMU "
            "frame's sample count.")
        .def_property_readonly(
            "value3", [](const kiv::Frame& f) { return f.header.value3; },
            "Header value3 (uint32); on the documented device an image's height, an IMU frame's bytes a sample.")
        .def_property_readonly(
            "value4", [](const kiv::Frame& f) { return f.header.value4; },
            "Header value4 (uint32); on the documented device the CRC-32 of the payload.")
        .def_property_readonly(
            "length", [](const kiv::Frame& f) { return f.header.length; }, "Payload bytes, as the header gives them.")
        .def_property_readonly("sequence", &kiv::Frame::sequence, "The device's sequence number (value0).")
        .def_property_readonly("device_time", &kiv::Frame::device_time,
                               "When the device stamped the frame, in seconds of its own clock (value1).")
        .def_property_readonly(
            "received", [](const kiv::Frame& f) { return monotonic(f.received); },
            "When the library received it, in time.monotonic() seconds.")
        .def_property_readonly(
            "host_time", [](const kiv::Frame& f) { return monotonic(f.host_time); },
            "device_time on the host's clock, in time.monotonic() seconds: free of the delivery's delay and "
            "jitter, unlike received.")
        .def_property_readonly(
            "host_time_unix", [](const kiv::Frame& f) { return unix_seconds(f.host_time_unix); },
            "host_time as Unix time, in time.time() seconds.")
        .def_property_readonly(
            "layout", [](const kiv::Frame& f) { return f.layout ? py::cast(*f.layout) : py::object(py::none()); },
            "The channel's kiv.ChannelLayout, as the Device's layout says.")
        .def_property_readonly(
            "pose", [](const kiv::Frame& f) { return take(f.pose()); },
            "The payload as a kiv.Pose (a pose channel's frames).")
        .def_property_readonly(
            "imu", [](const kiv::Frame& f) { return imu_array(take(f.imu())); },
            "The samples as a new (N, 6) float32 array, ax ay az gx gy gz a row (an IMU channel's frames).")
        .def_property_readonly("image", &image_array,
                               "The image as a read-only (height, width) numpy array, uint8 for mono8 and "
                               "little-endian uint16 for mono16, viewing the frame's payload without a copy "
                               "(an image channel's frames); its base keeps the frame alive.")
        .def_property_readonly(
            "data",
            [](const kiv::Frame& f) {
                return py::bytes(reinterpret_cast<const char*>(f.payload.data()), f.payload.size());
            },
            "The payload as bytes (a new bytes object on each access).")
        .def("array", &frame_array, py::arg("dtype") = "u1", py::arg("shape") = py::none(),
             "The payload as a numpy array of dtype and shape (default: 1-D) viewing the frame's copy; "
             "the shape must cover the payload exactly.")
        .def("__len__", [](const kiv::Frame& f) { return f.payload.size(); });
}

}  // namespace kiv::python
