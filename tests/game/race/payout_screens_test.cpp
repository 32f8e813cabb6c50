// The payout screens' shared form and the prize payout on the race scene
// fixture: the counting tables with their sounds frame by frame, presses
// against held buttons, the translucent wrap's words against the published
// command words, the prize examples over a planted prize table, the rows'
// numbers through the real sprintf_recomp, the continue prompt's blink and
// the award badge's delay. The sprite and text drawers are logging fakes.
#include <string>
#include <tuple>
#include <vector>

#include "game/engine/asset_sprites.hpp"
#include "game/engine/menu_font.hpp"
#include "game/engine/menu_screen.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/race/payout_screens.hpp"
#include "race_scene_fixture.hpp"
#include "testkit/printf_tables.hpp"
#include "testkit/rdp_decoder.hpp"

namespace {

using namespace scenefix;
namespace po = drimzel::race::payout;
using pp = drimzel::race::payout::prize_payout;

// One recorded drawing call, sprites and texts in the same shape so that a single vector keeps
// their order. The default comparison covers all five fields, which makes an expected list strict
// about position, palette and sequence together.
struct Draw {
    int32_t x, y, sprite, palette; // palette -1: the sprite's own; sprite -1: a text
    std::string text;
    bool operator==(const Draw&) const = default;
};
// Lets a failed EXPECT_EQ print the draws as readable fields instead of raw bytes.
std::ostream& operator<<(std::ostream& o, const Draw& d) {
    return o << "(" << d.x << "," << d.y << " sprite " << d.sprite << " pal " << d.palette << " '" << d.text << "')";
}

// Start of the display list under test. list() decodes from here up to the cursor, so a test that
// wants just one drawer's words moves the cursor back here before calling it.
constexpr GameAddr dl_buffer = 0x80300000u;

// A screen's data with three pools: the timer at +0x1A, the pools at +0x1E,
// +0x20, +0x22 (the score attack's layout).
struct three_pools : recomp::Record<280> {
    // Signed 16-bit fields at offsets from the task's address. CountingTables lays them over the
    // memory of an ordinary prize payout task, which works because it calls count_pools directly
    // and never runs that task's state.
    static constexpr auto timer = field<int16_t>(0x1A);
    static constexpr auto a = field<int16_t>(0x1E);
    static constexpr auto b = field<int16_t>(0x20);
    static constexpr auto c = field<int16_t>(0x22);
};
// Selects the row of the prize table: four halfwords a course, so rank 1 of course 2 lies 2 * (4 *
// 2 + 1) = 18 bytes in.
constexpr int16_t course = 2;

// Drives the payout screen one frame at a time without a scheduler loop. Fakes append sprite and
// text calls to draws, while run() presses buttons, executes the state stored in the task and
// leaves that frame's sounds and queued callbacks for the test to check. A state change made in
// one run takes effect in the next, since the state word is read again each time. SetUp must come
// before anything that draws, because the fakes reach the fixture through a static pointer.
class PayoutTest : public RaceSceneTest {
protected:
    // The fakes are lambdas without captures that receive just the memory and the context, so they
    // find the running test through this pointer. SetUp sets it before the fakes are installed and
    // TearDown clears it.
    static inline PayoutTest* me = nullptr;
    std::vector<Draw> draws;
    GameAddr task = 0;

