// Animated scene models over a synthetic ROM: the model block and its
// assets, the 3-frame step and loop sequences, the part transforms, and the
// draw commands per viewport.
#include <algorithm>
#include <cmath>
#include <vector>

#include "drimzel/log.hpp"
#include "game/engine/asset_sprites.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/scene_models.hpp"
#include "race_fixture.hpp"

namespace {

using namespace drimzel;
using racefix::Bytes;
using racefix::GameAddr;
using racefix::tagged;
namespace sm = drimzel::scene_model;
using DL = std::vector<std::pair<uint32_t, uint32_t>>;

// Runs the scene model routines on emulated memory and checks what they leave there. SetUp plants
// the character's tables, puts compressed assets and a two-animation bank into the ROM, empties
// the render scratch, then loads the bank and initialises model 1, whose block address ends up in
// m. The tests call the routines and compare the block, the render queue or the appended commands
// with values that the helpers compute. Those helpers give different numbers to different parts,
// axes and frames, so a mix-up shows as a mismatch.
constexpr uint32_t character = 2;
constexpr uint32_t model_n = 1;
constexpr uint32_t raw_start = 0x700000, raw_end = 0x700123;
constexpr uint32_t packed_start = 0x710000, packed_end = 0x710800;
constexpr GameAddr rest_table = 0x80700000u;
constexpr GameAddr frame_scratch = 0x80400000u;
constexpr GameAddr dl_start = 0x80500000u;

// Runs from -20 (part 0, x) to 21 (part 13, z), so both signs pass through the 16-bit table and
// its widening to 32 bits.
int16_t rest_offset(uint32_t k, uint32_t j) { return (int16_t)(3 * k + j - 20); }
// Frame f of the 3-frame animation: offsets and rotations that name it.
int16_t frame_offset(int f, uint32_t k, uint32_t j) { return (int16_t)(100 * f + 3 * k + j); }
// Within a frame the part and axis add at most 16 * 13 + 2 = 210, less than the 0x100 between
// frames, so no rotation value occurs in two frames.
int16_t frame_rotation(int f, uint32_t k, uint32_t j) { return (int16_t)(0x100 * f + 16 * k + j); }
uint32_t part_dl(uint32_t k) { return 0x03000000u + 0x100 * k + character; }

class SceneModelTest : public racefix::RomTest {
protected:
    void SetUp() override {
        RomTest::SetUp();
        // A sine table of the usual shape (entry 0 is 0).
        for (uint32_t a = 0; a < 4096; a++) {
            // A full turn is 4096 entries of two bytes: entry 1024 is 32767, entry 2048 is 0 and
            // entry 3072 is -32767.
            rdram.w16(fixed::sine_table + 2 * a, (uint16_t)(int16_t)std::lround(32767.0 * std::sin(a * M_PI / 2048.0)));
        }
        // The character's tables.
        rdram.words(sm::raw_asset_ranges + 8 * character, {raw_start, raw_end});
        rdram.words(sm::packed_asset_ranges + 8 * character, {packed_start, packed_end});
        rdram.w32(sm::rest_offsets + 4 * character, rest_table);
        for (uint32_t k = 0; k < 14; k++) {
            for (uint32_t j = 0; j < 3; j++) rdram.w16(rest_table + 2 * (3 * k + j), (uint16_t)rest_offset(k, j));
        }
        // A character has 13 entries, since part 0 has no display list here. For character 2, part
        // 1 is entry 26, at byte 104.
        for (uint32_t k = 1; k < 14; k++) rdram.w32(sm::part_display_lists + 4 * (character * 13 + k - 1), part_dl(k));
        place_compressed(packed_start, packed_end, tagged(packed_start, 300));
        place_compressed(sm::menu_bank_start, sm::menu_bank_end, bank());
        // Both compressed blocks have to be placed before this, and the loaders called further
        // down read the installed ROM.
        install_rom();

        // Render scratch and queues, frame scratch, display list.
        call(allocRenderCallbackScratchBuffer);
        call(resetRenderScratchAllocator);
        call(resetRenderCallbackQueues);
        // Base and cursor equal with zero bytes used means an empty scratch, so the first matrix a
        // draw stores lands exactly at frame_scratch.
        rdram.w32(render::frame_scratch_base, frame_scratch);
        rdram.w32(render::frame_scratch_cursor, frame_scratch);
        rdram.w32(render::frame_scratch_used, 0);
        rdram.w32(render::display_list_cursor, dl_start);

        call(loadMainMenuSceneModelAnimationBank);
        call(initMainMenuSceneModel, model_n, character);
        m = (GameAddr)call(getMainMenuSceneModel, model_n);
    }

