// The race's prompt actors frame by frame on the real callback-task
// scheduler: what each frame queues, draws (the drawers are logging fakes,
// run for every viewport of the frame) and plays. The start overlay's
// display list goes through the real display-list helpers and is decoded
// field by field.
#include <string>
#include <vector>

#include "game/audio/sound_manager.hpp"
#include "game/courses/course_surface.hpp"
#include "game/engine/asset_sprites.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/menu_font.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/race/race_hud.hpp"
#include "game/race/race_prompts.hpp"
#include "testkit/printf_tables.hpp"
#include "testkit/race.hpp"
#include "testkit/rdp_decoder.hpp"

namespace {

using drimzel::race::race_time;
using testkit::GameAddr;
using testkit::race::racer;
using testkit::race::racer_at;
using Lines = std::vector<std::string>;
namespace race = drimzel::race;
namespace rv = drimzel::race::vram;
namespace pr = drimzel::race::prompts;
namespace ct = drimzel::callback_tasks;
namespace vds = drimzel::render::viewport_draw_state;

// These two made-up bases only have to differ: the heap fake returns one of them, the sprite
// drawers turn it back into the letter H or E in the log, and the overlay tests add image offsets
// to it.
constexpr GameAddr hud_table = 0x80400000u, effect_table = 0x80420000u;
// The overlay tests put the display-list cursor here, so the words of a draw lie between this
// address and the cursor's later value, and a cursor still equal to it means nothing was emitted.
constexpr GameAddr dl_base = 0x80500000u;

struct Function {
    uint32_t address;
    recomp_func_t function;
};
// Task nodes and render callbacks refer to functions by address, so each step an actor switches to
// and each drawer it queues needs its pair here for the scheduler and frame() to reach the
// implementation. A new step in an actor needs a new entry.
const Function prompt_functions[] = {
    {rv::initRaceCountdownPrompt, initRaceCountdownPrompt},
    {rv::updateRaceCountdownInitialDelay, updateRaceCountdownInitialDelay},
    {rv::updateRaceCountdownReadyPromptHold, updateRaceCountdownReadyPromptHold},
    {rv::updateRaceCountdownReadyPromptIn, updateRaceCountdownReadyPromptIn},
    {rv::updateRaceCountdownGoPromptHold, updateRaceCountdownGoPromptHold},
    {rv::updateRaceCountdownGoPromptOut, updateRaceCountdownGoPromptOut},
    {rv::drawRaceCountdownReadyPrompt, drawRaceCountdownReadyPrompt},
    {rv::drawRaceCountdownGoPrompt, drawRaceCountdownGoPrompt},
    {rv::initFinalLapPrompt, initFinalLapPrompt},
    {rv::updateFinalLapPrompt, updateFinalLapPrompt},
    {rv::drawFinalLapPromptForViewport, drawFinalLapPromptForViewport},
    {rv::initRaceUiBoardReversePrompt, initRaceUiBoardReversePrompt},
    {rv::updateRaceUiBoardReversePrompt, updateRaceUiBoardReversePrompt},
    {rv::drawRaceUiBoardReversePrompt, drawRaceUiBoardReversePrompt},
    {rv::initRaceUiTrickScorePopup, initRaceUiTrickScorePopup},
    {rv::updateRaceUiTrickScorePopupSlideIn, updateRaceUiTrickScorePopupSlideIn},
    {rv::updateRaceUiTrickScorePopupHold, updateRaceUiTrickScorePopupHold},
    {rv::updateRaceUiTrickScorePopupSlideOut, updateRaceUiTrickScorePopupSlideOut},
    {rv::drawRaceUiTrickScorePopup, drawRaceUiTrickScorePopup},
    {rv::initRaceUiCrashScorePopup, initRaceUiCrashScorePopup},
    {rv::updateRaceUiCrashScorePopupSlideIn, updateRaceUiCrashScorePopupSlideIn},
    {rv::updateRaceUiCrashScorePopupHold, updateRaceUiCrashScorePopupHold},
    {rv::updateRaceUiCrashScorePopupSlideOut, updateRaceUiCrashScorePopupSlideOut},
    {rv::drawRaceUiCrashScorePopup, drawRaceUiCrashScorePopup},
    {rv::initRaceUiScorePopup, initRaceUiScorePopup},
    {rv::updateRaceUiScorePopupSlideIn, updateRaceUiScorePopupSlideIn},
    {rv::updateRaceUiScorePopupHold, updateRaceUiScorePopupHold},
    {rv::updateRaceUiScorePopupSlideOut, updateRaceUiScorePopupSlideOut},
    {rv::drawRaceUiScorePopup, drawRaceUiScorePopup},
    {rv::initTimeTrialRecordDeltaPopup, initTimeTrialRecordDeltaPopup},
    {rv::updateTimeTrialRecordDeltaPopupSlideIn, updateTimeTrialRecordDeltaPopupSlideIn},
    {rv::updateTimeTrialRecordDeltaPopupHold, updateTimeTrialRecordDeltaPopupHold},
    {rv::updateTimeTrialRecordDeltaPopupSlideOut, updateTimeTrialRecordDeltaPopupSlideOut},
    {rv::drawTimeTrialRecordDeltaPopup, drawTimeTrialRecordDeltaPopup},
    {rv::initRaceStartOverlay, initRaceStartOverlay},
    {rv::updateRaceStartOverlayRiseIn, updateRaceStartOverlayRiseIn},
    {rv::updateRaceStartOverlayAnimate, updateRaceStartOverlayAnimate},
    {rv::updateRaceStartOverlayFallOut, updateRaceStartOverlayFallOut},
    {rv::renderRaceStartOverlay, renderRaceStartOverlay},
};

// One addRenderCallback call, taken from argument registers r4 to r6. It is kept as plain data so
// that frame() can replay it once per viewport and the tests can check which queue was used.
struct Queued {
    uint32_t queue, function, argument;
};

// Runs prompt tasks on the real scheduler while fakes stand in for heap, sound and drawing.
// Creating a task only links it; its init runs in the next frame() call, and the queued draws are
// replayed right after the tasks. Sounds and draws share one log, so its order is the order in
// which they happened, and a test compares it as text. Both log and queued describe the latest
// frame only.
class PromptTest : public testkit::GameTest {
protected:
    PromptTest() {
        for (const Function& f : prompt_functions) testkit::register_function(f.address, f.function);
        testkit::plant_printf_tables(rdram.get());
        call(initCallbackTaskScheduler, 1);
        // Each slot holds its own number as its handle, which is what lets the heap fake below
        // tell the two tables apart from the handle alone.
        for (int32_t slot : {31, 28}) rdram.w16(drimzel::assets::slot_address(slot), (uint16_t)slot);
        testkit::fake(getRelocatableHeapBlockBase, [](uint8_t*, recomp_context* c) {
            // Handle 31 gives the HUD table and any other handle gives the effect table, so a
            // wrong handle shows up in the log as an E sprite where an H was expected, or the
            // reverse.
            recomp::ret(c, (int32_t)c->r4 == 31 ? hud_table : effect_table);
        });
        testkit::fake(addRenderCallback, [this](uint8_t*, recomp_context* c) {
            queued.push_back({(uint32_t)c->r4, (uint32_t)c->r5, (uint32_t)c->r6});
        });
        testkit::fake(enqueueSoundEffect, [this](uint8_t*, recomp_context* c) {
            log.push_back("sound " + std::to_string((int32_t)c->r4) + "/" + std::to_string((int32_t)c->r5));
        });
        // Builds one logging drawer per variant. The fifth argument is read in each case but
        // printed only where the drawer has one: after ">" as the shrink shift, after "/" as the
        // palette. Sprite 139 of the HUD table at -60,-44 in viewport 0 becomes "v0 H139@-60,-44".
        auto sprite = [this](const char* kind, bool has_shift, bool has_palette) {
            return [this, kind, has_shift, has_palette](uint8_t* r, recomp_context* c) {
                auto [x, y, table, index, extra] = recomp::args<int16_t, int16_t, uint32_t, uint16_t, uint16_t>(r, c);
                std::string s = std::string(kind) + (table == hud_table ? "H" : "E") + std::to_string(index) + "@" +
                                std::to_string(x) + "," + std::to_string(y);
                if (has_shift) s += ">" + std::to_string(extra);
                if (has_palette) s += "/" + std::to_string(extra);
                log.push_back("v" + std::to_string(rdram.r8(vds::viewport_index)) + " " + s);
            };
        };
        testkit::fake(drawAssetTableSprite, sprite("", false, false));
        testkit::fake(drawScaledAssetTableSprite, sprite("", true, false));
        testkit::fake(drawAssetTableSpriteWithExplicitPalette, sprite("", false, true));
        testkit::fake(drawMenuAsciiTextDefaultScale, [this](uint8_t* r, recomp_context* c) {
            auto [x, y, text, palette] = recomp::args<int16_t, int16_t, uint32_t, uint16_t>(r, c);
            log.push_back("v" + std::to_string(rdram.r8(vds::viewport_index)) + " text " + rdp::hex(text) + "@" +
                          std::to_string(x) + "," + std::to_string(y) + "/" + std::to_string(palette));
        });
        testkit::fake(drawRaceUiPackedTime, [this](uint8_t* r, recomp_context* c) {
            auto [time, x, y, palette] = recomp::args<uint32_t, int16_t, int16_t, uint16_t>(r, c);
            // The drawer receives a pointer, so the word behind it is read at draw time; the log
            // shows the value the popup holds at that moment, not its address.
            log.push_back("v" + std::to_string(rdram.r8(vds::viewport_index)) + " time " + rdp::hex(rdram.r32(time)) +
                          "@" + std::to_string(x) + "," + std::to_string(y) + "/" + std::to_string(palette));
        });
    }

