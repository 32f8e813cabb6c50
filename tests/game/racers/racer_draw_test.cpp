// Racer drawing through the decoder: the board drawer, the racer and ghost
// models, the ground shadow, the first-viewport rule over the engine's render
// queues, and an exhausted frame scratch.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../engine/frame_fixture.hpp"
#include "drimzel/log.hpp"
#include "game/engine/asset_sprites.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/racer_draw.hpp"
#include "testkit/rdp_decoder.hpp"

namespace {

using frametest::Commands;
using testkit::GameAddr;
using Lines = std::vector<std::string>;
using rp = drimzel::racers::race_player;
namespace draw = drimzel::racers::draw;
namespace flag = drimzel::racers::state_flag;
namespace render = drimzel::render;
namespace vds = drimzel::render::viewport_draw_state;

constexpr uint32_t racer_n = 2;
constexpr GameAddr racer = drimzel::racers::racer_address(racer_n);
constexpr uint32_t character = 4;
constexpr uint32_t board = 3, board_texture = 1;
constexpr GameAddr dl_start = 0x80500000u;

// Made-up addresses that differ for each board and for the ghost table, so a call in the display
// list shows which entry it came from: board 3 gives 0x80610300, or 0x80620300 for the ghost.
uint32_t board_list(uint32_t b, bool ghost) { return (ghost ? 0x80620000u : 0x80610000u) + 0x100 * b; }
uint32_t body_list(uint32_t k, uint32_t c, bool ghost) { return (ghost ? 0x80640000u : 0x80630000u) + 0x100 * k + c; }

Lines lines(const Commands& c) { return rdp::decode_all(c); }
Lines joined(std::initializer_list<Lines> parts) {
    Lines out;
    for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// gDPLoadTextureBlock_4b and gDPLoadTLUT_pal16 for a w x h image, as the
// published macros compute their words.
Commands texture_block_4b(uint32_t image, uint32_t w, uint32_t h) {
    // For the 64 x 64 images used here: a row is 4 words of 16 texels, dxt is 2048 / 4 = 512
    // (rounded up when it does not divide evenly), last is 4096 / 4 - 1 = 1023 because four 4-bit
    // texels load as one 16-bit unit, and line is (32 + 7) >> 3 = 4.
    const uint32_t words = std::max(1u, w / 16);
    const uint32_t dxt = ((1u << 11) + words - 1) / words;
    const uint32_t last = ((w * h + 3) >> 2) - 1;
    const uint32_t line = ((w >> 1) + 7) >> 3;
    return {{0xFD500000u, image},
            {0xF5500000u, 0x07080200u},
            {0xE6000000u, 0},
            {0xF3000000u, (7u << 24) | (last << 12) | dxt},
            {0xE7000000u, 0},
            {0xF5400000u | (line << 9), 0x00080200u},
            {0xF2000000u, (((w - 1) << 2) << 12) | ((h - 1) << 2)}};
}
Commands tlut_pal16(uint32_t palette) {
    return {{0xFD100000u, palette},
            {0xE8000000u, 0},
            {0xF5000000u | 256, 0x07000000u},
            {0xE6000000u, 0},
            {0xF0000000u, (7u << 24) | (15u << 14)},
            {0xE7000000u, 0}};
}

// Tests set state in the racer's record, call a drawer, then compare appended() with lines built
// from the same record. SetUp gives the list tables, the part transforms and the shadow template
// distinct words, so a drawer that takes the wrong entry produces a different result.
class RacerDrawTest : public frametest::FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        call(selectMenuRenderScratchBuffer, 0);
        scratch = rdram.r32(render::frame_scratch_cursor);
        models = block_in_slot(draw::board_model_slot, 0x100);
        textures = block_in_slot(draw::board_texture_slot, 0x400);
        body_models = block_in_slot(draw::body_model_slot + (int32_t)racer_n, 0x100);
        body_textures = block_in_slot(draw::body_texture_slot + (int32_t)racer_n, 0x100);
        // The board texture table: three entries, then the palette area.
        namespace spr = drimzel::sprites;
        rdram.w32(textures, spr::asset_table::entry_count, 3);
        for (uint32_t i = 0; i < 3; i++) {
            GameAddr e = textures + spr::asset_table::entries + spr::entry::size * i;
            rdram.w32(e, spr::entry::image_offset, 0x100 + 0x80 * i);
            // Palettes are assigned in reverse: image 0 uses palette 2 and image 2 uses palette 0.
            // A drawer that took the texture index for the palette as well would agree with this
            // table for image 1 alone.
            rdram.w16(e, spr::entry::palette_index, (uint16_t)(2 - i));
        }
        for (uint32_t b = 0; b < 15; b++) {
            rdram.w32(draw::board_models + 4 * b, board_list(b, false));
            rdram.w32(draw::ghost_board_models + 4 * b, board_list(b, true));
        }
        // Starts at 1 because part 0 has no body list here: its matrix is the one the board is
        // drawn with.
        for (uint32_t k = 1; k < 14; k++) {
            for (uint32_t c = 0; c < 6; c++) {
                rdram.w32(draw::body_part_list(draw::body_part_lists, k, c), body_list(k, c, false));
                rdram.w32(draw::body_part_list(draw::ghost_body_part_lists, k, c), body_list(k, c, true));
            }
        }
        for (uint32_t off = 0; off < 64; off += 4) rdram.w32(draw::shadow_matrix_template + off, 0x01010000u * off + 7);
        rdram.w16(racer, rp::racer_index, (uint16_t)racer_n);
        rdram.w8(racer, rp::character_index, (uint8_t)character);
        rdram.w8(racer, rp::board_index, (uint8_t)board);
        rdram.w8(racer, rp::board_texture_index, (uint8_t)board_texture);
        rdram.w16(racer, rp::motion_part_count, 14);
        for (uint32_t i = 0; i < 14; i++) {
            GameAddr t = rp::part_transforms[i].address(racer);
            for (uint32_t off = 0; off < 32; off += 4) rdram.w32(t + off, 0x00400000u + 0x10000u * i + off);
        }
        rdram.w32(render::display_list_cursor, dl_start);
        rdram.w8(vds::first_viewport, 1);
        rdram.w8(vds::viewport_index, 0);
    }

