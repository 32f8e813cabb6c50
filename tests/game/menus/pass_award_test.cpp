// The pass award celebration: the pass check over a table of save records,
// the flow's timeline with its music, fade and winner's voice, the rivals'
// start, the banner's flight against a double-precision model, its
// afterimages and hand-over to the sprite, and the banner's display list.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "game/audio/sound_manager.hpp"
#include "game/engine/asset_sprites.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/menu_screen.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/engine/scene_models.hpp"
#include "game/menus/pass_award.hpp"
#include "game/menus/sub_flows.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "testkit/game_test.hpp"
#include "testkit/rdp_decoder.hpp"

namespace {

using testkit::GameAddr;
namespace pa = drimzel::menus::pass_award;
namespace pav = drimzel::menus::pass_award::vram;
namespace menus = drimzel::menus;
namespace race = drimzel::race;
namespace ct = drimzel::callback_tasks;
namespace render = drimzel::render;
using save = drimzel::controller_pak::save_record;

// Arbitrary addresses in the emulated RAM, far enough apart that the flow's task, the display list
// and the asset blocks do not overlap. Nothing is allocated there; the tests write the words they
// need.
constexpr GameAddr flow_task = 0x80600000u;
constexpr GameAddr list = 0x80300000u;
constexpr GameAddr table_base = 0x80400000u; // slot s's block: table_base + s

struct Call {
    std::string name;
    std::vector<int32_t> args;
    bool operator==(const Call&) const = default;
};
// The log shared by the fakes and the tests. Tests clear it just before the step they look at, so
// a comparison with the whole log also proves that no other logged call was made.
std::vector<Call> g_calls;
// Index of the pool node the next faked creation hands out. It starts at 0 for each test, so a
// task's node follows from its place in the order of creation.
uint32_t g_next_node;

// The MIPS calling convention keeps 16 bytes at the stack pointer for the four register arguments,
// so the fifth argument lies at sp + 16. Here k = 0 is the fifth argument and k = 3 the eighth.
int32_t stack_arg(uint8_t* rdram, recomp_context* c, uint32_t k) {
    return recomp::mem_w(rdram, (GameAddr)c->r29 + 16 + 4 * k);
}
// Fixed-point sine with 4096 units to a turn and 4096 standing for 1.0, so an angle of 1024 gives
// 4096. The mask wraps angles past a turn and negative ones: -1024 becomes 3072 and gives -4096.
int32_t model_sine(int32_t angle) { return (int32_t)std::lround(4096.0 * std::sin((angle & 4095) * M_PI / 2048.0)); }

// Records the call with its first `n` register arguments.
void logged(recomp_func_t f, const char* name, int n, int32_t result = 0) {
    // The captures are copies because the fake runs long after this function has returned. The
    // name is kept as a bare pointer, so it must be a string literal or otherwise outlive the
    // fake.
    testkit::fake(f, [name, n, result](uint8_t*, recomp_context* c) {
        const int32_t regs[] = {(int32_t)c->r4, (int32_t)c->r5, (int32_t)c->r6, (int32_t)c->r7};
        // Takes the first n entries of a four-entry array, so n must lie in 0..4. Functions with
        // stack arguments need a fake of their own.
        g_calls.push_back({name, std::vector<int32_t>(regs, regs + n)});
        recomp::ret(c, result);
    });
}

// Runs the celebration's code with its surroundings faked. Task creation and state changes still
// write real node memory, so the tests can follow a task from state to state, while loading,
// sound, cameras and model calls just leave entries in g_calls.
class PassAwardTest : public testkit::GameTest {
protected:
    PassAwardTest() {
        // The log and the node counter are globals and outlive a test, so they are reset before
        // the fakes are installed.
        g_calls.clear();
        g_next_node = 0;
        // Makes the flow's task the current one. The state setter faked below writes to offset 8
        // of the same task, where flow_state() reads it back.
        rdram.w32(drimzel::game_tasks::current_task.address(), flow_task);
        for (auto [f, name, n] : std::initializer_list<std::tuple<recomp_func_t, const char*, int>>{
                 {loadMainMenuSceneModelAnimationBank, "bank", 0},
                 {loadCompressedRomAsset, "compressed", 3},
                 {loadRawRomAsset, "raw", 3},
                 {initCallbackTaskScheduler, "scheduler", 1},
                 {resetRaceCameras, "reset cameras", 0},
                 {setRaceCameraModeForced, "camera mode", 2},
                 {resetAllViewports, "reset viewports", 0},
                 {enableViewportClear, "clear", 1},
                 {resumeGameTask, "resume", 1},
                 {removeGameTask, "remove group", 1},
                 {requestMusicSequenceBank, "music", 1},
                 {requestMusicSequenceStop, "music stop", 1},
                 {updateRaceCamera, "camera", 1},
                 {enqueueSoundEffect, "sound", 2},
                 {releaseMenuAssetHandles, "release", 0},
                 {removeCallbackTask, "remove", 1},
                 {initMainMenuSceneModel, "model", 2},
                 {setMainMenuSceneModelAnimation, "animation", 2},
                 {loopMainMenuSceneModelAnimation, "advance", 1},
                 {setMainMenuSceneModelPosition, "position", 4},
                 {setMainMenuSceneModelRotation, "rotation", 4},
                 {addMainMenuSceneModelDrawCallback, "draw", 1},
                 {addMainMenuSceneModelDrawCallbackForViewport0, "draw 0", 1},
                 {addMainMenuSceneModelDrawCallbackForViewport, "draw in", 2},
                 {addRenderCallback, "queue", 2}})
            logged(f, name, n);
        // This function takes eight arguments, four in registers and four on the stack, which
        // logged() cannot record.
        testkit::fake(configureViewport, [](uint8_t* r, recomp_context* c) {
            g_calls.push_back({"viewport",
                               {(int32_t)c->r4, (int32_t)c->r5, (int32_t)c->r6, (int32_t)c->r7, stack_arg(r, c, 0),
                                stack_arg(r, c, 1), stack_arg(r, c, 2), stack_arg(r, c, 3)}});
        });
        testkit::fake(setCurrentGameTaskCallback,
                      [](uint8_t* r, recomp_context* c) { recomp::store_w(r, flow_task + 8, (uint32_t)c->r4); });
        // Stores the new state in the node's function field, which state() and run_state() read. A
        // state that changes itself in this way therefore takes effect at the next run_state().
        testkit::fake(setCallbackTaskCallback, [](uint8_t* r, recomp_context* c) {
            recomp::set(r, (GameAddr)c->r4, ct::task::function, (uint32_t)c->r5);
        });
        // The two creations give pool nodes in turn.
        auto create = [](bool with_id) {
            // Returns the fake for one of the two creation functions. with_id is captured by value
            // because the outer call has ended by the time the fake runs.
            return [with_id](uint8_t* r, recomp_context* c) {
                // The flakes (one a frame) share the last node.
                const bool flake = (uint32_t)c->r4 == menus::vram::initFallingMenuSnowflake;
                // The counter moves on only when the task is not a flake. A flake each frame would
                // otherwise use up hundreds of nodes in the timeline test and shift the numbers of
                // the tasks the tests look up.
                const GameAddr node = ct::node_address(flake ? ct::pool_count - 1 : g_next_node++);
                recomp::set(r, node, ct::task::function, (uint32_t)c->r4);
                // Without an id the fourth register is not an argument and may hold anything, so
                // the field is set to 0 and the register is left out of the log.
                recomp::set(r, node, ct::task::user_id, (uint16_t)(with_id ? c->r7 : 0));
                std::vector<int32_t> a = {(int32_t)c->r4, (int32_t)c->r5, (int32_t)c->r6};
                if (with_id) a.push_back((int32_t)c->r7);
                g_calls.push_back({with_id ? "create with id" : "create", a});
                recomp::ret(c, node);
            };
        };
        testkit::fake(createCallbackTaskWithUserId, create(true));
        testkit::fake(createCallbackTask, create(false));
        testkit::fake(fixedSine, [](uint8_t*, recomp_context* c) { recomp::ret(c, model_sine((int32_t)c->r4)); });
        // Cosine is the sine a quarter turn ahead, and a quarter turn is 1024 units; the mask in
        // model_sine takes care of the wrap.
        testkit::fake(fixedCosine,
                      [](uint8_t*, recomp_context* c) { recomp::ret(c, model_sine((int32_t)c->r4 + 1024)); });
        // Turns a handle into an address that still shows the handle: handle 14 gives table_base +
        // 14. Where a slot holds its own number as its handle, an expected address tells which
        // slot the code read.
        testkit::fake(getRelocatableHeapBlockBase,
                      [](uint8_t*, recomp_context* c) { recomp::ret(c, table_base + (uint32_t)c->r4); });
        testkit::fake(updateCallbackTasks, [](uint8_t*, recomp_context*) { g_calls.push_back({"tasks", {}}); });
        rdram.w16(drimzel::assets::slot_address(pa::banner_slot), (uint16_t)pa::banner_slot);
        // The states are reached through the stored state words.
        const std::pair<GameAddr, recomp_func_t> states[] = {
            {pav::updatePassAwardCelebrationIntroDelay, updatePassAwardCelebrationIntroDelay},
            {pav::updatePassAwardCelebrationFadeIn, updatePassAwardCelebrationFadeIn},
            {pav::updatePassAwardCelebrationFadeOut, updatePassAwardCelebrationFadeOut},
            {pav::initPassAwardWinner, initPassAwardWinner},
            {pav::updatePassAwardWinner, updatePassAwardWinner},
            {pav::stopPassAwardWinner, stopPassAwardWinner},
            {pav::initPassAwardOpponent, initPassAwardOpponent},
            {pav::updatePassAwardOpponent, updatePassAwardOpponent},
            {pav::updateCongratulationsBannerModel, updateCongratulationsBannerModel},
            {pav::updateCongratulationsBannerAfterimage, updateCongratulationsBannerAfterimage}};
        // call_address finds a function by its emulated address, so a state that run_state() or
        // the timeline loop reaches must be registered. States outside this table are registered
        // by the tests that run them.
        for (auto [address, function] : states) testkit::register_function(address, function);
    }

