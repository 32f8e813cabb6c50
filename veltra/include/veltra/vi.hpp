#pragma once

#include <array>
#include <cstdint>

namespace Veltra {

// A snapshot of the video interface registers, taken at each screen update.
// Everything about what is on screen (the framebuffer shown, its pixel size
// and dimensions, scale, offset, gamma) is derived from it.
struct VI {
    // Four floats, named like the components of a vector.
    struct Rect {
        float x = 0.0f;
        float y = 0.0f;
        float z = 0.0f;
        float w = 0.0f;
    };

    // Width and height in pixels.
    struct Size {
        uint32_t x = 0;
        uint32_t y = 0;
        bool operator==(const Size&) const = default;
    };

    // Registers in hardware order.
    uint32_t status = 0;
    uint32_t origin = 0;
    uint32_t width = 0;
    uint32_t intr = 0;
    uint32_t vCurrent = 0;
    uint32_t burst = 0;
    uint32_t vSync = 0;
    uint32_t hSync = 0;
    uint32_t leap = 0;
    uint32_t hStart = 0;
    uint32_t vStart = 0;
    uint32_t vBurst = 0;
    uint32_t xScale = 0;
    uint32_t yScale = 0;

    // Status bits.
    static constexpr uint32_t ColorTypeMask = 0x3;
    static constexpr uint32_t ColorType16 = 2;
    static constexpr uint32_t ColorType32 = 3;
    static constexpr uint32_t GammaBit = 1u << 3;
    static constexpr uint32_t SerrateBit = 1u << 6;

    // The shown and the cropped part of the picture as fractions of its
    // native size: always the whole picture.
    Rect viewRectangle() const;
    Rect cropRectangle() const;

    // 1/2.2 with gamma on, else 1.
    float gamma() const;

    // A colour type other than blank and a non-zero horizontal start.
    bool visible() const;

    // Pixel size code of the framebuffer: 2 (16-bit), 3 (32-bit), else 0.
    uint8_t fbSiz() const;

    // RDRAM address of the first line of the framebuffer. The origin register
    // points one line into it (two on the odd field of an interlaced picture).
    uint32_t fbAddress() const;

    // Framebuffer width and height; the height is rounded to a multiple of 4.
    Size fbSize() const;

    // Scale is 2.10 fixed point in bits 0-11; offset in bits 16-27.
    float xScaleFloat() const;
    float yScaleFloat() const;
    float xOffsetFloat() const;
    float yOffsetFloat() const;

    // Same width, horizontal and vertical extents and scales: a picture of
    // one may stand in for a picture of the other.
    bool compatibleWith(const VI& other) const;

    bool operator==(const VI&) const = default;
};

// The last three VI snapshots and the last three counts of retraces per
// picture, from which the game's logical frame rate follows.
struct VIHistory {
    struct Entry {
        VI vi;
        uint32_t fbWidth = 0;
    };

    std::array<Entry, 3> entries{};
    std::array<uint32_t, 3> factors{};
    int32_t viIndex = 0;
    int32_t factorIndex = 0;

    void pushVI(const VI& vi, uint32_t fbWidth);
    void pushFactor(uint32_t factor);
    const Entry& top() const;

    // 60 divided by the factor when the last three factors agree (and are
    // not zero), else 0: no stable rate.
    uint32_t logicalRateFromFactors() const;
};

} // namespace Veltra