    void SetUp() override {
        RaceSceneTest::SetUp();
        me = this;
        call(initCallbackTaskScheduler, sc::single_scheduler_mode);
        // Slot 31 gets the handle of a real 64-byte heap block, stored as a halfword. The contents
        // do not matter because the sprite drawers are faked.
        rdram.w16(drimzel::assets::slot_address(31), (uint16_t)call(allocRelocatableHeapBlock, 64));
        // The arguments are unpacked in the game's order and widths. The table address is dropped,
        // so the expected lists check the sprite number but not the table it came from.
        testkit::fake(drawAssetTableSprite, [](uint8_t* r, recomp_context* c) {
            auto [x, y, table, sprite] = recomp::args<int16_t, int16_t, GameAddr, uint16_t>(r, c);
            (void)table;
            me->draws.push_back({x, y, sprite, -1, ""});
        });
        // Same record as above with the palette passed by the caller, which tells it apart from
        // the -1 of a sprite drawn in its own palette.
        testkit::fake(drawAssetTableSpriteWithExplicitPalette, [](uint8_t* r, recomp_context* c) {
            auto [x, y, table, sprite, palette] = recomp::args<int16_t, int16_t, GameAddr, uint16_t, uint16_t>(r, c);
            (void)table;
            me->draws.push_back({x, y, sprite, palette, ""});
        });
        // A text is logged as "@" plus its address in decimal; the string itself is not read.
        // Expectations therefore name the address of the text, and no characters have to be
        // planted there.
        testkit::fake(drawMenuAsciiTextDefaultScale, [](uint8_t* r, recomp_context* c) {
            auto [x, y, text, palette] = recomp::args<int32_t, int32_t, GameAddr, int32_t>(r, c);
            me->draws.push_back({x, y, -1, palette, "@" + std::to_string(text)});
        });
        rdram.w32(drimzel::render::display_list_cursor, dl_buffer);
        rdram.w16(race::course_id, (uint16_t)course);
        // Prizes 100 to 103 for ranks 0 to 3, all different, so a prize read for the wrong rank
        // shows up in the number.
        for (uint32_t rank = 0; rank < 4; rank++) set_prize(rank, (int16_t)(100 + rank));
    }
    void TearDown() override { me = nullptr; }