    // Address of the first save record. set_record() and the checks on the pass level both work on
    // this one.
    GameAddr record = drimzel::controller_pak::save_data(0);
    // Sets the pass level and marks the given courses with place 1, a win. Other courses keep what
    // they held, so a test that reuses the record has to clear the places first.
    void set_record(uint8_t level, std::initializer_list<uint32_t> wins) {
        rdram.w8(record, save::pass_level, level);
        for (uint32_t c : wins) rdram.w8(record, save::best_places[c], 1);
    }
    GameAddr flow_state() { return rdram.r32(flow_task + 8); }
    // The matching calls in the order they were made. Calls with other names in between are
    // dropped, so this checks order within one name and not across names.
    std::vector<Call> named(const std::string& name) {
        std::vector<Call> out;
        for (const Call& c : g_calls)
            if (c.name == name) out.push_back(c);
        return out;
    }
    GameAddr state(GameAddr task) { return rdram.r32(task, ct::task::function); }
    // The function word is read afresh on each call, so repeated calls follow the task through its
    // states as a scheduler would.
    void run_state(GameAddr task) { call_address(state(task), task); }
};

// ---- The pass check ----

struct AwardRow {
    // Shown by SCOPED_TRACE when a check in the row fails.
    const char* what;
    uint8_t mode, players, level;
    // Courses that get place 1; the rest are cleared to 0 before the row runs.
    std::vector<uint32_t> wins;
    int32_t pass; // 0: none
    uint8_t level_after;
    // The value expected in the ending credits request after the check, 1 just for the row that
    // awards pass 3.
    uint8_t credits;
    bool second_on_3 = false;
};

TEST_F(PassAwardTest, ThePassCheckAwardsTheNextPassOnly) {
    // The six courses that pass 1 needs. The rows below drop one of them at a time or change the
    // mode, to show that the whole set counts.
    const std::vector<uint32_t> first = {0, 1, 2, 3, 4, 9};
    const AwardRow rows[] = {
        {"pass 1: courses 0..4 and 9 won", 0, 1, 0, first, 1, 1, 0},
        {"no pass 1 without course 9", 0, 1, 0, {0, 1, 2, 3, 4}, 0, 0, 0},
        {"no pass 1 with course 3 second", 0, 1, 0, {0, 1, 2, 4, 9}, 0, 0, 0, true},
        {"pass 2: course 5 won", 0, 1, 1, {5}, 2, 2, 0},
        {"pass 1 held, course 6 won: nothing", 0, 1, 1, {6}, 0, 1, 0},
        {"pass 3: course 6 won, the credits requested", 0, 1, 2, {6}, 3, 3, 1},
        {"pass 3 held: course 6 again awards nothing", 0, 1, 3, {0, 1, 2, 3, 4, 5, 6, 9}, 0, 3, 0},
        {"one pass a race", 0, 1, 0, {0, 1, 2, 3, 4, 5, 6, 9}, 1, 1, 0},
        {"game mode 2", 2, 1, 0, first, 0, 0, 0},
        {"two players", 0, 2, 2, {6}, 0, 2, 0},
    };
    for (const AwardRow& row : rows) {
        SCOPED_TRACE(row.what);
        // The rows share one record, and set_record() does not remove wins, so the places of the
        // previous row must go first.
        for (uint32_t c = 0; c < save::course_slots; c++) rdram.w8(record, save::best_places[c], 0);
        g_calls.clear();
        g_next_node = 0;
        rdram.w8(race::ending_credits_request.address(), 0);
        rdram.w8(race::game_mode.address(), row.mode);
        rdram.w8(race::player_count.address(), row.players);
        set_record(row.level, {});
        for (uint32_t c : row.wins) rdram.w8(record, save::best_places[c], 1);
        // Must come after the loop over the wins, so that the 2 stands whatever the row lists.
        if (row.second_on_3) rdram.w8(record, save::best_places[3], 2); // a second place is not a win
        // Clears the state left by the previous row. Without this the check on the intro delay
        // state could pass on an old value.
        rdram.w32(flow_task + 8, 0);
        call(initPassAwardCelebration);
        EXPECT_EQ(rdram.r8(record, save::pass_level), row.level_after);
        EXPECT_EQ(rdram.r8(race::ending_credits_request), row.credits);
        if (row.pass == 0) {
            // Ended in its first frame: nothing loaded, the router resumed.
            EXPECT_EQ(g_calls, (std::vector<Call>{{"resume", {race::group::router}},
                                                  {"remove group", {race::group::sub_flow}}}));
            continue;
        }
        EXPECT_EQ(flow_state(), pav::updatePassAwardCelebrationIntroDelay);
        const auto made = named("create with id");
        // An assertion and not an expectation, because the next lines index the first two entries.
        ASSERT_GE(made.size(), 2u);
        // The task's id is the pass number less one, so pass 3 gives id 2. The banner is created
        // between these two but without an id, which is why the label is entry 1 here.
        EXPECT_EQ(made[0], (Call{"create with id", {(int32_t)pav::initPassAwardPodium, 0, 100, row.pass - 1}}));
        EXPECT_EQ(made[1], (Call{"create with id", {(int32_t)pav::initPassAwardLabelFadeIn, 0, 100, row.pass - 1}}));
    }
}

// The set-up: assets in order into their slots, three cameras in mode 29,
// three viewports on one rectangle, and the cast with the rival table's
// characters.
TEST_F(PassAwardTest, TheSetUpLoadsTheAssetsAndCreatesTheCast) {
    rdram.w8(race::player_count.address(), 1);
    set_record(1, {5});
    rdram.w8(pa::winner_character, 3);
    const uint8_t rivals[] = {5, 0, 1, 2};
    // The table holds four bytes for each winner, so winner 3's rivals start at byte 12. The four
    // values differ, so a wrong row or a swapped order shows up in the cast below.
    for (uint32_t k = 0; k < 4; k++) rdram.w8(pa::rival_characters + 4 * 3 + k, rivals[k]);
    // Three words that differ in their lowest bits, so that the viewport check can tell which
    // entry each viewport was given.
    for (uint32_t n = 0; n < 3; n++) rdram.w32(pa::projection_words + 4 * n, 0x3F800000u + n);
    call(initPassAwardCelebration);

    std::vector<Call> loads;
    for (const Call& c : g_calls)
        if (c.name == "bank" || c.name == "compressed" || c.name == "raw") loads.push_back(c);
    EXPECT_EQ(loads, (std::vector<Call>{{"bank", {}},
                                        {"compressed", {0x5DAF30, 0x5DB9D0, 42}},
                                        {"compressed", {0x1E0F70, 0x1E19C0, 34}},
                                        {"raw", {0x145380, 0x1467B0, 8}},
                                        {"compressed", {0x1DCED0, 0x1DE360, 9}},
                                        {"raw", {0x13F3B0, 0x145380, 14}},
                                        {"compressed", {0x1D3070, 0x1D82B0, 18}}}));
    EXPECT_EQ(named("camera mode"),
              (std::vector<Call>{{"camera mode", {0, 29}}, {"camera mode", {1, 29}}, {"camera mode", {2, 29}}}));
    const auto viewports = named("viewport");
    ASSERT_EQ(viewports.size(), 3u);
    for (int32_t n = 0; n < 3; n++)
        EXPECT_EQ(viewports[n].args,
                  (std::vector<int32_t>{n, 160, 120, 288, 192, 320, 240, (int32_t)(0x3F800000u + n)}));
    EXPECT_EQ(named("clear"), (std::vector<Call>{{"clear", {2}}}));
    EXPECT_EQ(rdram.s16(menus::menu_fade_alpha), 255);
    // The flow's counter starts at 5, in step with the five covered frames that the timeline test
    // counts.
    EXPECT_EQ(rdram.s32(flow_task + 0x18), 5);

    std::vector<Call> cast;
    for (const Call& c : g_calls)
        if (c.name == "create" || c.name == "create with id") cast.push_back(c);
    // This order fixes the pool nodes: podium 0, banner 1, label 2, winner 3 and the rivals 4 to
    // 7. The timeline test relies on it to find the winner.
    EXPECT_EQ(cast, (std::vector<Call>{{"create with id", {(int32_t)pav::initPassAwardPodium, 0, 100, 1}},
                                       {"create", {(int32_t)pav::initCongratulationsBannerModel, 0, 100}},
                                       {"create with id", {(int32_t)pav::initPassAwardLabelFadeIn, 0, 100, 1}},
                                       {"create with id", {(int32_t)pav::initPassAwardWinner, 0, 100, 3}},
                                       {"create with id", {(int32_t)pav::initPassAwardOpponent, 0, 100, 5}},
                                       {"create with id", {(int32_t)pav::initPassAwardOpponent, 0, 100, 0}},
                                       {"create with id", {(int32_t)pav::initPassAwardOpponent, 0, 100, 1}},
                                       {"create with id", {(int32_t)pav::initPassAwardOpponent, 0, 100, 2}}}));
    // Each rival keeps its number, 1 to 4, at offset 0x18 of its node. Rival 1 is in node 4, since
    // the winner has node 3.
    for (int32_t m = 1; m <= 4; m++) EXPECT_EQ(rdram.s32(ct::node_address(3 + (uint32_t)m) + 0x18), m);
}

// ---- The timeline ----

// 5 covered frames, 300 with music (32 of them fading in), 64 fading out to
// 256; the winner's voice once, in the first clear frame; the exit waits for
// both render tasks.
TEST_F(PassAwardTest, TheFlowRunsItsTimelineAndTheWinnerSpeaksOnce) {
    rdram.w8(race::player_count.address(), 1);
    // Level 2 with course 6 won awards pass 3, which also raises the credits request checked after
    // the timeline.
    set_record(2, {6});
    rdram.w8(pa::winner_character, 2);
    // The voices are 16-bit entries indexed by character, so character 2 is at byte 4.
    rdram.w16(pa::winner_voices + 4, 77);
    call(initPassAwardCelebration);
    const GameAddr winner = ct::node_address(3);
    ASSERT_EQ(state(winner), pav::initPassAwardWinner);
    // Runs the winner's first state once before the frame loop, so frame 0 already finds it past
    // its set-up.
    run_state(winner);
    // The scheduler's frame: the winner's state.
    testkit::fake(updateCallbackTasks, [&](uint8_t*, recomp_context*) {
        g_calls.push_back({"tasks", {}});
        // The winner runs inside the flow's own frame, so its voice falls into the same Frame
        // entry as the fade value it is checked against.
        run_state(winner);
    });

    // What one frame of the flow did. The state is the one that ran; the other members are read
    // after it has returned.
    struct Frame {
        GameAddr state;
        int16_t alpha;
        bool voice, music, stop;
        uint8_t hold;
        size_t snowflakes, cameras;
    };
    std::vector<Frame> frames;
    // The bound of 400 ends the loop if the flow never reaches its last state; the expected length
    // is 369 frames.
    for (int k = 0; k < 400 && flow_state() != pav::finishPassAwardCelebration; k++) {
        // Read before the call, because the call may already store the next state.
        const GameAddr s = flow_state();
        g_calls.clear();
        call_address(s);
        size_t flakes = 0;
        for (const Call& c : named("create with id"))
            if (c.args == std::vector<int32_t>{(int32_t)menus::vram::initFallingMenuSnowflake, 5, 100, 0}) flakes++;
        frames.push_back({s, rdram.s16(menus::menu_fade_alpha), !named("sound").empty(), !named("music").empty(),
                          !named("music stop").empty(), rdram.r8(menus::render_hold), flakes, named("camera").size()});
        // The flow must run the scheduler exactly once in each frame, in all three of its states;
        // otherwise the cast would stand still or move too fast.
        ASSERT_EQ(named("tasks").size(), 1u) << k;
    }
    ASSERT_EQ(frames.size(), 5u + 300u + 64u);
    for (size_t k = 0; k < frames.size(); k++) {
        SCOPED_TRACE(k);
        const Frame& f = frames[k];
        EXPECT_EQ(f.snowflakes, 1u);
        if (k < 5) {
            EXPECT_EQ(f.state, pav::updatePassAwardCelebrationIntroDelay);
            EXPECT_EQ(f.alpha, 255);
            // The music is requested in the last covered frame, just before the fade-in begins.
            EXPECT_EQ(f.music, k == 4);
            EXPECT_EQ(f.cameras, 3u);
        } else if (k < 305) {
            const int32_t i = (int32_t)k - 5; // fade-in frame, 0-based
            EXPECT_EQ(f.state, pav::updatePassAwardCelebrationFadeIn);
            // The fade loses 8 a frame and stops at 0. Frame i = 30 leaves 255 - 248 = 7, and i =
            // 31 would give -1, so it is the first with the fade at 0 and the one in which the
            // voice is due.
            EXPECT_EQ(f.alpha, std::max(0, 255 - 8 * (i + 1)));
            EXPECT_EQ(f.voice, i == 31); // the 32nd, the first with the fade clear
            EXPECT_EQ(f.stop, i == 299);
            EXPECT_EQ(f.cameras, 2u);
        } else {
            const int32_t i = (int32_t)k - 305;
            EXPECT_EQ(f.state, pav::updatePassAwardCelebrationFadeOut);
            // Rises by 4 a frame, from 4 at i = 0 to 256 at i = 63. The end is one above 255, so
            // the value needs more than eight bits.
            EXPECT_EQ(f.alpha, 4 * (i + 1));
            // The render hold goes up in the last frame of the fade-out and is taken down again by
            // the exit, as checked at the end.
            EXPECT_EQ(f.hold, i == 63 ? 1 : 0);
            EXPECT_EQ(f.cameras, 2u);
        }
    }
    EXPECT_EQ(rdram.s16(menus::menu_fade_alpha), 256);
    EXPECT_EQ(rdram.r8(race::ending_credits_request), 1);

    // The exit: nothing while a render task is in flight.
    g_calls.clear();
    // One free render task out of two means that one is still in flight. The exit must then do
    // nothing and be called again, since releasing the assets comes first once both are free.
    rdram.w8(menus::free_render_task_count.address(), 1);
    call(finishPassAwardCelebration);
    EXPECT_TRUE(g_calls.empty());
    rdram.w8(menus::free_render_task_count.address(), 2);
    call(finishPassAwardCelebration);
    EXPECT_EQ(g_calls,
              (std::vector<Call>{
                  {"release", {}}, {"resume", {race::group::router}}, {"remove group", {race::group::sub_flow}}}));
    EXPECT_EQ(rdram.r8(menus::render_hold), 0);
}

// Rival m stands for 15 m frames, then advances each frame; drawn in
// viewport 1 throughout.
TEST_F(PassAwardTest, RivalsStartAfterFifteenFramesEach) {
    // The x positions are words indexed by the rival's number, here 3. The animation below is a
    // byte indexed by its character, here 4; using different numbers shows up a mix-up of the two.
    rdram.w32(pa::rival_x + 4 * 3, 0x280000u);
    rdram.w8(pa::rival_animations + 4, 9);
    call(createPassAwardOpponent, 3, 4);
    const GameAddr rival = ct::node_address(0);
    EXPECT_EQ(rdram.s32(rival + 0x18), 3);
    // The first run is the set-up state, which places the model and picks its animation. The
    // waiting frames are counted from the run after it.
    run_state(rival);
    EXPECT_EQ(named("position"), (std::vector<Call>{{"position", {3, 0x280000, -0x4B0000, 0xA00000}}}));
    EXPECT_EQ(named("rotation"), (std::vector<Call>{{"rotation", {3, 0, 2048, 0}}}));
    EXPECT_EQ(named("animation"), (std::vector<Call>{{"animation", {3, 9}}}));
    int first_moving = -1;
    for (int k = 0; k < 60; k++) {
        g_calls.clear();
        run_state(rival);
        EXPECT_EQ(named("draw in"), (std::vector<Call>{{"draw in", {3, 1}}})) << k;
        if (!named("advance").empty() && first_moving < 0) first_moving = k;
    }
    // Rival 3 waits 3 x 15 = 45 frames, k = 0 to 44, so its animation first advances at k = 45.
    EXPECT_EQ(first_moving, 45);
}

// ---- The banner ----

// y, z and roll each frame against the formulas in double precision (the
// sine table's rounding allowed for), 63 afterimages, then the sprite.
// The products exceed 32 bits (0x400000 x 4096), so a 32-bit multiply shows.
TEST_F(PassAwardTest, TheBannerFliesAgainstTheModelAndHandsOverToTheSprite) {
    // Claims a node for the banner by moving the counter on, so that the afterimages it creates
    // get nodes of their own and do not overwrite it.
    const GameAddr model = ct::node_address(g_next_node++);
    call(initCongratulationsBannerModel, model);
    // The height formula at angle 0: 0x700000 - 0x400000 = 0x300000.
    EXPECT_EQ(rdram.s32(model + 0x1C), 0x300000);
    EXPECT_EQ(rdram.s32(model + 0x20), 0xEC0000);
    EXPECT_EQ(rdram.s16(model + 0x36), 255);
    int frames = 0;
    std::vector<GameAddr> images;
    while (state(model) == pav::updateCongratulationsBannerModel && frames < 100) {
        // Taken before the run, because the state uses this angle for the frame and then moves it
        // on.
        const int32_t t = rdram.s32(model + 0x30);
        g_calls.clear();
        run_state(model);
        frames++;
        // The flight covers the first quarter turn, t from 0 towards 1024. Along it the cosine
        // falls from 1 towards 0, which raises y from 0x300000 towards 0x700000, z drops from
        // 0xEC0000 towards 0x4D0000, and the roll grows towards 0x5000.
        const double turn = 2 * M_PI * t / 4096.0;
        const double y = 0x700000 - 0x400000 * std::cos(turn);
        const double z = 0xEC0000 - 0x9F0000 * (double)t / 1024.0;
        const double roll = 0x5000 * std::sin(turn);
        // The sine is rounded to a whole 1/4096, so it is off by at most half a unit. Scaled by
        // 0x400000 that is 512, plus 1 for rounding the result. For the roll the same sum gives
        // 2.5 + 1, and z uses no sine, so it gets just the 1.
        EXPECT_NEAR(rdram.s32(model + 0x1C), y, 0x400000 * 0.5 / 4096 + 1) << t;
        EXPECT_NEAR(rdram.s32(model + 0x20), z, 1) << t;
        EXPECT_NEAR(rdram.s16(model + 0x34), roll, 0x5000 * 0.5 / 4096 + 1) << t;
        // The last frame creates the sprite and removes the banner, with the removal as its final
        // call. The break is needed because the faked removal leaves the node as it is, and the
        // loop could go on running it.
        if (t >= 1008) {
            EXPECT_EQ(g_calls.back(), (Call{"remove", {(int32_t)model}}));
            EXPECT_EQ(named("create"),
                      (std::vector<Call>{{"create", {(int32_t)pav::updateCongratulationsBannerSprite, 0, 99}}}));
            break;
        }
        const auto made = named("create");
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0].args, (std::vector<int32_t>{(int32_t)pav::updateCongratulationsBannerAfterimage, 0, 101}));
        // The afterimage is the task created last, one behind the counter.
        const GameAddr image = ct::node_address(g_next_node - 1);
        images.push_back(image);
        // The copy is compared with the banner's position after its move, so an afterimage starts
        // exactly where the banner is in that frame.
        for (uint32_t off : {0x18u, 0x1Cu, 0x20u}) EXPECT_EQ(rdram.s32(image + off), rdram.s32(model + off));
        EXPECT_EQ(rdram.s16(image + 0x34), rdram.s16(model + 0x34));
        EXPECT_EQ(rdram.s16(image + 0x36), 192);
        EXPECT_EQ(
            named("queue"),
            (std::vector<Call>{{"queue", {(int32_t)pa::banner_queue, (int32_t)pav::drawCongratulationsBannerModel}}}));
    }
    // Angles from 0 to 1008 in steps of 16 make 64 frames. The last creates the sprite and no
    // afterimage, which leaves 63.
    EXPECT_EQ(frames, 64);
    EXPECT_EQ(images.size(), 63u);

    // An afterimage: five draws at 160 .. 32, then removed.
    const GameAddr image = images.front();
    std::vector<int16_t> alphas;
    for (int k = 0; k < 6; k++) {
        g_calls.clear();
        run_state(image);
        if (!named("queue").empty()) alphas.push_back(rdram.s16(image + 0x36));
    }
    // The alpha drops by 32 before each draw: 192 - 32 = 160 comes first and 32 last. The sixth
    // run reaches 0 and removes the task without queueing a draw.
    EXPECT_EQ(alphas, (std::vector<int16_t>{160, 128, 96, 64, 32}));
    // The log is cleared before each run, so it holds the sixth run alone.
    EXPECT_EQ(g_calls, (std::vector<Call>{{"remove", {(int32_t)image}}}));
}

