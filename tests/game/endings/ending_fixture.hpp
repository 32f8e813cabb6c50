// The ending's actors on the real callback-task scheduler and render
// queues: every ending function registered at its game address, the effect
// sheet and the two tilemap pictures in their asset slots, and logging fakes
// of the drawers and of the scene models, so a frame is one run of
// updateCallbackTasks followed by the queued draws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "game/endings/credits.hpp"
#include "game/endings/effects.hpp"
#include "game/endings/ending_state.hpp"
#include "game/endings/transition_layers.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/engine/scene_models.hpp"
#include "testkit/game_test.hpp"

// Every function of the ending with its game address.
#define ENDING_FUNCTIONS(X)                                                                                            \
    X(0x8003BEF0, drawEndingCreditsCharacterVanishPoof)                                                                \
    X(0x8003BF7C, updateEndingCreditsCharacterVanishPoof)                                                              \
    X(0x8003C078, initEndingCreditsCharacterVanishPoof)                                                                \
    X(0x8003C118, drawEndingCreditsPimraSpeedLine)                                                                     \
    X(0x8003C180, updateEndingCreditsPimraSpeedLines)                                                                  \
    X(0x8003C208, initEndingCreditsPimraSpeedLines)                                                                    \
    X(0x8003C264, drawEndingCreditsCharacterLoopingSparkle)                                                            \
    X(0x8003C2EC, updateEndingCreditsCharacterLoopingSparkle)                                                          \
    X(0x8003C3F4, initEndingCreditsCharacterLoopingSparkle)                                                            \
    X(0x8003C484, drawEndingCreditsBraskoBigBurst)                                                                     \
    X(0x8003C634, updateEndingCreditsBraskoBigBurst)                                                                   \
    X(0x8003C728, initEndingCreditsBraskoBigBurst)                                                                     \
    X(0x8003C77C, drawEndingCreditsKorvelRisingStar)                                                                   \
    X(0x8003C7E4, updateEndingCreditsKorvelRisingStar)                                                                 \
    X(0x8003C870, initEndingCreditsKorvelRisingStar)                                                                   \
    X(0x8003C8AC, drawEndingCreditsPimraRunDust)                                                                       \
    X(0x8003C93C, updateEndingCreditsPimraRunDust)                                                                     \
    X(0x8003CA44, initEndingCreditsPimraRunDust)                                                                       \
    X(0x8003CA70, drawEndingCreditsSmallBurst)                                                                         \
    X(0x8003CAD8, updateEndingCreditsSmallBurst)                                                                       \
    X(0x8003CB4C, initEndingCreditsSmallBurst)                                                                         \
    X(0x8003CBCC, drawEndingCreditsCharacterAura)                                                                      \
    X(0x8003CC58, updateEndingCreditsCharacterAura)                                                                    \
    X(0x8003CD70, initEndingCreditsCharacterAura)                                                                      \
    X(0x8003CE10, drawEndingCreditsIdleSparkle)                                                                        \
    X(0x8003CE78, updateEndingCreditsIdleSparkle)                                                                      \
    X(0x8003CF00, initEndingCreditsIdleSparkle)                                                                        \
    X(0x8003CF3C, drawEndingCreditsPhaseAdvanceSparkle)                                                                \
    X(0x8003CF98, updateEndingCreditsPhaseAdvanceSparkle)                                                              \
    X(0x8003D03C, initEndingCreditsPhaseAdvanceSparkle)                                                                \
    X(0x8003D0BC, drawEndingCreditsDelayedSparkle)                                                                     \
    X(0x8003D124, updateEndingCreditsDelayedSparkle)                                                                   \
    X(0x8003D1EC, initEndingCreditsDelayedSparkle)                                                                     \
    X(0x8003D27C, drawEndingCreditsBraskoSnowmanEntrance)                                                              \
    X(0x8003D2F4, updateEndingCreditsBraskoSnowmanEntrance)                                                            \
    X(0x8003D384, initEndingCreditsBraskoSnowmanEntrance)                                                              \
    X(0x8003D3C0, drawEndingCreditsTransitionSnowboardIcon)                                                            \
    X(0x8003D3F4, updateEndingCreditsTransitionSnowboardIconIdle)                                                      \
    X(0x8003D424, updateEndingCreditsTransitionSnowboardIconFinalSpin)                                                 \
    X(0x8003D4C0, updateEndingCreditsTransitionSnowboardIconSecondSpin)                                                \
    X(0x8003D580, updateEndingCreditsTransitionSnowboardIconWaitSecondSpin)                                            \
    X(0x8003D5F8, updateEndingCreditsTransitionSnowboardIconSlowSpin)                                                  \
    X(0x8003D68C, updateEndingCreditsTransitionSnowboardIconResetSpin)                                                 \
    X(0x8003D720, updateEndingCreditsTransitionSnowboardIconExpandSpin)                                                \
    X(0x8003D7C0, updateEndingCreditsTransitionSnowboardIconFastSpin)                                                  \
    X(0x8003D88C, updateEndingCreditsTransitionSnowboardIconWaitStart)                                                 \
    X(0x8003D908, initEndingCreditsTransitionSnowboardIcon)                                                            \
    X(0x8003D974, drawEndingCreditsTransitionSnowflakeIcon)                                                            \
    X(0x8003D9A8, updateEndingCreditsTransitionSnowflakeIconReverseSpin)                                               \
    X(0x8003DA24, updateEndingCreditsTransitionSnowflakeIconForwardSpin)                                               \
    X(0x8003DA98, updateEndingCreditsTransitionSnowflakeIconIdle)                                                      \
    X(0x8003DB1C, initEndingCreditsTransitionSnowflakeIcon)                                                            \
    X(0x8003DB84, drawEndingCreditsTransitionLogoWipe)                                                                 \
    X(0x8003DBB8, updateEndingCreditsTransitionLogoWipeIdle)                                                           \
    X(0x8003DBE8, updateEndingCreditsTransitionLogoWipeClose)                                                          \
    X(0x8003DC70, updateEndingCreditsTransitionLogoWipeWaitClose)                                                      \
    X(0x8003DCCC, updateEndingCreditsTransitionLogoWipeOpen)                                                           \
    X(0x8003DD64, initEndingCreditsTransitionLogoWipe)                                                                 \
    X(0x8003B7C0, drawEndingCreditsPageText)                                                                           \
    X(0x8003B944, drawEndingCreditsTheEndText)                                                                         \
    X(0x8003B9F8, updateEndingCreditsTheEndTextFadeIn)                                                                 \
    X(0x8003BA64, updateEndingCreditsPageText)                                                                         \
    X(0x8003BBBC, initEndingCreditsPageTextActor)                                                                      \
    X(0x8003BC00, drawEndingObjectSpriteDebugViewer)                                                                   \
    X(0x8003BC9C, updateEndingObjectSpriteDebugViewer)                                                                 \
    X(0x8003BEB4, initEndingObjectSpriteDebugViewerActor)

