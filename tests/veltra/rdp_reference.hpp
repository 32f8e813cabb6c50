// A small CPU rasteriser of the console's published RDP rules, for
// comparing pictures the renderer draws into RDRAM: fill rectangles (the
// 32-bit fill colour holds two 16-bit pixels, the lower-right corner is
// drawn), texture rectangles in copy mode (one texel a pixel at a step of
// 4, corner drawn) and in 1-cycle mode (point sampled at the pixel's
// upper-left corner, corner left out), and triangles in the edge form
// (major edge H from YH to YL, middle edge M from YH to YM, low edge L from
// YM to YL; XH and XM given at the top of YH's scanline, XL at YM) covering
// the pixels whose upper-left corners they enclose (the edges walked at the
// top of each scanline), with shade and texture coordinates as planes
// sampled at the same corners. Colours leave the combiner
// as 8-bit channels and reach the RGBA5551 image as their top five bits
// (dither off).
//
// Every pixel carries how exactly the renderer has to match it: rectangles
// and untouched pixels exactly, triangle interiors within one 5-bit step,
// and the pixels beside a triangle's edges either as they were before the
// triangle or as the triangle would have made them.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace veltra_test::rdp_reference {

struct Color {
    int32_t r = 0, g = 0, b = 0, a = 0; // 0 to 255
};

inline uint16_t pack5551(const Color& c) {
    auto five = [](int32_t v) { return uint32_t(std::clamp(v, 0, 255)) >> 3; };
    return uint16_t((five(c.r) << 11) | (five(c.g) << 6) | (five(c.b) << 1) | (c.a >= 128 ? 1 : 0));
}

// A 5-bit channel widened to 8 bits as the texture unit does.
inline Color unpack5551(uint16_t texel) {
    auto eight = [](uint32_t v) { return int32_t((v << 3) | (v >> 2)); };
    return {eight((texel >> 11) & 31), eight((texel >> 6) & 31), eight((texel >> 1) & 31), (texel & 1) ? 255 : 0};
}

// A 16-bit texture as its tile samples it: a mask of 2^mask texels wraps,
// no mask clamps to the texture's size.
struct Texture {
    uint32_t width = 0, height = 0;
    uint32_t maskS = 0, maskT = 0;
    std::vector<uint16_t> texels;

    uint16_t at(int64_t s, int64_t t) const {
        auto wrap = [](int64_t v, uint32_t mask, uint32_t size) {
            if (mask != 0) return uint32_t(v & ((int64_t(1) << mask) - 1));
            return uint32_t(std::clamp<int64_t>(v, 0, int64_t(size) - 1));
        };
        return texels[wrap(t, maskT, height) * width + wrap(s, maskS, width)];
    }
};

// A value that changes linearly over the screen.
struct Plane {
    double value = 0, ddx = 0, ddy = 0; // value at (0, 0)

    double at(double x, double y) const { return value + ddx * x + ddy * y; }

    // Through three points (x, y, value).
    static Plane through(const double (&p)[3][3]) {
        const double ax = p[1][0] - p[0][0], ay = p[1][1] - p[0][1], av = p[1][2] - p[0][2];
        const double bx = p[2][0] - p[0][0], by = p[2][1] - p[0][1], bv = p[2][2] - p[0][2];
        const double det = ax * by - ay * bx;
        Plane plane;
        plane.ddx = (av * by - ay * bv) / det;
        plane.ddy = (ax * bv - av * bx) / det;
        plane.value = p[0][2] - plane.ddx * p[0][0] - plane.ddy * p[0][1];
        return plane;
    }
};

// A triangle in the RDP's edge form, in pixels.
struct EdgeTriangle {
    double yh = 0, ym = 0, yl = 0;
    double xh = 0, dxhdy = 0, xm = 0, dxmdy = 0, xl = 0, dxldy = 0;
    bool leftMajor = false; // the major edge on the left

    double top() const { return std::floor(yh); }
    double majorX(double y) const { return xh + dxhdy * (y - top()); }
    double minorX(double y) const { return y < ym ? xm + dxmdy * (y - top()) : xl + dxldy * (y - ym); }