// The draw in viewport 2 only; the texture words as the game writes them
// (its 0xF4 load), the built matrix then the view matrix.
TEST_F(PassAwardTest, TheBannerDrawsItsQuadInViewportTwo) {
    constexpr GameAddr matrix = 0x80500000u, view = 0x80510000u, image = 0x80420000u, palette = 0x80421000u;
    const GameAddr table = table_base + pa::banner_slot;
    testkit::fake(getAssetTableImageAndPalette, [&](uint8_t* r, recomp_context* c) {
        EXPECT_EQ((GameAddr)c->r4, table);
        // The image index is a 16-bit argument, so the upper half of the register is left out of
        // the comparison.
        EXPECT_EQ(c->r5 & 0xFFFF, 0u);
        recomp::store_w(r, (GameAddr)c->r6, image);
        recomp::store_w(r, (GameAddr)c->r7, palette);
    });
    std::vector<int32_t> placement;
    // Captured by reference, so that the end of the test can make the allocation fail by setting
    // it to 0.
    uint32_t allocated = matrix;
    testkit::fake(allocFixedTransformMatrix, [&](uint8_t* r, recomp_context* c) {
        // Reads the transform during the call, while the caller's copy is sure to be valid. The
        // three position words start at 0x14, after the nine 16-bit rotation elements and two
        // bytes of padding.
        for (uint32_t k = 0; k < 3; k++) placement.push_back(recomp::mem_w(r, (GameAddr)c->r4 + 0x14 + 4 * k));
        placement.push_back(recomp::mem_h(r, (GameAddr)c->r4 + 2)); // the rotation's sine element
        recomp::ret(c, allocated);
    });
    rdram.w32(render::viewport_draw_state::camera_rotation.address(), view);
    const GameAddr task = ct::node_address(7);
    rdram.w32(task + 0x18, 0x10000);
    rdram.w32(task + 0x1C, 0x200000);
    rdram.w32(task + 0x20, 0x300000);
    rdram.w16(task + 0x34, 1024);
    rdram.w16(task + 0x36, 160);

    auto draw = [&](uint8_t viewport) {
        // Each draw starts at the same list address with the cursor reset, so the words between
        // the start and the new cursor are those of this one draw.
        rdram.w8(render::viewport_draw_state::viewport_index.address(), viewport);
        rdram.w32(render::display_list_cursor.address(), list);
        call(drawCongratulationsBannerModel, task);
        return testkit::read_dl(rdram, list, rdram.r32(render::display_list_cursor));
    };
    for (uint8_t v : {0, 1, 3}) EXPECT_TRUE(draw(v).empty()) << (int)v;
    // The alpha of 160 is the A0 in the second pair. The texture is loaded as 8-bit texels, 108 to
    // a row (0x6B + 1), and then read as 4-bit ones, which makes 216 (0x360 / 4). Of the two
    // matrix commands the first loads the built matrix and the second multiplies the view matrix
    // onto it, so their order matters.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {0x06000000u, 0x800D60E0u}, {0xFA000000u, 0xFFFFFFA0u}, {0xFD48006Bu, image},       {0xF5481C00u, 0x07080200u},
        {0xF4000000u, 0x071B0040u}, {0xF5401C00u, 0x00080200u}, {0xF2000000u, 0x00360040u}, {0xFD100000u, palette},
        {0xF5000100u, 0x07000000u}, {0xF0000000u, 0x0703C000u}, {0xE7000000u, 0u},          {0x01020040u, matrix},
        {0x01000040u, view},        {0x0400103Fu, 0x800D57C8u}, {0xB1060402u, 0x00060200u}};
    EXPECT_EQ(rdp::decode_all(draw(2)), rdp::decode_all(expected));
    // A roll of 1024 is a quarter turn, whose sine is 4096. Exactly four values also prove that
    // the three skipped viewports allocated no matrix.
    EXPECT_EQ(placement, (std::vector<int32_t>{0x10000, 0x200000, 0x300000, 4096}));
    allocated = 0; // no matrix: nothing drawn
    EXPECT_TRUE(draw(2).empty());
}

