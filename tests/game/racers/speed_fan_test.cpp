// The speed fan: its start, the 255-update timeline, the attachment to the
// root part (positions and rotations against double-precision products), the
// freeze, the ending bits, a ghost's fan and the draw's commands.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "game/engine/packed_matrix.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/items/racer_bound_effects.hpp"
#include "game/race/session.hpp"
#include "game/racers/racer_actions.hpp"
#include "racer_fixture.hpp"
#include "testkit/fixed_tables.hpp"
#include "testkit/race.hpp"
#include "testkit/rdp_decoder.hpp"

namespace {

using namespace drimzel::racers;
using racerfix::rp;
using testkit::GameAddr;
using testkit::race::racer_at;
using sf = speed_fan_effect;
using xf = drimzel::fixed::transform;
using Vec3 = std::array<int32_t, 3>;
using Matrix = std::array<int16_t, 9>;
namespace render = drimzel::render;
namespace vds = drimzel::render::viewport_draw_state;

// Rotation elements are fixed point with 12 fraction bits, so 4096 stands for 1.0. The nine values
// run row by row.
constexpr Matrix identity = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
// Three different values, so a swapped or dropped axis shows up in the position checks.
constexpr Vec3 root_translation = {0x1000000, 0x2000000, 0x3000000};
constexpr GameAddr dl_start = 0x80500000u;

// Fixture that runs the fan of one racer on emulated memory. Tests call start once, then update
// once per frame, and read the results back from the racer and fan records; expired counts how
// often the fan reported its end.
class FanTest : public racerfix::RacerTest {
protected:
    void SetUp() override {
        RacerTest::SetUp();
        testkit::load_fixed_math_tables(rdram);
        // The scratch buffers are allocated and one is selected before new_frame, which resets the
        // allocator and the callback queues that updates and draws depend on.
        call(allocRenderCallbackScratchBuffer);
        call(allocMenuRenderScratchBuffers);
        call(selectMenuRenderScratchBuffer, 0);
        new_frame();
        set_root(identity, root_translation);
        // The fake stands in for the effect spawned when the fan ends. It checks the order as well
        // as the call: the fan must already be off when the spawn happens, and the racer passed
        // must be the fan's owner.
        testkit::fake(spawnRaceUiExpiredSpeedFanEffect, [this](uint8_t* rd, recomp_context* c) {
            auto [racer] = recomp::args<GameAddr>(rd, c);
            EXPECT_EQ(racer, r);
            EXPECT_EQ(rdram.s16(fan, sf::state), fan::off);
            expired++;
        });
    }
    // Emptying the callback queues here is what lets update treat a non-null queue head as a draw
    // queued by this very update, not one left from the frame before.
    void new_frame() {
        call(resetRenderScratchAllocator);
        call(resetRenderCallbackQueues);
    }
    // Writes the transform the fan hangs from, which is the racer's part 0. The rotation goes to
    // the matrix field and the translation to its own offset in the same record.
    void set_root(const Matrix& m, const Vec3& t) {
        const GameAddr root = rp::part_transforms[0].address(r);
        testkit::race::write_array(rdram, xf::m.address(root), drimzel::fixed::matrix3::elements, m);
        testkit::race::write_array(rdram, root, xf::t, t);
    }
    // Replaces the whole flag word before the call, because the start picks the fan's side from
    // it. Tests that need other bits during updates write them after this.
    void start(uint32_t flags = 0) {
        rdram.w32(r, rp::state_flags, flags);
        call(startSpeedFanEffect, r);
    }
    // One update in a fresh frame; true when the draw was queued (with the
    // fan's record as its argument).
    bool update() {
        // Must come before the update: resetting afterwards would throw away the node that is
        // inspected below.
        new_frame();
        call(updateSpeedFanEffect, r);
        expect_stack_balanced();
        const GameAddr node = rdram.r32(fan::queue);
        if (node == 0) return false;
        EXPECT_EQ(rdram.r32(node, render::callback_node::function), fan::render_function);
        EXPECT_EQ(rdram.r32(node, render::callback_node::argument), fan);
        // A null next pointer proves that exactly one callback was queued, so the fan is not drawn
        // twice in a frame.
        EXPECT_EQ(rdram.r32(node, render::callback_node::next), 0u);
        return true;
    }
    Matrix base_rotation() const {
        return testkit::race::read_array(rdram, xf::m.address(sf::base.address(fan)),
                                         drimzel::fixed::matrix3::elements);
    }
    Matrix diagonal_only(int16_t a, int16_t b, int16_t c) const { return {a, 0, 0, 0, b, 0, 0, 0, c}; }
    int16_t state() const { return rdram.s16(fan, sf::state); }
    int16_t frames() const { return rdram.s16(r, rp::speed_fan_frames); }

