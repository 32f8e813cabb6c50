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
// (dither off). Beside the rasteriser, the rules of the pixel pipeline's
// stages that callers draw through themselves: the combiner's
// (a - b) x c + d of each cycle by the published input numbering, the
// blender's P x A + M x B, TMEM's texels of the RGBA, IA, I and
// colour-indexed formats (through a palette of RGBA16 or IA16 colours, or
// without one as the texture unit reads them), a
// tile's clamp, mirror and mask, and the level of detail's tiles and
// fraction.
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
    // The texels' colours at 8 bits a channel, for a format whose alpha or
    // intensity RGBA16 does not hold (IA, I); empty otherwise.
    std::vector<Color> colors;

    uint16_t at(int64_t s, int64_t t) const { return texels[index(s, t)]; }
    Color color(int64_t s, int64_t t) const {
        return colors.empty() ? unpack5551(texels[index(s, t)]) : colors[index(s, t)];
    }

private:
    size_t index(int64_t s, int64_t t) const {
        auto wrap = [](int64_t v, uint32_t mask, uint32_t size) {
            if (mask != 0) return uint32_t(v & ((int64_t(1) << mask) - 1));
            return uint32_t(std::clamp<int64_t>(v, 0, int64_t(size) - 1));
        };
        return size_t(wrap(t, maskT, height)) * width + wrap(s, maskS, width);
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

// What reaches the combiner at a pixel: the texture unit's two texels, the
// shade, the first cycle's result (two cycles) and the level of detail's
// fraction (0 to 255).
struct Inputs {
    Color texel0, shade, texel1, combined;
    int32_t lodFraction = 0;
};
using Combine = std::function<Color(const Inputs&)>;
// Whether a rectangle's pixel of that colour is written (the alpha compare);
// empty: every pixel.
using Keep = std::function<bool(const Color&)>;

// The combiner's (a - b) x c + d with 8-bit inputs.
inline int32_t lerp(int32_t a, int32_t b, int32_t c, int32_t d) { return ((a - b) * c + 0x80) / 256 + d; }

// The combiner's selectors of one cycle: colour a, b, c, d and alpha a, b,
// c, d, as the set-combine command's 56 bits hold them (`mux`: the command's
// first word's low 24 bits above its second word).
struct CycleSelectors {
    uint32_t a, b, c, d, aa, ab, ac, ad;
};
inline CycleSelectors cycleSelectors(uint64_t mux, int cycle) {
    const uint32_t w0 = uint32_t(mux >> 32), w1 = uint32_t(mux);
    if (cycle == 0) {
        return {(w0 >> 20) & 0xF, (w1 >> 28) & 0xF, (w0 >> 15) & 0x1F, (w1 >> 15) & 7,
                (w0 >> 12) & 7,   (w1 >> 12) & 7,   (w0 >> 9) & 7,     (w1 >> 9) & 7};
    }
    return {(w0 >> 5) & 0xF, (w1 >> 24) & 0xF, w0 & 0x1F,      (w1 >> 6) & 7,
            (w1 >> 21) & 7,  (w1 >> 3) & 7,    (w1 >> 18) & 7, w1 & 7};
}

// The constant colours the combiner reads.
struct CombinerColours {
    Color prim, env;
    int32_t primLodFraction = 0;
};

// Input `code` of combiner slot `slot` ('a', 'b', 'c', 'd' of the colour,
// 'A' for a, b and d of the alpha, 'C' for its c), channel k (0 to 2 the
// colour, 3 the alpha), by the published numbering: 0 combined, 1 texel 0,
// 2 texel 1, 3 primitive, 4 shade, 5 environment, then per slot 1 (a: 6,
// d and alpha: 6), the alphas of these as c's 7 to 12, the LOD fraction
// (c: 13, alpha c: 0) and the primitive's (c: 14, alpha c: 6). Noise, the
// key and the conversion constants read 0 here: a caller that draws with
// them must not use this.
inline int32_t combinerInput(char slot, uint32_t code, int k, const Inputs& in, const CombinerColours& colours) {
    auto channel = [k](const Color& c) { return k == 0 ? c.r : k == 1 ? c.g : k == 2 ? c.b : c.a; };
    if (slot == 'C') {
        if (code == 0) return in.lodFraction;
        if (code == 6) return colours.primLodFraction;
    }
    if (slot == 'c' && code >= 7) {
        switch (code) {
        case 7:
            return in.combined.a;
        case 8:
            return in.texel0.a;
        case 9:
            return in.texel1.a;
        case 10:
            return colours.prim.a;
        case 11:
            return in.shade.a;
        case 12:
            return colours.env.a;
        case 13:
            return in.lodFraction;
        case 14:
            return colours.primLodFraction;
        default:
            return 0;
        }
    }
    switch (code) {
    case 0:
        return channel(in.combined);
    case 1:
        return channel(in.texel0);
    case 2:
        return channel(in.texel1);
    case 3:
        return channel(colours.prim);
    case 4:
        return channel(in.shade);
    case 5:
        return channel(colours.env);
    case 6:
        return slot == 'a' || slot == 'd' || slot == 'A' ? 255 : 0;
    default:
        return 0;
    }
}

// One cycle of the combiner, (a - b) x c + d on each channel, clamped to
// 0 to 255.
inline Color combineCycle(const CycleSelectors& s, const Inputs& in, const CombinerColours& colours) {
    int32_t out[4];
    for (int k = 0; k < 3; k++) {
        out[k] = lerp(combinerInput('a', s.a, k, in, colours), combinerInput('b', s.b, k, in, colours),
                      combinerInput('c', s.c, k, in, colours), combinerInput('d', s.d, k, in, colours));
    }
    out[3] = lerp(combinerInput('A', s.aa, 3, in, colours), combinerInput('A', s.ab, 3, in, colours),
                  combinerInput('C', s.ac, 3, in, colours), combinerInput('A', s.ad, 3, in, colours));
    for (int32_t& v : out) v = std::clamp(v, 0, 255);
    return {out[0], out[1], out[2], out[3]};
}

// The blender's settings of one cycle: P and M pick the pixel (0: the
// combiner's colour, or in the second cycle the first's result), the colour
// in memory (1), the blend colour (2) or the fog colour (3); A the pixel's
// alpha (0), the fog colour's (1), the shade's (2) or 0 (3); B 1 - A (0),
// the memory's coverage (1), 1 (2) or 0 (3). The render mode's word holds
// the first cycle's at bits 30, 26, 22 and 18, the second's two bits lower.
struct BlendSelectors {
    uint32_t p, a, m, b;
};
inline BlendSelectors blendSelectors(uint32_t modeL, int cycle) {
    const uint32_t bits = cycle == 0 ? modeL >> 18 : modeL >> 16;
    return {(bits >> 12) & 3, (bits >> 8) & 3, (bits >> 4) & 3, bits & 3};
}

// The colours the blender reads beside the pixel.
struct BlendColours {
    Color memory, blend, fog;
    int32_t shadeAlpha = 0; // 0 to 255
};

// P x A + M x B of one cycle (alphas over 255), rounded, each channel at
// most 255; the alpha stays the pixel's. The memory's coverage (B 1) is not
// known here: a caller must not blend with it.
inline Color blendInput(uint32_t code, const Color& pixel, const BlendColours& with) {
    return code == 0 ? pixel : code == 1 ? with.memory : code == 2 ? with.blend : with.fog;
}
inline Color blendCycle(const BlendSelectors& s, const Color& pixel, const BlendColours& with) {
    auto pick = [&](uint32_t code) { return blendInput(code, pixel, with); };
    const double a = (s.a == 0 ? pixel.a : s.a == 1 ? with.fog.a : s.a == 2 ? with.shadeAlpha : 0) / 255.0;
    const double b = s.b == 0 ? 1.0 - a : s.b == 2 ? 1.0 : 0.0;
    const Color p = pick(s.p), m = pick(s.m);
    auto mix = [&](int32_t x, int32_t y) { return int32_t(std::lround(std::clamp(x * a + y * b, 0.0, 255.0))); };
    return {mix(p.r, m.r), mix(p.g, m.g), mix(p.b, m.b), pixel.a};
}

// TMEM as the texture unit reads it: 4 KiB, a row of a tile at odd t with
// the two 32-bit halves of each 64-bit word swapped (the loads swap them, the
// sampler swaps back), and the palette a palette load writes into the upper
// half, one 16-bit colour an entry.
struct Tmem {
    uint8_t bytes[4096] = {};
    uint16_t palette[256] = {};
};

// The texture formats and palette types by their published numbers.
enum TexelFormat : uint32_t { FormatRGBA = 0, FormatYUV = 1, FormatCI = 2, FormatIA = 3, FormatI = 4 };
enum TlutType : uint32_t { TlutNone = 0, TlutRGBA16 = 2, TlutIA16 = 3 };

// Whether `texel` reads a tile of this format and size (0 4-bit to 3
// 32-bit) with this palette type: colour-indexed 4- and 8-bit texels
// through a palette; without one RGBA 16-bit, IA 4-, 8- and 16-bit, and
// the 4- and 8-bit texels the texture unit reads as intensities (I, RGBA
// and colour-indexed ones).
inline bool readableFormat(uint32_t fmt, uint32_t siz, uint32_t tlut) {
    if (tlut == TlutRGBA16 || tlut == TlutIA16) return fmt == FormatCI && siz <= 1;
    if (tlut != TlutNone) return false;
    return ((fmt == FormatRGBA || fmt == FormatIA) && siz <= 2) || ((fmt == FormatI || fmt == FormatCI) && siz <= 1);
}

// A 4-bit value widened to 8 by repeating it.
inline int32_t widen4(uint32_t v) { return int32_t((v & 15) * 17); }

// A 16-bit IA colour: the intensity in r, g and b.
inline Color unpackIA16(uint16_t v) {
    const int32_t i = v >> 8;
    return {i, i, i, int32_t(v & 0xFF)};
}

// The texel at (s, t) of a tile (both already wrapped by the tile's modes),
// the tile starting at `base` (in 64-bit words) with rows of `line` words.
// The format must be readable (`readableFormat`).
inline Color texel(const Tmem& tmem, uint32_t fmt, uint32_t siz, uint32_t line, uint32_t base, uint32_t palette,
                   uint32_t tlut, uint32_t s, uint32_t t) {
    const uint32_t row = base * 8 + t * line * 8;
    const uint32_t swap = (t & 1) != 0 ? 4 : 0;
    // A palette's texture lies in the lower half.
    const uint32_t span = tlut != TlutNone ? 2047 : 4095;
    auto byte = [&](uint32_t offset) { return tmem.bytes[((row + offset) ^ swap) & span]; };
    auto colour = [&](uint32_t index) {
        const uint16_t entry = tmem.palette[index & 255];
        return tlut == TlutIA16 ? unpackIA16(entry) : unpack5551(entry);
    };
    if (siz == 2) {
        const uint16_t v = uint16_t((byte(2 * s) << 8) | byte(2 * s + 1));
        return fmt == FormatIA ? unpackIA16(v) : unpack5551(v);
    }
    // With a palette type set, an 8- or 4-bit texel of any format is an
    // index into the palette. Without one the texture unit reads the
    // 8- and 4-bit texels of the RGBA, colour-indexed and I formats as
    // intensities, in all four channels: an 8-bit one as it stands, a
    // 4-bit RGBA or I one repeated in both halves, a 4-bit colour-indexed
    // one under the tile's palette number as its upper half.
    if (siz == 1) {
        const uint8_t v = byte(s);
        if (tlut != TlutNone) return colour(v);
        if (fmt != FormatIA) return {v, v, v, v};
        const int32_t i = widen4(v >> 4);
        return {i, i, i, widen4(v)};
    }
    const uint8_t pair = byte(s / 2);
    const uint32_t v = (s & 1) != 0 ? pair & 15u : uint32_t(pair >> 4);
    if (tlut != TlutNone) return colour((palette << 4) | v);
    if (fmt == FormatCI) {
        const int32_t i = int32_t(((palette & 15) << 4) | v);
        return {i, i, i, i};
    }
    if (fmt != FormatIA) {
        const int32_t i = widen4(v);
        return {i, i, i, i};
    }
    // IA 4-bit: three bits of intensity, repeated downwards from the top
    // (abc to abcabcab), and one of alpha.
    const uint32_t three = v & 14;
    const int32_t i = int32_t((three << 4) | (three << 1) | (three >> 2));
    return {i, i, i, (v & 1) != 0 ? 255 : 0};
}

// A texel coordinate as a tile's modes take it: clamped to the tile's
// extent (0 to `extent`, its size's lower-right texel less its upper-left)
// with clamp on or no mask, then with a mask of 2^mask texels (at most
// 2^10) wrapped, or mirrored every other time round with mirror on.
inline uint32_t wrapCoordinate(int64_t v, bool clamp, bool mirror, uint32_t mask, int64_t extent) {
    if (clamp || mask == 0) v = std::clamp<int64_t>(v, 0, std::max<int64_t>(extent, 0));
    if (mask == 0) return uint32_t(v);
    mask = std::min(mask, 10u);
    if (mirror && ((v >> mask) & 1) != 0) v = ~v;
    return uint32_t(v & ((int64_t(1) << mask) - 1));
}

// The texture unit's level of detail for a pixel: `lod` the texture
// coordinate's largest change (of s or t, to the next pixel or the next row)
// in texels of the first tile, `maxLevel` the last tile the primitive may
// take (its tile count less one), `minLevel` the primitive colour's minimum
// (in 1/32 texel). The level (the tile past the primitive's) is the whole
// part of lod's logarithm, and the fraction the part past its power of two
// in 1/256; under one texel (magnified) the first tile and fraction 0;
// at the last level or beyond (distant) the last tile and fraction 255;
// the second texel comes from the next tile unless magnified or distant.
struct Level {
    uint32_t first = 0, second = 0;
    int32_t fraction = 0;
};
inline Level levelOfDetail(double lod, uint32_t maxLevel, uint32_t minLevel) {
    int64_t l = int64_t(std::floor(lod * 32.0)); // 10.5
    if (l >= 0x4000) {
        l = 0x7FFF;
    } else if (l < int64_t(minLevel)) {
        l = minLevel;
    }
    const bool magnified = l < 32;
    uint32_t level = 0;
    for (int64_t whole = (l >> 5) & 0xFF; whole > 1; whole >>= 1) level++;
    const bool distant = (l & 0x6000) != 0 || level >= maxLevel;
    Level out;
    out.fraction = int32_t(((l << 3) >> level) & 0xFF);
    if (distant) {
        out.fraction = 255;
        level = maxLevel;
    } else if (magnified) {
        out.fraction = 0;
    }
    out.first = level;
    out.second = distant || magnified ? level : level + 1;
    return out;
}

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

    // The texture filters of the other modes' high word (G_TF_*).
    enum Filter : uint8_t { Point = 0, Bilinear = 2, Average = 3 };

    // Corners in pixels; s and t in s10.5, steps in s5.10. `how` says how
    // exactly the renderer must match the rectangle (Interior: within one
    // 5-bit step, for a combiner whose product a renderer may round
    // otherwise). A filtered rectangle (not in copy mode) blends the four
    // texels around each sample: the RDP's three-point blend (the lower
    // triangle of the four, or the upper), and with the average filter the
    // four's mean where the sample lies midway between them.
    void textureRectangle(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, const Texture& texture, int32_t s,
                          int32_t t, int32_t dsdx, int32_t dtdy, bool copyMode, const Combine& combine,
                          const Keep& keep = {}, Match how = Exact, Filter filter = Point, bool blend = false) {
        const int32_t right = copyMode ? lrx : lrx - 1;
        const int32_t bottom = copyMode ? lry : lry - 1;
        const bool filtered = !copyMode && filter != Point;
        for (int32_t y = uly; y <= bottom; y++) {
            for (int32_t x = ulx; x <= right; x++) {
                // s10.5 plus the steps of s5.10, in 1/1024 texels.
                const int64_t sFixed = int64_t(s) * 32 + int64_t(x - ulx) * dsdx / (copyMode ? 4 : 1);
                const int64_t tFixed = int64_t(t) * 32 + int64_t(y - uly) * dtdy;
                const uint16_t texel = texture.at(sFixed >> 10, tFixed >> 10);
                Inputs in;
                in.texel0 = filtered ? filteredTexel(texture, sFixed, tFixed, filter)
                                     : texture.color(sFixed >> 10, tFixed >> 10);
                const Color color = copyMode ? in.texel0 : combine(in);
                if (keep && !keep(color)) continue;
                if (blend && x >= 0 && y >= 0 && x < int32_t(width) && y < int32_t(height)) {
                    put(x, y, pack5551(blended(color, unpack5551(pixels[size_t(y) * width + x]))), how);
                    continue;
                }
                put(x, y, copyMode ? texel : pack5551(color), how);
            }
        }
    }

    // The translucent surface's blend (the blender's colour in times its
    // alpha plus the colour in memory times one less it); the pixel stays
    // covered.
    static Color blended(const Color& in, const Color& memory) {
        auto mix = [&](int32_t a, int32_t m) { return int32_t(std::lround((a * in.a + m * (255 - in.a)) / 255.0)); };
        return {mix(in.r, memory.r), mix(in.g, memory.g), mix(in.b, memory.b), 255};
    }

    // The filtered texel at (s, t) in 1/1024 texels.
    static Color filteredTexel(const Texture& texture, int64_t s, int64_t t, Filter filter) {
        const int64_t s0 = s >> 10, t0 = t >> 10;
        const double fs = double(s & 1023) / 1024, ft = double(t & 1023) / 1024;
        const Color c00 = texture.color(s0, t0), c10 = texture.color(s0 + 1, t0);
        const Color c01 = texture.color(s0, t0 + 1), c11 = texture.color(s0 + 1, t0 + 1);
        const bool midway = (s & 1023) == 512 && (t & 1023) == 512;
        auto blend = [&](int32_t v00, int32_t v10, int32_t v01, int32_t v11) {
            if (filter == Average && midway) return int32_t(std::lround((v00 + v10 + v01 + v11) / 4.0));
            const double v = fs + ft < 1.0 ? v00 + (v10 - v00) * fs + (v01 - v00) * ft
                                           : v11 + (v01 - v11) * (1.0 - fs) + (v10 - v11) * (1.0 - ft);
            return int32_t(std::lround(v));
        };
        return {blend(c00.r, c10.r, c01.r, c11.r), blend(c00.g, c10.g, c01.g, c11.g), blend(c00.b, c10.b, c01.b, c11.b),
                blend(c00.a, c10.a, c01.a, c11.a)};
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
                in.texel0 = texture->color(int64_t(std::floor(s->at(cx, cy))), int64_t(std::floor(t->at(cx, cy))));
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
