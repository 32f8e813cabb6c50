// The actor shadow: its queue, its 17 commands against the published
// command words, its placement against a rotation worked out here, and the
// frame with no scratch left.
#include <gtest/gtest.h>

#include "game/engine/packed_matrix.hpp"
#include "script_fixture.hpp"
#include "testkit/rdp_decoder.hpp"

namespace {

using namespace endingtest;
namespace v = drimzel::endings::vram;
namespace fixed = drimzel::fixed;

constexpr uint32_t sheet_entries = 50, image_offset = 0x1200, palette_index = 3;
constexpr GameAddr image = effect_sheet + image_offset;
constexpr GameAddr palette = effect_sheet + 8 + 8 * sheet_entries + 32 * palette_index;

class ActorShadowTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        // Sprite 49 of the effect sheet.
        rdram.w32(effect_sheet + 4, sheet_entries);
        rdram.w32(effect_sheet + 8 + 8 * 49, image_offset);
        rdram.w16(effect_sheet + 8 + 8 * 49 + 4, palette_index);
        // A fixed shadow transform whose rotation shows that it is copied.
        for (uint32_t i = 0; i < 9; i++) rdram.w16(en::shadow_transform + 2 * i, (uint16_t)(100 * (i + 1)));
        for (uint32_t k = 0; k < 3; k++) rdram.w32(en::shadow_transform + 0x14 + 4 * k, 0x55555555u);
        rdram.w16(drimzel::assets::slot_address(sm::model_slot(2)), (uint16_t)(first_model_handle + 2));
        reset_scratch();
        rdram.w32(drimzel::render::display_list_cursor, dl_block);
    }
    void reset_scratch(uint32_t used = 0) {
        rdram.w32(drimzel::render::frame_scratch_base, frame_scratch);
        rdram.w32(drimzel::render::frame_scratch_cursor, frame_scratch + used);
        rdram.w32(drimzel::render::frame_scratch_used, used);
    }
    // Part p of model 2: rotation rows m (Q12) and translation t (16.16).
    void place_part(uint32_t p, const int16_t (&m)[3][3], const int32_t (&t)[3]) {
        GameAddr tr = sm::model::transforms[p].address(models + 0x400u * 2);
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) rdram.w16(tr + 2 * (3 * r + c), (uint16_t)m[r][c]);
        for (uint32_t k = 0; k < 3; k++) rdram.w32(tr + 0x14 + 4 * k, (uint32_t)t[k]);
    }
    std::vector<std::pair<uint32_t, uint32_t>> appended() const {
        return testkit::read_dl(rdram, dl_block, rdram.r32(drimzel::render::display_list_cursor));
    }
    // The packed matrix of the fixed shadow transform moved to `t`.
    std::vector<uint8_t> expected_matrix(const int32_t (&t)[3]) {
        constexpr GameAddr want = 0x80700000u, packed = 0x80700040u;
        for (uint32_t i = 0; i < 0x20; i += 4) rdram.w32(want + i, rdram.r32(en::shadow_transform + i));
        for (uint32_t k = 0; k < 3; k++) rdram.w32(want + 0x14 + 4 * k, (uint32_t)t[k]);
        call(packFixedTransformMatrix, want, packed);
        return rdram.read_bytes(packed, 64);
    }
};

TEST_F(ActorShadowTest, QueuedOnTheFirst3DLayerWithTheRecord) {
    call(addEndingActorShadowRenderCallback, en::shadow_record);
    EXPECT_EQ(queued(0x80124898u),
              (std::vector<std::pair<uint32_t, uint32_t>>{{v::drawEndingActorShadow, en::shadow_record}}));
}

