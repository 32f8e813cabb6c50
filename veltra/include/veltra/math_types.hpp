// Small vector and matrix layer of the renderer.
//
// Conventions: matrices are row-major and used with row vectors (v * M);
// element (i, j) is row i, column j, so the flat elements 12 to 14 (row 3)
// hold the translation and column 3 the perspective terms. float3, float4,
// quaternion and the matrix rows occupy four lanes; records shared with
// shaders use the packed types of interop_types.hpp instead.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace Veltra::math {

// Two floats with no alignas, so it takes 8 bytes, unlike the 16-byte types below. It still shares
// their templated arithmetic, for which lanes() gives it a count of 2.
struct float2 {
    float x = 0.0f, y = 0.0f;

    constexpr float2() = default;
    constexpr float2(float x_, float y_) : x(x_), y(y_) {}
    // Picks the member by comparison, not by pointer arithmetic, so it also works in constant
    // expressions. There is no range check: an index other than 0 gives y.
    constexpr float& operator[](int i) { return i == 0 ? x : y; }
    constexpr float operator[](int i) const { return i == 0 ? x : y; }
    // Exact comparison without tolerance: 0.0f equals -0.0f, and a vector holding a NaN is unequal
    // even to itself.
    friend constexpr bool operator==(const float2&, const float2&) = default;
};

// Whole-number pairs: cursor positions and display sizes in pixels.
struct int2 {
    int32_t x = 0, y = 0;

    constexpr int2() = default;
    constexpr int2(int32_t x_, int32_t y_) : x(x_), y(y_) {}
    friend constexpr bool operator==(const int2&, const int2&) = default;
};

// Three used floats padded to 16 bytes. An array of float3 therefore steps 16 bytes per element,
// not 12, and must not be copied onto tightly packed data.
struct alignas(16) float3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;

private:
    float unused_ = 0.0f; // fourth lane, always zero

public:
    constexpr float3() = default;
    // Explicit, so that a plain float passed where a float3 is expected, for instance to cross,
    // does not compile instead of silently filling three components.
    constexpr explicit float3(float s) : x(s), y(s), z(s) {}
    constexpr float3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    // Index 2 and everything past it give z, so the fourth lane cannot be reached this way. A loop
    // that ran to 4 would apply its last step to z twice, which is why the loops below stop at
    // lanes().
    constexpr float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    constexpr float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
    // Written out instead of defaulted so that the fourth lane takes no part in equality.
    friend constexpr bool operator==(const float3& a, const float3& b) {
        return a.x == b.x && a.y == b.y && a.z == b.z;
    }
};

struct alignas(16) float4 {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;

    constexpr float4() = default;
    constexpr explicit float4(float s) : x(s), y(s), z(s), w(s) {}
    constexpr float4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    // The choice of w_ decides whether a float4x4 translates the vector: mul adds row 3 times w,
    // so 1 suits a point and 0 a direction, which must not move.
    constexpr float4(const float3& v, float w_) : x(v.x), y(v.y), z(v.z), w(w_) {}
    constexpr float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
    constexpr float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
    // Drops w without dividing by it. After a perspective matrix the caller has to divide by w
    // itself.
    constexpr float3 xyz() const { return {x, y, z}; }
    friend constexpr bool operator==(const float4&, const float4&) = default;
};

// Rotation quaternion (x, y, z, w); the identity is (0, 0, 0, 1).
struct alignas(16) quaternion {
    // w starts at 0 like the rest, so a default-constructed quaternion is not a rotation. Start
    // from identity() when accumulating products, or each result stays zero.
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;

    constexpr quaternion() = default;
    constexpr quaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    static constexpr quaternion identity() { return {0.0f, 0.0f, 0.0f, 1.0f}; }
    constexpr float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
    constexpr float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
    friend constexpr bool operator==(const quaternion&, const quaternion&) = default;
};

// Three padded rows, 48 bytes in all rather than 36.
struct float3x3 {
    float3 rows[3];

    // Gives the zero matrix, not the identity; the same holds for float4x4.
    constexpr float3x3() = default;
    constexpr float3x3(const float3& r0, const float3& r1, const float3& r2) : rows{r0, r1, r2} {}
    static constexpr float3x3 identity() { return {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}; }
    constexpr float3& operator[](int i) { return rows[i]; }
    constexpr const float3& operator[](int i) const { return rows[i]; }
    // Compares row by row through float3's own operator, so the padding lanes are ignored here
    // too.
    friend constexpr bool operator==(const float3x3&, const float3x3&) = default;
};

struct alignas(16) float4x4 {
    float4 rows[4];