    void set_prize(uint32_t rank, int16_t prize) {
        rdram.w16(po::rank_prizes + 2 * (4 * course + rank), (uint16_t)prize);
    }
    // Ranks count from 0, so 3 is fourth place. Coins live in the racer's score field. Call this
    // before the screen's first run, which looks up the prize from the rank.
    void set_player(uint8_t rank, int32_t coins, int32_t money, uint8_t character = 4) {
        rdram.w8(racer_at(0), racer::rank, rank);
        rdram.w32(racer_at(0), racer::score, (uint32_t)coins);
        rdram.w32(racer_at(0), racer::money, (uint32_t)money);
        rdram.w8(racer_at(0), racer::character_index, character);
    }
    int32_t money() const { return rdram.s32(racer_at(0), racer::money); }
    int32_t coins() const { return rdram.s32(racer_at(0), racer::score); }
    // The task's function word is its current state, so comparing it with an rv address tells
    // which state the next run() will execute.
    GameAddr task_state() const { return rdram.r32(task, ct::task::function); }
    // The screen's task, created as the results flow creates it.
    void open_screen() {
        // This only creates the task. Its init state has not executed yet, and the prize field is
        // filled by the first run().
        task = (GameAddr)call(createCallbackTask, rv::initRaceUiPrizePayout, 6, 100);
        ASSERT_NE(task, 0u);
    }
    // One run of the task's state with the pad's newly pressed word.
    void run(uint32_t pressed = 0, uint32_t held = 0) {
        // A newly pressed button is also put in the held word, as it would be on a real pad.
        // Passing held alone models a button kept down from earlier.
        rdram.w32(drimzel::menus::pressed_word(0), pressed);
        rdram.w32(drimzel::menus::held_word(0), held | pressed);
        // Cleared before the call, so afterwards both logs hold the output of this one frame.
        sounds.clear();
        render_callbacks.clear();
        call_address(task_state(), task);
    }
    // Straight to the counting state with the pools as given.
    void counting(uint8_t rank, int16_t prize, int32_t coin_count, int32_t start_money) {
        // The order matters: the first run executes the init state, which loads the prize from the
        // table, so the case's own prize and a zero timer are written after it. The state word is
        // then replaced to skip the fade and the reveals. The timer at 0 makes the tick sound due
        // in the first counting frame.
        set_player(rank, coin_count, start_money);
        open_screen();
        run();
        rdram.w16(task, pp::rank_prize, (uint16_t)prize);
        rdram.w16(task, pp::timer, 0);
        rdram.w32(task, ct::task::function, rv::updateRaceUiPrizePayoutCountMoney);
    }
    // Decodes the words into text so that a mismatch reads as commands. An untouched cursor gives
    // an empty list.
    std::vector<std::string> list() const {
        std::vector<std::string> out;
        for (auto [w0, w1] : testkit::read_dl(rdram, dl_buffer, rdram.r32(drimzel::render::display_list_cursor)))
            out.push_back(rdp::decode(w0, w1));
        return out;
    }
};

// Expected sounds in order, each with 50 as its second value, which the comparison checks too.
std::vector<Sound> of(std::initializer_list<int32_t> ids) {
    std::vector<Sound> out;
    for (int32_t id : ids) out.push_back({id, 50});
    return out;
}

// ---- The shared counting ----

TEST_F(PayoutTest, CountingTables) {
    // The expected result of one call of count_pools, compared after that call. done must come in
    // the very frame that empties the last pool, not one later.
    struct Frame {
        uint32_t pressed;
        std::vector<int16_t> pools_after;
        int32_t money_after;
        std::vector<Sound> sounds;
        bool done;
    };
    struct Case {
        const char* what;
        std::vector<int16_t> pools;
        int32_t money;
        std::vector<Frame> frames;
    };
    // Each pool pays up to 8 a frame, independently of the others: 20, 9 and 3 pay 8 + 8 + 3 = 19
    // in the first frame, then 8 + 1 = 9, then 4, for 32 in total. Sound 26 is the tick and sound
    // 2 marks the end. When both fall in one frame the tick comes first here, whereas the prize
    // payout below expects the opposite order.
    const Case cases[] = {
        {"a pool of 7 pays 7", {7, 0, 0}, 100, {{0, {0, 0, 0}, 107, of({26, 2}), true}}},
        {"20 pays 8, 8, 4",
         {20, 0, 0},
         0,
         {{0, {12, 0, 0}, 8, of({26}), false}, {0, {4, 0, 0}, 16, {}, false}, {0, {0, 0, 0}, 20, of({2}), true}}},
        {"all drain together",
         {20, 9, 3},
         0,
         {{0, {12, 1, 0}, 19, of({26}), false}, {0, {4, 0, 0}, 28, {}, false}, {0, {0, 0, 0}, 32, of({2}), true}}},
        {"A in the first frame pays all", {20, 300, 5}, 0, {{0x8000, {0, 0, 0}, 325, of({26, 2}), true}}},
        {"nothing to pay: one tick and sound 2 at once", {0, 0, 0}, 50, {{0, {0, 0, 0}, 50, of({26, 2}), true}}},
        {"money at 999999 stays while the pools drain",
         {20, 0, 0},
         999999,
         {{0, {12, 0, 0}, 999999, of({26}), false},
          {0, {4, 0, 0}, 999999, {}, false},
          {0, {0, 0, 0}, 999999, of({2}), true}}},
    };
    // One task serves every case. That is enough because the timer, the three pools and the money
    // are rewritten at the start of each.
    open_screen();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rdram.w16(task, three_pools::timer, 0);
        rdram.w16(task, three_pools::a, (uint16_t)c.pools[0]);
        rdram.w16(task, three_pools::b, (uint16_t)c.pools[1]);
        rdram.w16(task, three_pools::c, (uint16_t)c.pools[2]);
        rdram.w32(racer_at(0), racer::money, (uint32_t)c.money);
        for (size_t f = 0; f < c.frames.size(); f++) {
            SCOPED_TRACE(testing::Message() << "frame " << f + 1);
            const Frame& fr = c.frames[f];
            sounds.clear();
            // The two words are set separately, with the button held in every frame. Paying out on
            // the held word would empty the pool of 20 in one frame and fail the second case.
            rdram.w32(drimzel::menus::pressed_word(0), fr.pressed);
            rdram.w32(drimzel::menus::held_word(0), 0x8000); // held alone pays nothing extra
            const bool done = po::count_pools(rdram.get(), &ctx, task, three_pools::timer,
                                              {three_pools::a, three_pools::b, three_pools::c});
            EXPECT_EQ(done, fr.done);
            EXPECT_EQ((std::vector<int16_t>{rdram.s16(task, three_pools::a), rdram.s16(task, three_pools::b),
                                            rdram.s16(task, three_pools::c)}),
                      fr.pools_after);
            EXPECT_EQ(money(), fr.money_after);
            EXPECT_EQ(sounds, fr.sounds);
        }
    }
}

// ---- The prize payout ----