// Drops the address and declares the function in the shape the recompiled code has: game memory
// plus register context. The address column is used later, by ENDING_REGISTER in SetUp, so one
// list feeds both and a function added there is declared and registered together.
#define ENDING_DECLARE(address, name) void name(uint8_t* rdram, recomp_context* ctx);
extern "C" {
// Expands outside any namespace and with C linkage, because the definitions these names must link
// to are plain global symbols.
ENDING_FUNCTIONS(ENDING_DECLARE)
}
#undef ENDING_DECLARE

namespace endingtest {

using testkit::GameAddr;
namespace en = drimzel::endings;

// Game addresses of the test kit's own data.
constexpr GameAddr effect_sheet = 0x80400000u;
// SetUp writes a header here and at the logo picture through picture(). The effect sheet gets no
// contents from this fixture: its address is handed out for its handle and comes back as
// Sprite::table.
constexpr GameAddr icon_picture = 0x80410000u;
constexpr GameAddr logo_picture = 0x80420000u;
// The 0x10000 bytes up to dl_block hold 64 models of 0x400 bytes, numbers 0 to 63; number 64 would
// land on the display list.
constexpr GameAddr models = 0x80430000u; // scene model n at models + 0x400 × n
// frame() points the display list here again each time, so one frame's words overwrite those of
// the frame before.
constexpr GameAddr dl_block = 0x80440000u;

// Handles the fixture puts in the asset slots (base = a picture above).
constexpr int16_t sheet_handle = 3, icon_handle = 4, logo_handle = 5;

// One drawMenuSprite call.
struct Sprite {
    // Signed, and filled from 16-bit signed arguments, so a sprite left of or above the origin
    // keeps its sign: an x argument of 0xFFF8 is recorded as -8.
    int32_t x, y;
    GameAddr table;
    // Widened from 16 and 8 bits. For mirror this also matters when printing, since a uint8_t
    // would be streamed as a character and not as a number.
    uint32_t index, sx, sy, mirror;
    // Compares the table too, which the printer below leaves out: two sprites that print alike but
    // compare unequal differ in their table.
    bool operator==(const Sprite&) const = default;
};
// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// the namespace of Sprite.
inline std::ostream& operator<<(std::ostream& o, const Sprite& s) {
    return o << "sprite " << s.index << " at (" << s.x << ", " << s.y << ") scale " << s.sx << "x" << s.sy << " mirror "
             << s.mirror;
}

// One drawMenuTilemapSprite call, with the record's scroll at the time.
struct Tilemap {
    // Just the address of the record, which the game may change after the draw. The scroll is
    // therefore copied into the fields below at the moment of the call, and reading it through
    // this address later could give another frame's values.
    GameAddr record;
    uint32_t flag;
    int32_t wrap_w, wrap_h, scroll_x, scroll_y;
    bool operator==(const Tilemap&) const = default;
};

// Tasks run on the game's own scheduler and queue their draws; the queues then call the faked
// drawers, which append to sprites and tilemaps. Tests steer the actors through game memory
// (phase, model positions) and check those two lists or the display-list words. Derived fixtures
// hook in by overriding frame() or after_update(), and an overridden SetUp has to call the
// inherited one first.
class EndingTest : public testkit::GameTest {
protected:
    void SetUp() override {
// Tasks and queued draws are named by game address, as in create(), so an address has to be bound
// to its function before a frame can reach it. That is why registration comes ahead of the calls
// below.
#define ENDING_REGISTER(address, name) testkit::register_function(address, name);
        ENDING_FUNCTIONS(ENDING_REGISTER)
#undef ENDING_REGISTER
        call(initRelocatableHeap);
        call(initMenuAssetHandles);
        call(allocRenderCallbackScratchBuffer);
        call(resetRenderScratchAllocator);
        call(resetRenderCallbackQueues);
        // A test with several cases can make this call again between them to restart the
        // scheduler; the registrations, asset slots and fakes made in SetUp stay in place, but the
        // test has to clear its own records.
        call(initCallbackTaskScheduler, 0);
        // Written after initMenuAssetHandles, so these handles replace whatever that call leaves
        // in the slots. The slots are 16 bits wide, and the numbers must match the cases of the
        // getRelocatableHeapBlockBase fake below.
        rdram.w16(drimzel::assets::slot_address(en::effect_sheet_slot), (uint16_t)sheet_handle);
        rdram.w16(drimzel::assets::slot_address(en::icon_picture_slot), (uint16_t)icon_handle);
        rdram.w16(drimzel::assets::slot_address(en::logo_picture_slot), (uint16_t)logo_handle);
        // 40 by 64 tiles of 16 by 16 make a picture of 640 by 1024; the logo's 18 by 13 tiles make
        // 288 by 208.
        picture(icon_picture, 40, 64);
        picture(logo_picture, 18, 13);
        // Resolves the three handles to fixed addresses, although no heap block was allocated for
        // them.
        testkit::fake(getRelocatableHeapBlockBase, [](uint8_t* r, recomp_context* c) {
            // The handle is the first argument, in r4, and only its low 16 bits count: 0x00010003
            // would still select the effect sheet.
            switch ((int16_t)c->r4) {
            case sheet_handle:
                recomp::ret(c, effect_sheet);
                break;
            case icon_handle:
                recomp::ret(c, icon_picture);
                break;
            case logo_handle:
                recomp::ret(c, logo_picture);
                break;
            // Any other handle goes to the real function, called directly, so blocks that really
            // live in the heap still resolve.
            default:
                ::getRelocatableHeapBlockBase(r, c);
            }
        });
        // Replaces the real drawer, so no sprite drawn this way adds words to the display list;
        // what drawn_words() returns comes from other drawing code.
        testkit::fake(drawMenuSprite, [this](uint8_t* r, recomp_context* c) {
            // The template types set the width and sign of each argument and have to follow the
            // game function's parameter order. Arguments past the fourth travel on the stack,
            // which is why the memory is passed along with the context.
            auto [x, y, table, index, sx, sy, mirror, last] =
                recomp::args<int16_t, int16_t, uint32_t, uint16_t, uint16_t, uint16_t, uint8_t, uint8_t>(r, c);
            // The eighth argument has no field in Sprite. Checking it here makes a nonzero value
            // fail the test at the draw itself, while the sprite is still recorded.
            EXPECT_EQ(last, 0);
            // Appended in call order, so comparing the whole vector also checks the order of
            // drawing.
            sprites.push_back({x, y, table, index, sx, sy, mirror});
        });
        testkit::fake(drawMenuTilemapSprite, [this](uint8_t* r, recomp_context* c) {
            auto [rec, flag, w, h] = recomp::args<GameAddr, uint8_t, int16_t, int16_t>(r, c);
            // Reads the scroll from the record while the queued draw runs, thus after all of the
            // frame's task updates.
            tilemaps.push_back({rec, flag, w, h, recomp::get(r, rec, drimzel::tilemap_sprite::scroll_x),
                                recomp::get(r, rec, drimzel::tilemap_sprite::scroll_y)});
        });
        // Computes the address from the number without a range check: model 2 is at 0x80430800.
        // place_model() uses the same base and stride, and the two must change together.
        testkit::fake(getMainMenuSceneModel,
                      [](uint8_t*, recomp_context* c) { recomp::ret(c, models + 0x400u * (uint32_t)c->r4); });
    }