    GameAddr block_in_slot(int32_t slot, uint32_t bytes) {
        int16_t handle = (int16_t)call(allocRelocatableHeapBlock, bytes);
        rdram.w16(drimzel::assets::slot_address(slot), (uint16_t)handle);
        return (GameAddr)call(getRelocatableHeapBlockBase, (int32_t)handle);
    }
    GameAddr image(uint32_t i) const { return textures + 0x100 + 0x80 * i; }
    // Mirrors the table planted in SetUp: an 8-byte header and three 8-byte entries, then palettes
    // of 32 bytes. Texture 1 has palette 1, at 8 + 24 + 32 = 64 bytes into the block.
    GameAddr palette(uint32_t i) const { return textures + 8 + 8 * 3 + 32 * (2 - i); }

    // Returns what was drawn since the last call and rewinds the display list to dl_start, so a
    // second call without a draw in between gives an empty list. Tests that draw repeatedly must
    // call it after each draw, or the commands pile up.
    Lines appended() {
        Lines out = lines(testkit::read_dl(rdram, dl_start, rdram.r32(render::display_list_cursor)));
        rdram.w32(render::display_list_cursor, dl_start);
        return out;
    }
    void draw_with(recomp_func_t fn) {
        call(fn, racer);
        expect_stack_balanced();
    }

    Lines board_lines(uint32_t mtx, uint32_t b, uint32_t tex, bool ghost) const {
        Commands c = {{0xE7000000u, 0}, {0xBC000806u, models}, {0x01020040u, mtx}};
        for (auto w : texture_block_4b(image(tex), 64, 64)) c.push_back(w);
        for (auto w : tlut_pal16(palette(tex))) c.push_back(w);
        c.push_back({0x06000000u, board_list(b, ghost)});
        return lines(c);
    }
    // Reads the matrix addresses from the record at the time of the call, so it must run after the
    // draw that fills them in. All 13 body parts are listed, whatever motion_part_count says.
    Lines body_lines(bool ghost) const {
        Commands c = {{0xE7000000u, 0}, {0xBC000806u, body_models}, {0xBC000C06u, body_textures}};
        for (uint32_t k = 1; k < 14; k++) {
            c.push_back({0x01020040u, rdram.r32(racer, rp::part_matrices[k])});
            c.push_back({0x06000000u, body_list(k, character, ghost)});
        }
        return lines(c);
    }
    Lines model_lines(bool body) const {
        Lines b = board_lines(rdram.r32(racer, rp::part_matrices[0]), board, board_texture, false);
        return body ? joined({b, body_lines(false)}) : b;
    }

    GameAddr scratch = 0, models = 0, textures = 0, body_models = 0, body_textures = 0;
};