    // Animation 0: one frame of zeros; animation 1: three frames.
    static Bytes bank() {
        Bytes b;
        auto put16 = [&](int v) {
            b.push_back((uint8_t)(v >> 8));
            b.push_back((uint8_t)v);
        };
        auto put32 = [&](uint32_t v) {
            // High half first, and put16 writes the high byte first, so the bank is big-endian
            // like the data of the console.
            put16((int)(v >> 16));
            put16((int)(v & 0xFFFF));
        };
        put32(4);                 // animation 0 at byte 8
        // Bank offsets count two-byte units: 8 + 2 + 168 = 178 bytes, stored as 89.
        put32((8 + 2 + 168) / 2); // animation 1 after it
        put16(1);
        // One frame is 14 parts * 3 axes * 2 bytes = 84 bytes of offsets and the same again of
        // rotations, 168 together. The halfword before it is the frame count.
        b.resize(b.size() + 168, 0);
        put16(3);
        // A frame holds the offsets of its 14 parts first and their rotations after them, not part
        // by part.
        for (int f = 0; f < 3; f++) {
            for (uint32_t k = 0; k < 14; k++)
                for (uint32_t j = 0; j < 3; j++) put16(frame_offset(f, k, j));
            for (uint32_t k = 0; k < 14; k++)
                for (uint32_t j = 0; j < 3; j++) put16(frame_rotation(f, k, j));
        }
        return b;
    }

    // Which frame the parts show, or -1 when they match none.
    int shown_frame() const {
        for (int f = 0; f < 3; f++) {
            bool all = true;
            for (uint32_t k = 0; k < 14; k++) {
                for (uint32_t j = 0; j < 3; j++) {
                    GameAddr p = sm::model::parts[k].address(m);
                    // Offsets from an animation frame are scaled by 2048, while the rest pose uses
                    // 65536. Frame 1, part 2, x is 106 in the bank and 217088 in the part.
                    all &= rdram.s32(p, sm::part::offset[j]) == frame_offset(f, k, j) * 2048;
                    all &= rdram.s16(p, sm::part::rotation[j]) == frame_rotation(f, k, j);
                }
            }
            if (all) return f;
        }
        // A half-applied frame also ends here, because one wrong offset or rotation in one part
        // rejects the frame.
        return -1;
    }

    // Flattens a transform into 12 words: 0 to 8 are the rotation, sign-extended from halfwords,
    // and 9 to 11 the position. The nine halfwords end at 0x12 and the position starts at 0x14, so
    // two bytes are skipped.
    std::vector<uint32_t> transform_words(uint32_t k) const {
        std::vector<uint32_t> out;
        GameAddr t = sm::model::transforms[k].address(m);
        for (uint32_t i = 0; i < 9; i++) out.push_back((uint32_t)rdram.s16(t + 2 * i));
        for (uint32_t i = 0; i < 3; i++) out.push_back(rdram.r32(t + 0x14 + 4 * i));
        return out;
    }

    // The packed matrix of part k's transform, as the packer makes it.
    Bytes packed_part(uint32_t k) {
        const GameAddr tmp = 0x80600000u;
        // Packing into a separate address leaves the frame scratch and its cursor alone, so this
        // can be called after a draw to check the matrices the draw stored.
        call(packFixedTransformMatrix, sm::model::transforms[k].address(m), tmp);
        return rdram.read_bytes(tmp, 64);
    }

