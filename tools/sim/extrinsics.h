// Rigid transforms between the device's sensors, as 3x4 matrices [R | t]
// stored row by row, the form the device reports them in.
#pragma once

#include <array>

namespace kiv::sim {

using Matrix3x4 = std::array<double, 12>;

// Rotation by roll, pitch, yaw (radians, applied x then y then z) followed by
// the translation (tx, ty, tz).
Matrix3x4 rigid_transform(double roll, double pitch, double yaw, double tx, double ty, double tz);

// The inverse transform [R^T | -R^T t].
Matrix3x4 invert_rigid(const Matrix3x4& m);

// The product a * b of two transforms (b applied first).
Matrix3x4 compose(const Matrix3x4& a, const Matrix3x4& b);

}  // namespace kiv::sim