    // The edge form of a triangle through three screen points.
    static EdgeTriangle fromVertices(double x0, double y0, double x1, double y1, double x2, double y2) {
        std::array<std::array<double, 2>, 3> v{{{x0, y0}, {x1, y1}, {x2, y2}}};
        std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a[1] < b[1]; });
        EdgeTriangle t;
        t.yh = v[0][1];
        t.ym = v[1][1];
        t.yl = v[2][1];
        t.dxhdy = (v[2][0] - v[0][0]) / (v[2][1] - v[0][1]);
        t.dxmdy = v[1][1] > v[0][1] ? (v[1][0] - v[0][0]) / (v[1][1] - v[0][1]) : 0.0;
        t.dxldy = v[2][1] > v[1][1] ? (v[2][0] - v[1][0]) / (v[2][1] - v[1][1]) : 0.0;
        t.xh = v[0][0] + t.dxhdy * (t.top() - v[0][1]);
        t.xm = v[1][1] > v[0][1] ? v[0][0] + t.dxmdy * (t.top() - v[0][1]) : v[1][0];
        t.xl = v[1][0];
        // The middle vertex lies right of the major edge: a left-major triangle.
        t.leftMajor = v[1][0] > v[0][0] + t.dxhdy * (v[1][1] - v[0][1]);
        return t;
    }
};

// What reaches the combiner at a pixel.
struct Inputs {
    Color texel0, shade;
};
using Combine = std::function<Color(const Inputs&)>;
// Whether a rectangle's pixel of that colour is written (the alpha compare);
// empty: every pixel.
using Keep = std::function<bool(const Color&)>;

// The combiner's (a - b) x c + d with 8-bit inputs.
inline int32_t lerp(int32_t a, int32_t b, int32_t c, int32_t d) { return ((a - b) * c + 0x80) / 256 + d; }

class Picture {
public:
    enum Match : uint8_t { Exact, Interior, Edge };

    Picture(uint32_t w, uint32_t h, uint16_t background)
        : width(w), height(h), pixels(size_t(w) * h, background), stamps(size_t(w) * h, 0), match(size_t(w) * h, Exact),
          before(size_t(w) * h, background), edgeColor(size_t(w) * h, 0) {}

    void fillRectangle(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint32_t fillColor) {
        for (int32_t y = uly; y <= lry; y++) {
            for (int32_t x = ulx; x <= lrx; x++) {
                put(x, y, uint16_t((x & 1) == 0 ? fillColor >> 16 : fillColor), Exact);
            }
        }
    }

    // Corners in pixels; s and t in s10.5, steps in s5.10. `how` says how
    // exactly the renderer must match the rectangle (Interior: within one
    // 5-bit step, for a combiner whose product a renderer may round
    // otherwise).
    void textureRectangle(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, const Texture& texture, int32_t s,
                          int32_t t, int32_t dsdx, int32_t dtdy, bool copyMode, const Combine& combine,
                          const Keep& keep = {}, Match how = Exact) {
        const int32_t right = copyMode ? lrx : lrx - 1;
        const int32_t bottom = copyMode ? lry : lry - 1;
        for (int32_t y = uly; y <= bottom; y++) {
            for (int32_t x = ulx; x <= right; x++) {
                // s10.5 plus the steps of s5.10, in 1/1024 texels.
                const int64_t sFixed = int64_t(s) * 32 + int64_t(x - ulx) * dsdx / (copyMode ? 4 : 1);
                const int64_t tFixed = int64_t(t) * 32 + int64_t(y - uly) * dtdy;
                const uint16_t texel = texture.at(sFixed >> 10, tFixed >> 10);
                const Color color = copyMode ? unpack5551(texel) : combine({unpack5551(texel), {}});
                if (keep && !keep(color)) continue;
                put(x, y, copyMode ? texel : pack5551(color), how);
            }
        }
    }

