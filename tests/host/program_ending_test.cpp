// The program's road to the ending credits on the test cartridge: a saved
// progress note at pass level 2 with courses 0 to 6 and 9 won on port 0's
// Controller Pak, a one-player race on course 0 in the race mode, whose
// pass award gives pass 3 and asks for the credits (the award road's
// stages, tests/host/program_award.hpp); the celebration, the credits
// watched to their end (a page with the actors, a
// page in the middle, the logo wipe closing, the end text) and the screen
// group 2 opens after them. In the program road's form (an input script of
// stages, each stage's frame captured, compared whole with the CPU
// reference and photographed in the window, tests/host/program_road_run.hpp),
// ending with status 0 and nothing logged amiss.
//
// The credits' pages and cues go by the game's frames, which a loaded
// machine runs several of for each frame drawn: each stage waits for the
// cue it shows (`creditsPhase`, the halfword at 0x8010B1A2) and is
// captured a few frames later.
#include <gtest/gtest.h>

#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "game/endings/credits.hpp"
#include "game/endings/ending_state.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/controller.hpp"
#include "program_award.hpp"
#include "program_road.hpp"
#include "program_road_run.hpp"
#include "testkit/progress_note.hpp"
#include "testkit/road_ending.hpp"

namespace {

using namespace program_road_run;
using program_road::Stage;
namespace note = testkit::progress_note;
namespace pak = drimzel::controller_pak;
namespace ct = drimzel::callback_tasks;
using rec = pak::save_record;

static_assert(drimzel::endings::creditsPhase.address() == 0x8010B1A2u &&
                  drimzel::endings::page_text::page_alpha.address(testkit::ending_page_actor) == 0x8012109Cu,
              "the stages' waits name creditsPhase and the pages' actor's alpha");

// The road: the celebration road's race on course 0 and the pass-3
// celebration (tests/host/program_award.hpp), then the credits from the
// frame after the celebration's fade-out. A page is captured while it
// stands (the pages' actor's alpha at 256: testkit::ending_page_actor's
// halfword +0x24, which the end text's fade-in takes over).
program_award::AwardRoad ending_road(uint32_t& quit) {
    program_award::AwardRoad r = program_award::celebration_road();
    const auto f = [](uint32_t frame) { return std::to_string(frame); };
    const std::vector<std::string> credits = {"2:openRaceSplitscreenSelectFlow", "4:updateEndingCreditsFlow"};
    uint32_t at = r.next;
    // The second page: Brasko has come in to the centre (the cue 0x02).
    r.add("a credits page with the actors",
          f(at) + " wait updateEndingCreditsFlow\n" + f(at + 1) + " wait 8010B1A2=0002\n" + f(at + 2) +
              " wait 8012109C=0100\n",
          at + 4, credits);
    at += 5;
    r.add("a credits page in the middle", f(at) + " wait 8010B1A2=0020\n" + f(at + 1) + " wait 8012109C=0100\n", at + 3,
          credits);
    at += 4;
    // The logo wipe closes over the picture band for 160 game frames after
    // the cue 0x42 (some fifty frames drawn on a loaded machine).
    r.add("the logo wipe closing", f(at) + " wait 8010B1A2=0042\n", at + 20, credits);
    at += 21;
    // The end text fades in over 16 game frames from the last cue and
    // stands for 300.
    r.add("the end text", f(at) + " wait 8010B1A2=0043\n" + f(at + 1) + " wait 8012109C=0100\n", at + 3, credits);
    at += 4;
    r.add("the split-screen select after the credits", f(at) + " wait updateRaceSplitscreenSelectMenu\n", at + 30,
          {"2:handleRaceSplitscreenSelectFlow", "4:updateRaceSplitscreenSelectMenu"});
    quit = at + 40;
    return r;
}

class EndingRoad : public RoadRun {
protected:
    void SetUp() override {
        road = ending_road(quit);
        stages = road.stages();
        set_up(native_settings, stages, {}, quit, 1280, 720);
        note::plant(out / "settings", program_award::progress_for_pass(3));
    }
    program_award::AwardRoad road;
    std::vector<Stage> stages;
    uint32_t quit = 0;
};

TEST_F(EndingRoad, ThePassThreeAwardOpensTheCreditsWatchedToTheirEnd) {
    std::vector<StagePhoto> photos;
    const auto started = std::chrono::steady_clock::now();
    const Result r = run(args, out / "work", env, std::chrono::seconds(1200),
                         photographer(out / "frames", display->name(), stages, photos));
    std::printf("the road took %.0f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    write_text(out / "stderr.txt", r.err);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_ended_cleanly(r, quit);
    expect_stages(stages, photos, r.err);
    // From the celebration's check on the record holds pass 3; the end text
    // stands once the pages have gone by.
    const std::size_t credits_stage = stages.size() - 5;
    for (std::size_t i = credits_stage; i < stages.size(); i++) {
        const Stage& stage = stages[i];
        SCOPED_TRACE(stage.name);
        const Snapshot memory((out / "frames" / ("frame-" + std::to_string(stage.capture) + ".rdram")).string());
        ASSERT_TRUE(memory.valid());
        EXPECT_EQ(memory.r8(rec::pass_level.address(pak::save_data(0))), 3);
        if (std::string(stage.name) == "the end text") {
            EXPECT_EQ(memory.r32(ct::task::function.address(testkit::ending_page_actor)),
                      drimzel::endings::vram::updateEndingCreditsTheEndTextFadeIn);
        }
    }
}

} // namespace
