// The main menu flow (group 3): the title demo first, then the title screen
// with its logo, three options and cursor, a sparkle, two board models and
// five animated characters; the hidden button code; the way out to a new
// game, the mode select, the settings or the attract demos.
#pragma once

#include <array>
#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/menu_screen.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/menus/sub_flows.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::menus::main_menu {

// The flow's locals (words of its own GameTask).
constexpr uint32_t alpha_local = local::first;
constexpr uint32_t cursor_local = local::second;
constexpr uint32_t music_delay_local = local::third;
constexpr uint32_t idle_local = local::fourth; // 0: the menu timed out

constexpr int32_t music_delay = 50;
constexpr int32_t idle_frames = 1200;
constexpr int32_t option_count = 3; // 0 new game, 1 mode select, 2 settings
constexpr int32_t fade_in_step = 16;
constexpr int32_t fade_out_step = 40;
constexpr int32_t title_music_bank = 0;
constexpr int32_t music_stop_fade = 12;

namespace sound {
constexpr int32_t cursor_move = 25;
constexpr int32_t confirm = 1;
constexpr int32_t opening = 74;
constexpr int32_t secret_code = 38;
} // namespace sound

constexpr recomp::Global<uint8_t> attract_demo_toggle{0x800B318Cu}; // `attractDemoToggle`
constexpr recomp::Global<uint8_t> secret_code_flag{0x800B3190u};    // `mainMenuSecretCodeFlag`
constexpr recomp::Global<uint8_t> secret_code_step{0x800B3194u};    // `mainMenuSecretCodeStep`
constexpr uint8_t secret_code_failed = 255;
constexpr uint32_t secret_code_length = 16;
// The 16 held words of the hidden code are constants of the game's code
// that no description gives. PLACEHOLDERS: these values are made up; tests
// plant their own sequence here.
extern std::array<uint32_t, secret_code_length> secret_code_values;

// Game data.
constexpr uint32_t viewport_fov_word = 0x800E08B0u; // the menu viewport's field-of-view word
constexpr uint32_t footer_text = 0x800E1050u;       // ASCII, between the footer sprites
constexpr uint32_t start_prompt_text = 0x800E11F0u; // ASCII, with a controller
constexpr uint32_t no_controller_text = 0x800E1204u;
constexpr uint32_t sparkle_frames = 0x800D57A0u;    // 16 u8 sprite indices
constexpr uint32_t sparkle_positions = 0x800D57B0u; // s16 (x, y) pairs by user id
constexpr uint32_t static_board_matrix = frame::matrix_template;
constexpr uint32_t static_board_list = 0x02000E70u;
constexpr uint32_t rotating_board_list = 0x02000E48u;
constexpr uint16_t board_angle = 864;

// Asset slots and ROM ranges.
using menus::AssetRange;
constexpr AssetRange title_sprites{0x5DB9D0u, 0x5DCBE0u, 33}; // compressed: cursor 3, options 4..9, footer 10, 11
constexpr AssetRange title_logo{0x5DCBE0u, 0x5DFDD0u, 37};    // compressed tilemap
constexpr AssetRange board_lists{0x1467B0u, 0x147910u, 8};    // raw: segment 2
constexpr AssetRange board_textures{0x1DE360u, 0x1E0F70u, 9}; // compressed: segment 3
constexpr AssetRange unused_font{0x593D10u, 0x598A70u, 34};   // loaded, drawn by no widget here
constexpr int32_t sparkle_slot = 6;                           // the menu font asset

// The five scene models: animation, x, z and angle (y 0).
struct SceneModel {
    int32_t animation, x, z, angle;
};
constexpr SceneModel scene_models[5] = {
    {0, 0x83000, -0x2BF000, 48},   {4, 0x564000, 0x8C000, 3536},  {3, -0x5ED000, 0x3C8000, 720},
    {1, -0x4C0000, -0x47000, 432}, {5, 0x6DB000, 0x4E9000, 3536},
};

// Widget records (fields in the CallbackTask data area).
struct logo : callback_tasks::task {
    static constexpr auto x = field<int16_t>(0x18); // the tilemap's wrap sizes, passed last to the drawer
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto sprite = field<tilemap_sprite>(0x1C);
};
struct options : callback_tasks::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1C);
    static constexpr auto highlighted = field<uint16_t>(0x20);
    static constexpr int16_t start_x = -44, start_y = 32, row_height = 16;
};
struct cursor : callback_tasks::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
};
struct sparkle : callback_tasks::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
};
struct board_models : callback_tasks::task {
    static constexpr auto angle = field<uint16_t>(0x18);
};

