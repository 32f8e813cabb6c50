// The table of raw RDP command lists: triangles given as edge coefficients,
// encoded here from three vertices by an encoder of the console's published
// triangle command (edges, then shade, texture and depth coefficients as
// s15.16 planes) and decoded back within what the fixed point can hold; the
// raw texture rectangles; the full sync.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "gbi_encoder.hpp"
#include "state_fixture.hpp"
#include "veltra/gbi_rdp.hpp"
#include "veltra/interpreter.hpp"
#include "veltra/workload_queue.hpp"

using namespace Veltra;
using veltra_test::Command;
using veltra_test::Commands;
namespace rdpc = veltra_test::rdp;

namespace {

// One vertex of a triangle: position, colour (0 to 255), texture
// coordinate (texels) with its perspective w, and depth (0 to 1).
struct Vertex {
    double x, y;
    double r = 0, g = 0, b = 0, a = 0;
    double s = 0, t = 0, w = 1;
    double z = 0;
};

int32_t fixed16(double v) { return int32_t(std::llround(v * 65536.0)); }

// The plane a0 + ax x + ay y through three values.
struct Plane {
    double a0, ax, ay;
};
Plane fit(const Vertex (&v)[3], double Vertex::*value) {
    const double x1 = v[1].x - v[0].x, y1 = v[1].y - v[0].y, x2 = v[2].x - v[0].x, y2 = v[2].y - v[0].y;
    const double d1 = v[1].*value - v[0].*value, d2 = v[2].*value - v[0].*value;
    const double det = x1 * y2 - x2 * y1;
    const double ax = (d1 * y2 - d2 * y1) / det, ay = (x1 * d2 - x2 * d1) / det;
    return {v[0].*value - ax * v[0].x - ay * v[0].y, ax, ay};
}

struct Encoded {
    Commands words;
    double eps; // the largest error the fixed point allows at a vertex, per unit of value
};

// The published triangle command of three vertices ordered top, middle,
// bottom. Attributes are planes sampled at the major edge on the first
// scanline: start, x derivative, derivative along the major edge.
Encoded encodeTriangle(const Vertex v[3], bool shade, bool texture, bool depth, bool perspective, uint32_t tile,
                       uint32_t level) {
    const Vertex &top = v[0], &mid = v[1], &bottom = v[2];
    const double dxhdy = (bottom.x - top.x) / (bottom.y - top.y);
    const double dxmdy = (mid.x - top.x) / (mid.y - top.y);
    const double dxldy = (bottom.x - mid.x) / (bottom.y - mid.y);
    const double y0 = std::floor(top.y);
    const double xh = top.x - dxhdy * (top.y - y0), xm = top.x - dxmdy * (top.y - y0);
    const uint32_t opcode = 0x08 | (shade ? 4 : 0) | (texture ? 2 : 0) | (depth ? 1 : 0);
    const bool right = (mid.x - (top.x + dxhdy * (mid.y - top.y))) > 0;
    auto quarter = [](double y) { return uint32_t(int32_t(std::lround(y * 4))) & 0x3FFF; };
    Encoded e;
    e.words.push_back({(opcode << 24) | (uint32_t(right) << 23) | (level << 19) | (tile << 16) | quarter(bottom.y),
                       (quarter(mid.y) << 16) | quarter(top.y)});
    e.words.push_back({uint32_t(fixed16(mid.x)), uint32_t(fixed16(dxldy))});
    e.words.push_back({uint32_t(fixed16(xh)), uint32_t(fixed16(dxhdy))});
    e.words.push_back({uint32_t(fixed16(xm)), uint32_t(fixed16(dxmdy))});
    // Four values a block: the integer halves in words 0, 1, 4, 5 and the
    // fractions in words 2, 3, 6, 7 (start, d/dx, d/de, d/dy).
    auto block = [&](const Vertex(&vs)[3], double Vertex::*const(&values)[4]) {
        int32_t start[4] = {}, dx[4] = {}, de[4] = {}, dy[4] = {};
        for (int c = 0; c < 4; c++) {
            if (values[c] == nullptr) continue;
            const Plane p = fit(vs, values[c]);
            start[c] = fixed16(p.a0 + p.ax * xh + p.ay * y0);
            dx[c] = fixed16(p.ax);
            de[c] = fixed16(p.ay + p.ax * dxhdy);
            dy[c] = fixed16(p.ay);
        }
        auto halves = [](const int32_t(&f)[4], bool integer) {
            auto h = [&](int c) { return integer ? (uint32_t(f[c]) >> 16) : (uint32_t(f[c]) & 0xFFFF); };
            return Command{(h(0) << 16) | h(1), (h(2) << 16) | h(3)};
        };
        e.words.push_back(halves(start, true));
        e.words.push_back(halves(dx, true));
        e.words.push_back(halves(start, false));
        e.words.push_back(halves(dx, false));
        e.words.push_back(halves(de, true));
        e.words.push_back(halves(dy, true));
        e.words.push_back(halves(de, false));
        e.words.push_back(halves(dy, false));
    };
    if (shade) {
        double Vertex::*const colors[4] = {&Vertex::r, &Vertex::g, &Vertex::b, &Vertex::a};
        block({v[0], v[1], v[2]}, colors);
    }
    if (texture) {
        // The RDP interpolates s w, t w and w under perspective, s and t
        // (as 16384 a texel row of 1024) without.
        double Vertex::*const stw[4] = {&Vertex::s, &Vertex::t, &Vertex::w, nullptr};
        Vertex sv[3] = {v[0], v[1], v[2]};
        for (Vertex& k : sv) {
            k.s = perspective ? k.s * k.w / 1024.0 : k.s * 16.0;
            k.t = perspective ? k.t * k.w / 1024.0 : k.t * 16.0;
        }
        block(sv, stw);
    }
    if (depth) {
        const Plane p = fit({v[0], v[1], v[2]}, &Vertex::z);
        const double scale = 2147483648.0;
        e.words.push_back({uint32_t(int32_t(std::llround(scale * (p.a0 + p.ax * xh + p.ay * y0)))),
                           uint32_t(int32_t(std::llround(scale * p.ax)))});
        e.words.push_back({uint32_t(int32_t(std::llround(scale * (p.ay + p.ax * dxhdy)))),
                           uint32_t(int32_t(std::llround(scale * p.ay)))});
    }
    // Each value is the start plus a derivative times at most the triangle's
    // height and width, every one rounded by half a unit.
    const double height = bottom.y - y0;
    const double width = std::fabs(mid.x - (xh + dxhdy * (mid.y - y0)));
    e.eps = (1.0 + height + width + 1.0) / 65536.0;
    return e;
}

class RDPCommandsTest : public veltra_test::StateTest {
protected:
    RDPCommandsTest() : interpreter(&database) {
        external.interpreter = &interpreter;
        state->setup(external);
        interpreter.setup(state.get());
        state->rdp->setGBI();
        state->rdp->setColorImage(0, 2, 320, 0x100000);
        state->rdp->setScissor(0, 0, 0, 320 * 4, 240 * 4);
    }

