// Conversions between the 3x4 transform record and numpy arrays.
#pragma once

#include <pybind11/numpy.h>

#include "common.h"

namespace kiv::python {

// A new (3, 4) float32 array holding the transform, row by row.
py::array_t<float> to_matrix(const kiv::Extrinsic& record);
// Any 3x4 array-like of numbers; ValueError for another shape.
kiv::Extrinsic from_matrix(py::handle matrix);

}  // namespace kiv::python