    DL appended() const { return testkit::read_dl(rdram, dl_start, rdram.r32(render::display_list_cursor)); }

    // The commands of the plain draw, part matrices from `first` on.
    DL part_commands(GameAddr first) {
        // The second and third commands point segments 2 and 3 at the raw and the packed asset.
        // The addresses from part_dl begin with 0x03, so they resolve inside the packed one.
        DL out = {{0xE7000000u, 0},
                  {0xBC000806u, slot_base(sm::raw_asset_slot(model_n))},
                  {0xBC000C06u, slot_base(sm::packed_asset_slot(model_n))}};
        // Part 0 is not drawn by the plain draw, so part k's 64-byte matrix is number k - 1: part
        // 3 has its matrix at first + 128.
        for (uint32_t k = 1; k < 14; k++) {
            out.push_back({0x01020040u, first + 64 * (k - 1)});
            out.push_back({0x06000000u, part_dl(k)});
        }
        return out;
    }

    // Address of model 1's block, valid once SetUp has run.
    GameAddr m = 0;
};

TEST_F(SceneModelTest, InitLoadsTheAssetsAndRestPose) {
    EXPECT_EQ(m, slot_base(sm::model_slot(model_n)));
    EXPECT_EQ(rdram.r16(m, sm::model::number), model_n);
    EXPECT_EQ(rdram.r16(m, sm::model::character), character);
    // The raw range is copied as it stands, 0x123 bytes, while the packed one on the next line
    // must come out decompressed.
    EXPECT_TRUE(slot_bytes(sm::raw_asset_slot(model_n), raw_end - raw_start) == rom_bytes(raw_start, raw_end));
    EXPECT_TRUE(slot_bytes(sm::packed_asset_slot(model_n), 300) == tagged(packed_start, 300));
    EXPECT_EQ(slot(sm::model_slot(0)), -1);
    // 0xFF marks a part without a parent, here parts 0 and 1. Every other part has a parent with a
    // lower number, so going through the parts in order meets the parent first.
    const uint8_t parents[14] = {0xFF, 0xFF, 1, 2, 1, 4, 1, 6, 6, 8, 6, 10, 3, 5};
    for (uint32_t k = 0; k < 14; k++) {
        GameAddr p = sm::model::parts[k].address(m);
        EXPECT_EQ(rdram.r8(p, sm::part::parent), parents[k]) << k;
        for (uint32_t j = 0; j < 3; j++) {
            EXPECT_EQ(rdram.s32(p, sm::part::offset[j]), rest_offset(k, j) * 65536) << k;
            EXPECT_EQ(rdram.s16(p, sm::part::rotation[j]), 0) << k;
        }
    }
    expect_stack_balanced();
}

TEST_F(SceneModelTest, StepPlaysThreeFramesAndHoldsTheLast) {
    call(setMainMenuSceneModelAnimation, model_n, 1);
    EXPECT_EQ(rdram.s16(m, sm::model::frame_count), 3);
    EXPECT_EQ(shown_frame(), -1); // setting applies no frame
    // The call that applies the last frame already returns 1. Later calls return 1 again and leave
    // frame 2 in place.
    const int results[] = {0, 0, 1, 1, 1};
    const int frames[] = {0, 1, 2, 2, 2};
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(call(stepMainMenuSceneModelAnimation, model_n), results[i]);
        EXPECT_EQ(shown_frame(), frames[i]);
    }
}

TEST_F(SceneModelTest, LoopCyclesThroughTheFrames) {
    call(setMainMenuSceneModelAnimation, model_n, 1);
    // Eight calls pass the end twice, showing 0 1 2 0 1 2 0 1.
    for (int i = 0; i < 8; i++) {
        SCOPED_TRACE(i);
        call(loopMainMenuSceneModelAnimation, model_n);
        EXPECT_EQ(shown_frame(), i % 3);
    }
    // A one-frame animation shows its frame on every call.
    call(setMainMenuSceneModelAnimation, model_n, 0);
    for (int i = 0; i < 3; i++) {
        call(loopMainMenuSceneModelAnimation, model_n);
        // The loop above ended on frame 1, where this offset is 112 * 2048, so a zero shows that
        // animation 0 was applied.
        EXPECT_EQ(rdram.s32(sm::model::parts[4].address(m), sm::part::offset[0]), 0);
    }
}

