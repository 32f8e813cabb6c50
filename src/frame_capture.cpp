/*
 * Writes the memory, a text description and a picture of each chosen frame to a folder.
 * load_frame_capture fills the frame list and folder from the environment, and capturing then
 * tells the caller which frames to save. For such a frame capture_before must run ahead of
 * capture_after, because it starts the text that the second call finishes and writes. That text,
 * the list and the last saved number are shared without a lock. Failed writes are logged and not
 * reported to the caller.
 */
#include "frame_capture.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "drimzel/durable_file.hpp"
#include "drimzel/log.hpp"
#include "launcher.hpp"

namespace drimzel {
namespace fs = std::filesystem;

namespace {

// Both the size of each memory dump, so rdram must have this many readable bytes, and the limit a
// colour image must fit within.
constexpr std::size_t captured_memory = 8 * 1024 * 1024;

// Strictly rising, as parse_capture_frames ensures; the binary search in capturing depends on it.
std::vector<uint32_t> frames;
// The last frame saved: a frame number that comes again (a script's wait
// holds it) is saved the first time only.
uint32_t last_saved = 0;
fs::path folder;
// The text of the frame being captured, finished after its walk.
std::string pending_text;

fs::path file_of(uint32_t frame, const char* extension) {
    return folder / ("frame-" + std::to_string(frame) + extension);
}

void write_or_log(const fs::path& file, std::span<const uint8_t> bytes) {
    const Status written = replace_file(file, bytes, ReplaceOptions{});
    if (!written.ok()) log::error(log::render, "Frame capture failed: %s", written.error().message.c_str());
}

// Ten characters and the terminator, so the buffer of 16 is enough.
std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// A pixel of the colour image as RGBA; rdram keeps words in host order.
void append_pixel(const uint8_t* rdram, uint32_t address, uint32_t size, std::vector<uint8_t>& rgba) {
    if (size == 3) {
        const uint32_t word = *reinterpret_cast<const uint32_t*>(rdram + address);
        rgba.insert(rgba.end(), {uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)});
        return;
    }
    // The two halfwords of a word are exchanged in host order, so the pixel at address 0 is read
    // from offset 2 and the one at address 2 from offset 0.
    const uint16_t p = *reinterpret_cast<const uint16_t*>(rdram + (address ^ 2));
    // Widens five bits to eight by repeating the top bits below, so that 31 gives 248 | 7 = 255
    // and 16 gives 128 | 4 = 132.
    auto eight = [](uint32_t v) { return uint8_t((v << 3) | (v >> 2)); };
    // The lowest bit of the 16-bit pixel is left out and the picture is opaque; a 32-bit pixel
    // keeps its low byte as alpha.
    rgba.insert(rgba.end(), {eight((p >> 11) & 31), eight((p >> 6) & 31), eight((p >> 1) & 31), uint8_t(255)});
}

} // namespace

bool parse_capture_frames(std::string_view text, std::vector<uint32_t>& parsed, std::string& error) {
    parsed.clear();
    // With <= an empty text or a trailing comma still yields a last, empty word, which is then
    // refused: "5," fails after 5 has been read.
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find(',', start), text.size());
        const std::string_view word = text.substr(start, end - start);
        uint32_t frame = 0;
        const auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), frame);
        // Refuses words with no digits, numbers too large for 32 bits and words with something
        // after the number, such as "12x". Zero is refused too; last_saved uses it for "none yet".
        if (ec != std::errc() || ptr != word.data() + word.size() || frame == 0) {
            error = "\"" + std::string(word) + "\" is not a frame number (1 or more)";
            return false;
        }
        // Equal numbers fail as well, so "5,5" is an error.
        if (!parsed.empty() && frame <= parsed.back()) {
            error = "frame " + std::string(word) + " does not come after frame " + std::to_string(parsed.back());
            return false;
        }
        parsed.push_back(frame);
        start = end + 1;
    }
    return true;
}

