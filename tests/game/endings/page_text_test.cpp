// The credits pages and the end text on the real scheduler, with the texts
// and layouts planted in the game's data: the page timing and its first
// cue, the lines each page draws, and when the end text shows.
#include <gtest/gtest.h>

#include "ending_fixture.hpp"
#include "game/engine/glyph_scripts.hpp"

namespace {

using namespace endingtest;
namespace v = drimzel::endings::vram;
using pt = drimzel::endings::page_text;

struct Line {
    int32_t x, y;
    std::vector<uint16_t> codes;
    uint32_t font, alpha, colour;
    bool operator==(const Line&) const = default;
};

class PageTextTest : public EndingTest {
protected:
    void SetUp() override {
        EndingTest::SetUp();
        testkit::fake(drawMenuGlyphScript, [this](uint8_t* r, recomp_context* c) {
            auto [x, y, script, font, alpha, colour] =
                recomp::args<int16_t, int16_t, GameAddr, uint8_t, uint16_t, uint16_t>(r, c);
            Line l{x, y, {}, font, alpha, colour};
            for (GameAddr a = script; recomp::mem_hu(r, a) != en::line_end && l.codes.size() < 100; a += 2)
                l.codes.push_back(recomp::mem_hu(r, a));
            lines.push_back(l);
        });
        testkit::fake(drawMenuSpriteWithAlpha, [this](uint8_t* r, recomp_context* c) {
            auto [x, y, table, index, sx, sy, mode, alpha, last] =
                recomp::args<int16_t, int16_t, uint32_t, uint16_t, uint16_t, uint16_t, uint8_t, uint16_t, uint8_t>(r,
                                                                                                                   c);
            EXPECT_EQ(table, effect_sheet);
            EXPECT_EQ(sx, 32);
            EXPECT_EQ(sy, 32);
            EXPECT_EQ(mode, 0);
            EXPECT_EQ(last, 0);
            end_text.push_back({x, y, index, alpha});
        });
        // Every page: one line "page number" at (page, -page) but page 3, which has none.
        for (uint32_t p = 0; p < en::page_count; p++) {
            plant_page(p, {{(int16_t)p, (int16_t)-p, {(uint16_t)(0x100 + p), 0x20}}});
        }
        plant_page(3, {});
    }
    struct PageLine {
        int16_t x, y;
        std::vector<uint16_t> codes;
    };
    void plant_page(uint32_t p, const std::vector<PageLine>& page_lines) {
        GameAddr layout = en::page_layouts + en::page_layout_bytes * p;
        GameAddr text = en::page_texts + en::page_text_bytes * p;
        rdram.w16(layout, (uint16_t)page_lines.size());
        for (size_t i = 0; i < page_lines.size(); i++) {
            rdram.w16(layout + 2 + 4 * (uint32_t)i, (uint16_t)page_lines[i].x);
            rdram.w16(layout + 4 + 4 * (uint32_t)i, (uint16_t)page_lines[i].y);
            for (uint16_t c : page_lines[i].codes) {
                rdram.w16(text, c);
                text += 2;
            }
            rdram.w16(text, en::line_end);
            text += 2;
        }
    }
    void frame() override {
        lines.clear();
        end_text.clear();
        EndingTest::frame();
    }
    uint16_t page(GameAddr node) const { return rdram.r16(node, pt::page_index); }

