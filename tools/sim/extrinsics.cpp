/*
 * Builds, inverts and chains rigid transforms; row r, column c of a matrix sits at index 4 * r +
 * c.
 */
#include "extrinsics.h"

#include <cmath>

namespace kiv::sim {

Matrix3x4 rigid_transform(double roll, double pitch, double yaw, double tx, double ty, double tz)
{
    const double cr = std::cos(roll), sr = std::sin(roll);
    const double cp = std::cos(pitch), sp = std::sin(pitch);
    const double cy = std::cos(yaw), sy = std::sin(yaw);
    // R = Rz(yaw) * Ry(pitch) * Rx(roll)
    return {cy * cp,
            cy * sp * sr - sy * cr,
            cy * sp * cr + sy * sr,
            tx,
            sy * cp,
            sy * sp * sr + cy * cr,
            sy * sp * cr - cy * sr,
            ty,
            -sp,
            cp * sr,
            cp * cr,
            tz};
}

Matrix3x4 invert_rigid(const Matrix3x4& m)
{
    Matrix3x4 out{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) out[4 * r + c] = m[4 * c + r];
    }
    // Runs after the loop above because it uses the transposed rotation already in out; the old
    // translation is read from m at 3, 7 and 11.
    for (int r = 0; r < 3; ++r) {
        out[4 * r + 3] = -(out[4 * r] * m[3] + out[4 * r + 1] * m[7] + out[4 * r + 2] * m[11]);
    }
    return out;
}

Matrix3x4 compose(const Matrix3x4& a, const Matrix3x4& b)
{
    Matrix3x4 out{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            // Only the translation column starts from a's own translation, as b's implied bottom
            // row is 0 0 0 1.
            double sum = c == 3 ? a[4 * r + 3] : 0.0;
            for (int k = 0; k < 3; ++k) sum += a[4 * r + k] * b[4 * k + c];
            out[4 * r + c] = sum;
        }
    }
    return out;
}

}  // namespace kiv::sim
