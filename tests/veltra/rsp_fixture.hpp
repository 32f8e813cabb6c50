// The emulated RSP over the State fixture, with encoders of the console's
// published records (the s15.16 Mtx, Vtx, the 12-byte PD vertex, the
// 24-byte extended vertex, Light, PointLight and Vp), written from their
// documented layouts and through the test kit's big-endian writers, so they
// share nothing with the code's readers. References are in double
// precision.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "state_fixture.hpp"
#include "veltra/gbi.hpp"
#include "veltra/rsp.hpp"

namespace veltra_test {

using Matrix = std::array<std::array<double, 4>, 4>;

inline Matrix identityMatrix() {
    Matrix m{};
    for (int i = 0; i < 4; i++) m[i][i] = 1.0;
    return m;
}

// a · b, row vectors: v · (a · b) applies a first.
inline Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix r{};
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            for (int k = 0; k < 4; k++) r[i][j] += a[i][k] * b[k][j];
    return r;
}

inline std::array<double, 4> transform(const std::array<double, 4>& v, const Matrix& m) {
    std::array<double, 4> r{};
    for (int j = 0; j < 4; j++)
        for (int k = 0; k < 4; k++) r[j] += v[k] * m[k][j];
    return r;
}

// A matrix of s15.16 values (multiples of 1/65536), so that the console's
// form holds it exactly.
inline Matrix randomFixedMatrix(std::mt19937& random, double range) {
    std::uniform_int_distribution<int64_t> element(-int64_t(range * 65536), int64_t(range * 65536));
    Matrix m{};
    for (auto& row : m)
        for (double& e : row) e = double(element(random)) / 65536.0;
    return m;
}

// The matrix as the console's form holds it.
inline Matrix roundToFixed(Matrix m) {
    for (auto& row : m)
        for (double& e : row) e = double(std::llround(e * 65536.0)) / 65536.0;
    return m;
}

inline Veltra::float4x4 toFloat4x4(const Matrix& m) {
    Veltra::float4x4 r;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) r[i][j] = float(m[i][j]);
    return r;
}

inline Matrix toMatrix(const Veltra::float4x4& m) {
    Matrix r{};
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) r[i][j] = m[i][j];
    return r;
}

// The console's Vtx: s16 x, y, z; u16 flag; s16 s, t; four colour or normal
// bytes.
struct Vtx {
    int16_t x = 0, y = 0, z = 0;
    uint16_t flag = 0;
    int16_t s = 0, t = 0;
    uint8_t c[4] = {};
};

// The console's Light (directional) and PointLight records.
struct Light {
    uint8_t col[3] = {};
    uint8_t colc[3] = {};
    int8_t dir[3] = {};
};

struct PointLight {
    uint8_t col[3] = {};
    uint8_t kc = 0;
    uint8_t colc[3] = {};
    uint8_t kl = 0;
    int16_t pos[3] = {};
    uint8_t kq = 0;
};

// The F3D family's values of the symbolic constants, and the geometry-mode
// bits the RSP reads (the same in every family).
constexpr uint32_t G_MTX_PROJECTION = 0x1;
constexpr uint32_t G_MTX_LOAD = 0x2;
constexpr uint32_t G_MTX_PUSH = 0x4;
constexpr uint32_t G_CULL_FRONT = 0x1000;
constexpr uint32_t G_CULL_BACK = 0x2000;
constexpr uint32_t G_CULL_BOTH = 0x3000;
constexpr uint32_t G_SHADING_SMOOTH = 0x200;
constexpr uint32_t G_FOG = 0x10000;
constexpr uint32_t G_LIGHTING = 0x20000;
constexpr uint32_t G_TEXTURE_GEN = 0x40000;
constexpr uint32_t G_TEXTURE_GEN_LINEAR = 0x80000;
constexpr uint32_t G_POINT_LIGHTING = 0x00400000;

class RSPTest : public StateTest {
protected:
    explicit RSPTest(uint64_t rdramSize = recomp::rdram_writable_size) : StateTest(rdramSize) {
        gbi.type = Veltra::GBIUCode::F3D;
        gbi.constants = {{Veltra::F3DENUM::G_MTX_MODELVIEW, 0},
                         {Veltra::F3DENUM::G_MTX_PROJECTION, G_MTX_PROJECTION},
                         {Veltra::F3DENUM::G_MTX_MUL, 0},
                         {Veltra::F3DENUM::G_MTX_LOAD, G_MTX_LOAD},
                         {Veltra::F3DENUM::G_MTX_NOPUSH, 0},
                         {Veltra::F3DENUM::G_MTX_PUSH, G_MTX_PUSH},
                         {Veltra::F3DENUM::G_TEXTURE_ENABLE, 0x2},
                         {Veltra::F3DENUM::G_SHADING_SMOOTH, G_SHADING_SMOOTH},
                         {Veltra::F3DENUM::G_CULL_FRONT, G_CULL_FRONT},
                         {Veltra::F3DENUM::G_CULL_BACK, G_CULL_BACK},
                         {Veltra::F3DENUM::G_CULL_BOTH, G_CULL_BOTH}};
        rsp().setGBI(&gbi);
    }

