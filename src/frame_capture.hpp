// Chosen frames of an unattended run, saved for comparison with a drawing of
// the same frame elsewhere. DZL_CAPTURE_FRAMES lists the frames (the input
// script's frames, host_callbacks.hpp: frames drawn, the first being 1, less
// those a wait held; separated by commas; a held frame is saved the first
// time its number comes) and
// DZL_CAPTURE_DIR names the folder, made when missing. For frame N:
//   frame-N.rdram  the first 8 MiB of game memory as they stood before the
//                  frame's task was walked, 32-bit words in host order as
//                  rdram keeps them;
//   frame-N.txt    the task: "display_list ADDRESS" (physical), a
//                  "clear_list W0 W1 ..." line for each framebuffer-clear
//                  list merged before it (hexadecimal words), and
//                  "color_image ADDRESS WIDTH HEIGHT SIZE" as the walk left
//                  it (SIZE the RDP's pixel size code: 2 for 16 bits), or
//                  "color_image none" when the renderer set none (it did
//                  not know the microcode); "frames_drawn N", the frames
//                  drawn with this one, "presents N", the pictures
//                  handed to the window's swap chain before it, and
//                  "presents_passed_over N", the presents the renderer
//                  left for a newer one, "presents_not_shown N", those
//                  that reached no window (the swap chain had no image for
//                  them), and "frames_without_present N", the frames that
//                  needed none (their picture lies in a framebuffer no VI
//                  showed when it was drawn);
//   frame-N.png    that colour image after the walk, as the renderer drew it
//                  into game memory at the native resolution, RGBA (none
//                  without a colour image).
// The renderer glue calls it on the graphics thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace drimzel {

// The colour image a task drew into.
struct ColorImage {
    uint32_t address = 0; // physical
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t size = 0; // pixel size code: 2 for 16 bits, 3 for 32
};

// Reads "N,M,..." into rising frame numbers; false with the reason.
bool parse_capture_frames(std::string_view text, std::vector<uint32_t>& frames, std::string& error);

// Reads DZL_CAPTURE_FRAMES and DZL_CAPTURE_DIR; false with a message naming
// the variable when they cannot be used.
bool load_frame_capture(std::string& error);

// Whether `frame` is one to save.
bool capturing(uint32_t frame);

// Before the task of `frame` is walked: its memory and its lists.
void capture_before(uint32_t frame, const uint8_t* rdram, uint32_t display_list,
                    const std::vector<std::vector<uint32_t>>& clear_lists);

// After the walk: the colour image as a picture, and its place in the text
// with the frames drawn (this one counted) and the pictures presented so far.
struct CaptureCounts {
    uint32_t frames_drawn = 0;
    uint64_t presents = 0;
    uint64_t presents_passed_over = 0;
    uint64_t presents_not_shown = 0;
    uint64_t frames_without_present = 0;
};
void capture_after(uint32_t frame, const uint8_t* rdram, const ColorImage& image, const CaptureCounts& counts);

} // namespace drimzel
