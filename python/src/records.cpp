// The settings and calibration records, and the 3x4 transforms as numpy arrays.
#include "records.h"

#include <pybind11/numpy.h>

#include "record_class.h"

namespace kiv::python {

// The array owns its memory and the values are copied, so later changes to either side do not
// reach the other.
py::array_t<float> to_matrix(const kiv::Extrinsic& record)
{
    py::array_t<float> array({3, 4});
    // Element access through this view has no bounds checks, so the loop limits must match the
    // shape given above.
    auto out = array.mutable_unchecked<2>();
    for (py::ssize_t r = 0; r < 3; ++r)
        for (py::ssize_t c = 0; c < 4; ++c) out(r, c) = record.matrix[r][c];
    return array;
}

// Accepts whatever numpy can turn into float32, such as nested lists or a float64 array, whose
// values are narrowed by forcecast.
kiv::Extrinsic from_matrix(py::handle matrix)
{
    using Floats = py::array_t<float, py::array::c_style | py::array::forcecast>;
    // On failure ensure() clears numpy's error and returns a null object, which is why a TypeError
    // is raised on the next line.
    Floats array = Floats::ensure(matrix);
    if (!array) throw py::type_error("a 3x4 matrix of numbers is needed");
    // The number of dimensions is tested first, because shape(0) and shape(1) throw for an axis
    // that does not exist.
    if (array.ndim() != 2 || array.shape(0) != 3 || array.shape(1) != 4) {
        std::string shape;
        // Builds the text for the message: a 4x4 input gives "4x4", a flat list of twelve gives
        // "12", and a single number has no axes, leaving the text empty.
        for (py::ssize_t i = 0; i < array.ndim(); ++i) shape += (i ? "x" : "") + std::to_string(array.shape(i));
        throw py::value_error("a 3x4 matrix is needed, not " + (shape.empty() ? std::string("a scalar") : shape));
    }
    kiv::Extrinsic record{};
    auto in = array.unchecked<2>();
    for (py::ssize_t r = 0; r < 3; ++r)
        for (py::ssize_t c = 0; c < 4; ++c) record.matrix[r][c] = in(r, c);
    return record;
}

// In each chain the order of the calls is the order of the names in the Python attribute fields.
// finish() publishes those names, so a field added after it would be missing there.
void register_records(py::module_& m)
{
    // For example, 1 gives "1.0" and the float32 nearest 0.1 gives "0.1", not the longer digits of
    // its double value.
    m.def("_float32_text", &float_text, "The shortest text that reads back as the same float32.");
    RecordClass<kiv::Network>(m, "Network", "/System/network: addresses and ports of the device.")
        .text("ipaddr", &kiv::Network::ipaddr)
        .text("submask", &kiv::Network::submask)
        .text("gateway", &kiv::Network::gateway)
        .text("macaddr", &kiv::Network::macaddr)
        .number("commandPort", &kiv::Network::commandPort)
        .number("heartbeatPort", &kiv::Network::heartbeatPort)
        .number("udpPort", &kiv::Network::udpPort)
        .keyword_init()
        .finish();
    RecordClass<kiv::Smart>(m, "Smart", "/Config/smart: switches for the kinds of device data (0 or 1).")
        .number("gray_image_enable", &kiv::Smart::gray_image_enable)
        .number("imu_enable", &kiv::Smart::imu_enable)
        .number("tof_enable", &kiv::Smart::tof_enable)
        .number("tof_deep_image_enable", &kiv::Smart::tof_deep_image_enable)
        .number("tof_amp_image_enable", &kiv::Smart::tof_amp_image_enable)
        .keyword_init()
        .finish();
    // The attribute name is also an entry in fields, so respelling it would change what Python
    // callers see.
    RecordClass<kiv::Osd>(m, "Osd",
                          "/Config/osd: the on-screen display (dispaly_feature_pots is the device's spelling).")
        .number("display", &kiv::Osd::display)
        .number("x", &kiv::Osd::x)
        .number("y", &kiv::Osd::y)
        .number("dispaly_feature_pots", &kiv::Osd::dispaly_feature_pots)
        .keyword_init()
        .finish();
    // Nothing here marks a field as float32: number() deduces it from the member's type and then
    // lists the name in _float32_fields as well.
    RecordClass<kiv::Lens>(m, "Lens", "/Config/lens?Camera=N: intrinsics and distortion of one camera (float32).")
        .number("focal_length_x", &kiv::Lens::focal_length_x)
        .number("focal_length_y", &kiv::Lens::focal_length_y)
        .number("optical_center_point_x", &kiv::Lens::optical_center_point_x)
        .number("optical_center_point_y", &kiv::Lens::optical_center_point_y)
        .number("radia_distortion_coef_k1", &kiv::Lens::radia_distortion_coef_k1)
        .number("radia_distortion_coef_k2", &kiv::Lens::radia_distortion_coef_k2)
        .number("tangential_distortion_p1", &kiv::Lens::tangential_distortion_p1)
        .number("tangential_distortion_p2", &kiv::Lens::tangential_distortion_p2)
        .keyword_init()
        .finish();
    // The RecordClass is a temporary that ends with this statement; the Python class lives on
    // because the module holds it.
    RecordClass<kiv::ImuInter>(m, "ImuInter", "/Config/imuInter: IMU noise terms (float32).")
        .number("acc_n", &kiv::ImuInter::acc_n)
        .number("acc_w", &kiv::ImuInter::acc_w)
        .number("gyr_n", &kiv::ImuInter::gyr_n)
        .number("gyr_w", &kiv::ImuInter::gyr_w)
        .keyword_init()
        .finish();
}

}  // namespace kiv::python
