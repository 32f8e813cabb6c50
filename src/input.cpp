// Input sampling: keyboard and controller through the bindings of
// game_settings into the state of the N64 controller in port 0.
#include <algorithm>

#include "settings.hpp"

namespace drimzel {

// Each action takes the strongest of its key, button and axis instead of their sum. `keys` is
// indexed by SDL scancode; a null controller leaves the keyboard alone to count.
void sample_input(const uint8_t* keys, SDL_GameController* controller, uint16_t& buttons, float& x, float& y) {
    const GameSettings& settings = game_settings;
    const float deadzone = settings.deadzone;
    float activation[input_action_count];

    buttons = 0;
    for (std::size_t i = 0; i < input_action_count; i++) {
        const InputBinding& b = settings.bindings[i];
        float v = 0.0f;
        if (b.key > 0 && b.key < SDL_NUM_SCANCODES && keys[b.key] != 0) v = 1.0f;
        if (controller != nullptr) {
            if (b.button >= 0 &&
                SDL_GameControllerGetButton(controller, static_cast<SDL_GameControllerButton>(b.button)) != 0) {
                v = 1.0f;
            }
            if (b.axis >= 0) {
                const int16_t raw = SDL_GameControllerGetAxis(controller, static_cast<SDL_GameControllerAxis>(b.axis));
                const float h = static_cast<float>(b.direction) * static_cast<float>(raw) / 32768.0f;
                // Travel past the dead zone is rescaled to start at 0: with a dead zone of 0.2, h
                // = 0.6 gives 0.5.
                if (h > deadzone) v = std::max(v, std::clamp((h - deadzone) / (1.0f - deadzone), 0.0f, 1.0f));
            }
        }
        activation[i] = v;
        // Only the first button_action_count actions have N64 bits. An axis bound to one presses
        // it beyond half its rescaled travel.
        if (i < button_action_count && v > 0.5f) buttons |= action_button_bits[i];
    }
    // Opposite directions held together cancel out.
    x = activation[action_stick_right] - activation[action_stick_left];
    y = activation[action_stick_up] - activation[action_stick_down];
}

} // namespace drimzel
