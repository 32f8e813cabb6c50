#pragma once

// Double-precision 4 x 4 matrices for the renderer tests' references:
// row-major, row vectors (v x M), as the renderer's own matrices.

#include <array>

#include "veltra/math_types.hpp"

namespace veltra_test {

using Vec4 = std::array<double, 4>;
using Matrix = std::array<Vec4, 4>;

inline Matrix toDouble(const Veltra::float4x4& m) {
    Matrix r;
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            r[i][j] = m[i][j];
        }
    }
    return r;
}

// Element (i, j) is row i of a times column j of b.
inline Matrix product(const Matrix& a, const Matrix& b) {
    Matrix r{};
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            for (int k = 0; k < 4; k++) {
                r[i][j] += a[i][k] * b[k][j];
            }
        }
    }
    return r;
}

inline Vec4 rowTimes(const Vec4& v, const Matrix& m) {
    Vec4 r{};
    for (int j = 0; j < 4; j++) {
        for (int k = 0; k < 4; k++) {
            r[j] += v[k] * m[k][j];
        }
    }
    return r;
}

} // namespace veltra_test