    constexpr float4x4() = default;
    constexpr float4x4(const float4& r0, const float4& r1, const float4& r2, const float4& r3) : rows{r0, r1, r2, r3} {}
    static constexpr float4x4 identity() { return {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}; }
    constexpr float4& operator[](int i) { return rows[i]; }
    constexpr const float4& operator[](int i) const { return rows[i]; }
    // Flat row-major element (0..15): element 4i + j is row i, column j.
    constexpr float& element(int n) { return rows[n >> 2][n & 3]; }
    // The upper bits of n select the row and the lower two the column: for n = 14, 14 >> 2 = 3 and
    // 14 & 3 = 2, the z translation. An n of 16 or more would index past rows.
    constexpr float element(int n) const { return rows[n >> 2][n & 3]; }
    friend constexpr bool operator==(const float4x4&, const float4x4&) = default;
};

// Stops the build if a member or alignment change breaks the four-lane size that the matrix rows
// rely on.
static_assert(sizeof(float3) == 16 && sizeof(float4) == 16 && sizeof(quaternion) == 16);
static_assert(sizeof(float4x4) == 64);

// Component-wise arithmetic on the used lanes (x, y, z for float3).
template <typename T>
constexpr int lanes() {
    // The final branch gives 4 to whatever is not float2 or float3. A new vector type needs its
    // own branch here if it has fewer lanes, as well as an entry in the Vector concept.
    if constexpr (std::is_same_v<T, float2>) return 2;
    else if constexpr (std::is_same_v<T, float3>) return 3;
    else return 4;
}

// Lists exact types, which keeps int2 and the matrices out of the templates below. Since both
// operands deduce the same T, mixing float3 with float4 does not compile.
template <typename T>
concept Vector = std::is_same_v<T, float2> || std::is_same_v<T, float3> || std::is_same_v<T, float4> ||
    std::is_same_v<T, quaternion>;

// Each use makes four operators: vector with vector, vector with scalar, and their assigning
// forms. r starts zeroed and just the used lanes are written, so float3's padding stays zero. The
// assigning forms finish the result before storing it, so v *= v is well defined. For quaternions,
// * multiplies lane by lane; the rotation product is mul.
#define VELTRA_MATH_BINARY(op)                                                                                         \
    template <Vector T>                                                                                                \
    constexpr T operator op(const T& a, const T& b) {                                                                  \
        T r;                                                                                                           \
        for (int i = 0; i < lanes<T>(); ++i) r[i] = a[i] op b[i];                                                      \
        return r;                                                                                                      \
    }                                                                                                                  \
    template <Vector T>                                                                                                \
    constexpr T operator op(const T& a, float s) {                                                                     \
        T r;                                                                                                           \
        for (int i = 0; i < lanes<T>(); ++i) r[i] = a[i] op s;                                                         \
        return r;                                                                                                      \
    }                                                                                                                  \
    template <Vector T>                                                                                                \
    constexpr T& operator op##=(T& a, const T& b) {                                                                    \
        return a = a op b;                                                                                             \
    }                                                                                                                  \
    template <Vector T>                                                                                                \
    constexpr T& operator op##=(T& a, float s) {                                                                       \
        return a = a op s;                                                                                             \
    }
VELTRA_MATH_BINARY(+)
VELTRA_MATH_BINARY(-)
VELTRA_MATH_BINARY(*)
VELTRA_MATH_BINARY(/)
#undef VELTRA_MATH_BINARY

template <Vector T>
constexpr T operator*(float s, const T& a) {
    // Multiplication is the one operator that takes a scalar on the left; 1.0f / v or 1.0f - v
    // does not compile.
    return a * s;
}
template <Vector T>
constexpr T operator-(const T& a) {
    // Multiplying by -1 flips the sign of zero as well: 0.0f becomes -0.0f, whereas subtracting
    // from zero would give 0.0f.
    return a * -1.0f;
}