    Veltra::RSP& rsp() { return *state->rsp; }
    Veltra::DrawData& data() { return workload.drawData; }

    // The Mtx at physical address p: sixteen integer halfwords, then sixteen
    // fraction halfwords, each row-major, big-endian.
    void putMatrix(uint32_t p, const Matrix& m) {
        for (int i = 0; i < 4; i++) {
            for (int j = 0; j < 4; j++) {
                const int32_t fixed = int32_t(std::llround(m[i][j] * 65536.0));
                rdram.w16(at(p + 2 * (4 * i + j)), uint16_t(uint32_t(fixed) >> 16));
                rdram.w16(at(p + 32 + 2 * (4 * i + j)), uint16_t(uint32_t(fixed) & 0xFFFF));
            }
        }
    }

    // Sixteen floats, row-major.
    void putFloatMatrix(uint32_t p, const Matrix& m) {
        for (int n = 0; n < 16; n++) rdram.wf(at(p + 4 * n), float(m[n / 4][n % 4]));
    }

    void putVertex(uint32_t p, const Vtx& v) {
        rdram.w16(at(p + 0), uint16_t(v.x));
        rdram.w16(at(p + 2), uint16_t(v.y));
        rdram.w16(at(p + 4), uint16_t(v.z));
        rdram.w16(at(p + 6), v.flag);
        rdram.w16(at(p + 8), uint16_t(v.s));
        rdram.w16(at(p + 10), uint16_t(v.t));
        for (int c = 0; c < 4; c++) rdram.w8(at(p + 12 + c), v.c[c]);
    }

    void putVertices(uint32_t p, const std::vector<Vtx>& vertices) {
        for (size_t k = 0; k < vertices.size(); k++) putVertex(p + uint32_t(16 * k), vertices[k]);
    }

    void putLight(uint32_t p, const Light& light) {
        for (int c = 0; c < 3; c++) {
            rdram.w8(at(p + c), light.col[c]);
            rdram.w8(at(p + 4 + c), light.colc[c]);
            rdram.w8(at(p + 8 + c), uint8_t(light.dir[c]));
        }
        rdram.w8(at(p + 3), 0);
        rdram.w8(at(p + 7), 0);
        rdram.w8(at(p + 11), 0);
    }

    void putPointLight(uint32_t p, const PointLight& light) {
        for (int c = 0; c < 3; c++) {
            rdram.w8(at(p + c), light.col[c]);
            rdram.w8(at(p + 4 + c), light.colc[c]);
            rdram.w16(at(p + 8 + 2 * c), uint16_t(light.pos[c]));
        }
        rdram.w8(at(p + 3), light.kc);
        rdram.w8(at(p + 7), light.kl);
        rdram.w8(at(p + 14), light.kq);
    }

    // Vp: s16 vscale[4], s16 vtrans[4].
    void putViewport(uint32_t p, std::array<int16_t, 4> scale, std::array<int16_t, 4> translate) {
        for (int i = 0; i < 4; i++) {
            rdram.w16(at(p + 2 * i), uint16_t(scale[i]));
            rdram.w16(at(p + 8 + 2 * i), uint16_t(translate[i]));
        }
    }

    // A pair on a 320-pixel colour image, the identity as model-view and
    // view-projection, and a viewport over 320 × 240 pixels with the depth
    // range the console's default uses.
    void standardSetup() {
        rdp().setColorImage(0, 2, 320, 0x100000);
        rdp().setDepthImage(0x200000);
        putMatrix(MatrixAddress, identityMatrix());
        rsp().matrix(MatrixAddress, uint8_t(G_MTX_PROJECTION | G_MTX_LOAD));
        rsp().matrix(MatrixAddress, uint8_t(G_MTX_LOAD));
        putViewport(ViewportAddress, {640, 480, 511, 0}, {640, 480, 511, 0});
        rsp().setViewport(ViewportAddress);
    }

    // Vertices at physical VertexAddress into slots first on.
    void loadVertices(const std::vector<Vtx>& vertices, uint32_t first = 0) {
        putVertices(VertexAddress, vertices);
        rsp().setVertex(VertexAddress, uint32_t(vertices.size()), first);
    }

    Veltra::RDP& rdp() { return *state->rdp; }

    static constexpr uint32_t MatrixAddress = 0x10000;
    static constexpr uint32_t ViewportAddress = 0x11000;
    static constexpr uint32_t LightAddress = 0x12000;
    static constexpr uint32_t VertexAddress = 0x20000;

    Veltra::GBI gbi;
};

// Relative closeness for a float against its double reference.
inline ::testing::AssertionResult closeTo(double actual, double expected, double relative = 1e-5) {
    const double tolerance = relative * std::max(1.0, std::fabs(expected));
    if (std::fabs(actual - expected) <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual << " is not within " << tolerance << " of " << expected;
}

inline void expectMatrixNear(const Veltra::float4x4& actual, const Matrix& expected, const char* what,
                             double relative = 1e-5) {
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            EXPECT_TRUE(closeTo(actual[i][j], expected[i][j], relative)) << what << " (" << i << ", " << j << ")";
}

} // namespace veltra_test
