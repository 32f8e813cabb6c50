// Input sampling from a synthetic keyboard array and a virtual SDL
// game controller.
#include <SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <initializer_list>

#include "settings.hpp"

using drimzel::game_settings;
using drimzel::GameSettings;

namespace {

// The starting values lie outside every expected result in these tests: 0xFFFF differs from the
// full button mask 0xFF3F, and 99 is beyond the stick range of -1 to 1. An output that sampling
// leaves unwritten therefore fails its check.
struct Sample {
    uint16_t buttons = 0xFFFF;
    float x = 99.0f;
    float y = 99.0f;
};

// The settings are global, so they are reset on both sides of a test; otherwise a binding or
// deadzone changed here would leak into the next one.
class InputSampling : public ::testing::Test {
protected:
    void SetUp() override { game_settings = GameSettings{}; }
    void TearDown() override { game_settings = GameSettings{}; }

    // Each call replaces the whole keyboard state: keys from an earlier call are released, and an
    // empty list releases them all.
    void press(std::initializer_list<SDL_Scancode> pressed) {
        keys_.fill(0);
        for (SDL_Scancode key : pressed) keys_[key] = 1;
    }

    // A null controller means keyboard only. The key state is left as it was, so one press can
    // serve several samples.
    Sample sample(SDL_GameController* controller = nullptr) {
        Sample s;
        drimzel::sample_input(keys_.data(), controller, s.buttons, s.x, s.y);
        return s;
    }