    // Both addresses belong to racer 1, so code that ignored its argument and worked on racer 0
    // would leave these records untouched and fail the checks.
    const GameAddr r = racer_at(1);
    const GameAddr fan = rp::speed_fan.address(racer_at(1));
    int expired = 0;
};

TEST_F(FanTest, StartSidesByStance) {
    struct Case {
        uint32_t flags;
        int32_t x;
        int16_t yaw;
        uint8_t stance;
    };
    for (Case c : {Case{0, -0x300000, 0x800, 0}, Case{state_flag::switch_stance, 0x300000, 0, 1}}) {
        SCOPED_TRACE(c.flags);
        // Filling the record with 0xAA first means that a field expected to be zero, such as the
        // spin, passes when the start really writes it and not because memory was already clear.
        rdram.bytes(fan, std::vector<uint8_t>(sf::size, 0xAA));
        start(c.flags);
        EXPECT_EQ(frames(), 240);
        EXPECT_EQ(testkit::race::read_array(rdram, fan, sf::offset), (Vec3{c.x, 0, 0}));
        EXPECT_EQ(rdram.s16(fan, sf::yaw), c.yaw);
        EXPECT_EQ(rdram.r8(r, rp::speed_fan_switch_stance), c.stance);
        EXPECT_EQ(rdram.s16(fan, sf::spin), 0);
        EXPECT_EQ(testkit::race::read_array(rdram, fan, sf::blade_offset), (Vec3{0xF0000, 0x230000, 0}));
        EXPECT_EQ(rdram.s16(fan, sf::scale), 1);
        EXPECT_EQ(state(), fan::growing);
    }
}

TEST_F(FanTest, TimelineOf255Updates) {
    start();
    for (int u = 1; u <= 260; u++) {
        SCOPED_TRACE(u);
        const bool drawn = update();
        // The spin grows by 0x240 (576) per update. At update 56 it is 32256; at update 57 the sum
        // 32832 no longer fits and reads as -32704, so the expected value needs the same 16-bit
        // cast.
        const int16_t spin = (int16_t)(0x240 * u);
        ASSERT_EQ(rdram.s16(fan, sf::spin), spin) << "the spin wraps as a 16-bit value";
        if (u <= 15) {
            ASSERT_TRUE(drawn);
            // Growth goes in sixteenths of 4096: update 1 draws at 256, update 15 at 3840. The x
            // and z entries are negative because the default stance turns the fan half a turn
            // about y.
            const int16_t k = (int16_t)(256 * u);
            ASSERT_EQ(base_rotation(), diagonal_only((int16_t)-k, k, (int16_t)-k)) << "drawn at " << u << "/16";
            // The state changes to up within update 15, yet that update still draws at 15/16. Full
            // size first appears at update 16.
            ASSERT_EQ(state(), u == 15 ? fan::up : fan::growing);
            ASSERT_EQ(frames(), 240);
        } else if (u <= 254) {
            ASSERT_TRUE(drawn);
            ASSERT_EQ(base_rotation(), diagonal_only(-4096, 4096, -4096));
            // The 240 frames start to run down once the fan is up: update 16 leaves 239 and update
            // 254 leaves 1.
            ASSERT_EQ(frames(), 240 - (u - 15));
            ASSERT_EQ(expired, 0);
        } else if (u == 255) {
            // The update that brings the count to 0 ends the fan at once: it queues no draw, turns
            // the state off and reports the end a single time.
            ASSERT_FALSE(drawn);
            ASSERT_EQ(state(), fan::off);
            ASSERT_EQ(frames(), 0);
            ASSERT_EQ(expired, 1);
        } else {
            ASSERT_FALSE(drawn);
            ASSERT_EQ(rdram.s16(fan, sf::spin), (int16_t)(0x240 * 255)) << "an ended fan does nothing";
            ASSERT_EQ(expired, 1);
        }
        // With an identity root the position is plain addition: 0x1000000 - 0x300000 = 0xD00000 on
        // x, while y and z equal the root's. Growth scales the rotation but leaves the position
        // alone.
        ASSERT_EQ(testkit::race::read_array(rdram, fan, sf::world_position), (Vec3{0xD00000, 0x2000000, 0x3000000}));
        ASSERT_EQ(testkit::race::read_array(rdram, sf::base.address(fan), xf::t),
                  (Vec3{0xD00000, 0x2000000, 0x3000000}));
        if (u == 255) break;
    }
}

TEST_F(FanTest, SwitchStanceFanSitsOnThePlusSideUnturned) {
    start(state_flag::switch_stance);
    update();
    EXPECT_EQ(testkit::race::read_array(rdram, fan, sf::world_position), (Vec3{0x1300000, 0x2000000, 0x3000000}));
    EXPECT_EQ(base_rotation(), diagonal_only(256, 256, 256));
}

TEST_F(FanTest, BladesTurnAboutTheBasesXAtTheHub) {
    start(state_flag::switch_stance);
    // Forcing the up state skips the growth, so the matrices come out at full scale.
    rdram.w16(fan, sf::state, fan::up);
    // The update adds 0x240 before it builds the blade, so the preset lands on 0x400, a quarter
    // turn where 0x1000 is a full one. That sends the y row to +z and the z row to -y.
    rdram.w16(fan, sf::spin, 0x400 - 0x240);
    update();
    const GameAddr blade = sf::blade.address(fan);
    EXPECT_EQ(testkit::race::read_array(rdram, xf::m.address(blade), drimzel::fixed::matrix3::elements),
              (Matrix{4096, 0, 0, 0, 0, 4096, 0, -4096, 0}));
    EXPECT_EQ(testkit::race::read_array(rdram, blade, xf::t),
              (Vec3{0x1300000 + 0xF0000, 0x2000000 + 0x230000, 0x3000000}));
}

TEST_F(FanTest, AttachmentFollowsATurnedRootRotation) {
    // The root turned 45 degrees about x, stored at a quarter scale.
    const double a = M_PI / 4;
    // 1024 is a quarter of 4096, so the root carries a scale as well as a turn. For example, cos
    // 45 degrees becomes 724.
    auto q = [](double v) { return (int16_t)std::lround(v * 1024.0); };
    const Matrix root = {q(1), 0, 0, 0, q(std::cos(a)), q(std::sin(a)), 0, q(-std::sin(a)), q(std::cos(a))};
    set_root(root, root_translation);
    start(); // yaw half a turn, offset (-0x300000, 0, 0)
    rdram.w16(fan, sf::state, fan::up);
    update();
    // world = offset x root / 4096 + translation; base = RotY(half turn) x root.
    const Vec3 world = testkit::race::read_array(rdram, fan, sf::world_position);
    // The root's scale also shrinks the offset: 0x300000 / 4 = 0xC0000, giving 0xF40000. The turn
    // about x cannot move an offset that lies along x. One unit of tolerance allows for
    // fixed-point rounding.
    EXPECT_NEAR(world[0], 0x1000000 - 0x300000 / 4, 1);
    EXPECT_EQ(world[1], 0x2000000);
    EXPECT_EQ(world[2], 0x3000000);
    const double yaw[9] = {-1, 0, 0, 0, 1, 0, 0, 0, -1};
    const Matrix base = base_rotation();
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            double v = 0;
            // Plain row-by-column product with the yaw on the left; swapping the operands would
            // apply the half turn in the wrong space. The yaw entries are whole numbers, so the
            // result keeps the root's scale.
            for (int k = 0; k < 3; k++) v += yaw[3 * i + k] * root[(size_t)(3 * k + j)];
            EXPECT_NEAR(base[(size_t)(3 * i + j)], v, 1) << i << "," << j;
        }
    }
}