// The sprite's shine: palette steps 1..9, then 0 until the counter wraps
// after 61 frames.
TEST_F(PassAwardTest, TheBannerSpriteShinesTenFramesInSixtyOne) {
    const GameAddr task = ct::node_address(9);
    // Distinct values, so that a recorded palette names its step: 103 is step 3.
    for (int16_t k = 0; k < 10; k++) rdram.w16(pa::shine_palettes + 2 * (uint32_t)k, (uint16_t)(100 + k));
    std::vector<int32_t> palettes;
    testkit::fake(drawAssetTableSpriteWithExplicitPalette, [&](uint8_t* r, recomp_context* c) {
        EXPECT_EQ((int32_t)c->r4, -108);
        EXPECT_EQ((int32_t)c->r5, -72);
        palettes.push_back(stack_arg(r, c, 0));
    });
    // Two full cycles of 61, so the wrap itself is covered. Each frame is drawn in viewport 1 and
    // then in 2, and the total of 122 palettes shows that viewport 1 drew nothing.
    for (int k = 0; k < 122; k++) {
        call(updateCongratulationsBannerSprite, task);
        rdram.w8(render::viewport_draw_state::viewport_index.address(), 1);
        call(drawCongratulationsBannerSprite, task);
        rdram.w8(render::viewport_draw_state::viewport_index.address(), 2);
        call(drawCongratulationsBannerSprite, task);
    }
    ASSERT_EQ(palettes.size(), 122u);
    for (int k = 0; k < 122; k++) {
        // The update runs before the draw, so frame k shows counter k + 1: k = 0 gives step 1, k =
        // 8 step 9, k = 9 falls back to 0, and k = 60 wraps the counter to 0.
        const int shine = (k + 1) % 61;
        EXPECT_EQ(palettes[(size_t)k], 100 + (shine < 10 ? shine : 0)) << k;
    }
}

