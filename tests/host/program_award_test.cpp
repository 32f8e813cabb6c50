// The road to the pass award celebration in the program on the test
// cartridge: a Controller Pak note at pass level 0 with courses 0..4 and 9
// won (the kit's progress note), a one-player race on course 0, then the
// pass 1 celebration (the podium, the winner and the rivals under the
// fade's clearing, the banner's flight, the banner sprite and the pass
// label, the fade-out), the split-screen select it leaves to, the record's
// save over the note and the main menu. Each stage's picture is compared
// whole with the CPU reference's drawing and with the window's photograph.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "frame_reference.hpp"
#include "game/engine/controller.hpp"
#include "game/menus/pass_award.hpp"
#include "program_award.hpp"
#include "program_process.hpp"
#include "program_road.hpp"
#include "program_road_run.hpp"
#include "testkit/pak_image.hpp"
#include "testkit/progress_note.hpp"

namespace {

using namespace program_road_run;
namespace fs = std::filesystem;
namespace pa = drimzel::menus::pass_award;
namespace pak = drimzel::controller_pak;
namespace note = testkit::progress_note;
using rec = pak::save_record;

// The lines of `text` from frame `from` on, each frame moved by `shift`.
std::string moved(const std::string& text, uint32_t from, int32_t shift) {
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        const std::size_t space = line.find(' ');
        const uint32_t frame = (uint32_t)std::stoul(line.substr(0, space));
        if (frame < from) continue;
        out += std::to_string((int64_t)frame + shift) + line.substr(space) + "\n";
    }
    return out;
}

// The pass 1 road: the race and the celebration, then the program road's
// split-screen select, the record's save over the note and the main menu,
// as late as the celebration made them.
program_award::AwardRoad pass_one_road(uint32_t& quit) {
    program_award::AwardRoad r = program_award::celebration_road();
    const program_road::Stage& save = program_road::road[6];
    const program_road::Stage& back = program_road::road[7];
    constexpr uint32_t split_wait = 2188; // the road's wait for the split-screen select after the payout
    const int32_t shift = (int32_t)r.next - (int32_t)split_wait;
    r.add("the split-screen select after the celebration",
          std::to_string(r.next) + " wait updateRaceSplitscreenSelectMenu\n", r.next + 30,
          {"2:handleRaceSplitscreenSelectFlow", "4:updateRaceSplitscreenSelectMenu"});
    r.add(save.name, moved(save.input, split_wait + 1, shift), save.capture + shift, save.states);
    r.add(back.name, moved(back.input, 0, shift), back.capture + shift, back.states);
    quit = program_road::quit_frame + shift;
    return r;
}

class ProgramAwardRoad : public RoadRun {
protected:
    void SetUp() override {
        road = pass_one_road(quit);
        stages = road.stages();
        set_up(native_settings, stages, {}, quit, 1280, 720);
        // The program keeps port 0's Controller Pak in the user-data
        // folder, the launcher's settings folder for a cartridge outside a
        // "rom" folder.
        note::plant(out / "settings", program_award::progress_for_pass(1));
    }
    program_award::AwardRoad road;
    std::vector<Stage> stages;
    uint32_t quit = 0;
};

TEST_F(ProgramAwardRoad, ThePassOneCelebrationPlaysAndTheRouteGoesOn) {
    std::vector<StagePhoto> photos;
    const Result r = run(args, out / "work", env, std::chrono::seconds(900),
                         photographer(out / "frames", display->name(), stages, photos));
    write_text(out / "stderr.txt", r.err);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_ended_cleanly(r, quit);
    expect_stages(stages, photos, r.err);
    const uint32_t pass_level = rec::pass_level.address(pak::save_data(0));
    for (std::size_t i = 0; i < stages.size(); i++) {
        const Stage& stage = stages[i];
        SCOPED_TRACE(stage.name);
        const Snapshot memory((out / "frames" / ("frame-" + std::to_string(stage.capture) + ".rdram")).string());
        ASSERT_TRUE(memory.valid()) << "frame " << stage.capture << " was not captured";
        // The note's pass level until the celebration's check, the next
        // one from then on.
        const bool celebrated = i >= 5;
        EXPECT_EQ(memory.r8(pass_level), celebrated ? 1 : 0);
        if (std::string(stage.name) == "the celebration: the banner sprite and the pass label") {
            EXPECT_NE(callback_task_in(memory, pa::vram::updateCongratulationsBannerSprite), 0u) << "no banner sprite";
            const uint32_t label = callback_task_in(memory, pa::vram::updatePassAwardLabelFadeIn);
            ASSERT_NE(label, 0u) << "no pass label";
            EXPECT_EQ(memory.r16(pa::label::alpha.address(label)), 255) << "the label has not faded in";
        }
    }
    // The record's save over the note kept the raised pass level.
    const std::string pak_file = read_text(note::pak_path(out / "settings"));
    const testkit::pak_image::Image image(pak_file.begin(), pak_file.end());
    const std::vector<uint8_t> stored = note::stored_record(image);
    ASSERT_EQ(stored.size(), rec::stored_bytes) << "the pak holds no note of the game";
    EXPECT_EQ(stored[rec::pass_level.offset()], 1);
    for (uint32_t course : {0u, 1u, 2u, 3u, 4u, 9u}) EXPECT_EQ(stored[rec::best_places[course].offset()], 1);
}

} // namespace