// The whole screen: 16 frames of fade-in, three reveals of 20 frames with
// sound 26, the 20-frame wait, counting, confirmation; the draws each state
// queues.
TEST_F(PayoutTest, PrizePayoutTimeline) {
    // Rank 1 must be in place before the first run, which reads prize 101 from the planted table.
    // That run queues no drawing.
    set_player(1, 10, 1000);
    open_screen();
    run();
    EXPECT_EQ(rdram.s16(task, pp::rank_prize), 101);
    EXPECT_TRUE(render_callbacks.empty());
    using D = std::vector<std::pair<GameAddr, GameAddr>>;
    // Each pair is the address the drawer is queued with and the drawer itself. The labels use
    // 0x80124858 and the rest 0x80124868, so a drawer queued at the wrong one fails even when the
    // drawer is right.
    const std::pair<GameAddr, GameAddr> panel{0x80124868u, rv::drawRaceUiPrizePayoutRankPanel},
        prize{0x80124868u, rv::drawRaceUiPrizePayoutRankPrize},
        coin{0x80124868u, rv::drawRaceUiPrizePayoutCollectedCoins},
        total{0x80124868u, rv::drawRaceUiPrizePayoutTotalMoney}, labels{0x80124858u, rv::drawRaceUiPrizePayoutLabels};
    struct Stage {
        GameAddr state;
        int frames;
        D draws;
        std::vector<Sound> last_sounds;
    };
    // The states before counting take 16 + 4 * 20 = 96 frames. A stage's sounds are expected in
    // its last frame, the one that moves on, so a row becomes visible one frame after its sound:
    // the prize is missing from the ShowRankPrize stage and first drawn in the next. The draws are
    // compared in order, with the labels last.
    const Stage stages[] = {
        {rv::updateRaceUiPrizePayoutFadeIn, 16, {panel, labels}, {}},
        {rv::updateRaceUiPrizePayoutShowRankPrize, 20, {panel, labels}, of({26})},
        {rv::updateRaceUiPrizePayoutRevealRankPrize, 20, {panel, prize, labels}, of({26})},
        {rv::updateRaceUiPrizePayoutRevealGetCoin, 20, {panel, prize, coin, labels}, of({26})},
        {rv::updateRaceUiPrizePayoutWaitBeforeMoneyCount, 20, {panel, prize, coin, total, labels}, {}},
    };
    for (const Stage& s : stages) {
        for (int f = 1; f <= s.frames; f++) {
            // Checked before each run, so a state left a frame early or late stops the test at the
            // exact frame.
            ASSERT_EQ(task_state(), s.state) << "frame " << f;
            run();
            EXPECT_EQ(render_callbacks, s.draws);
            EXPECT_EQ(sounds, f == s.frames ? s.last_sounds : std::vector<Sound>{}) << "frame " << f;
            if (s.state == rv::updateRaceUiPrizePayoutFadeIn) {
                // Alpha grows by 16 a frame: 16 after the first, 240 after the fifteenth. The
                // sixteenth would give 256 and is held at 255, the value at which the drawers
                // leave out the translucent wrap.
                EXPECT_EQ(rdram.s16(task, pp::alpha), f < 16 ? 16 * f : 255);
            }
        }
    }
    ASSERT_EQ(task_state(), rv::updateRaceUiPrizePayoutCountMoney);
    EXPECT_EQ(rdram.s16(task, pp::timer), 0);
    int frames = 0;
    // The limit of 50 ends the loop if the state never changes; the frame count below then fails
    // instead of the test hanging.
    while (task_state() == rv::updateRaceUiPrizePayoutCountMoney && frames < 50) {
        run();
        frames++;
    }
    // Twelve frames pay 96 and the thirteenth the remaining 5. The 10 coins drain alongside in the
    // first two frames and add no time.
    EXPECT_EQ(frames, 13); // 101 at 8 a frame
    EXPECT_EQ(money(), 1000 + 101 + 10);
    EXPECT_EQ(coins(), 0);
    run();
    EXPECT_EQ(task_state(), rv::updateRaceUiPrizePayoutWaitForConfirm);
    run(0x8000);
    EXPECT_EQ(sounds, of({24}));
    EXPECT_NE(rdram.r32(race::flow_result_word) & race::flow_screen_confirmed, 0u);
    EXPECT_EQ(task_state(), rv::updateRaceUiPrizePayoutConfirmed);
    // A further press in the confirmed state plays no sound, yet the whole screen is still queued
    // for drawing.
    run(0x8000);
    EXPECT_TRUE(sounds.empty());
    EXPECT_EQ(render_callbacks, (D{panel, prize, coin, total, labels}));
}