    // One game frame: the tasks, then what they queued, drawn in each
    // viewport in turn (the first pass marked as the first).
    Lines frame(std::initializer_list<uint8_t> viewports = {0}) {
        // Cleared before the tasks run and not after the draws, so that a test can still inspect
        // queued once frame() has returned.
        queued.clear();
        log.clear();
        call(updateCallbackTasks);
        bool first = true;
        for (uint8_t v : viewports) {
            rdram.w8(vds::viewport_index, v);
            rdram.w8(vds::first_viewport, first ? 1 : 0);
            first = false;
            // The same callbacks run again for each viewport, in the order they were queued and
            // without sorting by queue number. Whether a prompt appears in only one viewport is
            // therefore up to its drawer, which has to compare the viewport index.
            for (const Queued& q : queued) recomp::call_address(rdram.get(), &ctx, q.function, q.argument);
        }
        expect_stack_balanced();
        return log;
    }
    // The user id selects the racer for the prompts that belong to one: the final lap prompt
    // created with 2 draws in viewport 2. The returned node address stays usable for reading after
    // the task is gone, which alive() relies on.
    GameAddr create(uint32_t entry, uint16_t category = 6, uint16_t user = 0) {
        return (GameAddr)call(createCallbackTaskWithUserId, entry, category, (uint16_t)100, user);
    }
    bool alive(GameAddr node) { return rdram.r16(node, ct::task::active) != 0; }

