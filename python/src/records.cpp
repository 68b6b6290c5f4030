// The settings and calibration records, and the 3x4 transforms as numpy arrays.
#include "records.h"

#include <pybind11/numpy.h>

#include "record_class.h"

namespace kiv::python {

// Copies element by element into a new float32 array that shares no memory with the record:
// writing to the result leaves the record unchanged, and from_matrix is the way back. Rows stay
// rows, so record.matrix[1][3] becomes out(1, 3), the eighth value in memory.
py::array_t<float> to_matrix(const kiv::Extrinsic& record)
{
    py::array_t<float> array({3, 4});
    // Checks the number of dimensions once and then indexes without bounds checks, so the loop
    // limits must match the shape given above.
    auto out = array.mutable_unchecked<2>();
    for (py::ssize_t r = 0; r < 3; ++r)
        for (py::ssize_t c = 0; c < 4; ++c) out(r, c) = record.matrix[r][c];
    return array;
}

// Takes whatever numpy can turn into a 3x4 float32 array, nested lists included, and returns a
// record with its own copy of the values. Input that cannot be converted raises TypeError, a wrong
// shape ValueError.
kiv::Extrinsic from_matrix(py::handle matrix)
{
    using Floats = py::array_t<float, py::array::c_style | py::array::forcecast>;
    // An array that is already C-ordered float32 is used as it is; others are converted, and
    // forcecast lets float64 be narrowed. On failure ensure() clears numpy's error and returns a
    // null handle, which the next line turns into a TypeError.
    Floats array = Floats::ensure(matrix);
    if (!array) throw py::type_error("a 3x4 matrix of numbers is needed");
    // The dimension count is tested first because shape(1) itself throws on an array with fewer
    // axes. A flat list of 12 numbers is refused, not reshaped, and so is a 4x4 matrix.
    if (array.ndim() != 2 || array.shape(0) != 3 || array.shape(1) != 4) {
        std::string shape;
        // Joins the sizes with "x": shape (4, 4) gives "4x4", a flat list of 12 gives "12". An
        // array without axes leaves the text empty, which the message words as "a scalar".
        for (py::ssize_t i = 0; i < array.ndim(); ++i) shape += (i ? "x" : "") + std::to_string(array.shape(i));
        throw py::value_error("a 3x4 matrix is needed, not " + (shape.empty() ? std::string("a scalar") : shape));
    }
    kiv::Extrinsic record{};
    // Reads without bounds checks too; the shape test above keeps these indices inside the array.
    auto in = array.unchecked<2>();
    for (py::ssize_t r = 0; r < 3; ++r)
        for (py::ssize_t c = 0; c < 4; ++c) record.matrix[r][c] = in(r, c);
    return record;
}

// Each chain works on a temporary RecordClass that lasts until its semicolon, while the Python
// class lives on in the module. The order of the calls is the order of the names in `fields`, and
// finish() must come last because it stores the names gathered so far.
void register_records(py::module_& m)
{
    // 0.1f gives "0.1"; 1.0f first gives "1" and gets ".0" appended, so that it still reads as a
    // float.
    m.def("_float32_text", &float_text, "The shortest text that reads back as the same float32.");
    // The setter's limit comes from the size of the member array, but the 31 in these docstrings
    // is typed by hand, so the two must change together.
    RecordClass<kiv::Network>(m, "Network", "/System/network: addresses and ports of the device.")
        .text("ipaddr", &kiv::Network::ipaddr, "The device's IPv4 address as dotted text (at most 31 bytes).")
        .text("submask", &kiv::Network::submask, "The subnet mask as dotted text (at most 31 bytes).")
        .text("gateway", &kiv::Network::gateway, "The default gateway as dotted text (at most 31 bytes).")
        .text("macaddr", &kiv::Network::macaddr,
              "The MAC address as text, e.g. '00:11:22:33:44:55' (at most 31 bytes).")
        .number("commandPort", &kiv::Network::commandPort,
                "The device's TCP command port (the port Device logs in to).")
        .number("heartbeatPort", &kiv::Network::heartbeatPort,
                "The TCP port of the device's notification channel, which login connects to.")
        .number("udpPort", &kiv::Network::udpPort, "The device's UDP port (carried, not used by the library).")
        .keyword_init()
        .finish();
    RecordClass<kiv::Smart>(m, "Smart", "/Config/smart: switches for the kinds of device data (0 or 1).")
        .number("gray_image_enable", &kiv::Smart::gray_image_enable,
                "Switch for the grey-scale camera image: 1 on, 0 off.")
        .number("imu_enable", &kiv::Smart::imu_enable, "Switch for the IMU data: 1 on, 0 off.")
        .number("tof_enable", &kiv::Smart::tof_enable, "Switch for the time-of-flight camera: 1 on, 0 off.")
        .number("tof_deep_image_enable", &kiv::Smart::tof_deep_image_enable,
                "Switch for the time-of-flight depth image: 1 on, 0 off.")
        .number("tof_amp_image_enable", &kiv::Smart::tof_amp_image_enable,
                "Switch for the time-of-flight amplitude image: 1 on, 0 off.")
        .keyword_init()
        .finish();
    // The name string, not the C++ member, is what Python code sees as the attribute and in
    // `fields`, so respelling one breaks callers.
    RecordClass<kiv::Osd>(m, "Osd",
                          "/Config/osd: the on-screen display (dispaly_feature_pots is the device's spelling).")
        .number("display", &kiv::Osd::display, "Switch for the date-and-time overlay: 1 shown, 0 hidden.")
        .number("x", &kiv::Osd::x, "Horizontal position of the date-and-time overlay.")
        .number("y", &kiv::Osd::y, "Vertical position of the date-and-time overlay.")
        .number("dispaly_feature_pots", &kiv::Osd::dispaly_feature_pots,
                "Switch for drawing the feature points: 1 on, 0 off (the device's spelling).")
        .keyword_init()
        .finish();
    // A member of type float is also listed in `_float32_fields`. Assigning 0.1 to one reads back
    // as 0.10000000149011612, for which _float32_text still gives "0.1".
    RecordClass<kiv::Lens>(m, "Lens", "/Config/lens?Camera=N: intrinsics and distortion of one camera (float32).")
        .number("focal_length_x", &kiv::Lens::focal_length_x,
                "Focal length along x (float32, as the device calibrated it).")
        .number("focal_length_y", &kiv::Lens::focal_length_y,
                "Focal length along y (float32, as the device calibrated it).")
        .number("optical_center_point_x", &kiv::Lens::optical_center_point_x,
                "Optical centre (principal point), x (float32).")
        .number("optical_center_point_y", &kiv::Lens::optical_center_point_y,
                "Optical centre (principal point), y (float32).")
        .number("radia_distortion_coef_k1", &kiv::Lens::radia_distortion_coef_k1,
                "First radial distortion coefficient k1 (float32; the device's spelling).")
        .number("radia_distortion_coef_k2", &kiv::Lens::radia_distortion_coef_k2,
                "Second radial distortion coefficient k2 (float32; the device's spelling).")
        .number("tangential_distortion_p1", &kiv::Lens::tangential_distortion_p1,
                "First tangential distortion coefficient p1 (float32).")
        .number("tangential_distortion_p2", &kiv::Lens::tangential_distortion_p2,
                "Second tangential distortion coefficient p2 (float32).")
        .keyword_init()
        .finish();
    RecordClass<kiv::ImuInter>(m, "ImuInter", "/Config/imuInter: IMU noise terms (float32).")
        .number("acc_n", &kiv::ImuInter::acc_n, "Accelerometer, first noise term (float32).")
        .number("acc_w", &kiv::ImuInter::acc_w, "Accelerometer, second noise term (float32).")
        .number("gyr_n", &kiv::ImuInter::gyr_n, "Gyroscope, first noise term (float32).")
        .number("gyr_w", &kiv::ImuInter::gyr_w, "Gyroscope, second noise term (float32).")
        .keyword_init()
        .finish();
}

}  // namespace kiv::python