// The Part's examples over a planted prize table.
TEST_F(PayoutTest, PrizeCounting) {
    // Like the frames of CountingTables, but the second pool is the racer's own score, which is
    // reduced in place as it is paid into the money.
    struct Frame {
        int16_t prize_after;
        int32_t coins_after, money_after;
        std::vector<Sound> sounds;
        bool done;
    };
    struct Case {
        const char* what;
        uint8_t rank;
        int16_t prize;
        int32_t coins, money;
        uint32_t pressed; // in the first frame
        std::vector<Frame> frames;
        // The expected values fit a countdown that a tick sets to 2: one ticking frame ends at 2,
        // two frames at 1, three at 0, and the next tick falls in the fourth. Fourth place with 40
        // ticks in frame 4 and still ends at 2 after frame 5, so its closing frame does not count
        // down.
        int16_t timer_after;
    };
    // Ranks 0 to 2 are paid prize and coins together: 12 and 5 give 8 + 5 = 13, then 4 more for
    // 17. Rank 3 is paid the prize alone and keeps its 30 coins. The clamp case would reach 999990
    // + 8 + 3 = 1000001 in its first frame and stays at 999999 while the pools go on draining.
    // Unlike count_pools, nothing to pay gives sound 2 without a tick.
    const Case cases[] = {
        {"first with 12 and 5", 0, 12, 5, 0, 0, {{4, 0, 13, of({26}), false}, {0, 0, 17, of({2}), true}}, 1},
        {"fourth with 40 and 30 coins",
         3,
         40,
         30,
         0,
         0,
         {{32, 30, 8, of({26}), false},
          {24, 30, 16, {}, false},
          {16, 30, 24, {}, false},
          {8, 30, 32, of({26}), false},
          {0, 30, 40, of({2}), true}},
         2},
        {"nothing to pay", 1, 0, 0, 70, 0, {{0, 0, 70, of({2}), true}}, 0},
        {"A in the first frame", 1, 100, 50, 0, 0x8000, {{0, 0, 150, of({2, 26}), true}}, 2},
        {"fourth with A keeps its coins", 3, 100, 50, 0, 0x8000, {{0, 50, 100, of({2}), true}}, 0},
        {"clamped at 999999",
         2,
         20,
         3,
         999990,
         0,
         {{12, 0, 999999, of({26}), false}, {4, 0, 999999, {}, false}, {0, 0, 999999, of({2}), true}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts the scheduler afresh, since counting() creates another task for every case.
        call(initCallbackTaskScheduler, sc::single_scheduler_mode);
        counting(c.rank, c.prize, c.coins, c.money);
        for (size_t f = 0; f < c.frames.size(); f++) {
            SCOPED_TRACE(testing::Message() << "frame " << f + 1);
            const Frame& fr = c.frames[f];
            // The press goes into the first frame only, while the button is held in all of them,
            // so later frames must keep to 8 a pool.
            run(f == 0 ? c.pressed : 0, 0x8000);
            EXPECT_EQ(rdram.s16(task, pp::rank_prize), fr.prize_after);
            EXPECT_EQ(coins(), fr.coins_after);
            EXPECT_EQ(money(), fr.money_after);
            EXPECT_EQ(sounds, fr.sounds);
            // The state has to change in the same frame that plays sound 2, and in no earlier one.
            EXPECT_EQ(task_state() == rv::updateRaceUiPrizePayoutWaitForConfirm, fr.done);
        }
        EXPECT_EQ(rdram.s16(task, pp::timer), c.timer_after);
    }
}

// A held over from the previous screen neither pays the rest nor confirms;
// after A paid everything a second press is needed.
TEST_F(PayoutTest, OnlyANewPressCounts) {
    // The held button pays the normal 8 of 30; the press then pays the other 22 at once. That same
    // press must not confirm as well, or the player would never see the final sum, so the flag is
    // checked right after it and again after three held frames.
    counting(1, 30, 0, 0);
    run(0, 0x8000);
    EXPECT_EQ(money(), 8);
    run(0x8000);
    EXPECT_EQ(money(), 30);
    EXPECT_EQ(task_state(), rv::updateRaceUiPrizePayoutWaitForConfirm);
    EXPECT_EQ(rdram.r32(race::flow_result_word) & race::flow_screen_confirmed, 0u);
    for (int n = 0; n < 3; n++) run(0, 0x8000);
    EXPECT_EQ(task_state(), rv::updateRaceUiPrizePayoutWaitForConfirm);
    EXPECT_EQ(rdram.r32(race::flow_result_word) & race::flow_screen_confirmed, 0u);
    run(0x8000);
    EXPECT_EQ(task_state(), rv::updateRaceUiPrizePayoutConfirmed);
    EXPECT_NE(rdram.r32(race::flow_result_word) & race::flow_screen_confirmed, 0u);
}

// ---- Drawing ----

// The wrap against the published words: present at alpha 254, absent at 255.
TEST_F(PayoutTest, TranslucentWrap) {
    // The four commands expected ahead of the sprites or texts. The low byte of the last word is
    // the alpha, 0xFE for 254, so the words also prove that the task's alpha reaches the list.
    std::vector<std::string> wrap;
    for (auto [w0, w1] : std::initializer_list<std::pair<uint32_t, uint32_t>>{
             {0xE7000000u, 0}, {0xFC119623u, 0xFF2FFFFFu}, {0xB900031Du, 0x00504240u}, {0xFA000000u, 0xFFFFFFFEu}})
        wrap.push_back(rdp::decode(w0, w1));
    // The single command expected after the drawing, a call of the display list at 0x800DEFF8.
    const std::string restore = rdp::decode(0x06000000u, 0x800DEFF8u);
    set_player(2, 0, 0, 3);
    open_screen();
    // The two values on either side of the switch: 254 is the highest alpha that still needs the
    // wrap.
    for (int16_t alpha : {254, 255}) {
        SCOPED_TRACE(alpha);
        rdram.w16(task, pp::alpha, (uint16_t)alpha);
        // The labels.
        rdram.w32(drimzel::render::display_list_cursor, dl_buffer);
        draws.clear();
        call(drawRaceUiPrizePayoutLabels, task);
        // The faked drawers write nothing to the display list, so whatever list() finds comes from
        // the wrap. At 255 it must be empty, and the same expectation serves both labels and
        // panel.
        std::vector<std::string> want = alpha == 254 ? wrap : std::vector<std::string>{};
        if (alpha == 254) want.push_back(restore);
        EXPECT_EQ(list(), want);
        EXPECT_EQ(draws, (std::vector<Draw>{{8, -72, -1, 5, "@" + std::to_string(0x800E125Cu)},
                                            {0, -24, -1, 5, "@" + std::to_string(0x800E126Cu)},
                                            {4, 24, -1, 5, "@" + std::to_string(0x800E127Cu)}}));
        // The rank panel, third place.
        rdram.w32(drimzel::render::display_list_cursor, dl_buffer);
        draws.clear();
        call(drawRaceUiPrizePayoutRankPanel, task);
        EXPECT_EQ(list(), want);
        EXPECT_EQ(draws,
                  (std::vector<Draw>{
                      {-104, -44, 77, -1, ""}, {-66, -12, 2, -1, ""}, {-34, 4, 74, -1, ""}, {-104, 6, 148, -1, ""}}));
    }
    // First place: no panel at all, not even the wrap.
    set_player(0, 0, 0, 3);
    // An alpha of 100 would bring the wrap if anything were drawn, so an empty list shows that
    // first place leaves before it.
    rdram.w16(task, pp::alpha, 100);
    rdram.w32(drimzel::render::display_list_cursor, dl_buffer);
    draws.clear();
    call(drawRaceUiPrizePayoutRankPanel, task);
    EXPECT_TRUE(list().empty());
    EXPECT_TRUE(draws.empty());
}

// Numbers through the screen's formats and the real sprintf_recomp: each
// character c as sprite c - 5, a blank left empty, the money sign after.
TEST_F(PayoutTest, RowsAndNumbers) {
    // The real sprintf_recomp reads its tables and the format strings from game memory, so both
    // are planted before any number is drawn.
    testkit::plant_printf_tables(rdram.get());
    testkit::plant_text(rdram.get(), po::rank_prize_format, "%3d");
    testkit::plant_text(rdram.get(), po::coins_format, "%d");
    testkit::plant_text(rdram.get(), po::money_format, "%6d");
    set_player(3, 30, 1234);
    open_screen();
    rdram.w16(task, pp::rank_prize, 7);
    draws.clear();
    call(drawRaceUiPrizePayoutRankPrize, task);
    // "%3d" turns 7 into two blanks and a digit. Characters are 8 apart, so the blanks use up 32
    // and 40, the digit lands at 48 as sprite '7' - 5 = 50, and the money sign, sprite 55, follows
    // at 56.
    EXPECT_EQ(draws, (std::vector<Draw>{{48, -63, '7' - 5, -1, ""}, {56, -63, 55, -1, ""}}));
    draws.clear();
    call(drawRaceUiPrizePayoutCollectedCoins, task);
    // Fourth place, whose coins are not paid out, gets palette 13 and the extra sprite 78 over the
    // row. The same coins at rank 1 below use palette 12 and have no such sprite.
    EXPECT_EQ(
        draws,
        (std::vector<Draw>{
            {32, -15, '3' - 5, 13, ""}, {40, -15, '0' - 5, 13, ""}, {48, -15, 55, 13, ""}, {24, -11, 78, -1, ""}}));
    rdram.w8(racer_at(0), racer::rank, 1);
    draws.clear();
    call(drawRaceUiPrizePayoutCollectedCoins, task);
    EXPECT_EQ(draws,
              (std::vector<Draw>{{32, -15, '3' - 5, 12, ""}, {40, -15, '0' - 5, 12, ""}, {48, -15, 55, 12, ""}}));
    draws.clear();
    call(drawRaceUiPrizePayoutTotalMoney, task);
    // "%6d" gives 1234 two leading blanks, so the first digit is at 40 and the sign at 72.
    EXPECT_EQ(draws, (std::vector<Draw>{{40, 33, '1' - 5, -1, ""},
                                        {48, 33, '2' - 5, -1, ""},
                                        {56, 33, '3' - 5, -1, ""},
                                        {64, 33, '4' - 5, -1, ""},
                                        {72, 33, 55, -1, ""}}));
    expect_stack_balanced();
}

// The continue prompt: 8 frames on, 8 off, on bit 3 of the draw counter.
TEST_F(PayoutTest, ContinuePromptBlinks) {
    const GameAddr prompt = (GameAddr)call(createCallbackTask, rv::updateRaceUiPrizePayoutContinuePrompt, 6, 100);
    // The update just queues the drawer; the blinking is decided inside the drawer, which the loop
    // below calls directly with a chosen counter.
    call(updateRaceUiPrizePayoutContinuePrompt, prompt);
    EXPECT_EQ(render_callbacks,
              (std::vector<std::pair<GameAddr, GameAddr>>{{0x80124868u, rv::drawRaceUiPrizePayoutContinuePrompt}}));
    std::string shown;
    for (uint16_t frame = 0; frame < 32; frame++) {
        rdram.w16(drimzel::render::viewport_draw_state::build_counter, frame);
        draws.clear();
        call(drawRaceUiPrizePayoutContinuePrompt, prompt);
        shown += draws.empty() ? '.' : '#';
        if (!draws.empty()) {
            EXPECT_EQ(draws, (std::vector<Draw>{{32, 74, 91, -1, ""}}));
        }
    }
    // Counter 7 is binary 0111 and hides the prompt, 8 is 1000 and shows it. Two full periods are
    // covered, and the first starts hidden.
    EXPECT_EQ(shown, "........########........########");
}

// The badge: nothing queued for 169 runs, drawn from the 170th; fourth place
// shows sprites 3 and 75.
TEST_F(PayoutTest, AwardBadgeAfter169Frames) {
    set_player(3, 0, 0, 5);
    // The wait is passed as the task's user id, 169 here, and the same function is called until it
    // has run out.
    const GameAddr badge =
        (GameAddr)call(createCallbackTaskWithUserId, rv::updateRaceUiResultAwardBadgeDelay, 6, 100, 169);
    for (int n = 1; n <= 169; n++) {
        render_callbacks.clear();
        call(updateRaceUiResultAwardBadgeDelay, badge);
        ASSERT_TRUE(render_callbacks.empty()) << "run " << n;
    }
    call(updateRaceUiResultAwardBadgeDelay, badge);
    EXPECT_EQ(render_callbacks,
              (std::vector<std::pair<GameAddr, GameAddr>>{{0x80124868u, rv::drawRaceUiResultAwardBadge}}));
    rdram.w32(drimzel::render::display_list_cursor, dl_buffer);
    call(drawRaceUiResultAwardBadge, badge);
    EXPECT_TRUE(list().empty()); // opaque: no wrap
    // Same places as the rank panel. Rank 3 gives sprites 3 and 75 where rank 2 gave 2 and 74, and
    // character 5 gives 150 where character 3 gave 148.
    EXPECT_EQ(draws,
              (std::vector<Draw>{
                  {-104, -44, 77, -1, ""}, {-66, -12, 3, -1, ""}, {-34, 4, 75, -1, ""}, {-104, 6, 150, -1, ""}}));
}

// The confirmation with a records page (the other screens' form): a record
// row goes to the page, no row (5 and up) confirms at once; the page's own
// wait confirms; the page rows' palettes.
TEST_F(PayoutTest, ConfirmationWithARecordsPage) {
    open_screen();
    struct Case {
        uint16_t row;
        po::Confirm result;
        bool bit;
    };
    // Rows 0 and 4 are the ends of the five-row table, 5 is the first value without a row, and 200
    // stands well beyond it.
    for (const Case& c : {Case{0, po::Confirm::records_page, false}, Case{4, po::Confirm::records_page, false},
                          Case{5, po::Confirm::confirmed, true}, Case{200, po::Confirm::confirmed, true}}) {
        SCOPED_TRACE(c.row);
        // Cleared for each case, since a confirmed flag left by the one before would hide a
        // missing or an early one.
        rdram.w32(race::flow_result_word, 0);
        rdram.w16(task, ct::task::user_id, c.row);
        rdram.w32(drimzel::menus::pressed_word(0), 0);
        EXPECT_EQ(po::wait_for_confirm(rdram.get(), &ctx, task, true), po::Confirm::waiting);
        sounds.clear();
        rdram.w32(drimzel::menus::pressed_word(0), 0x8000);
        EXPECT_EQ(po::wait_for_confirm(rdram.get(), &ctx, task, true), c.result);
        EXPECT_EQ(sounds, of({24}));
        // With a record row the flag must still be clear: going to the page is not yet the
        // confirmation, which the page's own wait gives.
        EXPECT_EQ((rdram.r32(race::flow_result_word) & race::flow_screen_confirmed) != 0, c.bit);
    }
    rdram.w32(race::flow_result_word, 0);
    // Relies on the press still in the pad word from the last case of the loop; with that word at
    // 0 there would be no new press to accept.
    EXPECT_TRUE(po::wait_on_records_page(rdram.get(), &ctx));
    EXPECT_NE(rdram.r32(race::flow_result_word) & race::flow_screen_confirmed, 0u);
    for (uint16_t frame : {2, 3}) {
        rdram.w16(drimzel::render::viewport_draw_state::build_counter, frame);
        std::vector<int32_t> palettes;
        // Row 3 is passed as the row to highlight. It switches between 13 and 16 as the counter
        // goes from 2 to 3, while the rows around it keep their palettes.
        for (uint32_t row = 0; row < 5; row++) palettes.push_back(po::records_row_palette(rdram.get(), row, 3));
        EXPECT_EQ(palettes, (std::vector<int32_t>{12, 12, 12, frame == 3 ? 16 : 13, 13}));
    }
    draws.clear();
    po::draw_records_place(rdram.get(), &ctx, 0x80400000u, 2);
    // One byte packs two numbers, 5 in the low three bits and 9 above them (77 in all), and comes
    // out as two sprites at the x positions 100 and 124 on the row's line.
    po::draw_records_holder(rdram.get(), &ctx, 0x80400000u, 2, (uint8_t)(5 + 8 * 9), 100, 124);
    EXPECT_EQ(draws, (std::vector<Draw>{{-8, -16, 121, -1, ""}, {100, -16, 86, -1, ""}, {124, -16, 133, -1, ""}}));
}

} // namespace
