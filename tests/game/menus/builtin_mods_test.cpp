// The built-in gameplay mods end to end: the packages the build put beside
// the program (build/src/mods) are registered and opened as the program
// opens them (embedded mods, switched on by their manifests), and
// load_mods places them in the frame driver's memory over the game's
// section table, recompiles them with the live generator and patches their
// replacements over the game's functions. Then whole game frames of the
// character select and of the shop.
//
// The oracle of each run with a mod is a run without it whose save record
// already holds what the mod writes: both end with the same bytes and the
// same widgets (every callback task's state and fields), so the
// replacement writes the mod's values and otherwise does what the game's
// function does.
#include <array>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "drimzel/log.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/libultra.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/menus/character_select.hpp"
#include "game/menus/shop.hpp"
#include "game/race/flow_router.hpp"
#include "game/sections.hpp"
#include "race_setup_fixture.hpp"
#include "recomp/mod_context.hpp"
#include "recomp/overlays.hpp"
#include "recomp/start.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/temp_dir.hpp"

namespace racesetup_test {
namespace {

namespace ct = drimzel::callback_tasks;
namespace pak = drimzel::controller_pak;
namespace shop = drimzel::menus::shop;
using drimzel::racers::racer_address;
using recomp::mods::ModLoadErrorDetails;

const std::string ninja = "dzl_unlock_ninja", courses = "dzl_unlock_courses", boards = "dzl_unlock_boards",
                  money = "dzl_infinite_money";

// What the cartridge holds at the game's everything-open board bytes (the
// road's image is zeros there).
constexpr std::array<uint8_t, 12> open_boards = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
                                                 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B};
constexpr int32_t max_money = 999999;
constexpr uint32_t players = 2;

// The bytes the mods write, per player: the flags byte, the pass level,
// the twelve board bytes; and player one's money.
struct Progress {
    std::array<uint8_t, players> flags{};
    std::array<uint8_t, players> pass_level{};
    std::array<std::array<int8_t, 12>, players> boards{};
    int32_t money = 0;
    bool operator==(const Progress&) const = default;
};
void PrintTo(const Progress& p, std::ostream* os) {
    for (uint32_t i = 0; i < players; i++) {
        *os << "{flags " << (int)p.flags[i] << " pass " << (int)p.pass_level[i] << " boards";
        for (int8_t b : p.boards[i]) *os << " " << (int)b;
        *os << "} ";
    }
    *os << "money " << p.money;
}

// A new game's record (initRaceSetupPlayerSaveData: boards 0, 1, 2 and the
// rest -1) with money, and what each mod makes of it.
Progress new_game() {
    Progress p;
    for (auto& b : p.boards) b = {0, 1, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    p.money = 1234;
    return p;
}
Progress with(Progress p, const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
        for (uint32_t i = 0; i < players; i++) {
            if (id == ninja) p.flags[i] |= 1;
            if (id == courses) p.pass_level[i] = 3;
            if (id == boards)
                for (size_t k = 0; k < 12; k++)
                    if (p.boards[i][k] == -1) p.boards[i][k] = (int8_t)open_boards[k];
        }
        if (id == money) p.money = max_money;
    }
    return p;
}

std::vector<uint8_t> package(const std::string& id) {
    const std::filesystem::path file = std::filesystem::path(DRIMZEL_BUILTIN_MODS_DIR) / (id + ".ymp");
    std::ifstream in(file, std::ios::binary);
    EXPECT_TRUE(in) << file << " was not built";
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class BuiltinModsTest : public RaceSetupTest {
protected:
    BuiltinModsTest() {
        // Mods link against the game's own section table; what the
        // fixtures registered is registered again on top.
        std::vector<GameAddr> registered = {gamethreads::driver_entry, drimzel::controller::thread_entry,
                                            drimzel::libultra::prout_sprintf_address};
        for (const testkit::FlowFunction& f : testkit::flow_functions()) registered.push_back(f.address);
        std::vector<std::pair<GameAddr, recomp_func_t>> kept;
        for (GameAddr a : registered) kept.emplace_back(a, recomp::overlays::find_function((int32_t)a));
        drimzel::register_game_sections();
        recomp::overlays::init_overlays();
        load_overlays(0x1000, (int32_t)0x80000400u, 0x100000);
        for (auto [address, function] : kept) testkit::register_function(address, function);
        testkit::fake(initCharacterSelectMenu,
                      [](uint8_t* rdram, recomp_context* ctx) { initCharacterSelectMenu(rdram, ctx); });
        // The road's cartridge holds no menu assets: the slots stay empty.
        testkit::fake(loadCompressedRomAsset, [](uint8_t*, recomp_context*) {});
        context.register_game(drimzel_game_id);
    }
    ~BuiltinModsTest() override { context.unload_mods(); }

    void plant(testkit::synthetic_rom& rom) override {
        rom.plant(drimzel::menus::race_setup::secret_course_status, open_boards);
    }

    // What the program does at the game's start with these mods switched
    // on in the settings screen: its errors.
    std::vector<ModLoadErrorDetails> start_with(const std::vector<std::string>& ids) {
        for (const std::string& id : ids) context.register_embedded_mod(id, package(id));
        EXPECT_TRUE(context.scan_mod_folder(folder.path).empty());
        context.load_mods_config();
        recomp::GameEntry entry;
        entry.mod_game_id = drimzel_game_id;
        uint32_t used = 0;
        return context.load_mods(entry, "", rdram.get(), (int32_t)0x81000000, used);
    }
    void load(const std::vector<std::string>& ids) {
        const std::vector<ModLoadErrorDetails> errors = start_with(ids);
        ASSERT_TRUE(errors.empty()) << recomp::mod_load_error_text(errors);
    }

    void write(const Progress& p) {
        for (uint32_t i = 0; i < players; i++) {
            const GameAddr r = pak::save_data(i);
            rdram.w8(r + pak::save_record::flags.offset(), p.flags[i]);
            rdram.w8(r + pak::save_record::pass_level.offset(), p.pass_level[i]);
            for (uint32_t k = 0; k < 12; k++)
                rdram.w8(pak::save_record::course_status[k].address(r), (uint8_t)p.boards[i][k]);
        }
        rdram.w32(racer_address(0) + 0xC, (uint32_t)p.money);
    }
    Progress read() {
        Progress p;
        for (uint32_t i = 0; i < players; i++) {
            const GameAddr r = pak::save_data(i);
            p.flags[i] = rdram.r8(r + pak::save_record::flags.offset());
            p.pass_level[i] = rdram.r8(r + pak::save_record::pass_level.offset());
            for (uint32_t k = 0; k < 12; k++)
                p.boards[i][k] = (int8_t)rdram.r8(pak::save_record::course_status[k].address(r));
        }
        p.money = (int32_t)rdram.r32(racer_address(0) + 0xC);
        return p;
    }
    // Every callback task in run order (its state function and its
    // fields), and the last frame's draws.
    std::string widgets(FrameDriver& d) {
        std::ostringstream out;
        out << std::hex;
        for (GameAddr t = rdram.r32(ct::list_head + 4); t != 0; t = rdram.r32(t + 4)) {
            out << rdram.r32(t + 8) << ":";
            for (uint32_t k = 0; k < 0x40; k++) out << " " << (int)rdram.r8(t + 0x18 + k);
            out << "\n";
        }
        for (const Draw& g : g_log.draws) {
            if (g.frame != d.frames_run()) continue;
            out << g.fn << " " << g.x << " " << g.y << " " << g.what << " " << g.alpha << " " << g.palette;
            for (uint16_t c : g.codes) out << " " << c;
            out << "\n";
        }
        return out.str();
    }

    // One boot of the road for a test's runs (the driver boots once); a
    // run restarts its screen's flow from scratch.
    void session(const std::function<void(FrameDriver&)>& body) {
        g_log = Log{};
        EXPECT_TRUE(drive([&](FrameDriver& d) {
            open(d, controllers(players));
            rdram.w8(drimzel::race::player_count, players);
            body(d);
        }));
    }
    void restart(FrameDriver& d, const Progress& start) {
        g_log = Log{};
        for (uint32_t i = 0; i < players; i++) d.call(initRaceSetupPlayerSaveData, i);
        write(start);
    }

    // What a run leaves: the bytes, and the widgets of every frame.
    struct Outcome {
        Progress progress;
        std::string widgets;
    };
    // Frames, each one's widgets added to the outcome's.
    void frames_of(FrameDriver& d, int frames, Outcome& o) {
        for (int f = 0; f < frames; f++) {
            run(d, 1);
            o.widgets += widgets(d);
        }
    }

    // The character select opened by the sub-flow on a new game's records
    // holding `start`, `frames` frames long; what it leaves.
    Outcome character_select(FrameDriver& d, const Progress& start, int frames = 12) {
        restart(d, start);
        d.start_flow(group::sub_flow, drimzel::menus::vram::initCharacterSelectMenu);
        Outcome o;
        frames_of(d, frames, o);
        o.progress = read();
        return o;
    }

    // The shop of the single-player course select, opened by the router
    // with `start` in the records, until its rows rest; then `purchase`
    // is taken from the money (as a course's count-down takes it), the
    // course list's money panel comes in beside the shop's, and the list
    // closes.
    Outcome shop(FrameDriver& d, const Progress& start, int32_t purchase) {
        restart(d, start);
        rdram.w8(drimzel::race::game_mode, drimzel::race::mode_shop);
        d.call(initCallbackTaskScheduler, 0);
        d.start_flow(group::router, drimzel::race::vram::openSinglePlayerCourseSelectFlow);
        EXPECT_TRUE(run_until(d, [&] {
            return flow_state(d) == shop::vram::updateCourseSelectModeMenu &&
                   rdram.r32(shop::rest_count.address()) == 2 && rdram.r8(shop::mode_choice_state.address()) == 1;
        }));
        rdram.w32(racer_address(0) + 0xC, (uint32_t)(rdram.r32(racer_address(0) + 0xC) - purchase));
        Outcome o;
        frames_of(d, 1, o);
        d.call(createCallbackTask, shop::vram::initShopMenuMoneyPanelForCourseSelectReturn, 0, 99);
        frames_of(d, 8, o);
        rdram.w8(racer_address(0) + 8, shop::menu_phase::list_closing);
        frames_of(d, 6, o);
        o.progress = read();
        return o;
    }

    static constexpr const char* drimzel_game_id = "drimzel.us";
    recomp::mods::ModContext context;
    testkit::TempDir folder{"builtin-mods"};
};

struct Row {
    const char* what;
    std::vector<std::string> ids;
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.what; }
class CharacterSelectModTest : public BuiltinModsTest, public testing::WithParamInterface<Row> {};

TEST_P(CharacterSelectModTest, TheModWritesItsValuesAndTheScreenRunsAsOnARecordThatHeldThem) {
    const Row& row = GetParam();
    const Progress mods_values = with(new_game(), row.ids);
    session([&](FrameDriver& d) {
        const Outcome oracle = character_select(d, mods_values);
        EXPECT_EQ(oracle.progress, mods_values) << "the game changes none of these bytes by itself";

        ASSERT_NO_FATAL_FAILURE(load(row.ids));
        const Outcome modded = character_select(d, new_game());
        EXPECT_EQ(modded.progress, mods_values);
        EXPECT_EQ(modded.widgets, oracle.widgets);

        // Switched off (the game's functions back): the game's own values
        // stay.
        context.unload_mods();
        EXPECT_EQ(character_select(d, new_game()).progress, new_game());
    });
}
INSTANTIATE_TEST_SUITE_P(Mods, CharacterSelectModTest,
                         testing::Values(Row{"ninja", {ninja}}, Row{"courses", {courses}}, Row{"boards", {boards}},
                                         Row{"money", {money}}, Row{"all four", {ninja, courses, boards, money}}),
                         [](const testing::TestParamInfo<Row>& i) {
                             std::string name = i.param.what;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

TEST_F(BuiltinModsTest, InTheShopPlayerOnesMoneyStaysAtTheMostItHolds) {
    Progress rich = new_game();
    rich.money = max_money;
    session([&](FrameDriver& d) {
        const Outcome oracle = shop(d, rich, 0);
        EXPECT_EQ(oracle.progress, rich);

        ASSERT_NO_FATAL_FAILURE(load({money}));
        const Outcome modded = shop(d, new_game(), 50000);
        EXPECT_EQ(modded.progress, rich);
        EXPECT_EQ(modded.widgets, oracle.widgets);

        context.unload_mods();
        Progress spent = new_game();
        spent.money -= 1000;
        EXPECT_EQ(shop(d, new_game(), 1000).progress, spent);
    });
}

// The mod diagnostics print the state every 120th frame.
TEST_F(BuiltinModsTest, TheDiagnosticsShowWhatAllFourChanged) {
    ASSERT_NO_FATAL_FAILURE(load({ninja, courses, boards, money}));
    testkit::ScopedEnv diagnostics("DZL_MOD_DIAGNOSTICS", "1");
    drimzel::log::Capture log;
    session([&](FrameDriver& d) {
        EXPECT_EQ(character_select(d, new_game(), 121).progress, with(new_game(), {ninja, courses, boards, money}));
    });
    const std::string text = log.text();
    EXPECT_NE(text.find("Mod state: ninja=1 courses=3 boards=12 special="), std::string::npos) << text;
    EXPECT_NE(text.find("save-money=0 player-money=999999\n"), std::string::npos) << text;
}

// A built-in package fails as any mod does: against a game without the code
// section it was built for, load_mods ends with the mod system's message,
// which the start-up shows before it ends.
TEST_F(BuiltinModsTest, APackageThatCannotLoadEndsWithTheModSystemsMessage) {
    recomp::overlays::reset_for_tests();
    recomp::overlays::init_overlays();
    const std::vector<ModLoadErrorDetails> errors = start_with({ninja});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(recomp::mod_load_error_text(errors),
              "Error loading mods:\n\ndzl_unlock_ninja: Failed to load mod code (Failed to parse mod symbol file)\n");
}

} // namespace
} // namespace racesetup_test