    // A tilemap picture's header: map width and height, tile size 16.
    void picture(GameAddr at, uint16_t w, uint16_t h) {
        // Fields are big-endian halfwords of game memory as far as the game is concerned, so they
        // go through w16 and not through a host struct.
        rdram.w16(at + 0, w);
        rdram.w16(at + 2, h);
        rdram.w16(at + 4, 16);
        rdram.w16(at + 6, 16);
        rdram.w16(at + 10, 0x100);
        rdram.w16(at + 12, 0x200);
        rdram.w16(at + 14, 0x300);
    }

    // The world translation of part 7 of scene model n.
    void place_model(uint32_t n, int32_t x, int32_t y) {
        namespace sm = drimzel::scene_model;
        // Same address the game gets from the faked getMainMenuSceneModel, so an actor that
        // follows this part sees the position on its next read.
        GameAddr t = sm::model::transforms[en::followed_part].address(models + 0x400u * n);
        // Stored as given, so the caller does any fixed-point scaling. Only x and y are written;
        // the rest of the transform keeps its contents.
        rdram.w32(t + 0x14, (uint32_t)x);
        rdram.w32(t + 0x18, (uint32_t)y);
    }

    // Takes the game address of a registered function, not a host pointer, and returns the address
    // of the task node, which is what alive() expects.
    GameAddr create(uint32_t vram, int32_t priority = 100) {
        return (GameAddr)call(createCallbackTask, vram, 0, priority);
    }

