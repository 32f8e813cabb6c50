#include "host_callbacks.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "aspmain/aspmain.hpp"
#include "recomp/start.hpp"
#include "settings.hpp"

namespace drimzel {

SDL_Window* window = nullptr;
SDL_GameController* controller = nullptr;

SDL_AudioDeviceID audio_device = 0;
uint32_t audio_frequency = 48000;
std::mutex audio_mutex;

uint16_t buttons = 0;
float stick_x = 0.0f;
float stick_y = 0.0f;
std::mutex input_mutex;

namespace {

constexpr uint32_t bytes_per_frame = 4; // 16-bit stereo

// Windows of the scripted presses, in milliseconds after the first pump.
constexpr uint64_t skip_intro_start = 18000;
constexpr uint64_t skip_intro_length = 300;
constexpr uint64_t menu_press_starts[] = {24000, 29000, 34000, 39000};
constexpr uint64_t menu_press_length = 150;

void handle_event(const SDL_Event& event) {
    switch (event.type) {
    case SDL_QUIT:
        kelvarn::quit();
        break;
    case SDL_KEYDOWN:
        if (event.key.keysym.sym == SDLK_ESCAPE) {
            kelvarn::quit();
        } else if (event.key.keysym.sym == SDLK_RETURN && (event.key.keysym.mod & KMOD_ALT) != 0) {
            const bool full = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
            SDL_SetWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
        }
        break;
    case SDL_CONTROLLERDEVICEADDED:
        if (controller == nullptr) controller = SDL_GameControllerOpen(event.cdevice.which);
        break;
    case SDL_CONTROLLERDEVICEREMOVED:
        // Whichever device the event names, what matters is whether ours is gone.
        if (controller != nullptr && !SDL_GameControllerGetAttached(controller)) {
            SDL_GameControllerClose(controller);
            controller = nullptr;
        }
        break;
    default:
        break;
    }
}

} // namespace

uint16_t scripted_presses(uint64_t t) {
    uint16_t pressed = 0;
    if (std::getenv("DZL_SMOKE_SKIP_INTRO") != nullptr && t >= skip_intro_start &&
        t < skip_intro_start + skip_intro_length) {
        pressed |= button_start;
    }
    if (std::getenv("DZL_SMOKE_MENU") != nullptr) {
        for (uint64_t start : menu_press_starts) {
            if (t >= start && t < start + menu_press_length) pressed |= button_a;
        }
    }
    return pressed;
}

void message_box(const char* text) {
    std::fprintf(stderr, "%s\n", text);
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Drimzel", text, window);
}

recomp::rsp::microcode_t get_microcode(const kelvarn::OSTask* task) {
    const uint32_t type = task->type();
    if (type == kelvarn::task_type::audio) return aspMain;
    std::fprintf(stderr, "Unexpected RSP task %u\n", type);
    std::abort();
}

void queue_audio(int16_t* samples, std::size_t count) {
    std::lock_guard lock(audio_mutex);
    if (count > max_audio_samples || count % 2 != 0) {
        std::fprintf(stderr, "Invalid audio sample count: %zu\n", count);
        std::abort();
    }
    if (audio_device == 0) return;

    if (SDL_GetQueuedAudioSize(audio_device) > audio_frequency * bytes_per_frame / 5) {
        SDL_ClearQueuedAudio(audio_device);
    }
    // rdram keeps 32-bit words in host order, so each stereo frame arrives
    // with its two halves exchanged.
    std::vector<int16_t> ordered(count);
    for (std::size_t i = 0; i < count; i += 2) {
        ordered[i] = samples[i + 1];
        ordered[i + 1] = samples[i];
    }
    SDL_QueueAudio(audio_device, ordered.data(), static_cast<Uint32>(count * sizeof(int16_t)));
}

std::size_t remaining_audio() {
    std::lock_guard lock(audio_mutex);
    if (audio_device == 0) return 0;
    return SDL_GetQueuedAudioSize(audio_device) / bytes_per_frame;
}

void set_frequency(uint32_t hz) {
    std::lock_guard lock(audio_mutex);
    audio_frequency = hz;
    if (audio_device != 0) {
        SDL_CloseAudioDevice(audio_device);
        audio_device = 0;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(hz);
    wanted.format = AUDIO_S16LSB;
    wanted.channels = 2;
    wanted.samples = 1024;
    wanted.callback = nullptr;
    audio_device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    if (audio_device != 0) SDL_PauseAudioDevice(audio_device, 0);
}

bool read_input(int port, uint16_t* buttons_out, float* x, float* y) {
    if (port != 0) return false;
    std::lock_guard lock(input_mutex);
    *buttons_out = buttons;
    *x = stick_x;
    *y = stick_y;
    return true;
}

kelvarn::input::PadDescription device_info(int port) {
    if (port != 0) return {0, 0};
    // A Controller Pak (2), never a Rumble Pak (1): rumble is not offered.
    return {1, 2};
}

void pump(void* data) {
    (void)data;
    static const uint64_t smoke_start = SDL_GetTicks64();
    static const int32_t smoke_seconds = [] {
        const char* text = std::getenv("DZL_SMOKE_SECONDS");
        return text == nullptr ? 0 : static_cast<int32_t>(std::strtol(text, nullptr, 10));
    }();

    if (smoke_seconds > 0 && SDL_GetTicks64() - smoke_start >= static_cast<uint64_t>(smoke_seconds) * 1000) {
        kelvarn::quit();
    }

    SDL_Event event;
    while (SDL_PollEvent(&event)) handle_event(event);

    uint16_t b = 0;
    float x = 0.0f;
    float y = 0.0f;
    sample_input(SDL_GetKeyboardState(nullptr), controller, b, x, y);
    b |= scripted_presses(SDL_GetTicks64() - smoke_start);

    std::lock_guard lock(input_mutex);
    buttons = b;
    stick_x = x;
    stick_y = y;
}

} // namespace drimzel