    // One byte per scancode, nonzero while the key is down.
    std::array<uint8_t, SDL_NUM_SCANCODES> keys_{};
};

TEST_F(InputSampling, KeyboardWithDefaultBindings) {
    // Stick directions are summed with up and right positive, so left plus right gives 1 - 1 = 0.
    // These sums are whole numbers, which is why exact float comparison works.
    struct Case {
        const char* name;
        std::initializer_list<SDL_Scancode> keys;
        uint16_t buttons;
        float x, y;
    } cases[] = {
        {"nothing", {}, 0, 0, 0},
        {"up and left", {SDL_SCANCODE_UP, SDL_SCANCODE_LEFT}, 0, -1, 1},
        {"down and right", {SDL_SCANCODE_DOWN, SDL_SCANCODE_RIGHT}, 0, 1, -1},
        {"opposite keys cancel", {SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT, SDL_SCANCODE_UP}, 0, 0, 1},
        {"A", {SDL_SCANCODE_X}, 0x8000, 0, 0},
        {"Z and Start", {SDL_SCANCODE_Z, SDL_SCANCODE_RETURN}, 0x3000, 0, 0},
        {"C buttons", {SDL_SCANCODE_I, SDL_SCANCODE_K, SDL_SCANCODE_J, SDL_SCANCODE_L}, 0x000F, 0, 0},
        {"every button",
         {SDL_SCANCODE_X, SDL_SCANCODE_C, SDL_SCANCODE_Z, SDL_SCANCODE_RETURN, SDL_SCANCODE_A, SDL_SCANCODE_S,
          SDL_SCANCODE_I, SDL_SCANCODE_K, SDL_SCANCODE_J, SDL_SCANCODE_L, SDL_SCANCODE_T, SDL_SCANCODE_G,
          SDL_SCANCODE_F, SDL_SCANCODE_H},
         0xFF3F,
         0,
         0},
        {"unbound keys", {SDL_SCANCODE_SPACE, SDL_SCANCODE_ESCAPE, SDL_SCANCODE_Q}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        press(c.keys);
        const Sample s = sample();
        EXPECT_EQ(s.buttons, c.buttons);
        EXPECT_EQ(s.x, c.x);
        EXPECT_EQ(s.y, c.y);
    }
}

TEST_F(InputSampling, FollowsTheBindingsInSettings) {
    // The old keys are tried first, to show that rebinding replaces a default key and does not add
    // a second one.
    game_settings.bindings[drimzel::action_a].key = SDL_SCANCODE_SPACE;
    game_settings.bindings[drimzel::action_stick_up].key = SDL_SCANCODE_W;
    press({SDL_SCANCODE_X, SDL_SCANCODE_UP});
    EXPECT_EQ(sample().buttons, 0);
    EXPECT_EQ(sample().y, 0);
    press({SDL_SCANCODE_SPACE, SDL_SCANCODE_W});
    EXPECT_EQ(sample().buttons, 0x8000);
    EXPECT_EQ(sample().y, 1);

    // An unbound key is never pressed, whatever the state at scancode 0 says.
    game_settings.bindings[drimzel::action_b].key = 0;
    press({});
    // This must follow the press call, which would clear the entry again.
    keys_[0] = 1;
    EXPECT_EQ(sample().buttons, 0);
}

// A virtual game controller with every button and axis SDL knows.
class ControllerSampling : public InputSampling {
protected:
    void SetUp() override {
        InputSampling::SetUp();
        // The final 0 keeps any driver already chosen in the environment; the dummy drivers need
        // no display or sound device.
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        // The device has no hats, so the D-pad arrives as ordinary buttons. A negative index
        // signals failure.
        index_ = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                           SDL_CONTROLLER_BUTTON_MAX, 0);
        ASSERT_GE(index_, 0) << SDL_GetError();
        ASSERT_TRUE(SDL_IsGameController(index_));
        controller_ = SDL_GameControllerOpen(index_);
        ASSERT_NE(controller_, nullptr) << SDL_GetError();
        // The joystick belongs to the controller, so it is not closed separately. It is kept
        // because virtual input is set through it.
        joystick_ = SDL_GameControllerGetJoystick(controller_);
    }
    // GoogleTest runs this even when an assertion in SetUp fails, hence the guards. The controller
    // is closed before its device is detached, and SDL shuts down last.
    void TearDown() override {
        if (controller_) SDL_GameControllerClose(controller_);
        if (index_ >= 0 && attached_) SDL_JoystickDetachVirtual(index_);
        SDL_Quit();
        InputSampling::TearDown();
    }

    // A virtual value becomes visible to controller reads only after an update, so both setters
    // finish with one.
    void set_axis(SDL_GameControllerAxis axis, int16_t value) {
        SDL_JoystickSetVirtualAxis(joystick_, axis, value);
        SDL_GameControllerUpdate();
    }
    void set_button(SDL_GameControllerButton button, bool down) {
        SDL_JoystickSetVirtualButton(joystick_, button, down ? 1 : 0);
        SDL_GameControllerUpdate();
    }
    // Rescaled stick travel beyond the deadzone d.
    static float beyond(double h, double d) { return static_cast<float>((h - d) / (1 - d)); }

    int index_ = -1;
    // Cleared by a test that detaches the device itself, so that TearDown does not detach it
    // again.
    bool attached_ = true;
    SDL_GameController* controller_ = nullptr;
    SDL_Joystick* joystick_ = nullptr;
};

TEST_F(ControllerSampling, StickAxesRescaleBeyondTheDeadzone) {
    // SDL's vertical axis grows downwards, so y changes sign. For "half down", 16384 / 32768 =
    // 0.5, and (0.5 - 0.15) / 0.85 gives about 0.412, expected as -0.412. With a deadzone of 0.5,
    // 24576 is 0.75 of the range and rescales to 0.5. Full right stays just below 1 because 32767
    // is one short of the divisor.
    struct Case {
        const char* name;
        float deadzone;
        int16_t raw_x, raw_y;
        float x, y;
    } cases[] = {
        {"centre", 0.15f, 0, 0, 0, 0},
        {"full right", 0.15f, 32767, 0, beyond(32767.0 / 32768, 0.15f), 0},
        {"full left", 0.15f, -32768, 0, -1, 0},
        {"full up", 0.15f, 0, -32768, 0, 1},
        {"half down", 0.15f, 0, 16384, 0, -beyond(0.5, 0.15f)},
        {"inside the deadzone", 0.15f, 4000, -4000, 0, 0},
        {"largest deadzone, at its edge", 0.5f, -16384, 0, 0, 0},
        {"largest deadzone, beyond", 0.5f, -24576, 24576, -0.5f, -0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        game_settings.deadzone = c.deadzone;
        set_axis(SDL_CONTROLLER_AXIS_LEFTX, c.raw_x);
        set_axis(SDL_CONTROLLER_AXIS_LEFTY, c.raw_y);
        // Confirms that SDL passes the raw value through unchanged, so a later mismatch comes from
        // the sampling.
        ASSERT_EQ(SDL_GameControllerGetAxis(controller_, SDL_CONTROLLER_AXIS_LEFTX), c.raw_x);
        const Sample s = sample(controller_);
        EXPECT_FLOAT_EQ(s.x, c.x);
        EXPECT_FLOAT_EQ(s.y, c.y);
        EXPECT_EQ(s.buttons, 0);
    }
}

// With the default deadzone of 0.15, half the rescaled travel lies at 0.15 + 0.5 * 0.85 = 0.575 of
// the full range.
TEST_F(ControllerSampling, AxisBoundButtonsNeedHalfTheRescaledTravel) {
    // C up on the right stick pushed up: fully yes, a third of the way no
    // (rescaled about 0.216).
    set_axis(SDL_CONTROLLER_AXIS_RIGHTY, -32768);
    EXPECT_EQ(sample(controller_).buttons, 0x0008);
    set_axis(SDL_CONTROLLER_AXIS_RIGHTY, -10923);
    EXPECT_EQ(sample(controller_).buttons, 0);
    // The same axis drives two buttons, chosen by the sign of its value.
    set_axis(SDL_CONTROLLER_AXIS_RIGHTY, 32767);
    EXPECT_EQ(sample(controller_).buttons, 0x0004);
    // Centred again so that no C bit mixes into the trigger results.
    set_axis(SDL_CONTROLLER_AXIS_RIGHTY, 0);

    // Z on the left trigger: pressed once the travel passes 0.575 of the range.
    for (int16_t raw : {int16_t(-32768), int16_t(-6000), int16_t(6000), int16_t(32767)}) {
        set_axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, raw);
        // SDL reports triggers from 0 to 32767, unlike the raw range, so the expectation is built
        // from the value read back. Raw 6000 becomes roughly 19384, or 0.59, and counts as
        // pressed; raw -6000 gives about 0.41 and does not.
        const int16_t value = SDL_GameControllerGetAxis(controller_, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
        SCOPED_TRACE(value);
        const bool expect_z = value / 32768.0 > 0.575;
        EXPECT_EQ(sample(controller_).buttons, expect_z ? 0x2000 : 0);
    }
}

TEST_F(ControllerSampling, ButtonsAndKeyboardCombine) {
    set_button(SDL_CONTROLLER_BUTTON_A, true);
    set_button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    set_button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true);
    // This key's bit differs from those of the three held buttons, so losing either source would
    // change the mask.
    press({SDL_SCANCODE_C});
    EXPECT_EQ(sample(controller_).buttons, 0x8000 | 0x0200 | 0x0020 | 0x4000);
    // Without the controller only the keys count.
    EXPECT_EQ(sample(nullptr).buttons, 0x4000);

    // Per action the larger value wins: the key's full deflection over a
    // partly pushed stick in the same direction; the opposite direction
    // still subtracts.
    set_axis(SDL_CONTROLLER_AXIS_LEFTX, 16384);
    press({SDL_SCANCODE_RIGHT});
    EXPECT_FLOAT_EQ(sample(controller_).x, 1.0f);
    // The stick gives about 0.412 to the right and the key 1 to the left, leaving about -0.588.
    press({SDL_SCANCODE_LEFT});
    EXPECT_FLOAT_EQ(sample(controller_).x, beyond(0.5, 0.15f) - 1.0f);
}

TEST_F(ControllerSampling, UnpluggedControllerLeavesNoStaleInput) {
    set_button(SDL_CONTROLLER_BUTTON_A, true);
    set_axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    set_axis(SDL_CONTROLLER_AXIS_RIGHTY, -32768);
    // Proves the input was live before unplugging; without this, the zeros checked later would
    // show nothing.
    ASSERT_EQ(sample(controller_).buttons, 0x8008);

    ASSERT_EQ(SDL_JoystickDetachVirtual(index_), 0);
    attached_ = false;
    SDL_GameControllerUpdate();
    // A held key shows that sampling still works with the detached controller's handle passed in,
    // since y must come out as 1 and not 0.
    press({SDL_SCANCODE_UP});
    const Sample s = sample(controller_);
    EXPECT_EQ(s.buttons, 0);
    EXPECT_EQ(s.x, 0);
    EXPECT_EQ(s.y, 1);
}

} // namespace