    std::vector<Line> lines;
    std::vector<std::vector<int32_t>> end_text;
};

// 32 frames of gap, 26 of fade in, 150 of hold, 26 of fade out: 234 frames
// a page; phase 0x01 in the 234th run, only while the phase is 0.
TEST_F(PageTextTest, PagesTakeTheirFramesAndTheFirstGivesTheFirstCue) {
    GameAddr node = create(v::initEndingCreditsPageTextActor);
    frame(); // init
    EXPECT_TRUE(lines.empty());
    std::vector<int16_t> alphas;
    for (int run = 1; run <= 233; run++) {
        frame();
        ASSERT_EQ(lines.size(), 1u) << run; // drawn also in the gap, with alpha 0
        alphas.push_back((int16_t)lines[0].alpha);
    }
    EXPECT_EQ(phase(), 0);
    EXPECT_EQ(alphas[31], 0);
    EXPECT_EQ(alphas[32], 10);
    EXPECT_EQ(alphas[56], 250);
    EXPECT_EQ(alphas[57], 256);
    EXPECT_EQ(alphas[207], 256);
    EXPECT_EQ(alphas[208], 246);
    EXPECT_EQ(alphas[232], 6);
    EXPECT_EQ(lines[0], (Line{0, 0, {0x100, 0x20}, 0, 6, 0}));
    frame();
    EXPECT_EQ(phase(), 1);
    EXPECT_EQ(page(node), 1);
    // Later page ends leave a later phase alone.
    set_phase(5);
    frames(234);
    EXPECT_EQ(page(node), 2);
    EXPECT_EQ(phase(), 5);
}

// A page of no lines draws nothing and still takes its 234 frames.
TEST_F(PageTextTest, APageWithoutLinesKeepsItsTime) {
    GameAddr node = create(v::initEndingCreditsPageTextActor);
    frame();
    frames(3 * 234);
    EXPECT_EQ(page(node), 3);
    for (int run = 1; run <= 233; run++) {
        frame();
        EXPECT_TRUE(lines.empty()) << run;
    }
    frame(); // the page ends, and the next one is drawn at alpha 0
    EXPECT_EQ(page(node), 4);
    EXPECT_EQ(lines.at(0), (Line{4, -4, {0x104, 0x20}, 0, 0, 0}));
}

// Lines are copied one after the other from the page's block; a line longer
// than the copy keeps its first 41 codes, and lines end with the block.
TEST_F(PageTextTest, LinesAreCopiedInTurnWithinTheirBounds) {
    std::vector<uint16_t> long_line(50);
    for (size_t i = 0; i < long_line.size(); i++) long_line[i] = (uint16_t)(i + 1);
    plant_page(0, {{-100, -20, {1, 2, 3}}, {-90, 0, {}}, {-80, 20, long_line}});
    create(v::initEndingCreditsPageTextActor);
    frames(2);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], (Line{-100, -20, {1, 2, 3}, 0, 0, 0}));
    EXPECT_EQ(lines[1], (Line{-90, 0, {}, 0, 0, 0}));
    EXPECT_EQ(lines[2].codes, std::vector<uint16_t>(long_line.begin(), long_line.begin() + 41));
    // A block of five unterminated lines' worth of codes: the reading stops at its end.
    GameAddr text = en::page_texts;
    for (uint32_t i = 0; i < en::page_text_bytes / 2; i++) rdram.w16(text + 2 * i, 7);
    rdram.w16(en::page_layouts, 5);
    frame();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].codes.size(), 41u);
    expect_stack_balanced();
}

// After the 25th page the end text waits for phase 0x43, fades in by 16 and
// is drawn only while the phase is exactly 0x43.
TEST_F(PageTextTest, EndTextOnlyAtTheLastCueAfterTheLastPage) {
    GameAddr node = create(v::initEndingCreditsPageTextActor);
    frame();
    frames(3 * 234);
    set_phase(0x43); // the last cue before the last page
    frames(22 * 234 - 1);
    EXPECT_EQ(page(node), 24);
    EXPECT_TRUE(end_text.empty());
    frame(); // the 25th page ends: one more page draw with page 0 and alpha 0
    EXPECT_EQ(rdram.r32(node, drimzel::callback_tasks::task::function), v::updateEndingCreditsTheEndTextFadeIn);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].x, 0);
    EXPECT_EQ(lines[0].alpha, 0u);
    EXPECT_TRUE(end_text.empty());
    frame(); // the fade starts in the next frame
    EXPECT_EQ(end_text, (std::vector<std::vector<int32_t>>{{-64, 16, 53, 16}, {0, 16, 54, 16}}));
    frames(15);
    EXPECT_EQ(end_text.at(0)[3], 256);
    frames(3);
    EXPECT_EQ(end_text.at(0)[3], 256);
    set_phase(0x03);
    frame();
    EXPECT_TRUE(end_text.empty());
    EXPECT_TRUE(lines.empty());
}

} // namespace