// ---- The podium and the pass label ----

// Both podium draws only in viewport 0: the backdrop, then the pass's podium.
TEST_F(PassAwardTest, ThePodiumDrawsInViewportZeroByPass) {
    const GameAddr task = ct::node_address(11);
    for (int32_t slot :
         {pa::podium_lists_slot, pa::podium_textures_slot, pa::backdrop_lists_slot, pa::backdrop_textures_slot})
        rdram.w16(drimzel::assets::slot_address(slot), (uint16_t)slot);
    // Id 2 is pass 3, and it selects the podium list expected at the end of this test.
    rdram.w16(task, ct::task::user_id, 2);
    testkit::register_function(pav::renderPassAwardPodium, renderPassAwardPodium);
    call(initPassAwardPodium, task);
    g_calls.clear();
    // The node's function word was not set by the test, so this also shows that the set-up stored
    // the render state.
    run_state(task);
    EXPECT_EQ(named("queue"),
              (std::vector<Call>{{"queue", {(int32_t)0x801248F8u, (int32_t)pav::drawPassAwardCourseBackdrop}},
                                 {"queue", {(int32_t)0x801248A4u, (int32_t)pav::drawPassAwardPodiumModels}}}));
    auto draw = [&](recomp_func_t f, uint8_t viewport) {
        rdram.w8(render::viewport_draw_state::viewport_index.address(), viewport);
        rdram.w32(render::display_list_cursor.address(), list);
        call(f, task);
        return rdp::decode_all(testkit::read_dl(rdram, list, rdram.r32(render::display_list_cursor)));
    };
    EXPECT_TRUE(draw(drawPassAwardCourseBackdrop, 1).empty());
    EXPECT_TRUE(draw(drawPassAwardPodiumModels, 2).empty());
    // The two 0xBC commands set the bases of segments 2 and 3 to the blocks of the list and
    // texture slots. They must come before the final call, whose address 0x020058A8 lies in
    // segment 2.
    EXPECT_EQ(draw(drawPassAwardCourseBackdrop, 0), rdp::decode_all({{0xE7000000u, 0u},
                                                                     {0xBC000806u, table_base + 14},
                                                                     {0xBC000C06u, table_base + 18},
                                                                     {0x01020040u, 0x800DEE50u},
                                                                     {0x06000000u, 0x020058A8u}}));
    EXPECT_EQ(draw(drawPassAwardPodiumModels, 0), rdp::decode_all({{0xE7000000u, 0u},
                                                                   {0xBC000806u, table_base + 8},
                                                                   {0xBC000C06u, table_base + 9},
                                                                   {0x01020040u, 0x800DEE50u},
                                                                   {0x06000000u, 0x02000D78u}}));
}