// The states' and widgets' addresses, as stored in task and callback words.
namespace vram {
using menus::vram::enterMainMenuFromRace;
constexpr uint32_t initMainMenu = 0x80001C80u;
constexpr uint32_t updateMainMenu = 0x80002024u;
constexpr uint32_t fadeOutMainMenu = 0x800022B8u;
constexpr uint32_t initMainMenuModeSelect = 0x800024A8u;
constexpr uint32_t initMainMenuSettings = 0x800028B4u;
constexpr uint32_t initMainMenuDemoRaceIntro = 0x8003E600u;
constexpr uint32_t initTitleDemoRaceIntro = 0x8003ED00u;
constexpr uint32_t drawMainMenuTitleLogo = 0x80032620u;
constexpr uint32_t updateMainMenuTitleLogo = 0x80032654u;
constexpr uint32_t initMainMenuTitleLogo = 0x80032684u;
constexpr uint32_t drawMainMenuTitleOptions = 0x800326ECu;
constexpr uint32_t updateMainMenuTitleOptions = 0x8003288Cu;
constexpr uint32_t initMainMenuTitleOptions = 0x80032934u;
constexpr uint32_t drawMainMenuTitleCursor = 0x80032984u;
constexpr uint32_t updateMainMenuTitleCursor = 0x800329E0u;
constexpr uint32_t initMainMenuTitleCursor = 0x80032A50u;
constexpr uint32_t drawTitleScreenStartPrompt = 0x8005408Cu;
constexpr uint32_t updateTitleScreenStartPrompt = 0x800540ECu;
constexpr uint32_t drawTitleMenuSparkle = 0x80054644u;
constexpr uint32_t renderTitleMenuSparkle = 0x800546E4u;
constexpr uint32_t initTitleMenuSparkle = 0x80054714u;
constexpr uint32_t drawMainMenuRotatingBoardModel = 0x80055410u;
constexpr uint32_t drawMainMenuStaticBoardModel = 0x80055530u;
constexpr uint32_t renderMainMenuBoardModels = 0x8005562Cu;
constexpr uint32_t initMainMenuBoardModels = 0x80055678u;
} // namespace vram

} // namespace drimzel::menus::main_menu

extern "C" {
void enterMainMenuFromRace(uint8_t* rdram, recomp_context* ctx);
void initMainMenu(uint8_t* rdram, recomp_context* ctx);
void updateMainMenu(uint8_t* rdram, recomp_context* ctx);
void fadeOutMainMenu(uint8_t* rdram, recomp_context* ctx);
void checkMainMenuSecretCode(uint8_t* rdram, recomp_context* ctx);
void initMainMenuTitleLogo(uint8_t* rdram, recomp_context* ctx);
void updateMainMenuTitleLogo(uint8_t* rdram, recomp_context* ctx);
void drawMainMenuTitleLogo(uint8_t* rdram, recomp_context* ctx);
void initMainMenuTitleOptions(uint8_t* rdram, recomp_context* ctx);
void updateMainMenuTitleOptions(uint8_t* rdram, recomp_context* ctx);
void drawMainMenuTitleOptions(uint8_t* rdram, recomp_context* ctx);
void initMainMenuTitleCursor(uint8_t* rdram, recomp_context* ctx);
void updateMainMenuTitleCursor(uint8_t* rdram, recomp_context* ctx);
void drawMainMenuTitleCursor(uint8_t* rdram, recomp_context* ctx);
void updateTitleScreenStartPrompt(uint8_t* rdram, recomp_context* ctx);
void drawTitleScreenStartPrompt(uint8_t* rdram, recomp_context* ctx);
void initTitleMenuSparkle(uint8_t* rdram, recomp_context* ctx);
void renderTitleMenuSparkle(uint8_t* rdram, recomp_context* ctx);
void drawTitleMenuSparkle(uint8_t* rdram, recomp_context* ctx);
void initMainMenuBoardModels(uint8_t* rdram, recomp_context* ctx);
void renderMainMenuBoardModels(uint8_t* rdram, recomp_context* ctx);
void drawMainMenuStaticBoardModel(uint8_t* rdram, recomp_context* ctx);
void drawMainMenuRotatingBoardModel(uint8_t* rdram, recomp_context* ctx);
void initMainMenuModeSelect(uint8_t* rdram, recomp_context* ctx);
void initMainMenuSettings(uint8_t* rdram, recomp_context* ctx);
void initMainMenuDemoRaceIntro(uint8_t* rdram, recomp_context* ctx);
void initTitleDemoRaceIntro(uint8_t* rdram, recomp_context* ctx);
}
