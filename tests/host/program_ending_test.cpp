// The program's road to the ending credits on the test cartridge: a saved
// progress note at pass level 2 with course 6 won on port 0's Controller
// Pak, a one-player race on course 0 in the race mode (the program road's
// stages), whose pass award gives pass 3 and asks for the credits; the
// celebration, the credits watched to their end (a page with the actors, a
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

#include "game/endings/ending_state.hpp"
#include "program_road.hpp"
#include "program_road_run.hpp"
#include "testkit/progress_note.hpp"

namespace {

using namespace program_road_run;
using program_road::road;
using program_road::Stage;
namespace note = testkit::progress_note;

static_assert(drimzel::endings::creditsPhase.address() == 0x8010B1A2u, "the stages' waits name creditsPhase");

// The script's lines of the program road up to the results, without the
// mid-race hold (nothing is captured there). The save slot finds the note
// and asks whether to keep it: the A that answers the fresh pak's record
// question takes its top answer (keep), so the road's last A and its wait
// for the question are left out.
std::string road_to_results() {
    std::string text;
    for (std::size_t i = 0; i <= 5; i++) text += road[i].input;
    const std::string fresh_question = "532 wait 800EC9D0=0003\n591 1 A\n601 1 -\n";
    const std::size_t at = text.find(fresh_question);
    if (at != std::string::npos) text.erase(at, fresh_question.size());
    return text;
}

const std::string to_results = road_to_results();

// After the results' A: the prize payout, then the celebration of pass 3
// (its fade-in done), then the credits.
const Stage ending_road[] = {
    {"the results", to_results.c_str(), road[5].capture, road[5].states},
    {"the pass-3 celebration",
     "2176 1 A\n2186 1 -\n2187 wait updatePassAwardCelebrationFadeOut\n",
     2190,
     {"2:openEndingCreditsIfUnlockedFlow", "4:updatePassAwardCelebrationFadeOut"}},
    // The second page: Brasko has come in to the centre (the cue 0x02).
    {"a credits page with the actors",
     "2191 wait updateEndingCreditsFlow\n2192 wait 8010B1A2=0002\n",
     2196,
     {"2:openRaceSplitscreenSelectFlow", "4:updateEndingCreditsFlow"}},
    {"a credits page in the middle",
     "2197 wait 8010B1A2=0020\n",
     2200,
     {"2:openRaceSplitscreenSelectFlow", "4:updateEndingCreditsFlow"}},
    // The logo wipe closes over the picture band for 160 game frames after
    // the cue 0x42.
    {"the logo wipe closing",
     "2201 wait 8010B1A2=0042\n",
     2230,
     {"2:openRaceSplitscreenSelectFlow", "4:updateEndingCreditsFlow"}},
    // The end text fades in over 16 game frames from the last cue and
    // stands for 300.
    {"the end text",
     "2231 wait 8010B1A2=0043\n",
     2260,
     {"2:openRaceSplitscreenSelectFlow", "4:updateEndingCreditsFlow"}},
    {"back at the split-screen select",
     "2261 wait updateRaceSplitscreenSelectMenu\n",
     2300,
     {"2:handleRaceSplitscreenSelectFlow", "4:updateRaceSplitscreenSelectMenu"}},
};
constexpr uint32_t ending_quit = 2310;

class EndingRoad : public RoadRun {};

TEST_F(EndingRoad, ThePassThreeAwardOpensTheCreditsWatchedToTheirEnd) {
    set_up(native_settings, ending_road, {}, ending_quit, 1280, 720);
    note::Progress progress;
    progress.pass_level = 2;
    progress.won({6});
    note::plant(out / "settings", progress);

    std::vector<StagePhoto> photos;
    const auto started = std::chrono::steady_clock::now();
    const Result r = run(args, out / "work", env, std::chrono::seconds(900),
                         photographer(out / "frames", display->name(), ending_road, photos));
    std::printf("the road took %.0f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    write_text(out / "stderr.txt", r.err);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_ended_cleanly(r, ending_quit);
    for (std::size_t i = 0; i < std::size(ending_road); i++) {
        const Stage& stage = ending_road[i];
        SCOPED_TRACE(stage.name);
        const fs::path base = out / "frames" / ("frame-" + std::to_string(stage.capture));
        const Snapshot memory(base.string() + ".rdram");
        ASSERT_TRUE(memory.valid()) << "frame " << stage.capture << " was not captured";
        EXPECT_EQ(joined(memory.flow_states(flow_names())), joined(stage.states));
        expect_picture(stage, r.err);
        expect_window(stage, photos[i]);
    }
}

} // namespace