TEST_F(SceneModelTest, PartTransformsPlaceThePartsInTheModel) {
    // The z position sits near the signed limit on purpose: part 7's rest z of 3 units takes it to
    // 0x80020000. The expected sums below are unsigned so that they wrap instead of overflowing.
    call(setMainMenuSceneModelPosition, model_n, 0x10000, -0x20000, 0x7FFF0000);
    // Part 3 turned, part 7 not.
    GameAddr p3 = sm::model::parts[3].address(m);
    rdram.w16(p3, sm::part::rotation[0], 0x123);
    rdram.w16(p3, sm::part::rotation[1], 0xF00);
    rdram.w16(p3, sm::part::rotation[2], 0x456);
    struct Case {
        const char* name;
        int16_t model_y;
    };
    for (Case c : {Case{"no model rotation", 0}, Case{"a quarter turn about y", 1024}}) {
        SCOPED_TRACE(c.name);
        // The extra bit 16 checks that only the low halfword of the angle is kept: 0x10400 must be
        // stored as 0x0400, which is 1024 or a quarter of the 4096 steps.
        call(setMainMenuSceneModelRotation, model_n, 0, c.model_y | 0x10000, 0);
        EXPECT_EQ(rdram.s16(m, sm::model::rotation[1]), c.model_y);
        call(updateMainMenuSceneModelTransforms, m);
        expect_stack_balanced();
        for (uint32_t k : {3u, 7u}) {
            SCOPED_TRACE(k);
            int32_t off[3];
            for (uint32_t j = 0; j < 3; j++) off[j] = rest_offset(k, j) * 65536;
            // The model's frame: P + off, or P + (z, y, -x) after the turn.
            int32_t moved[3] = {off[0], off[1], off[2]};
            // Part 3's rest offset (-11, -10, -9) becomes (-9, -10, 11) in units of 65536. Its
            // parent, part 2, adds nothing to the expected position.
            if (c.model_y) moved[0] = off[2], moved[2] = -off[0];
            std::vector<uint32_t> got = transform_words(k);
            EXPECT_EQ(got[9], 0x10000u + (uint32_t)moved[0]);
            EXPECT_EQ(got[10], (uint32_t)-0x20000 + (uint32_t)moved[1]);
            EXPECT_EQ(got[11], 0x7FFF0000u + (uint32_t)moved[2]);
            // The rotation: the part's own, then the model's.
            std::vector<uint32_t> rotation(got.begin(), got.begin() + 9);
            const GameAddr local = 0x80600100u;
            GameAddr p = sm::model::parts[k].address(m);
            // The part's own matrix comes from the game's rotation routine, so the test checks how
            // the two rotations are combined, not how one is built.
            call(makeFixedRotationXYZ, local, (int32_t)rdram.s16(p + 2), (int32_t)rdram.s16(p + 4),
                 (int32_t)rdram.s16(p + 6));
            std::vector<int32_t> l;
            for (uint32_t i = 0; i < 9; i++) l.push_back(rdram.s16(local + 2 * i));
            std::vector<uint32_t> expect(9);
            // Multiplying by R on the right swaps the outer columns and negates one: a row (a b c)
            // of the part's matrix becomes (c b -a).
            for (int i = 0; i < 3; i++) {
                for (int j = 0; j < 3; j++) {
                    // R is the identity, or rows (0 0 -1) (0 1 0) (1 0 0).
                    int32_t e = !c.model_y ? l[3 * i + j]
                                           : (j == 0   ? l[3 * i + 2]
                                              : j == 1 ? l[3 * i + 1]
                                                       : -l[3 * i + 0]);
                    expect[3 * i + j] = (uint32_t)e;
                }
            }
            EXPECT_EQ(rotation, expect);
        }
    }
}