TEST_F(FanTest, FreezeStopsGrowthAndTimeButNotTheSpin) {
    start();
    rdram.w8(drimzel::race::pause_flag, 1);
    for (int u = 1; u <= 3; u++) {
        EXPECT_TRUE(update());
        EXPECT_EQ(rdram.s16(fan, sf::scale), 1);
        EXPECT_EQ(rdram.s16(fan, sf::spin), (int16_t)(0x240 * u));
    }
    // Moves straight to up while still paused, to show that the countdown is held as well as the
    // growth.
    rdram.w16(fan, sf::state, fan::up);
    for (int u = 0; u < 3; u++) {
        EXPECT_TRUE(update());
        EXPECT_EQ(frames(), 240);
    }
    rdram.w8(drimzel::race::pause_flag, 0);
    update();
    EXPECT_EQ(frames(), 239);
}

TEST_F(FanTest, EndingBitsEndAFanThatIsUpOnly) {
    for (uint32_t bit : {0x40u, 0x1000u, 0x2000u}) {
        SCOPED_TRACE(bit);
        expired = 0;
        start();
        // Written after start, which sets the flag word itself and would wipe the bit.
        rdram.w32(r, rp::state_flags, bit);
        // While growing, the bit neither ends the fan nor touches its time; the same bit ends it
        // on the next update, once the state is up.
        EXPECT_TRUE(update()) << "growing: no effect";
        EXPECT_EQ(frames(), 240);
        rdram.w16(fan, sf::state, fan::up);
        EXPECT_FALSE(update());
        EXPECT_EQ(state(), fan::off);
        EXPECT_EQ(frames(), 0);
        EXPECT_EQ(expired, 1);
    }
}