    // The raw commands at physical p, walked as one range.
    void walk(const Commands& commands, uint32_t p = 0x1000) {
        for (size_t k = 0; k < commands.size(); k++) {
            rdram.w32(at(p + uint32_t(8 * k)), commands[k].w0);
            rdram.w32(at(p + uint32_t(8 * k) + 4), commands[k].w1);
        }
        auto* start = reinterpret_cast<DisplayList*>(state->rdram + p);
        interpreter.processRDPLists(p, start, start + commands.size());
    }

    GBIDatabase database;
    Interpreter interpreter;
};

TEST_F(RDPCommandsTest, TrianglesDecodeBackToTheirVertices) {
    struct Case {
        const char* name;
        Vertex v[3]; // top, middle, bottom
        bool shade, texture, depth, perspective;
    };
    const Case cases[] = {
        {"flat: opcode 0x08, colour, texture and depth 0, w 1",
         {{10.25, 10.25}, {40.0, 20.5}, {20.75, 50.0}},
         false,
         false,
         false,
         false},
        {"shaded, textured without perspective, with depth: opcode 0x0F",
         {{100.0, 30.0, 255, 0, 10, 255, 0, 0, 1, 0.25},
          {60.5, 44.75, 0, 255, 20, 128, 32, 0, 1, 0.5},
          {130.25, 70.0, 10, 20, 255, 64, 0, 31.5, 1, 0.75}},
         true,
         true,
         true,
         false},
        {"textured with perspective: opcode 0x0A",
         {{50.0, 5.0, 0, 0, 0, 0, 0, 0, 1.0},
          {80.0, 12.0, 0, 0, 0, 0, 16, 0, 1.5},
          {55.0, 25.0, 0, 0, 0, 0, 0, 16, 2.0}},
         false,
         true,
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state->rdp->setOtherMode(c.perspective ? (1u << 19) : 0, 0);
        const Encoded e = encodeTriangle(c.v, c.shade, c.texture, c.depth, c.perspective, 2, 1);
        DrawData& d = workload.drawData;
        const size_t first = d.rdpPositions.size() / 4;
        walk(e.words);
        ASSERT_EQ(d.rdpPositions.size() / 4, first + 3) << "one triangle";
        // The decoder gives the top vertex, the bottom one and the middle
        // one, in that order.
        const Vertex* order[3] = {&c.v[0], &c.v[2], &c.v[1]};
        for (int k = 0; k < 3; k++) {
            SCOPED_TRACE(k);
            const Vertex& v = *order[k];
            const float* p = d.rdpPositions.data() + 4 * (first + k);
            const float* tc = d.rdpTexcoords.data() + 2 * (first + k);
            const float* col = d.rdpColors.data() + 4 * (first + k);
            EXPECT_NEAR(p[0], v.x, e.eps);
            EXPECT_EQ(p[1], float(v.y));
            EXPECT_NEAR(p[2], c.depth ? v.z : 0.0, c.depth ? 4 * e.eps : 0.0);
            const double cols[4] = {v.r, v.g, v.b, v.a};
            for (int n = 0; n < 4; n++) EXPECT_NEAR(col[n], c.shade ? cols[n] / 255.0 : 0.0, e.eps / 255.0 + 1e-6);
            if (!c.texture) {
                EXPECT_EQ(tc[0], 0.0f);
                EXPECT_EQ(tc[1], 0.0f);
                EXPECT_EQ(p[3], 1.0f);
            } else if (c.perspective) {
                // S / W: both within eps of their values.
                const double sw = v.s * v.w / 1024.0, tw = v.t * v.w / 1024.0;
                const double tolS = 1024.0 * (e.eps / v.w + std::fabs(sw) * e.eps / (v.w * v.w)) + 1e-4;
                const double tolT = 1024.0 * (e.eps / v.w + std::fabs(tw) * e.eps / (v.w * v.w)) + 1e-4;
                EXPECT_NEAR(tc[0], v.s, tolS);
                EXPECT_NEAR(tc[1], v.t, tolT);
                EXPECT_NEAR(p[3], 65536000.0 / v.w, 65536000.0 * e.eps / (v.w * v.w) + 1.0);
            } else {
                EXPECT_NEAR(tc[0], v.s, e.eps * 16.0 * 1024.0 / 16384.0 + 1e-4);
                EXPECT_NEAR(tc[1], v.t, e.eps + 1e-4);
                EXPECT_EQ(p[3], 1.0f);
            }
        }
        EXPECT_EQ(state->drawCall.textureTile, 2);
        EXPECT_EQ(state->drawCall.textureLevels, 2);
    }
}

TEST_F(RDPCommandsTest, TheFirstVertexLiesOnTheMajorEdgeFromTheFirstScanline) {
    // YH 10.25: the edge walk starts on scanline 10 with XH, so the top
    // vertex is XH moved a quarter of a line along the major edge.
    DisplayList command[4] = {};
    command[0] = {0x08000000u | uint32_t(60 * 4), (uint32_t(30 * 4) << 16) | 41}; // YL 60, YM 30, YH 10.25
    command[1] = {uint32_t(fixed16(70.0)), 0};                                    // XL
    command[2] = {uint32_t(fixed16(20.0)), uint32_t(fixed16(0.5))};               // XH, DxHDy
    const DisplayList* next = GBI_RDP::decodeTriangles(state.get(), command, 4);
    EXPECT_EQ(next, command + 4);
    const float* p = workload.drawData.rdpPositions.data();
    EXPECT_EQ(p[0], 20.125f);
    EXPECT_EQ(p[1], 10.25f);
    EXPECT_EQ(p[4], 45.0f) << "the bottom vertex, 50 lines down the edge";
    EXPECT_EQ(p[5], 60.0f);
    EXPECT_EQ(p[8], 70.0f);
    EXPECT_EQ(p[9], 30.0f);
}

TEST_F(RDPCommandsTest, PerspectiveWOfOneGivesTheFullDepthRange) {
    Vertex v[3] = {{10, 10, 0, 0, 0, 0, 8, 4, 1.0}, {30, 20, 0, 0, 0, 0, 8, 4, 1.0}, {15, 30, 0, 0, 0, 0, 8, 4, 1.0}};
    state->rdp->setOtherMode(1u << 19, 0);
    walk(encodeTriangle(v, false, true, false, true, 0, 0).words);
    const float* p = workload.drawData.rdpPositions.data();
    const float* tc = workload.drawData.rdpTexcoords.data();
    EXPECT_EQ(p[3], 65536000.0f);
    EXPECT_EQ(tc[0], 8.0f) << "S (8 / 1024) times 1024";
    EXPECT_EQ(tc[1], 4.0f);
}

TEST_F(RDPCommandsTest, TrianglePointersOfWholeCommandsOnly) {
    DisplayList words[22] = {};
    words[0].w0 = 0x0F000000u; // 22 words
    const DisplayList* next = nullptr;
    std::vector<const DisplayList*> found;
    bool incomplete = false;
    GBI_RDP::getTrianglePointers(words, 21, next, found, incomplete);
    EXPECT_TRUE(incomplete);
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(next, words);
    GBI_RDP::getTrianglePointers(words, 22, next, found, incomplete);
    EXPECT_FALSE(incomplete);
    EXPECT_EQ(found, (std::vector<const DisplayList*>{words}));
    EXPECT_EQ(next, words + 22);
    words[0].w0 = 0x36000000u; // a fill rectangle
    GBI_RDP::getTrianglePointers(words, 22, next, found, incomplete);
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(next, words);
    EXPECT_EQ(GBI_RDP::decodeTriangles(state.get(), words, 22), words);
    EXPECT_TRUE(workload.drawData.rdpPositions.empty()) << "nothing drawn";
}

TEST_F(RDPCommandsTest, RawTextureRectanglesReadTheirSecondWord) {
    for (const bool flip : {false, true}) {
        SCOPED_TRACE(flip);
        const Command rect = rdpc::rdp_only(flip ? rdpc::gDPTextureRectangleFlip(8, 12, 168, 92, 4)
                                                 : rdpc::gDPTextureRectangle(8, 12, 168, 92, 4));
        EXPECT_EQ(rect.w0 >> 24, flip ? 0x25u : 0x24u);
        // Then s, t and the steps in one word, and a colour the walk runs.
        walk({rect,
              {rdpc::pack16(96, 32), rdpc::pack16(0x400, 0x200)},
              rdpc::rdp_only(rdpc::gDPSetEnvColor(1, 2, 3, 4))});
        state->flush();
        const FramebufferPair& pair = state->currentFramebufferPair();
        const Projection& projection = pair.projections[pair.projectionCount - 1];
        const DrawCall& call = projection.gameCalls[projection.gameCallCount - 1].callDesc;
        EXPECT_EQ(call.rect, FixedRect(8, 12, 168, 92));
        EXPECT_EQ(call.rectDsdx, 0x400);
        EXPECT_EQ(call.rectDtdy, 0x200);
        EXPECT_EQ(call.textureTile, 4);
        const size_t corner = workload.drawData.rdpTexcoords.size() - 12;
        EXPECT_EQ(workload.drawData.rdpTexcoords[corner], 3.0f) << "s 96 in S10.5";
        EXPECT_EQ(workload.drawData.rdpTexcoords[corner + 1], 1.0f);
        EXPECT_EQ(state->rdp->envColorStack[0].x, 1.0f / 255.0f) << "the walk went on after two words";
    }
}

TEST_F(RDPCommandsTest, AFullSyncRaisesDPAfterTheSync) {
    // The published workload stays in the queue's ring to be read.
    WorkloadQueue queue;
    external.workloadQueue = &queue;
    state->setup(external);
    state->enableExtendedGBI(0x20);
    walk({rdpc::rdp_only(rdpc::gDPSetFillColor(0xFFFFFFFF)), rdpc::rdp_only(rdpc::gDPFillRectangle(0, 0, 10, 10)),
          rdpc::rdp_only(rdpc::gDPFullSync())});
    const Workload& published = queue.workloads[0];
    EXPECT_EQ(state->fullSyncCounter, 1u);
    EXPECT_EQ(published.gameCallCount, 1u);
    EXPECT_EQ(published.fbPairsSubmitted, published.fbPairCount) << "the pair was closed";
    EXPECT_EQ(miIntr & State::MIInterruptDP, State::MIInterruptDP);
    EXPECT_EQ(interpreter.extendedOpCode, 0) << "the extended set ends with the frame";
}

} // namespace