bool load_frame_capture(std::string& error) {
    frames.clear();
    last_saved = 0;
    const char* list = std::getenv("DZL_CAPTURE_FRAMES");
    // Without the variable the frame list stays empty, so capturing answers false for every frame;
    // that is not an error.
    if (list == nullptr) return true;
    if (!parse_capture_frames(list, frames, error)) {
        error = "DZL_CAPTURE_FRAMES: " + error;
        return false;
    }
    const char* dir = std::getenv("DZL_CAPTURE_DIR");
    if (dir == nullptr || dir[0] == '\0') {
        error = "DZL_CAPTURE_FRAMES needs DZL_CAPTURE_DIR, the folder for the frames";
        frames.clear();
        return false;
    }
    folder = dir;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        error = "DZL_CAPTURE_DIR: can't make " + folder.string() + " (" + ec.message() + ")";
        // An empty list keeps capturing false even if the caller goes on after the error.
        frames.clear();
        return false;
    }
    return true;
}

// The first test also rules out any listed frame below the last one saved.
bool capturing(uint32_t frame) { return frame > last_saved && std::binary_search(frames.begin(), frames.end(), frame); }

void capture_before(uint32_t frame, const uint8_t* rdram, uint32_t display_list,
                    const std::vector<std::vector<uint32_t>>& clear_lists) {
    // Set before the files are written, so a failed write is not tried again when the number comes
    // back.
    last_saved = frame;
    write_or_log(file_of(frame, ".rdram"), {rdram, captured_memory});
    // Assignment, not appending: it discards the text of the frame before.
    pending_text = "display_list " + hex(display_list) + "\n";
    for (const std::vector<uint32_t>& list : clear_lists) {
        pending_text += "clear_list";
        for (uint32_t word : list) pending_text += " " + hex(word);
        pending_text += "\n";
    }
}

void capture_after(uint32_t frame, const uint8_t* rdram, const ColorImage& image, const CaptureCounts& counts) {
    // A walk the renderer could not follow (a microcode it does not know)
    // sets no colour image: the text says so and no picture is saved.
    const uint32_t bytes_per_pixel = image.size == 3 ? 4 : 2;
    const bool drawn = image.width != 0 && image.height != 0;
    if (!drawn) {
        pending_text += "color_image none\n";
        log::warning(log::render, "Frame capture: frame %u set no colour image; no picture saved", frame);
    } else {
        pending_text += "color_image " + hex(image.address) + " " + std::to_string(image.width) + " " +
                        std::to_string(image.height) + " " + std::to_string(image.size) + "\n";
    }
    pending_text += "frames_drawn " + std::to_string(counts.frames_drawn) + "\npresents " +
                    std::to_string(counts.presents) + "\npresents_passed_over " +
                    std::to_string(counts.presents_passed_over) + "\npresents_not_shown " +
                    std::to_string(counts.presents_not_shown) + "\nframes_without_present " +
                    std::to_string(counts.frames_without_present) + "\n";
    // Written ahead of the checks below, so the text is there even when no picture can be saved.
    write_or_log(file_of(frame, ".txt"), as_bytes(pending_text));
    if (!drawn) return;
    // Computed in 64 bits so that a large size or address can't wrap round and pass. A 320 x 240
    // image of 16-bit pixels takes 153600 bytes, so 0x7DA800 is the last address at which it fits.
    if (image.address + uint64_t(image.width) * image.height * bytes_per_pixel > captured_memory) {
        log::error(log::render, "Frame capture failed: colour image %s (%u x %u) lies outside game memory",
                   hex(image.address).c_str(), image.width, image.height);
        return;
    }
    std::vector<uint8_t> rgba;
    rgba.reserve(std::size_t(image.width) * image.height * 4);
    // The check above keeps this 32-bit product in range: at two bytes or more a pixel, at most
    // 4194304 pixels fit in the captured memory.
    for (uint32_t i = 0; i < image.width * image.height; i++)
        append_pixel(rdram, image.address + i * bytes_per_pixel, image.size, rgba);
    if (!write_png_file(file_of(frame, ".png"), int(image.width), int(image.height), rgba))
        log::error(log::render, "Frame capture failed: %s", file_of(frame, ".png").c_str());
}

} // namespace drimzel