    // Shade channels as planes; texture coordinates (in texels) as planes
    // when a texture is given.
    void triangle(const EdgeTriangle& tri, const Plane (&shade)[4], const Texture* texture, const Plane* s,
                  const Plane* t, const Combine& combine) {
        auto colorAt = [&](int32_t x, int32_t y) {
            const double cx = x, cy = y;
            Inputs in;
            in.shade = {int32_t(std::lround(shade[0].at(cx, cy))), int32_t(std::lround(shade[1].at(cx, cy))),
                        int32_t(std::lround(shade[2].at(cx, cy))), int32_t(std::lround(shade[3].at(cx, cy)))};
            if (texture != nullptr) {
                in.texel0 =
                    unpack5551(texture->at(int64_t(std::floor(s->at(cx, cy))), int64_t(std::floor(t->at(cx, cy)))));
            }
            return pack5551(combine(in));
        };
        const int32_t first = std::max(0, int32_t(std::floor(tri.yh - 0.5)) - 1);
        const int32_t last = std::min(int32_t(height) - 1, int32_t(std::ceil(tri.yl)) + 1);
        std::vector<std::pair<int32_t, uint16_t>> band; // edge pixels, marked after the interior
        for (int32_t y = first; y <= last; y++) {
            const double cy = y;
            const double clamped = std::clamp(cy, tri.yh, tri.yl);
            const double a = tri.majorX(clamped), b = tri.minorX(clamped);
            const double left = std::min(a, b), right = std::max(a, b);
            const bool inside = cy >= tri.yh && cy < tri.yl;
            // Rows just past the top or bottom vertex may gain a sliver.
            if (!inside && std::abs(cy - clamped) >= 1.0) continue;
            for (int32_t x = std::max(0, int32_t(std::floor(left)) - 2);
                 x <= std::min(int32_t(width) - 1, int32_t(std::ceil(right)) + 1); x++) {
                const double cx = x;
                const bool nearEdge = inside ? std::abs(cx - left) < 1.0 || std::abs(cx - right) < 1.0
                                             : cx > left - 1.0 && cx < right + 1.0;
                if (nearEdge) {
                    band.emplace_back(int32_t(y * int32_t(width) + x), colorAt(x, y));
                } else if (inside && cx >= left && cx < right) {
                    put(x, y, colorAt(x, y), Interior);
                }
            }
        }
        for (const auto& [index, color] : band) {
            before[size_t(index)] = pixels[size_t(index)];
            edgeColor[size_t(index)] = color;
            match[size_t(index)] = Edge;
            pixels[size_t(index)] = color;
        }
    }

    // Pixels of the renderer's picture that break their rule, as text (the
    // first few) and a count.
    struct Differences {
        uint32_t count = 0;
        std::string text;
    };
    Differences compare(const std::vector<uint16_t>& drawn) const {
        Differences d;
        for (uint32_t y = 0; y < height; y++) {
            for (uint32_t x = 0; x < width; x++) {
                const size_t i = size_t(y) * width + x;
                bool ok = false;
                switch (match[i]) {
                case Exact:
                    ok = drawn[i] == pixels[i];
                    break;
                case Interior:
                    ok = withinOneStep(drawn[i], pixels[i]);
                    break;
                case Edge:
                    ok = drawn[i] == before[i] || withinOneStep(drawn[i], edgeColor[i]);
                    break;
                }
                if (!ok && d.count++ < 12) {
                    char line[96];
                    std::snprintf(line, sizeof(line), "(%u, %u): drawn %04X, expected %04X (%s)\n", x, y, drawn[i],
                                  pixels[i],
                                  match[i] == Exact      ? "exact"
                                  : match[i] == Interior ? "interior"
                                                         : "edge");
                    d.text += line;
                }
            }
        }
        return d;
    }

    static bool withinOneStep(uint16_t a, uint16_t b) {
        for (uint32_t shift : {11u, 6u, 1u}) {
            if (std::abs(int32_t((a >> shift) & 31) - int32_t((b >> shift) & 31)) > 1) return false;
        }
        return (a & 1) == (b & 1);
    }

    const uint32_t width, height;
    std::vector<uint16_t> pixels;
    // The count of `writes` when `put` last wrote each pixel: a caller that
    // raises `writes` before a draw tells every pixel the draw wrote, one
    // written with the colour it already had too.
    std::vector<uint32_t> stamps;
    uint32_t writes = 0;

private:
    void put(int32_t x, int32_t y, uint16_t value, Match how) {
        if (x < 0 || y < 0 || x >= int32_t(width) || y >= int32_t(height)) return;
        const size_t i = size_t(y) * width + x;
        pixels[i] = value;
        match[i] = how;
        stamps[i] = writes;
    }

    std::vector<Match> match;
    std::vector<uint16_t> before, edgeColor;
};

} // namespace veltra_test::rdp_reference