    std::vector<Queued> queued;
    Lines log;
};

// ---- The countdown ----

// The 109 frames against the phase table: sounds 75 and 76 in frames 21 and
// 85, the ready prompt from frame 22 (shrink 3, 2, 1, then full size) out
// through frame 85, the go prompt from 86, the race released in frame 105,
// the go prompt shrinking in 106..108, the task gone in 109.
TEST_F(PromptTest, CountdownFrames) {
    // Two bits are set so that the release can be seen to clear only 0x01: the word goes from 0x11
    // to 0x10 in frame 105 and bit 0x10 has to survive.
    recomp::set(rdram.get(), race::flow_result_word, 0x01u | 0x10u);
    const GameAddr node = create(rv::initRaceCountdownPrompt);
    // One frame more than the countdown lasts, to show that the removed task neither draws nor
    // plays anything afterwards.
    for (int f = 1; f <= 110; f++) {
        Lines want;
        // Sounds come first in the expected lines because the tasks log them before any draw is
        // replayed: frame 85 gives "sound 76/90" and then the ready prompt at shrink 4.
        if (f == 21) want.push_back("sound 75/90");
        if (f == 85) want.push_back("sound 76/90");
        // A shrink of 0 leaves out the ">" part, which means the full-size frames have to come
        // from the unscaled drawer. A scaled draw with shift 0 would log ">0" and fail.
        auto prompt = [&](int sprite, int x, int shrink) {
            want.push_back("v0 E" + std::to_string(sprite) + "@" + std::to_string(x) + ",-12" +
                           (shrink ? ">" + std::to_string(shrink) : ""));
        };
        if (f >= 22 && f <= 81) prompt(63, -52, std::max(0, 3 - (f - 22)));
        // The ready prompt leaves with shrink 1, 2, 3, 4 in frames 82 to 85, one step more than
        // the go prompt, which leaves with 1, 2, 3 in frames 106 to 108.
        if (f >= 82 && f <= 85) prompt(63, -52, f - 81);
        if (f >= 86 && f <= 105) prompt(64, -32, std::max(0, 3 - (f - 86)));
        if (f >= 106 && f <= 108) prompt(64, -32, f - 105);
        EXPECT_EQ(frame(), want) << "frame " << f;
        for (const Queued& q : queued) EXPECT_EQ(q.queue, pr::screen_queue);
        EXPECT_EQ(recomp::get(rdram.get(), race::flow_result_word), f < 105 ? 0x11u : 0x10u) << "frame " << f;
        EXPECT_EQ(alive(node), f < 109) << "frame " << f;
    }
}

// Drawn only in its racer's viewport; removed, undrawn, in the frame the
// finish wait sets bit 0x08.
TEST_F(PromptTest, FinalLapPromptInItsViewport) {
    const GameAddr node = create(rv::initFinalLapPrompt, 6, 2);
    // The first frame plays the sound and queues no visible draw; the prompt appears from the
    // second frame on.
    EXPECT_EQ(frame({0, 1, 2, 3}), (Lines{"sound 82/90"}));
    for (int f = 0; f < 3; f++) EXPECT_EQ(frame({0, 1, 2, 3}), (Lines{"v2 E65@-48,-12"}));
    // queued still holds the last of the three drawn frames here, since it is cleared only at the
    // start of the next one.
    EXPECT_EQ(queued[0].queue, pr::popup_queue);
    recomp::set(rdram.get(), race::flow_result_word, 0x08u);
    EXPECT_EQ(frame({0, 1, 2, 3}), Lines{});
    EXPECT_FALSE(alive(node));
}

// ---- The board reverse prompt ----

// Shown on the 30th consecutive frame of the reverse flag, gone the frame
// it clears; finishing or the suppressing state reset the count.
TEST_F(PromptTest, BoardReversePromptAfterThirtyFrames) {
    recomp::set(rdram.get(), race::player_count, (uint8_t)2);
    create(rv::initRaceUiBoardReversePrompt, 0, 1);
    frame();
    namespace sf = drimzel::racers::state_flag;
    // Sets the flags of racer 1, runs the given number of frames, and returns how many of them
    // drew something and the number of the last that did. The prompt's own count carries over from
    // one call to the next, so the order of the calls below matters.
    auto run = [&](uint32_t flags, int frames) {
        int shown = 0, last = 0;
        recomp::set(rdram.get(), racer_at(1), racer::state_flags, flags);
        for (int f = 1; f <= frames; f++) {
            if (!frame({0, 1}).empty()) {
                shown++;
                last = f;
            }
        }
        return std::pair{shown, last};
    };
    // 29 frames fall one short, and the single clear frame after them restarts the count, so the
    // next run shows nothing until its frame 30. The following 5 frames continue that streak and
    // all draw: {5, 5}.
    EXPECT_EQ(run(sf::switch_stance, 29), (std::pair{0, 0}));
    EXPECT_EQ(run(0, 1), (std::pair{0, 0}));
    EXPECT_EQ(run(sf::switch_stance, 30), (std::pair{1, 30}));
    EXPECT_EQ(run(sf::switch_stance, 5), (std::pair{5, 5}));
    EXPECT_EQ(run(sf::switch_stance | sf::finished, 40), (std::pair{0, 0}));
    // After the finished run another 29 frames stay blank, which shows that the 40 frames with
    // both flags added nothing to the count. The next frame would be the 30th, but no_finish keeps
    // it blank.
    EXPECT_EQ(run(sf::switch_stance, 29), (std::pair{0, 0}));
    EXPECT_EQ(run(sf::switch_stance | sf::no_finish, 1), (std::pair{0, 0}));

    // Drawn in viewport 1 only, blinking between the two texts.
    run(sf::switch_stance, 30);
    // The low bit of the build counter picks the text: 7 is odd and gives the odd text with
    // palette 0, 8 is even and gives the even text with palette 1. The reverse flag is still set
    // from the run above, so the prompt stays up in both frames.
    for (uint16_t build : {7, 8}) {
        rdram.w16(vds::build_counter, build);
        const bool odd = build & 1;
        EXPECT_EQ(frame({0, 1, 2, 3}),
                  (Lines{"v1 text " + rdp::hex(odd ? pr::reverse_text_odd : pr::reverse_text_even) + "@-52,-8/" +
                         (odd ? "0" : "1")}));
        EXPECT_EQ(queued[0].queue, pr::hud_queue);
    }
}

// The height is read after the init frame: -16 for one player, -8 for two or four. Each node is
// removed before the next player count, so that only one prompt task is running at a time.
TEST_F(PromptTest, BoardReversePromptHeightByPlayers) {
    for (uint8_t players : {1, 2, 4}) {
        recomp::set(rdram.get(), race::player_count, players);
        const GameAddr node = create(rv::initRaceUiBoardReversePrompt, 0, 0);
        frame();
        EXPECT_EQ(rdram.s16(node, pr::reverse_prompt::y), players == 1 ? -16 : -8) << (int)players;
        call(removeCallbackTask, node);
    }
}

// ---- The popups ----

// The anchor x of each drawn frame: in from 420 by 56 less 4 a frame, the
// hold, out by 4 more a frame (the record delta to the left); 72 drawn
// frames (117 for the record delta), removed undrawn on the next.
TEST_F(PromptTest, PopupSlides) {
    std::vector<int> in, out;
    // The steps 56, 52, ..., 4 add up to 420, so the 14 slide frames end exactly on anchor 0: 364,
    // 312, 264 and so on down to 4 and 0.
    for (int x = 420, step = 56; step > 0; step -= 4) in.push_back(x -= step);
    // The first step out is 0, so the list begins 0, 4, 12 and ends at 4 + 8 + ... + 48 = 312.
    // With the last frame in and the 45 hold frames, a score popup is drawn 47 times at anchor 0.
    for (int x = 0, step = 0; step < 52; step += 4) out.push_back(x += step);
    ASSERT_EQ(in.size(), 14u);
    ASSERT_EQ(out.size(), 13u);
    EXPECT_EQ(in.front(), 364);
    EXPECT_EQ(out.back(), 312);

    struct Case {
        const char* name;
        uint32_t entry;
        std::string sprite; // the frame sprite whose x is the anchor + dx
        int dx;
        int hold, direction;
    };
    recomp::set(rdram.get(), race::player_count, (uint8_t)1);
    // The viewport has to be switched on, because a score popup whose viewport is off removes
    // itself without drawing.
    rdram.w8(race::viewport_address(0), 1);
    const Case cases[] = {{"trick", rv::initRaceUiTrickScorePopup, "v0 H139@", -60, 45, 1},
                          {"score", rv::initRaceUiScorePopup, "v0 H139@", -52, 45, 1},
                          {"delta", rv::initTimeTrialRecordDeltaPopup, "v0 H151@", -98, 90, -1}};
    for (const Case& c : cases) {
        const GameAddr node = create(c.entry, 0);
        EXPECT_EQ(frame(), Lines{}) << c.name; // the init frame
        std::vector<int> want = in;
        want.insert(want.end(), (size_t)c.hold, 0);
        for (int x : out) want.push_back(c.direction * x);
        std::vector<int> got;
        // The cap of 200 frames ends the loop even if a popup fails to remove itself; the size of
        // the list and the alive() check then report it. The removal frame draws nothing and so
        // adds no entry.
        for (int f = 0; f < 200 && alive(node); f++) {
            for (const std::string& l : frame()) {
                // Only lines that start with the frame sprite count. std::stoi stops at the comma,
                // so "v0 H139@304,..." yields 304, and taking away dx = -60 gives the anchor 364
                // of the first slide frame.
                if (l.rfind(c.sprite, 0) == 0) got.push_back(std::stoi(l.substr(c.sprite.size())) - c.dx);
            }
        }
        EXPECT_EQ(got, want) << c.name;
        EXPECT_FALSE(alive(node)) << c.name;
    }
}

// Each member's content at the hold position, in a four-viewport frame.
TEST_F(PromptTest, PopupContentAndViewports) {
    recomp::set(rdram.get(), race::player_count, (uint8_t)4);
    for (uint32_t v = 0; v < 4; v++) rdram.w8(race::viewport_address(v), 1);
    testkit::plant_text(rdram.get(), pr::trick_points_format, "%d");
    testkit::plant_text(rdram.get(), pr::trick_bonus_format, "%d");
    testkit::plant_text(rdram.get(), pr::score_format, "%5d");
    // Runs the init frame, then slides until the stored step reaches 0, which happens in the frame
    // that brings the anchor to 0. The next frame is then the first of the hold, so the expected
    // positions below are plain offsets from the anchor.
    auto hold = [&](GameAddr node) {
        frame();
        while (rdram.r32(node + pr::popup::step.offset()) != 0) frame({0, 1, 2, 3});
        return frame({0, 1, 2, 3}); // the first hold frame: the anchor at x 0
    };
    // Digits are sprites numbered by character code less 5: '0' is 48 and gives H43, '1' gives
    // H44. The /14 is the palette.
    auto digit = [](char ch, int x, int y) {
        return "v0 H" + std::to_string(ch - 5) + "@" + std::to_string(x) + "," + std::to_string(y) + "/14";
    };

    call(spawnRaceUiTrickScorePopup, 1234, 1);
    // The spawn call gives the test no node, so it is taken from the list head's link at offset 4.
    // Each earlier popup is removed first, which leaves the new one as the only task there.
    GameAddr node = rdram.r32(ct::list_head + 4);
    EXPECT_EQ(hold(node),
              (Lines{"v0 H139@-60,-44", "v0 H142@20,-44", digit('1', 4, -44), digit('2', 12, -44), "v0 H141@-72,-26",
                     "v0 H142@32,-26", digit('3', 8, -26), digit('0', 16, -26), digit('0', 24, -26)}));
    call(removeCallbackTask, node);

    // The second argument is the racer here, and the popup draws in viewport 2. 123456 appears as
    // the digits 1, 2, 3, 4 followed by sprite 55, so its last two digits are not drawn.
    call(spawnRaceUiScorePopup, 123456, 2);
    node = rdram.r32(ct::list_head + 4);
    auto d2 = [](char ch, int x) { return "v2 H" + std::to_string(ch - 5) + "@" + std::to_string(x) + ",-30/14"; };
    EXPECT_EQ(hold(node),
              (Lines{"v2 H139@-52,-30", d2('1', 4), d2('2', 12), d2('3', 20), d2('4', 28), "v2 H55@36,-30/14"}));
    call(removeCallbackTask, node);

    // A score popup of a racer whose viewport is off removes itself at once.
    rdram.w8(race::viewport_address(3), 0);
    call(spawnRaceUiScorePopup, 50, 3);
    // The node has to be read before the frame, because the popup unlinks itself during it.
    node = rdram.r32(ct::list_head + 4);
    EXPECT_EQ(frame({0, 1, 2, 3}), Lines{});
    EXPECT_FALSE(alive(node));
    EXPECT_EQ(rdram.r32(node + 0x1C), 0u); // nothing written after the removal

    node = create(rv::initRaceUiCrashScorePopup, 0);
    EXPECT_EQ(hold(node), (Lines{"v0 H143@-60,12"}));
    call(removeCallbackTask, node);
}

// With the pool exhausted the spawns store nothing (a store at node 0 would
// land outside game memory).
TEST_F(PromptTest, SpawnsWithoutANodeDoNothing) {
    std::vector<uint32_t> entries;
    // Returns 0 as an exhausted pool does, and records the entry points, so the test can tell that
    // both spawns did ask for a task and did not merely return early.
    testkit::fake(createCallbackTask, [&](uint8_t*, recomp_context* c) {
        entries.push_back((uint32_t)c->r4);
        recomp::ret(c, 0);
    });
    call(spawnRaceUiTrickScorePopup, 50, 1);
    call(spawnRaceUiScorePopup, 300, 2);
    EXPECT_EQ(entries, (std::vector<uint32_t>{rv::initRaceUiTrickScorePopup, rv::initRaceUiScorePopup}));
    expect_stack_balanced();
}

// The split against the stored record (2 mod 4 in the save record): an
// equal split is not beaten; a faster one is.
TEST_F(PromptTest, RecordDeltaBeatenOrNot) {
    recomp::set(rdram.get(), race::course_id, (int16_t)5);
    // Records are 4 bytes apart, so course 5 lies 20 bytes into the table. The ASSERT below pins
    // its address to 2 mod 4: the popup has to read it without relying on word alignment.
    const GameAddr record = pr::split_records + 4 * 5;
    ASSERT_EQ(record % 4, 2u);
    race::write_race_time(rdram.get(), record, {0, 40, 0x3000});
    struct Case {
        race_time split;
        std::string want;
    };
    // The second split differs from the record only in the low byte of its last field, 0x30FF
    // against 0x3000, and must still count as equal with a zero delta. The third is faster and
    // changes both the frame sprite and its x.
    const Case cases[] = {{{0, 40, 0x3000}, "v0 H151@-98,-44"},
                          {{0, 40, 0x30FF}, "v0 H151@-98,-44"},
                          {{0, 39, 0x6000}, "v0 H152@-102,-44"}};
    for (const Case& c : cases) {
        race::write_race_time(rdram.get(), race::race_elapsed_time, c.split);
        const GameAddr node = create(rv::initTimeTrialRecordDeltaPopup, 0);
        frame();
        // After the init frame, 13 slide frames bring the popup to one step before rest; the frame
        // captured next is the 14th, with the anchor at 0.
        for (int f = 0; f < 13; f++) frame();
        const Lines got = frame({0, 1, 2, 3});
        const bool beaten = c.want.find("H152") != std::string::npos;
        const race_time delta = race::read_race_time(rdram.get(), node + pr::popup::value.offset());
        // The faster case borrows from the middle field, one unit of which is worth 0x6400 in the
        // last: 0x3000 + 0x6400 - 0x6000 = 0x3400.
        EXPECT_EQ(delta, beaten ? (race_time{0, 0, 0x3400}) : race_time{});
        EXPECT_EQ(got, (Lines{c.want, "v0 time " + rdp::hex(rdram.r32(node + 0x2C)) + (beaten ? "@38" : "@34") +
                                          ",-44/" + (beaten ? "12" : "16")}));
        call(removeCallbackTask, node);
    }
}

// ---- The start overlay ----

class OverlayTest : public PromptTest {
protected:
    OverlayTest() {
        // The overlay takes its z from racer 0, less 0x700000, so the tests below expect
        // -0x01700000.
        recomp::set(rdram.get(), racer_at(0), racer::position[2], -0x01000000);
        // Writes addresses from which the image index can be worked out again: image 58 of the HUD
        // table is at offset 0x1000 + 0x3A00 = 0x4A00. For the indices used here, up to 64, the
        // images stay below the palettes at 0x8000.
        testkit::fake(getAssetTableImageAndPalette, [](uint8_t* r, recomp_context* c) {
            auto [table, index, image, palette] = recomp::args<uint32_t, uint16_t, GameAddr, GameAddr>(r, c);
            recomp::store_w(r, image, table + 0x1000 + 0x100 * index);
            recomp::store_w(r, palette, table + 0x8000 + 0x20 * index);
        });
        testkit::fake(enqueuePositionalSoundEffect, [this](uint8_t* r, recomp_context* c) {
            auto [sound, position, volume, priority] = recomp::args<int16_t, GameAddr, int16_t, int16_t>(r, c);
            log.push_back("sound " + std::to_string(sound) + " at " + std::to_string((int32_t)rdram.r32(position)) +
                          "," + std::to_string((int32_t)rdram.r32(position + 8)) + " " + std::to_string(volume) + "/" +
                          std::to_string(priority));
        });
        testkit::fake(allocFixedTransformMatrix, [this](uint8_t* r, recomp_context* c) {
            auto [src] = recomp::args<GameAddr>(r, c);
            std::vector<uint32_t> words;
            // Copies the source transform at the time of the call, eight words, because the caller
            // may reuse that memory afterwards.
            for (uint32_t i = 0; i < 0x20; i += 4) words.push_back(rdram.r32(src + i));
            built.push_back(words);
            // The request is recorded before the result is chosen, so failed attempts count too.
            // The first successful one returns 0x80600040, the address the matrix command is
            // expected to carry.
            recomp::ret(c, scratch_full ? 0u : 0x80600000u + 0x40u * (uint32_t)built.size());
        });
        rdram.w32(drimzel::render::display_list_cursor, dl_base);
    }
    int32_t y() { return (int32_t)rdram.r32(node + pr::start_overlay::y.offset()); }
    int32_t speed() { return (int32_t)rdram.r32(node + pr::start_overlay::speed_y.offset()); }
    int16_t counter() { return rdram.s16(node, pr::start_overlay::counter); }
    GameAddr node = 0;
    std::vector<std::vector<uint32_t>> built; // the transforms handed to the matrix build
    bool scratch_full = false;
};

// The descent run backwards in the init, 64 frames down to rest, the hang,
// eleven animation frames with sound 9 on the first, the climb, removal in
// the 61st climb frame without a draw.
TEST_F(OverlayTest, FramesFromInitToRemoval) {
    testkit::race::FakeGround ground = testkit::race::FakeGround::flat(0x150000);
    ground.install();
    constexpr int32_t rest = 0x150000 + 0x200000;
    node = create(rv::initRaceStartOverlay);
    EXPECT_TRUE(frame().empty());
    EXPECT_TRUE(queued.empty());
    EXPECT_EQ(counter(), 64);
    EXPECT_EQ(speed(), 0x80000);
    // The start height follows from the descent: speeds of 64, 63, ..., 1 times 0x2000 add up to
    // 2080 * 0x2000 = 0x1040000 above rest. The first of them is 0x80000, the speed checked above.
    EXPECT_EQ(y(), rest + 0x1040000);
    EXPECT_EQ((int32_t)rdram.r32(node + 0x20), -0x01000000 - 0x700000);
    // The ground is looked up once, in the init; the counts would rise if a search were repeated
    // there.
    EXPECT_EQ(ground.lookups, 1u);
    EXPECT_EQ(ground.heights, 1u);

    for (int f = 1; f <= 64; f++) {
        frame();
        ASSERT_EQ(queued.size(), 1u);
        EXPECT_EQ(queued[0].queue, pr::overlay_queue);
    }
    EXPECT_EQ(y(), rest);
    EXPECT_EQ(speed(), 0);
    frame(); // at rest: the hang begins
    EXPECT_EQ(counter(), 20);
    EXPECT_EQ(rdram.r32(node, ct::task::function), rv::updateRaceStartOverlayAnimate);

    std::vector<uint32_t> layer_b;
    int sound_frame = 0;
    // These 31 frames are 20 of hang and 11 of animation, which puts the sound in frame 21.
    for (int f = 1; f <= 31; f++) {
        for (const std::string& l : frame())
            if (l.rfind("sound", 0) == 0) {
                EXPECT_EQ(l, "sound 9 at 0," + std::to_string(-0x01700000) + " 127/50");
                EXPECT_EQ(sound_frame, 0);
                sound_frame = f;
            }
        // Undoes the address formula of the image fake to get the index back. Each image of the
        // second layer stays for two frames, except 64, which has one before the climb starts: 2 *
        // 5 + 1 = 11.
        if (f > 20) layer_b.push_back((rdram.r32(node + 0x44) - hud_table - 0x1000) / 0x100);
    }
    EXPECT_EQ(sound_frame, 21);
    EXPECT_EQ(layer_b, (std::vector<uint32_t>{59, 59, 60, 60, 61, 61, 62, 62, 63, 63, 64}));
    // The speed amounts to 0xC00 for each of the 31 frames, 0x17400 in all, so the climb starts
    // already moving.
    EXPECT_EQ(speed(), 31 * 0xC00);
    EXPECT_EQ(rdram.r32(node, ct::task::function), rv::updateRaceStartOverlayFallOut);

    for (int f = 1; f <= 61; f++) {
        frame();
        EXPECT_EQ(queued.size(), f <= 60 ? 1u : 0u) << f;
        EXPECT_EQ(alive(node), f <= 60) << f;
    }
}

// The words of one draw, decoded; one matrix for four viewports, built in
// the first pass; none and no draw while the scratch is full, tried again
// the next frame.
TEST_F(OverlayTest, DrawWordsAndTheSharedMatrix) {
    testkit::race::FakeGround ground = testkit::race::FakeGround::flat(0);
    ground.install();
    constexpr uint32_t view = 0x80700000u;
    rdram.w32(vds::camera_rotation, view);
    // The last three words are markers for the translation: built[0] has to show the overlay's
    // position in their place and the first five words unchanged.
    rdram.words(pr::overlay_transform, {0x10002000u, 0x30004000u, 0x50006000u, 0x70008000u, 0x90000000u, 1, 2, 3});
    node = create(rv::initRaceStartOverlay);
    frame();
    frame({0, 1, 2, 3});
    // Four passes ran, but only the one marked as first may build the matrix; the others use the
    // address it obtained.
    ASSERT_EQ(built.size(), 1u);
    // The template's rotation, the overlay's position as the translation.
    EXPECT_EQ(built[0], (std::vector<uint32_t>{0x10002000u, 0x30004000u, 0x50006000u, 0x70008000u, 0x90000000u, 0,
                                               (uint32_t)y(), (uint32_t)(-0x01000000 - 0x700000)}));
    const auto words = testkit::read_dl(rdram, dl_base, rdram.r32(drimzel::render::display_list_cursor));
    // The four viewports have to emit equally many words, otherwise cutting the list into quarters
    // below would compare shifted pieces.
    ASSERT_EQ(words.size() % 4, 0u);
    const Lines all = rdp::decode_all(words);
    const Lines one(all.begin(), all.begin() + (long)(all.size() / 4));
    const uint32_t image_a = hud_table + 0x1000 + 0x100 * 58, image_b = hud_table + 0x1000 + 0x100 * 59;
    // The texture words as derived from the published encoding: a 48 x 40
    // 4-bit image with a 24-byte line, loaded as 8-bit texels.
    auto texture = [](uint32_t image, uint32_t palette) {
        // The load works on 24 x 40 texels of 8 bits and the final size on 48 x 40 of 4 bits, the
        // same bytes. Tile corners are in quarter texels: 23 * 4 = 0x5C for the load, 47 * 4 =
        // 0xBC for drawing and 39 * 4 = 0x9C for both heights.
        return rdp::join({rdp::decode_all({{0xFD480017u, image},
                                           {0xF5480600u, 0x07080200u},
                                           {0xE6000000u, 0},
                                           {0xF4000000u, 0x0705C09Cu},
                                           {0xE7000000u, 0},
                                           {0xF5400600u, 0x00080200u},
                                           {0xF2000000u, 0x000BC09Cu}}),
                          rdp::palette_load(palette)});
    };
    namespace g = drimzel::gbi;
    auto line = [](g::Command c) { return rdp::decode(c.w0, c.w1); };
    // Order matters to the display processor: the matrices come before the vertex load they
    // transform, and each texture before the triangles that use it. The eight vertices are loaded
    // once; index bytes are doubled, so 0 to 6 pick the first four for layer A and 8 to 0xE the
    // last four for layer B.
    const Lines want = rdp::join({{line(g::call_display_list(pr::overlay_render_state))},
                                  texture(image_a, hud_table + 0x8000 + 0x20 * 58),
                                  {line(g::matrix(g::G_MTX_MODELVIEW | g::G_MTX_LOAD | g::G_MTX_NOPUSH, 0x80600040u)),
                                   line(g::matrix(g::G_MTX_MODELVIEW | g::G_MTX_MUL | g::G_MTX_NOPUSH, view))},
                                  rdp::decode_all({{0x0400207Fu, pr::overlay_vertices}, {0xB1060402u, 0x00060200u}}),
                                  texture(image_b, hud_table + 0x8000 + 0x20 * 59),
                                  rdp::decode_all({{0xB10E0C0Au, 0x000E0A08u}})});
    EXPECT_EQ(one, want);
    for (size_t k = 1; k < 4; k++)
        EXPECT_EQ(Lines(all.begin() + (long)(k * one.size()), all.begin() + (long)((k + 1) * one.size())), one);

    scratch_full = true;
    // The cursor is put back to the start so that an unchanged value afterwards proves that none
    // of the four passes wrote a command.
    rdram.w32(drimzel::render::display_list_cursor, dl_base);
    frame({0, 1, 2, 3});
    // One more request, not four: after the first pass fails, the later viewports of the same
    // frame do not try again.
    EXPECT_EQ(built.size(), 2u);
    EXPECT_EQ(rdram.r32(drimzel::render::display_list_cursor), dl_base);
    scratch_full = false;
    frame({0, 1, 2, 3});
    EXPECT_EQ(built.size(), 3u);
    // The next frame recovers fully: four passes of one.size() commands at 8 bytes each.
    EXPECT_EQ(rdram.r32(drimzel::render::display_list_cursor), dl_base + 4 * 8 * one.size());
}

} // namespace