TEST_F(RacerDrawTest, BoardDrawersWordForWord) {
    struct Case {
        const char* name;
        recomp_func_t fn;
        bool ghost;
    } cases[] = {{"board", drawSnowboardModel, false}, {"ghost board", drawGhostSnowboardModel, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        call(c.fn, 0x80401234u, 7, 2);
        expect_stack_balanced();
        EXPECT_EQ(appended(), board_lines(0x80401234u, 7, 2, c.ghost));
    }
}

// Mended: with either board slot empty the drawer emits nothing.
TEST_F(RacerDrawTest, EmptyBoardSlotsDrawNothing) {
    for (int32_t slot : {draw::board_model_slot, draw::board_texture_slot}) {
        SCOPED_TRACE(slot);
        const uint16_t handle = rdram.r16(drimzel::assets::slot_address(slot));
        // As a signed handle this is -1, which marks the slot empty. The saved handle goes back at
        // the end of the pass, so the second pass tests the texture slot alone.
        rdram.w16(drimzel::assets::slot_address(slot), 0xFFFF);
        call(drawSnowboardModel, 0x80401234u, 1, 1);
        EXPECT_EQ(appended(), Lines{});
        rdram.w16(drimzel::assets::slot_address(slot), handle);
    }
}

// Mended: a board index past the board tables' 15 entries (a cartridge
// byte, a ghost's saved byte) draws board 0, where the game called the word
// past the table as a list. It is reported once for each drawer.
TEST_F(RacerDrawTest, BoardIndicesPastTheTablesTakeBoardZero) {
    struct Case {
        const char* name;
        recomp_func_t fn;
        bool ghost;
    } cases[] = {{"board", drawSnowboardModel, false}, {"ghost board", drawGhostSnowboardModel, true}};
    drimzel::log::Capture log;
    for (const Case& c : cases) {
        // The first value is the smallest index past the table, and -1 checks that a negative
        // index takes the same path. Index 14 below shows that the last entry is still reached.
        for (int32_t board : {15, 0x7F, -1}) {
            SCOPED_TRACE(testing::Message() << c.name << " " << board);
            call(c.fn, 0x80401234u, board, 1);
            expect_stack_balanced();
            EXPECT_EQ(appended(), board_lines(0x80401234u, 0, 1, c.ghost));
        }
        call(c.fn, 0x80401234u, 14, 2);
        EXPECT_EQ(appended(), board_lines(0x80401234u, 14, 2, c.ghost)) << c.name << ": the last entry";
    }
    // Six calls out of range leave two lines. Both name index 0xF because each drawer meets 15
    // first; 0x7F and -1 then add nothing. Changing the order of the indices above changes the
    // expected text.
    std::vector<std::string> lines;
    for (const auto& l : log.lines()) lines.push_back(l.text);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[WARN] drawSnowboardModel: board model index 0xF from the cartridge's data is past its 15 "
                         "entries; board model 0 stands in (reported once)",
                         "[WARN] drawGhostSnowboardModel: board model index 0xF from the cartridge's data is past its "
                         "15 entries; board model 0 stands in (reported once)"}));
}

TEST_F(RacerDrawTest, ModelPacksEveryPartAndDrawsBoardThenBody) {
    draw_with(drawRacePlayerModel);
    EXPECT_NE(rdram.r32(racer, rp::state_flags) & flag::part_matrices_built, 0u);
    for (uint32_t i = 0; i < 14; i++) {
        const GameAddr m = rdram.r32(racer, rp::part_matrices[i]);
        EXPECT_EQ(m, scratch + drimzel::packed::matrix_size * i) << i;
        // Each entry packs its own transform.
        rdram.w32(render::frame_scratch_cursor, scratch + drimzel::packed::matrix_size * 14);
        // Packs the same transform once more as a reference. The cursor was moved behind the 14
        // matrices first, so the reference cannot overwrite the entry it is compared with.
        const GameAddr ref = (GameAddr)call(allocFixedTransformMatrix, rp::part_transforms[i].address(racer));
        EXPECT_TRUE(rdram.read_bytes(m, 64) == rdram.read_bytes(ref, 64)) << i;
    }
    EXPECT_EQ(appended(), model_lines(true));

    // Three parts: three new matrices, still parts 1..13 drawn.
    rdram.w32(render::frame_scratch_cursor, scratch);
    // With a count of 3 just entries 0 to 2 are rebuilt. The marker planted in entry 5 has to
    // survive and to be drawn, since model_lines reads it back as the matrix of part 5.
    rdram.w16(racer, rp::motion_part_count, 3);
    rdram.w32(racer, rp::part_matrices[5], 0x80455550u);
    draw_with(drawRacePlayerModel);
    EXPECT_EQ(rdram.r32(racer, rp::part_matrices[5]), 0x80455550u);
    EXPECT_EQ(appended(), model_lines(true));
}