TEST_F(SceneModelTest, DrawsOnlyInItsViewport) {
    call(addMainMenuSceneModelDrawCallbackForViewport, model_n, 1);
    EXPECT_EQ(rdram.r16(m, sm::model::viewport), 1);
    GameAddr node = rdram.r32(sm::render_queue);
    ASSERT_NE(node, 0u);
    EXPECT_EQ(rdram.r32(node, render::callback_node::function), sm::draw_address);
    EXPECT_EQ(rdram.r32(node, render::callback_node::argument), m);

    rdram.w8(render::viewport_draw_state::viewport_index, 0);
    call(drawMainMenuSceneModel, m);
    EXPECT_TRUE(appended().empty());
    // A draw for another viewport must not use up scratch either, or the matrices checked below
    // would not start at frame_scratch.
    EXPECT_EQ(rdram.r32(render::frame_scratch_cursor), frame_scratch);

    rdram.w8(render::viewport_draw_state::viewport_index, 1);
    call(drawMainMenuSceneModel, m);
    EXPECT_EQ(appended(), part_commands(frame_scratch));
    for (uint32_t k = 1; k < 14; k++) {
        EXPECT_TRUE(rdram.read_bytes(frame_scratch + 64 * (k - 1), 64) == packed_part(k)) << k;
    }
    expect_stack_balanced();
}

TEST_F(SceneModelTest, TexturedDrawPutsTheBoardOnPartZeroFirst) {
    call(addMainMenuSceneModelTexturedDrawCallbackWithUnusedArg, model_n, 3, 4, 0x99);
    EXPECT_EQ(rdram.s16(m, sm::model::board_model), 3);
    EXPECT_EQ(rdram.s16(m, sm::model::board_image), 4);
    EXPECT_EQ(rdram.r16(m, sm::model::viewport), 0);
    GameAddr node = rdram.r32(sm::render_queue);
    ASSERT_NE(node, 0u);
    EXPECT_EQ(rdram.r32(node, render::callback_node::function), sm::draw_textured_address);

    // The board drawer needs the board models (slot 12) and a board
    // texture table with entry 4 (slot 13).
    for (int32_t s : {12, 13}) {
        // An asset slot holds a 16-bit heap handle, not an address, so the blocks are allocated
        // first and their handles stored.
        int16_t handle = (int16_t)call(allocRelocatableHeapBlock, 0x100u);
        rdram.w16(drimzel::assets::slot_address(s), (uint16_t)handle);
    }
    // Five entries are the fewest that make image 4 a valid index.
    rdram.w32(slot_base(13), drimzel::sprites::asset_table::entry_count, 5);
    rdram.w8(render::viewport_draw_state::viewport_index, 0);
    call(drawTexturedMainMenuSceneModel, m);
    DL dl = appended();
    // Part 0's matrix takes the first 64 bytes of the scratch here, so the matrices of parts 1 to
    // 13 start one place later than in the plain draw.
    DL parts = part_commands(frame_scratch + 64);
    // Stops the test before the iterator arithmetic below could step in front of the list's
    // beginning.
    ASSERT_GE(dl.size(), parts.size());
    // The board drawer's commands load part 0's matrix first.
    DL board(dl.begin(), dl.end() - (long)parts.size());
    EXPECT_NE(std::find(board.begin(), board.end(), std::pair{0x01020040u, frame_scratch}), board.end());
    EXPECT_TRUE(rdram.read_bytes(frame_scratch, 64) == packed_part(0));
    EXPECT_EQ(DL(dl.end() - (long)parts.size(), dl.end()), parts);
}

