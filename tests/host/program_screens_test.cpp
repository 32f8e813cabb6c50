// The program's roads through the screens beside the race on the test
// cartridge, each a run of its own (so CTest plays them side by side): the
// boot with Start held into the Controller Pak's file delete screen, a note
// deleted and the screen left; each in the program road's form (an input
// script of stages, each stage's frame captured, compared whole with the
// CPU reference and photographed in the window, tests/host/program_road_run.hpp),
// ending with status 0 and nothing logged amiss.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "game/engine/controller.hpp"
#include "game/menus/shop.hpp"
#include "game/racers/race_player.hpp"
#include "program_road.hpp"
#include "program_road_run.hpp"
#include "testkit/bytes.hpp"
#include "testkit/pak_image.hpp"
#include "testkit/road_screens.hpp"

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
    // error but the known lines (and the mods' loading), no error logged,
    // no validation message; each stage's frame shows its flow states, the
    // reference's picture and the window's, and is not black.
    void play(std::span<const Stage> stages, uint32_t quit) {
        std::vector<StagePhoto> photos;
        const Result r = run(args, out / "work", env, std::chrono::seconds(900),
                             photographer(out / "frames", display->name(), stages, photos));
        write_text(out / "stderr.txt", r.err);
        ASSERT_EQ(r.status, 0) << r.err;
        expect_ended_cleanly(r, quit, {"Enabled mod: ", "Loading mod "});
        expect_stages(stages, photos, r.err);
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
    {"the file delete screen",
     "0 1 START\n1 wait updateControllerPakFileDeleteMainOptions\n2 1 -\n",
     40,
     {"0:openStartupReplaySaveMessageFlow", "4:updateControllerPakFileDeleteMainOptions"}},
    {"the note list",
     "60 1 A\n68 1 -\n69 wait updateControllerPakFileDeleteFileList\n",
     100,
     {"0:openStartupReplaySaveMessageFlow", "4:updateControllerPakFileDeleteFileList"}},
    {"the delete's question",
     "120 1 A\n128 1 -\n129 wait updateControllerPakFileDeleteConfirm\n150 1 LEFT\n156 1 -\n170 1 A\n178 1 -\n"
     "179 wait updateControllerPakFileDeletePrompt\n",
     210,
     {"0:openStartupReplaySaveMessageFlow", "4:updateControllerPakFileDeletePrompt"}},
    {"the list after the delete",
     "220 1 UP\n226 1 -\n240 1 A\n248 1 -\n249 wait updateControllerPakFileDeleteFileList\n",
     280,
     {"0:openStartupReplaySaveMessageFlow", "4:updateControllerPakFileDeleteFileList"}},
    {"the main options' leave",
     "300 1 B\n308 1 -\n309 wait updateControllerPakFileDeleteMainOptions\n330 1 RIGHT\n336 1 -\n",
     360,
     {"0:openStartupReplaySaveMessageFlow", "4:updateControllerPakFileDeleteMainOptions"}},
    // The message's pages go by the game's frames, which a loaded machine
    // runs more of for each frame drawn: the first page is captured once
    // it has faded in (the menu fade at 0), in the 80 frames it holds.
    {"the replay save message",
     "380 1 A\n388 1 -\n389 wait updateControllerPakReplaySaveMessageFirstPageFadeIn\n390 wait 800DEF14=0000\n",
     392,
     {"0:enterMainMenuAfterStartupControllerPakFlow", "4:updateControllerPakReplaySaveMessageFirstPageFadeIn"}},
    {"the title after the screens",
     "431 wait updateTitleDemoRaceIntro\n",
     480,
     {"3:initMainMenu", "4:updateTitleDemoRaceIntro"}},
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

// The road's start with the four built-in mods switched on, to the course
// select: the mods' changes stand in player one's records by the character
// select's end (money at the most, Tenzubo unlocked, the highest pass
// level, every board), and the run quits there with status 0.
TEST_F(ScreensRoad, TheRoadsStartWithTheFourModsOnQuitsCleanly) {
    const auto to_course_select = std::span(program_road::road).first(4);
    ASSERT_EQ(std::string(to_course_select.back().name), "the course select");
    const uint32_t quit = to_course_select.back().capture + 10;
    set_up(R"({"resolution": 1, "aspect": 0, "msaa": 0, "fps": 0, "fullscreen": false, )"
           R"("gameplay_mods": [true, true, true, true]})",
           to_course_select, {}, quit, 1280, 720);
    play(to_course_select, quit);
    const std::string err = read_text(out / "stderr.txt");
    for (const char* id : {"dzl_unlock_ninja", "dzl_unlock_courses", "dzl_unlock_boards", "dzl_infinite_money"})
        EXPECT_NE(err.find(std::string("Enabled mod: ") + id + "\n"), std::string::npos) << id;

    const Snapshot memory(
        (out / "frames" / ("frame-" + std::to_string(to_course_select.back().capture) + ".rdram")).string());
    ASSERT_TRUE(memory.valid());
    using sr = drimzel::controller_pak::save_record;
    const uint32_t record = drimzel::controller_pak::save_data(0);
    EXPECT_EQ(int32_t(memory.r32(drimzel::racers::race_player::money.address(drimzel::racers::racer_address(0)))),
              999999);
    EXPECT_EQ(memory.r8(record + sr::flags.offset()) & 1u, 1u) << "Tenzubo";
    EXPECT_EQ(memory.r8(record + sr::pass_level.offset()), 3u);
    for (uint32_t k = 0; k < sr::courses; k++)
        EXPECT_NE(memory.r8(record + sr::course_status[k].offset()), 0xFFu) << "board " << k;
}

// The lines of a road stage's script from the line `from` (its start when
// empty) through the line `through`.
std::string input_between(const Stage& stage, const std::string& from, const std::string& through) {
    const std::string input = stage.input;
    const std::size_t begin = from.empty() ? 0 : input.find(from);
    const std::size_t end = input.find(through, begin == std::string::npos ? 0 : begin);
    EXPECT_NE(begin, std::string::npos) << stage.name << " holds no line " << from;
    EXPECT_NE(end, std::string::npos) << stage.name << " holds no line " << through;
    if (begin == std::string::npos || end == std::string::npos) return input;
    return input.substr(begin, end + through.size() - begin);
}

// The game's note on a pak of its own: a record with this money and no
// course bought, its byte sum first, as the game's save writes it.
img::Image pak_with_record(int32_t money) {
    using rec = pak::save_record;
    std::vector<uint8_t> record(pak::identity::note_bytes, 0);
    const auto put32 = [&](std::size_t at, uint32_t v) {
        for (int k = 0; k < 4; k++) record[at + k] = uint8_t(v >> (24 - 8 * k));
    };
    put32(rec::money.offset(), uint32_t(money));
    for (uint32_t c = 0; c < rec::courses; c++) record[rec::course_status[c].offset()] = 0xFF;
    uint32_t sum = 0;
    for (uint32_t i = rec::checksum_start; i < rec::stored_bytes; i++) sum += record[i];
    put32(rec::checksum.offset(), sum);
    img::Image image = img::blank();
    img::Note note;
    note.game_code = pak::identity::game;
    note.company_code = pak::identity::company;
    // The cartridge's note name (testkit/road_menus.cpp): "DZ".
    note.name[0] = 'D' - 'A' + 26;
    note.name[1] = 'Z' - 'A' + 26;
    std::vector<uint16_t> pages;
    for (int p = 0; p < pak::note_pages; p++) pages.push_back(uint16_t(img::first_data_page + p));
    img::add_note(image, 0, note, pages, 0);
    std::copy(record.begin(), record.end(), image.begin() + long(img::page_size * img::first_data_page));
    return image;
}

// The shop: the road's set-up to the split-screen select on a pak whose
// record holds money, its fourth option (three times Down) opens the shop;
// the mode rows' first (buy) opens the course list on course 0's column,
// whose A opens its grid on course 0, whose A asks the purchase's
// question, whose yes buys it; back on the mode rows B leaves, and the
// split-screen select's fifth option saves the record over the note. The
// save slot screen finds the record: its question (keep the record) is
// open on its top answer as the prompt hides, and the A that takes it is
// the last before the rumble check. The list and the grid take input once
// their widgets are at rest: the mode rows once the mode cursor takes it
// (`modeChoiceState` 1), the grid once `menuChoicePhase` stands on its
// first row (2). The split-screen select's Down presses are short and each
// waits for the option it chose (GameSessionOptions' first byte, 800EC9C2):
// a loaded machine runs several game frames a frame drawn, and a press
// held for the menu's eleven frames repeats. Back from the shop the select
// stands on the shop's option still, and one Down takes the fifth (the
// record's save; the options end there).
const std::string shop_rows =
    input_between(program_road::road[3], "", "462 wait 8010AE00=0800\n") +
    "463 wait 800EC9D0=0003\n521 1 A\n531 1 -\n" +
    input_between(program_road::road[3], "661 wait updateRaceSetupRumblePrompt\n",
                  "1104 wait updateRaceSplitscreenSelectMenu\n") +
    "1164 1 DOWN\n1166 1 -\n1167 wait 800EC9C2=0100\n1176 1 DOWN\n1178 1 -\n1179 wait 800EC9C2=0200\n"
    "1188 1 DOWN\n1190 1 -\n1191 wait 800EC9C2=0300\n1212 1 A\n"
    "1222 1 -\n1223 wait updateCourseSelectModeMenu\n1224 wait 8010AF40=0100\n";
const Stage shop_road[] = {
    program_road::road[0],
    program_road::road[1],
    program_road::road[2],
    {"the shop's mode rows",
     shop_rows.c_str(),
     1260,
     {"2:openRaceSplitscreenSelectFlow", "4:updateCourseSelectModeMenu"}},
    {"the shop's course list",
     "1270 1 A\n1278 1 -\n1279 wait updateCourseSelectCourseList\n",
     1330,
     {"2:openRaceSplitscreenSelectFlow", "4:updateCourseSelectCourseList"}},
    {"the purchase's question",
     "1350 1 A\n1358 1 -\n1359 wait 800EC9D0=0002\n1390 1 A\n1398 1 -\n1399 wait updateCourseSelectPurchasePrompt\n",
     1430,
     {"2:openRaceSplitscreenSelectFlow", "4:updateCourseSelectPurchasePrompt"}},
    {"the shop's mode rows after the purchase",
     "1440 1 A\n1448 1 -\n1449 wait updateCourseSelectModeMenu\n1450 wait 8010AF40=0100\n",
     1480,
     {"2:openRaceSplitscreenSelectFlow", "4:updateCourseSelectModeMenu"}},
    {"the record's save",
     "1490 1 B\n1498 1 -\n1499 wait updateRaceSplitscreenSelectMenu\n"
     "1569 1 DOWN\n1571 1 -\n1572 wait 800EC9C2=0400\n"
     "1629 1 A\n1639 1 -\n1640 wait updateControllerPakRaceRecordSaveOverwritePrompt\n"
     "1680 1 UP\n1686 1 -\n1692 1 A\n1702 1 -\n1703 wait updateControllerPakRaceRecordSaveFlow\n"
     "1704 wait 800EC9D0=0003\n",
     1730,
     {"2:handleRaceRecordSaveOptionsFlow", "4:updateControllerPakRaceRecordSaveFlow"}},
    {"the title after the save",
     "1740 1 A\n1750 1 -\n1751 wait updateTitleDemoRaceIntro\n",
     1780,
     {"3:initMainMenu", "4:updateTitleDemoRaceIntro"}},
};
constexpr uint32_t shop_quit = 1790;

TEST_F(ScreensRoad, TheShopSellsACourseThatTheSaveThenHolds) {
    constexpr int32_t money = 20000;
    set_up(native_settings, shop_road, {}, shop_quit, 1280, 720);
    plant_pak(pak_with_record(money));
    play(shop_road, shop_quit);

    using rec = pak::save_record;
    const img::Image after = pak_after();
    ASSERT_EQ(after.size(), img::image_size);
    const int note = img::find(after, pak::identity::game, pak::identity::company);
    ASSERT_GE(note, 0);
    const std::vector<uint8_t> record = img::note_bytes(after, note);
    ASSERT_GE(record.size(), std::size_t(rec::stored_bytes));
    EXPECT_EQ(int8_t(record[rec::course_status[0].offset()]), drimzel::menus::shop::bought_status);
    for (uint32_t c = 1; c < rec::courses; c++) EXPECT_EQ(int8_t(record[rec::course_status[c].offset()]), -1) << c;
    EXPECT_EQ(int32_t(testkit::be32(record.data() + rec::money.offset())),
              money - int32_t(testkit::shop_course_price(0)));
}

// The training course: the main menu's second option (the mode select),
// whose first row starts the course; lesson 1's opening dialog reveals its
// first page, whose A turns to the second, whose A ends the dialog; the
// picture zooms out of its letterbox and the lesson is ridden with the
// stick forward, pushed on with A on every surface the racer reaches (its
// surface index, the halfword at 0x80122282) up to the one before the
// lesson's goal (surface 80 of course 0, past the race's finish line),
// where the lesson end menu opens over the still running picture; two
// Downs step its cursor from the next lesson to quit, whose A returns to
// the main menu. (The lesson's start point, fixed in the game's code, lies
// beyond the left edge of course 0's straight run, its heading across it:
// the racer rides along the bank.)
const std::string training_ride = [] {
    std::string s = "650 1 A 0 1\n652 1 - 0 1\n655 1 A 0 1\n657 1 - 0 1\n";
    uint32_t f = 660;
    for (uint32_t surface = 51; surface < 79; surface++, f += 10) {
        char line[160];
        std::snprintf(line, sizeof line, "%u wait 80122282>=%04X\n%u 1 A 0 1\n%u 1 - 0 1\n%u 1 A 0 1\n%u 1 - 0 1\n", f,
                      surface, f + 1, f + 3, f + 5, f + 7);
        s += line;
    }
    return s + std::to_string(f) + " wait waitForTrainingCourseLessonEndMenuSelection\n";
}();
const Stage training_road[] = {
    program_road::road[0],
    program_road::road[1],
    {"the mode select",
     "230 1 DOWN\n236 1 -\n250 1 A\n256 1 -\n257 wait updateMainMenuModeSelect\n",
     370,
     {"3:updateMainMenuModeSelect"}},
    {"the first lesson's dialog",
     "380 1 A\n386 1 -\n387 wait waitForTrainingCourseStartSelection\n",
     450,
     {"3:initMainMenu", "4:waitForTrainingCourseStartSelection"}},
    {"the dialog's second page",
     "470 1 A\n476 1 -\n",
     520,
     {"3:initMainMenu", "4:waitForTrainingCourseStartSelection"}},
    {"the first lesson",
     "540 1 A\n546 1 -\n547 wait runTrainingCourseUntilLessonEnd\n548 1 - 0 1\n",
     640,
     {"3:initMainMenu", "4:runTrainingCourseUntilLessonEnd"}},
    {"the lesson end menu",
     training_ride.c_str(),
     960,
     {"3:initMainMenu", "4:waitForTrainingCourseLessonEndMenuSelection"}},
    {"back at the main menu",
     "980 1 DOWN\n982 1 -\n992 1 DOWN\n994 1 -\n1004 1 A\n1006 1 -\n1007 wait updateMainMenu\n",
     1060,
     {"3:updateMainMenu"}},
};
constexpr uint32_t training_quit = 1070;

TEST_F(ScreensRoad, TheTrainingCourseOpensItsFirstLesson) {
    set_up(native_settings, training_road, {}, training_quit, 1280, 720);
    play(training_road, training_quit);
}

// The mode select's second row: the grid of modes, the first mode's
// preview race in its small viewport under the typed description, the
// description closed (A completes the page, A again closes it), the zoom
// and the race in full screen, back at the grid when its run ends, and B
// out to the title.
const Stage preview_road[] = {
    program_road::road[0],
    program_road::road[1],
    training_road[2],
    {"the mode grid",
     "380 1 DOWN\n386 1 -\n396 1 A\n402 1 -\n403 wait updateMainMenuModePreviewRaceSelectionMenu\n",
     450,
     {"3:initMainMenu", "4:updateMainMenuModePreviewRaceSelectionMenu"}},
    {"the preview race under its description",
     "470 1 A\n476 1 -\n477 wait waitForMainMenuModePreviewRaceStart\n",
     540,
     {"3:initMainMenu", "4:waitForMainMenuModePreviewRaceStart"},
     "",
     8},
    {"the preview race in full screen",
     "560 1 A\n566 1 -\n580 1 A\n586 1 -\n587 wait runMainMenuModePreviewRace\n",
     620,
     {"3:initMainMenu", "4:runMainMenuModePreviewRace"},
     "",
     8},
    {"the grid after the preview",
     "640 wait updateMainMenuModePreviewRaceSelectionMenu\n",
     660,
     {"3:initMainMenu", "4:updateMainMenuModePreviewRaceSelectionMenu"}},
    {"back at the title", "680 1 B\n686 1 -\n687 wait updateMainMenu\n", 760, {"3:updateMainMenu"}},
};
constexpr uint32_t preview_quit = 770;

TEST_F(ScreensRoad, TheModePreviewRacesItsFirstModeAndReturnsToTheGrid) {
    set_up(native_settings, preview_road, {}, preview_quit, 1280, 720);
    play(preview_road, preview_quit);
}

} // namespace