TEST_F(RacerDrawTest, ProtectionFramesBlinkOrHideTheBody) {
    // At protection 0 the body is drawn. At 0x0F it follows the counter, hidden when odd; at 0x10
    // and at 0xA4 it is hidden even at counter 0; at 0xA5 and at -1 it blinks with the counter
    // again. The weakened flag hides it without any protection. The board is expected in every
    // row.
    struct Case {
        int16_t protection;
        uint16_t counter;
        uint32_t flags;
        bool body;
    } cases[] = {
        {0, 1, 0, true},    {0x0F, 1, 0, false}, {0x0F, 2, 0, true}, {0x10, 0, 0, false}, {0xA4, 0, 0, false},
        {0xA5, 0, 0, true}, {0xA5, 1, 0, false}, {-1, 1, 0, false},  {-1, 0, 0, true},    {0, 0, flag::weakened, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.protection) + " at " + std::to_string(c.counter));
        rdram.w32(render::frame_scratch_cursor, scratch);
        rdram.w16(racer, rp::protection_frames, (uint16_t)c.protection);
        rdram.w16(vds::build_counter, c.counter);
        // This write also drops part_matrices_built left by the draw before, so the matrices are
        // built again from the rewound scratch.
        rdram.w32(racer, rp::state_flags, c.flags);
        draw_with(drawRacePlayerModel);
        EXPECT_EQ(appended(), model_lines(c.body));
    }
}

// Alpha climbs by 4 a frame from 0x26 at counter 0 to 0x62 at 15, then falls by 4 a frame from
// 0x62 at 16 to 0x26 at 31, and starts over at 32. Counter 17 gives 0x62 - 4 = 0x5E.
TEST_F(RacerDrawTest, GhostPulsesItsAlphaAndIgnoresProtection) {
    const std::pair<uint16_t, uint32_t> alphas[] = {{0, 0x26},  {1, 0x2A},  {15, 0x62}, {16, 0x62},
                                                    {17, 0x5E}, {31, 0x26}, {32, 0x26}};
    // Lies between 0x10 and 0xA4, two values at which the ordinary model hides its body; the ghost
    // must still draw all 13 parts.
    rdram.w16(racer, rp::protection_frames, 0x20);
    for (auto [counter, alpha] : alphas) {
        SCOPED_TRACE(counter);
        rdram.w32(render::frame_scratch_cursor, scratch);
        rdram.w16(vds::build_counter, counter);
        draw_with(drawRaceGhostPlayerModel);
        const Lines board_part = board_lines(rdram.r32(racer, rp::part_matrices[0]), board, board_texture, true);
        EXPECT_EQ(appended(), joined({lines({{0xFA000000u, alpha}}), board_part, body_lines(true)}));
    }
    rdram.w32(racer, rp::state_flags, flag::weakened);
    draw_with(drawRaceGhostPlayerModel);
    // Compares the length alone: one command for the alpha plus those of the board, with no body.
    // That is why a matrix address of 0 will do here.
    EXPECT_EQ(appended().size(), 1 + board_lines(0, board, board_texture, true).size());
}

// The fourth matrix finds the frame scratch full: entry 3 is 0, the others
// are packed, and neither this viewport nor a later one draws the racer.
TEST_F(RacerDrawTest, FailedPartMatrixDrawsNothingThisFrame) {
    // In 256 bytes three matrices of 64 fit. The fourth would end exactly at the edge of the
    // scratch, and that is already refused.
    rdram.w32(render::frame_scratch_cursor, rdram.r32(render::frame_scratch_base) + render::frame_scratch_size - 256);
    rdram.w16(racer, rp::motion_part_count, 4);
    draw_with(drawRacePlayerModel);
    for (uint32_t i = 0; i < 3; i++) EXPECT_NE(rdram.r32(racer, rp::part_matrices[i]), 0u) << i;
    EXPECT_EQ(rdram.r32(racer, rp::part_matrices[3]), 0u);
    // With the flag clear, a later viewport knows that the set of matrices is incomplete. The
    // second draw runs with first_viewport at 0, so it does not build them again and the list
    // stays empty.
    EXPECT_EQ(rdram.r32(racer, rp::state_flags) & flag::part_matrices_built, 0u);
    EXPECT_EQ(appended(), Lines{});
    rdram.w8(vds::first_viewport, 0);
    draw_with(drawRacePlayerModel);
    EXPECT_EQ(appended(), Lines{});
}