TEST_F(FanTest, GhostFanRunsButIsNeverQueued) {
    rdram.w8(r, rp::is_ghost, 1);
    start();
    int drawn = 0, updates = 0;
    // The cap of 300 keeps a fan that fails to end from hanging the test.
    while (state() != fan::off && updates < 300) {
        drawn += update() ? 1 : 0;
        updates++;
    }
    EXPECT_EQ(updates, 255);
    EXPECT_EQ(drawn, 0);
    EXPECT_EQ(expired, 1);
}

TEST_F(FanTest, SecondStartRestartsGrowthAndTime) {
    start();
    // 15 updates of growth and 25 of running time leave the count at 215, so the later check for
    // 240 proves a real reset.
    for (int u = 0; u < 40; u++) update();
    ASSERT_EQ(state(), fan::up);
    start();
    EXPECT_EQ(rdram.s16(fan, sf::scale), 1);
    EXPECT_EQ(frames(), 240);
    EXPECT_EQ(state(), fan::growing);
    update();
    EXPECT_EQ(base_rotation(), diagonal_only(-256, 256, -256));
}

TEST_F(FanTest, OtherStatesDoNothing) {
    start();
    for (int16_t s : {(int16_t)0, (int16_t)3, (int16_t)-1}) {
        rdram.w16(fan, sf::state, (uint16_t)s);
        EXPECT_FALSE(update());
        // The start set the spin to 0, so a single stray step would show here as 0x240.
        EXPECT_EQ(rdram.s16(fan, sf::spin), 0);
        EXPECT_EQ(frames(), 240);
    }
}

// ---- The draw ----