    // One game frame: the callback tasks, then every queued draw of the
    // ending's two 2D queues (what was drawn lands in sprites and tilemaps).
    virtual void frame() {
        // The lists hold one frame only. A test that needs a history has to copy them before the
        // next frame, and after frames(n) just the last of the n is left.
        sprites.clear();
        tilemaps.clear();
        // Has to come before the queues are run, because the tasks queue their draws during this
        // call.
        call(updateCallbackTasks);
        // Last point at which the queues are complete: the two 2D queues are run next, and the
        // reset further down empties the others without running them here.
        after_update();
        // Start and cursor are set together, with the cursor display_list_offset bytes further on;
        // drawn_words() begins at that same offset and would misread the list if only one of the
        // two places changed.
        rdram.w32(drimzel::render::display_list_start, dl_block);
        rdram.w32(drimzel::render::display_list_cursor, dl_block + drimzel::render::display_list_offset);
        // The icon queue goes first, so its sprites and tilemaps come before the menu queue's in
        // the recorded lists.
        call(runRenderCallbacks, en::icon_queue);
        call(runRenderCallbacks, en::menu_queue);
        // Without this the next frame would run this frame's draws a second time.
        call(resetRenderCallbackQueues);
        // Comes after the draws, so that scratch data a task prepared for its queued draw lasts
        // until the draw has run.
        call(resetRenderScratchAllocator);
        // Checked once per frame, so a failure shows up in the frame that caused it and not at the
        // end of the test.
        expect_stack_balanced();
    }
    // Runs between the tasks and the draws (the 3D queues are still full).
    virtual void after_update() {}
    // Goes through the virtual frame(), so a derived fixture's version runs for each step. With n
    // at 0 nothing runs and the lists keep their contents.
    void frames(int n) {
        for (int i = 0; i < n; i++) frame();
    }

    // The display-list words the last frame's draws appended.
    std::vector<std::pair<uint32_t, uint32_t>> drawn_words() const {
        // The cursor marks the end of what was appended, so a frame whose draws write no words
        // gives an empty vector. Call it before the next frame, which reuses the block.
        return testkit::read_dl(rdram, dl_block + drimzel::render::display_list_offset,
                                rdram.r32(drimzel::render::display_list_cursor));
    }

    // Reads the game's own 16-bit variable, so after a frame it shows what the actors stored
    // during that frame.
    uint16_t phase() const { return rdram.r16(en::creditsPhase.address()); }
    // Stands in for the actors that are not running: a test stores the cue the actor under test
    // waits for, and its update sees it in the next frame.
    void set_phase(uint16_t p) { rdram.w16(en::creditsPhase.address(), p); }
    // Looks only at the active flag in the node, so it cannot tell whether the node has meanwhile
    // been given to another task.
    bool alive(GameAddr node) const { return rdram.r16(node, drimzel::callback_tasks::task::active) != 0; }

    // Filled by the fakes set in SetUp, which reach it through the captured fixture pointer.
    std::vector<Sprite> sprites;
    std::vector<Tilemap> tilemaps;
};

} // namespace endingtest
