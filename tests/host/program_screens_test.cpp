// The program's roads through the screens beside the race on the test
// cartridge, each a run of its own (so CTest plays them side by side): the
// boot with Start held into the Controller Pak's file delete screen, a note
// deleted and the screen left; each in the program road's form (an input
// script of stages, each stage's frame captured, compared whole with the
// CPU reference and photographed in the window, tests/host/program_road_run.hpp),
// ending with status 0 and nothing logged amiss.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "game/engine/controller.hpp"
#include "program_road.hpp"
#include "program_road_run.hpp"
#include "testkit/pak_image.hpp"

namespace {

using namespace program_road_run;
using program_road::Stage;
namespace img = testkit::pak_image;
namespace pak = drimzel::controller_pak;

// A road's run: its stages' script, captures and photographs, and what
// every road ends with.
class ScreensRoad : public RoadRun {
protected:
    // The Controller Pak the run starts with (port 0's file).
    void plant_pak(const img::Image& image) { write_file(out / "settings" / "saves" / "controller-1.mpk", image); }

    // Plays the stages and quits at `quit`: status 0, nothing on standard
    // error but the known lines, no error logged, no validation message;
    // each stage's frame shows its flow states, the reference's picture and
    // the window's.
    void play(std::span<const Stage> stages, uint32_t quit) {
        std::vector<StagePhoto> photos;
        const Result r = run(args, out / "work", env, std::chrono::seconds(900),
                             photographer(out / "frames", display->name(), stages, photos));
        write_text(out / "stderr.txt", r.err);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(unknown_lines(r.err), "");
        EXPECT_EQ(read_text(out / "errors.log"), "");
        EXPECT_EQ(read_text(out / "validation.log"), "");
        const std::string drawn_line = "Frames drawn: ";
        const std::size_t at = r.err.find(drawn_line);
        ASSERT_NE(at, std::string::npos) << r.err;
        EXPECT_GE(std::stoul(r.err.substr(at + drawn_line.size())), quit);
        for (std::size_t i = 0; i < stages.size(); i++) {
            const Stage& stage = stages[i];
            SCOPED_TRACE(stage.name);
            const fs::path base = out / "frames" / ("frame-" + std::to_string(stage.capture));
            const Snapshot memory(base.string() + ".rdram");
            ASSERT_TRUE(memory.valid()) << "frame " << stage.capture << " was not captured";
            EXPECT_EQ(joined(memory.flow_states(flow_names())), joined(stage.states));
            expect_picture(stage, r.err);
            expect_window(stage, photos[i]);
        }
    }

    // The pak's file as the run left it.
    img::Image pak_after() {
        const std::string file = read_text(out / "settings" / "saves" / "controller-1.mpk");
        return img::Image(file.begin(), file.end());
    }
};

// The boot with Start held: the file delete screen lists the pak's notes
// (two of other games here), the first is deleted (the list's A, the
// confirm pair's left option, the prompt's yes), and the screen is left by
// its right option; the replay save message and the title follow as at
// every boot.
const Stage delete_road[] = {
    {"the file delete screen", "1 1 START\n2 wait updateControllerPakFileDeleteMainOptions\n3 1 -\n", 40, {}},
    {"the note list", "60 1 A\n68 1 -\n69 wait updateControllerPakFileDeleteFileList\n", 100, {}},
    {"the delete's question",
     "120 1 A\n128 1 -\n129 wait updateControllerPakFileDeleteConfirm\n150 1 LEFT\n156 1 -\n170 1 A\n178 1 -\n"
     "179 wait updateControllerPakFileDeletePrompt\n",
     210,
     {}},
    {"the list after the delete",
     "220 1 UP\n226 1 -\n240 1 A\n248 1 -\n249 wait updateControllerPakFileDeleteFileList\n",
     280,
     {}},
    {"the main options' leave",
     "300 1 B\n308 1 -\n309 wait updateControllerPakFileDeleteMainOptions\n330 1 RIGHT\n336 1 -\n",
     360,
     {}},
    {"the replay save message",
     "380 1 A\n388 1 -\n389 wait updateControllerPakReplaySaveMessageFirstPageFadeIn\n",
     430,
     {}},
    {"the title after the screens", "431 wait updateTitleDemoRaceIntro\n", 480, {}},
};
constexpr uint32_t delete_quit = 490;

// Two notes of other games, of one and two pages.
img::Note other_note(uint32_t game, char letter) {
    img::Note n;
    n.game_code = game;
    n.company_code = 0x3031; // "01"
    n.name[0] = uint8_t(letter - 'A' + 26);
    return n;
}

TEST_F(ScreensRoad, TheFileDeleteScreenDeletesANoteAndIsLeft) {
    set_up(native_settings, delete_road, {}, delete_quit, 1280, 720);
    img::Image image = img::blank();
    img::add_note(image, 0, other_note(0x4E414141u, 'A'), {5}, 0x11);
    img::add_note(image, 1, other_note(0x4E424242u, 'B'), {6, 7}, 0x22);
    plant_pak(image);
    play(delete_road, delete_quit);

    const img::Image after = pak_after();
    ASSERT_EQ(after.size(), img::image_size);
    EXPECT_EQ(img::find(after, 0x4E414141u, 0x3031), -1) << "the first note stays";
    const int kept = img::find(after, 0x4E424242u, 0x3031);
    ASSERT_GE(kept, 0) << "the second note went too";
    EXPECT_EQ(img::note_bytes(after, kept), std::vector<uint8_t>(2 * img::page_size, 0x22));
    EXPECT_EQ(img::get16(after, img::page_table + 2 * 5), img::page_free) << "the deleted note's page";
}

} // namespace