class FanDrawTest : public FanTest {
protected:
    void SetUp() override {
        FanTest::SetUp();
        models = block_in_slot(fan::model_slot);
        textures = block_in_slot(fan::texture_slot);
        start();
        rdram.w16(fan, sf::state, fan::up);
        // This update computes the transforms that the draw packs. It also resets the frame
        // scratch, so the tests read the scratch cursor after it.
        update();
        rdram.w32(render::display_list_cursor, dl_start);
    }
    GameAddr block_in_slot(int32_t slot) {
        const int16_t handle = (int16_t)call(allocRelocatableHeapBlock, 0x100);
        // The slot holds the block's handle, not its address; the base is looked up from the
        // handle and is what the segment commands should carry.
        rdram.w16(drimzel::assets::slot_address(slot), (uint16_t)handle);
        return (GameAddr)call(getRelocatableHeapBlockBase, (int32_t)handle);
    }
    // Calls the draw directly instead of running the queue, and decodes just the commands between
    // the old and new cursor. The argument sets the first-viewport flag: 1 builds the matrices, 0
    // reuses them.
    std::vector<std::string> draw(uint8_t first_viewport) {
        rdram.w8(vds::first_viewport, first_viewport);
        const GameAddr from = rdram.r32(render::display_list_cursor);
        call(renderSpeedFanEffect, fan);
        expect_stack_balanced();
        return rdp::decode_all(testkit::read_dl(rdram, from, rdram.r32(render::display_list_cursor)));
    }
    // Order matters: each matrix must be loaded right before the model list it places, and both
    // segments must be set before either list runs, since the list addresses are in segment 2.
    std::vector<std::string> expected(GameAddr base, GameAddr blade) const {
        return {"PIPESYNC",
                "SEGMENT 2 base=" + rdp::hex(models),
                "SEGMENT 3 base=" + rdp::hex(textures),
                "MTX params=2 len=64 addr=" + rdp::hex(base),
                "DL 06000000 02002208",
                "MTX params=2 len=64 addr=" + rdp::hex(blade),
                "DL 06000000 020023A8"};
    }
    GameAddr models = 0, textures = 0;
};

TEST_F(FanDrawTest, FirstViewportPacksTheMatricesLaterViewportsReuseThem) {
    const GameAddr scratch = rdram.r32(render::frame_scratch_cursor);
    const auto first = draw(1);
    const GameAddr base = rdram.r32(fan, sf::base_matrix), blade = rdram.r32(fan, sf::blade_matrix);
    EXPECT_EQ(base, scratch);
    EXPECT_EQ(blade, scratch + drimzel::packed::matrix_size);
    EXPECT_EQ(first, expected(base, blade));
    // The packed base matrix holds the transform (integer halves of the first two elements).
    EXPECT_EQ(rdram.r32(base), 0xFFFF0000u) << "-1.0 and 0";
    EXPECT_EQ(draw(0), expected(base, blade));
    // After two draws the cursor has moved by two matrices, not four, so the second viewport took
    // no scratch memory.
    EXPECT_EQ(rdram.r32(render::frame_scratch_cursor), scratch + 2 * drimzel::packed::matrix_size);
}

TEST_F(FanDrawTest, FullFrameScratchDrawsNothing) {
    struct Case {
        const char* name;
        uint32_t room;
    };
    const GameAddr edge = rdram.r32(render::frame_scratch_base) + render::frame_scratch_size;
    // The second case leaves space for one matrix and 4 bytes. The base fits and the blade does
    // not, and still nothing may be drawn, not even the base alone.
    for (Case c : {Case{"no room", 0}, Case{"room for the base only", drimzel::packed::matrix_size + 4}}) {
        SCOPED_TRACE(c.name);
        rdram.w32(render::frame_scratch_cursor, edge - c.room);
        EXPECT_TRUE(draw(1).empty());
        EXPECT_EQ(rdram.r8(fan, sf::rebuild), 0);
        EXPECT_TRUE(draw(0).empty()) << "the later viewports keep the frame's zero";
    }
}

} // namespace