// The 17 commands (34 words) as the shadow's command table gives them, with
// sprite 49's palette and image and a matrix from the frame scratch.
TEST_F(ActorShadowTest, SeventeenCommandsWithSprite49AndAScratchMatrix) {
    place_part(11, {{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}, {fx(3), fx(4), fx(5)});
    shadow_record(0, -fx(24), 0, 11, 2);
    call(drawEndingActorShadow, en::shadow_record);
    const std::vector<std::pair<uint32_t, uint32_t>> table = {
        {0x06000000u, 0x800D6270u}, {0xFD100000u, palette},
        {0xE8000000u, 0},           {0xF5000100u, 0x07000000u},
        {0xE6000000u, 0},           {0xF0000000u, 0x0703C000u},
        {0xE7000000u, 0},           {0x01020040u, frame_scratch},
        {0xFD500000u, image},       {0xF5500000u, 0x07080200u},
        {0xE6000000u, 0},           {0xF3000000u, 0x0703F800u},
        {0xE7000000u, 0},           {0xF5400200u, 0x00080200u},
        {0xF2000000u, 0x0003C03Cu}, {0x0400103Fu, 0x800B8100u},
        {0xB1060402u, 0x00060200u},
    };
    EXPECT_EQ(rdp::decode_all(appended()), rdp::decode_all(table));
    EXPECT_EQ(rdram.r32(drimzel::render::frame_scratch_cursor), frame_scratch + 64);
    EXPECT_EQ(rdram.read_bytes(frame_scratch, 64), expected_matrix({fx(3), fx(4) - fx(24), fx(5)}));
}

// The offset is rotated by the part's rotation (each product divided by
// 4096, truncating); x and y of the result move the shadow, its depth is the
// part's own.
TEST_F(ActorShadowTest, PlacedByTheRotatedOffsetInXAndYOnly) {
    struct Case {
        const char* name;
        int16_t m[3][3];
        int32_t offset[3];
    } cases[] = {
        {"identity, offset along z", {{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}, {0, 0, fx(10)}},
        {"quarter turn about x, offset along z", {{4096, 0, 0}, {0, 0, 4096}, {0, -4096, 0}}, {0, 0, fx(10)}},
        {"oblique", {{3547, 2048, -17}, {-2048, 3547, 301}, {5, -299, 4085}}, {-fx(14), -fx(14) + 3, 0x3A001}},
    };
    const int32_t part_t[3] = {fx(40), -fx(7), fx(123)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_scratch();
        place_part(9, c.m, part_t);
        shadow_record(c.offset[0], c.offset[1], c.offset[2], 9, 2);
        call(drawEndingActorShadow, en::shadow_record);
        int32_t r[3];
        for (int i = 0; i < 3; i++) {
            int64_t sum = 0;
            for (int j = 0; j < 3; j++) sum += (int64_t)c.m[j][i] * c.offset[j] / 4096;
            r[i] = (int32_t)sum;
        }
        EXPECT_EQ(rdram.read_bytes(frame_scratch, 64),
                  expected_matrix({part_t[0] + r[0], part_t[1] + r[1], part_t[2]}));
    }
}

// With no room left in the frame scratch the shadow leaves that frame out;
// a model without a block gets none.
TEST_F(ActorShadowTest, NothingIsAppendedWithoutScratchOrModel) {
    shadow_record(0, 0, 0, 11, 3); // model 3's slot is empty
    call(drawEndingActorShadow, en::shadow_record);
    EXPECT_TRUE(appended().empty());
    EXPECT_EQ(rdram.r32(drimzel::render::frame_scratch_cursor), frame_scratch);

    place_part(11, {{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}, {0, 0, 0});
    shadow_record(0, 0, 0, 11, 2);
    reset_scratch(drimzel::render::frame_scratch_size - 32);
    call(drawEndingActorShadow, en::shadow_record);
    EXPECT_TRUE(appended().empty());
    reset_scratch();
    call(drawEndingActorShadow, en::shadow_record);
    EXPECT_EQ(appended().size(), 17u) << "the next frame with room draws it";
    expect_stack_balanced();
}

} // namespace