class ShadowTest : public RacerDrawTest {
protected:
    void SetUp() override {
        RacerDrawTest::SetUp();
        const int32_t corners[4][3] = {{0x100000, 0x200000, 0x300000},
                                       {0x140000, 0x210000, 0x300000},
                                       {0x100000, 0x220000, 0x340000},
                                       {0x140000, 0x230000, 0x340000}};
        for (uint32_t i = 0; i < 4; i++)
            for (uint32_t k = 0; k < 3; k++)
                rdram.w32(racer, rp::corner_ground_points[3 * i + k], (uint32_t)corners[i][k]);
        camera_at(0, 0x100000, 0x300000);
    }
    void camera_at(uint32_t v, int32_t x, int32_t z) {
        namespace race = drimzel::race;
        // The camera stores the negated position. Subtracting as unsigned avoids signed overflow
        // and leaves the same bits: x = 0x100000 becomes 0xFFF00000.
        rdram.w32(race::camera_address(v), race::race_camera::view_translation[0], 0u - (uint32_t)x);
        rdram.w32(race::camera_address(v), race::race_camera::view_translation[2], 0u - (uint32_t)z);
    }
    Lines shadow_lines() const {
        return lines({{0x06000000u, draw::shadow_material},
                      {0x01020040u, rdram.r32(racer, rp::shadow_matrix)},
                      {0x0400103Fu, rdram.r32(racer, rp::shadow_vertices)},
                      {0xB1020604u, 0x00020400u},
                      {0xB1040602u, 0x00040200u}});
    }
};

TEST_F(ShadowTest, CornersBecomeVerticesAndTheMatrixTranslation) {
    draw_with(drawRacePlayerGroundShadow);
    const GameAddr v = rdram.r32(racer, rp::shadow_vertices), m = rdram.r32(racer, rp::shadow_matrix);
    EXPECT_EQ(v, scratch);
    EXPECT_EQ(m, scratch + 64);
    EXPECT_EQ(rdram.r32(render::frame_scratch_cursor), scratch + 64 + 256);
    // Vertices are relative to corner 0, in quarters of a unit: corner 3 lies (4.0, 3.0, 4.0) away
    // from it, which gives {16, 12, 16}.
    const int16_t expected[4][3] = {{0, 0, 0}, {16, 4, 0}, {0, 8, 16}, {16, 12, 16}};
    for (uint32_t i = 0; i < 4; i++) {
        for (uint32_t k = 0; k < 3; k++) EXPECT_EQ(rdram.s16(v + 16 * i + 2 * k), expected[i][k]) << i << k;
        EXPECT_EQ(rdram.r16(v + 16 * i + 6), 0u);
        EXPECT_EQ(rdram.r32(v + 16 * i + 12), 0x00000030u);
    }
    // Translation (16.0, 32.625, 48.0, 1.0): integer halves in words 6 and 7,
    // fraction halves in words 14 and 15; the rest is the template.
    for (uint32_t w = 0; w < 16; w++) {
        uint32_t want = 0x01010000u * (4 * w) + 7;
        // Integer halves of x and y, 16 and 32. The y is the ground height of corner 0 raised by
        // 0.625: 0x200000 + 0xA000 = 0x20A000, whose lower half returns in word 14.
        if (w == 6) want = 0x00100020u;
        if (w == 7) want = 0x00300001u;
        if (w == 14) want = 0x0000A000u;
        if (w == 15) want = 0;
        EXPECT_EQ(rdram.r32(m + 4 * w), want) << w;
    }
    EXPECT_NE(rdram.r32(racer, rp::state_flags) & flag::shadow_built, 0u);
    EXPECT_EQ(appended(), shadow_lines());

    // A camera far from corner 0 culls it; the shadow stays built.
    camera_at(0, 0x7F000000, 0);
    draw_with(drawRacePlayerGroundShadow);
    EXPECT_EQ(appended(), Lines{});
    EXPECT_NE(rdram.r32(racer, rp::state_flags) & flag::shadow_built, 0u);
}