template <Vector T>
constexpr float dot(const T& a, const T& b) {
    float s = 0.0f;
    for (int i = 0; i < lanes<T>(); ++i) s += a[i] * b[i];
    return s;
}
template <Vector T>
inline float length(const T& a) {
    // The squares are summed before the root, so components beyond about 1.8e19 overflow to
    // infinity although their length would fit in a float.
    return std::sqrt(dot(a, a));
}
template <Vector T>
inline T normalize(const T& a) {
    // A zero vector gives 0 / 0, so NaN in each used lane; callers must rule it out first. For
    // example (3, 4) has length 5 and becomes (0.6, 0.8).
    return a / length(a);
}
template <Vector T>
constexpr T lerp(const T& a, const T& b, float t) {
    // t is not clamped: from 2 to 6, t = 0.25 gives 3 and t = 1.5 gives 8. Quaternions are blended
    // lane by lane, so the result is generally not of unit length and must be normalised before
    // rotationMatrix.
    return a + (b - a) * t;
}
template <Vector T>
inline T abs(const T& a) {
    T r;
    for (int i = 0; i < lanes<T>(); ++i) r[i] = std::fabs(a[i]);
    return r;
}
template <Vector T>
constexpr T min(const T& a, const T& b) {
    T r;
    // A comparison with NaN is false and selects a[i], so a NaN in b is dropped while one in a is
    // kept. The argument order matters for such input, in max as well.
    for (int i = 0; i < lanes<T>(); ++i) r[i] = b[i] < a[i] ? b[i] : a[i];
    return r;
}
template <Vector T>
constexpr T max(const T& a, const T& b) {
    T r;
    for (int i = 0; i < lanes<T>(); ++i) r[i] = a[i] < b[i] ? b[i] : a[i];
    return r;
}

constexpr float3 cross(const float3& a, const float3& b) {
    // Swapping the arguments negates the result, and parallel vectors give zero. For example (1,
    // 0, 0) with (0, 1, 0) gives (0, 0, 1).
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Matrices: element-wise sums and scalar products; mul is the matrix product.
constexpr float4x4 operator+(const float4x4& a, const float4x4& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3]};
}
constexpr float4x4 operator-(const float4x4& a, const float4x4& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2], a[3] - b[3]};
}
// Scales all sixteen elements, w column included, so a point divided by its w afterwards comes out
// unchanged. No operator * takes two matrices; use mul.
constexpr float4x4 operator*(const float4x4& a, float s) { return {a[0] * s, a[1] * s, a[2] * s, a[3] * s}; }
constexpr float3x3 operator+(const float3x3& a, const float3x3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
constexpr float3x3 operator-(const float3x3& a, const float3x3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
constexpr float3x3 operator*(const float3x3& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }

// Row vector times matrix.
constexpr float4 mul(const float4& v, const float4x4& m) { return m[0] * v.x + m[1] * v.y + m[2] * v.z + m[3] * v.w; }
// Weights whole rows and adds them: v = (1, 2, 0) gives row 0 plus twice row 1.
constexpr float3 mul(const float3& v, const float3x3& m) { return m[0] * v.x + m[1] * v.y + m[2] * v.z; }
// The vector must stand on the left; there is no matrix times column vector, which holds callers
// to the row-vector convention.
constexpr float4 operator*(const float4& v, const float4x4& m) { return mul(v, m); }
constexpr float3 operator*(const float3& v, const float3x3& m) { return mul(v, m); }

// Matrix product a · b: with row vectors, v · (a · b) applies a first, then b.
constexpr float4x4 mul(const float4x4& a, const float4x4& b) {
    // Row i of the product is row i of a sent through b. With a scaling by 2 and b moving x by 5,
    // x = 1 becomes 2 and then 7; mul(b, a) would give 12.
    return {mul(a[0], b), mul(a[1], b), mul(a[2], b), mul(a[3], b)};
}
constexpr float3x3 mul(const float3x3& a, const float3x3& b) { return {mul(a[0], b), mul(a[1], b), mul(a[2], b)}; }

constexpr float4x4 transpose(const float4x4& m) {
    // Filled as a separate matrix, so m = transpose(m) does not read elements already overwritten.
    float4x4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r[i][j] = m[j][i];
    return r;
}
constexpr float3x3 transpose(const float3x3& m) {
    float3x3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = m[j][i];
    return r;
}

// The triple product of the rows: zero when they are linearly dependent, negative when the matrix
// mirrors. For the diagonal 2, 3, 4 the cross product is (12, 0, 0) and the result 24.
constexpr float determinant(const float3x3& m) { return dot(m[0], cross(m[1], m[2])); }
float determinant(const float4x4& m);
// General inverse (adjugate over determinant); a singular matrix gives
// infinities or NaN, as a division by zero would.
float4x4 inverse(const float4x4& m);

// Quaternions: Hamilton product, so that the rotation of mul(a, b) applies
// b first, then a (on column vectors); with row vectors its matrix is
// matrix(b) · matrix(a).
constexpr quaternion mul(const quaternion& a, const quaternion& b) {
    // The order of the factors matters: (1, 0, 0, 0) times (0, 1, 0, 0) gives z = 1, swapped it
    // gives z = -1. Unit factors give a unit product up to rounding, so long chains need
    // normalising now and then before rotationMatrix.
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
// Rotation matrix (row-vector form) of a unit quaternion.
float3x3 rotationMatrix(const quaternion& q);

} // namespace Veltra::math

namespace Veltra {
using namespace math;
}