// 80 frames undrawn, then 32 a frame up to 255; the second sprite's palette
// follows the frame counter.
TEST_F(PassAwardTest, TheLabelWaitsThenFadesInAndCyclesItsPalette) {
    const GameAddr task = ct::node_address(12);
    rdram.w16(task, ct::task::user_id, 1);
    for (uint32_t k = 0; k < 4; k++) rdram.w16(pa::label_palettes + 2 * k, (uint16_t)(50 + k));
    call(initPassAwardLabelFadeIn, task);
    testkit::register_function(pav::updatePassAwardLabelFadeIn, updatePassAwardLabelFadeIn);
    std::vector<int16_t> alphas;
    // 80 waiting frames and 10 drawn ones. The else branch fails if a frame from k = 80 on queues
    // nothing, and the list of ten alphas fails if drawing starts early.
    for (int k = 0; k < 90; k++) {
        g_calls.clear();
        run_state(task);
        if (!named("queue").empty()) alphas.push_back(rdram.s16(task + 0x1A));
        else EXPECT_LT(k, 80);
    }
    // The seventh step gives 224 and the next would give 256, which is held at 255.
    EXPECT_EQ(alphas, (std::vector<int16_t>{32, 64, 96, 128, 160, 192, 224, 255, 255, 255}));

    std::vector<std::vector<int32_t>> sprites;
    testkit::fake(drawAssetTableSprite, [&](uint8_t*, recomp_context* c) {
        // The -1 marks a sprite drawn without a palette of its own, so the two kinds of draw can
        // be compared in one list.
        sprites.push_back({(int32_t)c->r4, (int32_t)c->r5, (int32_t)(c->r7 & 0xFFFF), -1});
    });
    testkit::fake(drawAssetTableSpriteWithExplicitPalette, [&](uint8_t* r, recomp_context* c) {
        sprites.push_back({(int32_t)c->r4, (int32_t)c->r5, (int32_t)(c->r7 & 0xFFFF), stack_arg(r, c, 0)});
    });
    // Frame 6 picks entry 2 of the four palettes, as 6 mod 4 does, which is the value 52 expected
    // for the second sprite.
    rdram.w16(menus::game_frame_counter.address(), 6);
    rdram.w32(render::display_list_cursor.address(), list);
    call(drawPassAwardLabel, task);
    EXPECT_EQ(sprites, (std::vector<std::vector<int32_t>>{{-137, 56, 1, -1}, {-13, 56, 3, 52}}));
    const auto words = testkit::read_dl(rdram, list, rdram.r32(render::display_list_cursor));
    // The faked sprite calls write nothing to the list, so what remains are the label's own five
    // commands. The alpha in the fourth is FF, the 255 at which the fade above ended.
    ASSERT_EQ(words.size(), 5u);
    EXPECT_EQ(rdp::decode_all(words), rdp::decode_all({{0xE7000000u, 0u},
                                                       {0xFC119623u, 0xFF2FFFFFu},
                                                       {0xB900031Du, 0x00504240u},
                                                       {0xFA000000u, 0xFFFFFFFFu},
                                                       {0x06000000u, 0x800DEFF8u}}));
}

} // namespace