TEST_F(ShadowTest, FullFrameScratchSkipsTheShadow) {
    const GameAddr edge = rdram.r32(render::frame_scratch_base) + render::frame_scratch_size;
    // A request that would end exactly at the edge fails. With 64 bytes left that hits the
    // vertices; with 64 + 256 the vertices pass and the matrix fails.
    struct Case {
        const char* name;
        uint32_t room;
        bool vertices;
    } cases[] = {{"no room for the vertices", 64, false}, {"no room for the matrix", 64 + 256, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The flag is set and both addresses are marked beforehand, so the checks show what the
        // drawer itself does. The step that fails writes 0 to its own address and the flag is
        // cleared; when the vertices fail, the matrix is not reached and keeps 0x12345678.
        rdram.w32(racer, rp::state_flags, flag::shadow_built);
        rdram.w32(racer, rp::shadow_vertices, 0x12345678u);
        rdram.w32(racer, rp::shadow_matrix, 0x12345678u);
        rdram.w32(render::frame_scratch_cursor, edge - c.room);
        draw_with(drawRacePlayerGroundShadow);
        EXPECT_EQ(rdram.r32(racer, rp::shadow_vertices) != 0, c.vertices);
        EXPECT_EQ(rdram.r32(racer, rp::shadow_matrix), c.vertices ? 0u : 0x12345678u);
        EXPECT_EQ(rdram.r32(racer, rp::state_flags) & flag::shadow_built, 0u);
        EXPECT_EQ(appended(), Lines{});
    }
}

// Four viewports through the render queues: the first pass builds, the later
// ones draw the same matrices and vertices; a far camera culls only its
// viewport's shadow.
TEST_F(ShadowTest, LaterViewportsReuseTheFirstPass) {
    constexpr GameAddr task = drimzel::frame::render_task0;
    // Callbacks are queued by game address, so both drawers must be registered under the same
    // addresses that addRenderCallback receives below.
    testkit::register_function(0x8007C5E8u, drawRacePlayerModel);
    testkit::register_function(0x8007BE80u, drawRacePlayerGroundShadow);
    for (uint32_t v = 0; v < 4; v++) {
        viewport(v, (int16_t)(160 * (v & 1)), (int16_t)(120 * (v >> 1)), (int16_t)(160 * (v & 1) + 159),
                 (int16_t)(120 * (v >> 1) + 119));
        camera_at(v, v == 2 ? 0x7F000000 : 0x100000, 0x300000);
    }
    call(addRenderCallback, draw::model_queue, 0x8007C5E8u, racer);
    call(addRenderCallback, draw::shadow_queue, 0x8007BE80u, racer);
    uint32_t packs = 0, shadow_matrices = 0;
    testkit::fake(allocFixedTransformMatrix, [&](uint8_t* rd, recomp_context* c) {
        packs++;
        allocFixedTransformMatrix(rd, c);
    });
    testkit::fake(allocMenuRenderScratch, [&](uint8_t* rd, recomp_context* c) {
        // The requested size arrives in r4 and is read before the real allocator runs, which may
        // change the register. Comparing it keeps requests of other sizes, such as the 64 bytes of
        // vertices, out of the count.
        shadow_matrices += c->r4 == draw::shadow_matrix_bytes;
        allocMenuRenderScratch(rd, c);
    });
    rdram.w32(task, drimzel::frame::render_task::framebuffer, 0x803B4000u);
    call(setTitleFadeColor, 0, 0, 0);
    const Lines dl = lines(build_viewport_lists(drimzel::frame::render_task::graphics_block.address(task),
                                                drimzel::frame::render_task::display_list.address(task)));
    EXPECT_EQ(packs, 14u);
    EXPECT_EQ(shadow_matrices, 1u);
    // Counts the places where the whole run stands unbroken in the list. Adding run.size() to i,
    // instead of subtracting it from dl.size(), keeps the unsigned bound right when the run is
    // longer than the list. The run must not be empty, as that would match everywhere.
    auto count = [&](const Lines& run) {
        size_t n = 0;
        for (size_t i = 0; i + run.size() <= dl.size(); i++)
            n += std::equal(run.begin(), run.end(), dl.begin() + (long)i);
        return n;
    };
    // One expected run can match four times because the viewports share the matrix addresses;
    // packing again for each would have made 56 matrices, not 14. The shadow appears three times
    // since viewport 2 has the far camera.
    EXPECT_EQ(count(model_lines(true)), 4u);
    EXPECT_EQ(count(shadow_lines()), 3u);
}

} // namespace
