// Pictures that a test compares written as PNG files, so that a difference
// can be looked at beside the test's log.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// Debian's stb is built for C: its writer is quiet only without our warnings.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace veltra_test {

// RGBA8 pixels, row after row, as "<name>.png" in the working folder;
// returns the file name.
inline std::string writePicture(const std::string& name, const std::vector<uint8_t>& rgba, uint32_t width,
                                uint32_t height) {
    const std::string file = name + ".png";
    EXPECT_NE(stbi_write_png(file.c_str(), int(width), int(height), 4, rgba.data(), int(width * 4)), 0) << file;
    return file;
}

} // namespace veltra_test