// A model whose block finds no heap space is left out: its slot stays empty
// and the routines taking its number do nothing.
TEST_F(SceneModelTest, ModelWithoutHeapSpaceIsLeftOut) {
    // Takes the whole free space but 0x100 bytes, which is too little for the model's block.
    ASSERT_GE(call(allocRelocatableHeapBlock, heap::arena_end - rdram.r32(heap::next_free) - 0x100), 0);
    drimzel::log::Capture logged;
    call(initMainMenuSceneModel, 4u, character);
    std::string err = logged.text();
    EXPECT_EQ(slot(sm::model_slot(4)), -1);
    EXPECT_NE(err.find("no heap space for scene model 4"), std::string::npos) << err;
    call(setMainMenuSceneModelAnimation, 4u, 1);
    call(setMainMenuSceneModelPosition, 4u, 1, 2, 3);
    // The step returns the same 1 as for a finished animation, so a caller that waits for the end
    // is not held up by a missing model.
    EXPECT_EQ(call(stepMainMenuSceneModelAnimation, 4u), 1);
    call(loopMainMenuSceneModelAnimation, 4u);
    call(addMainMenuSceneModelDrawCallback, 4u);
    EXPECT_EQ(rdram.r32(sm::render_queue), 0u);
    expect_stack_balanced();
}

// Without the animation bank (its slot empty: the cartridge's range did not
// decode) a model keeps its rest pose: its block holds what the heap left
// there (here a cursor and counts no animation set, the cursor outside
// memory), setting an animation keeps them, a step applies no frame and
// reports the animation done, a loop applies none.
TEST_F(SceneModelTest, WithoutTheBankTheModelKeepsItsPoseAndItsStepIsDone) {
    // 0xFFFF reads as -1, the value of an empty slot.
    rdram.w16(drimzel::assets::slot_address(sm::animation_bank_slot), 0xFFFF);
    rdram.w32(m, sm::model::first_frame, 0x00020000u);
    rdram.w32(m, sm::model::cursor, 0x00020000u);
    // With a nonzero count a step that went by the block alone would fetch a frame through the
    // cursor. The rest pose checked below shows that none was applied.
    rdram.w16(m, sm::model::remaining, 5);
    rdram.w16(m, sm::model::frame_count, 4);
    drimzel::log::Capture logged;
    call(setMainMenuSceneModelAnimation, model_n, 1);
    EXPECT_EQ(call(stepMainMenuSceneModelAnimation, model_n), 1);
    call(loopMainMenuSceneModelAnimation, model_n);
    for (uint32_t k = 0; k < 14; k++)
        for (uint32_t j = 0; j < 3; j++) {
            GameAddr p = sm::model::parts[k].address(m);
            EXPECT_EQ(rdram.s32(p, sm::part::offset[j]), rest_offset(k, j) * 65536) << k;
            EXPECT_EQ(rdram.s16(p, sm::part::rotation[j]), 0) << k;
        }
    expect_stack_balanced();
}

// Without room for a matrix a part is left out, the set-up commands stay.
TEST_F(SceneModelTest, FullFrameScratchDrawsNoParts) {
    call(addMainMenuSceneModelDrawCallback, model_n);
    // Leaves 16 bytes, less than the 64 of one matrix. Cursor and used count are set together to
    // keep them in agreement.
    const GameAddr end = frame_scratch + render::frame_scratch_size - 16;
    rdram.w32(render::frame_scratch_cursor, end);
    rdram.w32(render::frame_scratch_used, render::frame_scratch_size - 16);
    rdram.w8(render::viewport_draw_state::viewport_index, 0);
    call(drawMainMenuSceneModel, m);
    DL expect = part_commands(0);
    // Keeps the three set-up commands only. They do not depend on the matrix address, so the 0
    // passed above has no effect.
    expect.resize(3);
    EXPECT_EQ(appended(), expect);

    // Rewinding the cursor makes appended() return the second draw's commands alone. The textured
    // draw must then give the same three, with nothing for the board.
    rdram.w32(render::display_list_cursor, dl_start);
    call(drawTexturedMainMenuSceneModel, m);
    EXPECT_EQ(appended(), expect);
    EXPECT_EQ(rdram.r32(render::frame_scratch_cursor), end);
}

} // namespace
