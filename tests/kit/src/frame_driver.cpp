/*
 * Steps the recompiled game through frames under a test's control, on a ROM image built from
 * planted tables and assets. A fixture's constructor registers the host functions at their game
 * addresses and installs the pad, audio and RSP callbacks; drive then hands the test body a
 * FrameDriver, which has to boot an image before it runs frames. In each frame the driver ends
 * earlier render tasks, delivers the messages this gives rise to, advances the frame number and
 * calls the game's own frame function. With the game threads left out it takes submitted tasks
 * straight from the graphics queue; with them running it plays the retrace, the RSP and the RDP
 * towards the scheduler. The callbacks and the driver share globals under two mutexes, one for the
 * pads and one for the audio.
 */
#include "testkit/frame_driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <tuple>

#include "aspmain/aspmain.hpp"
#include "frame_driver_stand_ins.hpp"
#include "game/audio/audio_thread.hpp"
#include "game/audio/sound_manager.hpp"
#include "game/endings/credits.hpp"
#include "game/engine/boot.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/framebuffer_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/os_calls.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/engine/scene_models.hpp"
#include "game/engine/scheduler.hpp"
#include "game/menus/attract_demos.hpp"
#include "game/menus/character_select.hpp"
#include "game/menus/course_menu.hpp"
#include "game/menus/course_select.hpp"
#include "game/menus/main_menu.hpp"
#include "game/menus/menu_camera.hpp"
#include "game/menus/menu_tilemap_actor.hpp"
#include "game/menus/mode_preview.hpp"
#include "game/menus/mode_select.hpp"
#include "game/menus/multiplayer_course_select.hpp"
#include "game/menus/pak_screens.hpp"
#include "game/menus/pass_award.hpp"
#include "game/menus/race_overlays.hpp"
#include "game/menus/race_setup.hpp"
#include "game/menus/race_start_effect.hpp"
#include "game/menus/race_type_select.hpp"
#include "game/menus/shop.hpp"
#include "game/menus/splitscreen_select.hpp"
#include "game/menus/sub_flows.hpp"
#include "game/menus/training_course.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/payout_screens.hpp"
#include "game/race/race_hud.hpp"
#include "game/race/race_prompts.hpp"
#include "game/race/race_results.hpp"
#include "game/race/race_scene.hpp"
#include "game/race/result_screens.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "game/sections.hpp"
#include "kelvarn/events.hpp"
#include "kelvarn/input.hpp"
#include "kelvarn/os.hpp"
#include "recomp/address_space.hpp"
#include "recomp/overlays.hpp"
#include "recomp/rom.hpp"
#include "recomp/rsp.hpp"
#include "testkit/asset_encoder.hpp"
#include "testkit/audio_stages.hpp"
#include "testkit/bytes.hpp"
#include "testkit/cartridge_graphics.hpp"
#include "testkit/fixed_tables.hpp"
#include "testkit/printf_tables.hpp"
#include "testkit/race_scene.hpp"
#include "testkit/rdp_decoder.hpp"
#include "testkit/road_award.hpp"
#include "testkit/road_course.hpp"
#include "testkit/road_demos.hpp"
#include "testkit/road_ending.hpp"
#include "testkit/road_menus.hpp"
#include "testkit/road_racers.hpp"
#include "testkit/road_screens.hpp"
#include "testkit/road_tables.hpp"
#include "testkit/sample_bank.hpp"
#include "testkit/song_assembler.hpp"

// The stand-ins and the first states the flows store, as their callers
// declare them.
extern "C" {
// The table in flow_functions spells each of these names twice, once qualified for the game
// address and once bare for the host function. The declarations here supply the bare names, at
// global scope and with C linkage, so that they link to the recompiled bodies.
void initRaceSetupMenu(uint8_t* rdram, recomp_context* ctx);
void initCharacterSelectMenu(uint8_t* rdram, recomp_context* ctx);
void initRaceSplitscreenSelectMenu(uint8_t* rdram, recomp_context* ctx);
void initCharacterSelectCourseMenuFromRace(uint8_t* rdram, recomp_context* ctx);
void initCharacterSelectCourseMenuFromPlayerSelect(uint8_t* rdram, recomp_context* ctx);
void initMultiplayerCourseSelectMenu(uint8_t* rdram, recomp_context* ctx);
void initRaceTypeSelectMenu(uint8_t* rdram, recomp_context* ctx);
void initCourseSelectMenu(uint8_t* rdram, recomp_context* ctx);
void initEndingCreditsFlow(uint8_t* rdram, recomp_context* ctx);
void fadeInEndingCreditsFlow(uint8_t* rdram, recomp_context* ctx);
void updateEndingCreditsFlow(uint8_t* rdram, recomp_context* ctx);
void fadeOutEndingCreditsFlow(uint8_t* rdram, recomp_context* ctx);
}

namespace testkit {

namespace {
// Whether the test resolves through the game's own section table
// (FrameDriverTest::use_game_sections).
bool g_game_sections = false;

namespace gt = drimzel::game_tasks;
namespace fr = drimzel::frame;
namespace sc = drimzel::scheduler;
namespace snd = drimzel::sound;

// Base address of the scheduler's state in game memory. The event queue, the RDP-done queue and
// the current audio and graphics tasks are all reached as fields from it.
constexpr GameAddr scheduler = sc::state_address;

// The pads of the host, what each port holds, and the frame the next read
// is for.
std::mutex g_pads_mutex;
// An empty script means that no button is held on a connected port.
FrameDriver::PadScript g_pads;
// An empty script leaves the stick centred at 0, 0.
FrameDriver::StickScript g_sticks;
// One entry per port; a device_type of 0 makes read_pad report the port as having no pad.
PortDevices g_devices = FrameDriverTest::one_controller;
// Counted one ahead of the running frame: during frame 5 this holds 6, so a pad read made in that
// frame asks the scripts for frame 6. The value is 1 until the first frame runs, which covers
// reads made while booting.
int g_read_for = 1;

// Answers the host's poll of one port from the scripts. A port out of range or without a device
// returns false and leaves the three outputs untouched. The scripts run while g_pads_mutex is
// held, so a script that called set_pads, set_sticks or set_port_devices would lock the same mutex
// again on its own thread and hang.
bool read_pad(int port, uint16_t* buttons, float* x, float* y) {
    std::lock_guard lock(g_pads_mutex);
    // The range check comes first because the port indexes g_devices right after it, and a
    // negative port cast to size_t would land far outside the array.
    if (port < 0 || port >= kelvarn::max_ports || g_devices[(size_t)port].device_type == 0) return false;
    *buttons = g_pads ? g_pads((uint32_t)port, g_read_for) : 0;
    *x = 0;
    *y = 0;
    // Button and stick scripts are independent: a test may set either one alone, and the other
    // half of the reading stays at zero. Both are asked for the same port and the same frame.
    if (g_sticks) std::tie(*x, *y) = g_sticks((uint32_t)port, g_read_for);
    return true;
}
// Rumble requests are dropped, so no test state changes when the game drives the motor.
void set_rumble(int, bool) {}
// Reports what is plugged into a port. A port out of range gives a default-made description, while
// a port in range gives its stored entry as it is, even when its device_type is 0.
kelvarn::input::PadDescription describe(int port) {
    std::lock_guard lock(g_pads_mutex);
    return port >= 0 && port < kelvarn::max_ports ? g_devices[(size_t)port] : kelvarn::input::PadDescription{};
}

// Replaces a game function that a test wants without effect. It has the signature of the
// recompiled functions, memory and context, so it can be handed to fake directly; game memory and
// registers stay as the caller left them.
void do_nothing(uint8_t*, recomp_context*) {}

// The host's audio output of the running mode: every buffer with the frame
// it came in, and the frames the device still holds, which it plays at the
// output rate, a retrace's worth at each retrace.
std::mutex g_audio_mutex;
// Grows for as long as the test runs; the device playing audio back shortens g_audio_queued and
// leaves these recorded buffers whole.
std::vector<AudioBuffer> g_audio;
// Counted in stereo frames, not in single samples, which is why submit_samples halves its count.
size_t g_audio_queued = 0;
// In hertz. It stays 0 until the game sets a rate, and at 0 a retrace plays nothing from the
// queue.
uint32_t g_audio_rate = 0;
// The frame number stamped on buffers as they arrive. It follows the driver's frame at each
// retrace, not at each submission.
int g_audio_frame = 0;

// Takes one buffer from the game's audio side. The count covers both channels, so 1000 values are
// recorded whole but add 500 frames to the queue. The samples are copied into a vector of their
// own, because the caller's pointer need not stay good after the return.
void submit_samples(int16_t* samples, size_t count) {
    std::lock_guard lock(g_audio_mutex);
    g_audio.push_back({g_audio_frame, std::vector<int16_t>(samples, samples + count)});
    g_audio_queued += count / 2;
}
// Tells the game how much audio the device still holds. The number falls in
// play_one_retrace_of_audio alone, so between two retraces it can grow but does not shrink, and
// the audio side sees a device that moves with the test's retraces and not with real time.
size_t count_queued_frames() {
    std::lock_guard lock(g_audio_mutex);
    return g_audio_queued;
}
// Keeps the rate for the retraces that follow. Frames already queued are not converted; they
// simply drain at the new speed.
void set_sample_rate(uint32_t hz) {
    std::lock_guard lock(g_audio_mutex);
    g_audio_rate = hz;
}
// Drains one sixtieth of a second from the device. At 32000 Hz this is 32000 / 60 = 533 frames by
// integer division, so a queue of 1000 goes to 467 and then to 0, where it stops instead of
// wrapping the unsigned count. It also moves the frame stamp on, so buffers submitted from here
// until the next retrace carry this frame's number.
void play_one_retrace_of_audio(int frame) {
    std::lock_guard lock(g_audio_mutex);
    const size_t played = g_audio_rate / 60;
    g_audio_queued = g_audio_queued > played ? g_audio_queued - played : 0;
    g_audio_frame = frame;
}
// Returns the device to its state before the game has spoken to it. The constructor calls this for
// both thread modes, so buffers and queue length from an earlier test do not show up in the next
// one's audio_output.
void reset_audio_output() {
    std::lock_guard lock(g_audio_mutex);
    g_audio.clear();
    g_audio_queued = 0;
    g_audio_rate = 0;
    g_audio_frame = 0;
}

// The program's RSP: audio tasks run through the host audio microcode.
recomp::rsp::microcode_t audio_microcode(const kelvarn::OSTask* task) {
    // A null microcode tells the runtime that it has nothing to run the task with. Graphics tasks
    // do not come this way at all: play_rsp passes them on to the RDP's list without calling
    // run_task.
    return task->type() == kelvarn::task_type::audio ? aspMain : nullptr;
}

// The game alternates between two render tasks at fixed addresses, so an address comparison is
// enough to tell them from other graphics tasks such as the one that clears. The frame
// bookkeeping, in_flight_ and submitted_, counts render tasks and skips the others.
bool is_render_task(GameAddr t) { return t == fr::render_task_address(0) || t == fr::render_task_address(1); }

} // namespace

// Builds the asset as one block: a header with the entry count at byte 4, then an 8-byte entry per
// image, sixteen palettes, the font image and the small sprites one after another. An entry holds
// the image's offset from the start of the block as a big-endian word, with the width in its byte
// 6 and the height in its byte 7. The offsets are computed from the same constants that size the
// vector, so changing the number of small sprites moves everything behind the entries along with
// it.
std::vector<uint8_t> road_startup_asset() {
    // The menu ASCII font: one 64 x 64 4-bit image of 8 x 8 cells (a stripe
    // pattern) and sixteen palettes; then the small 8 x 8 sprites of the
    // same table: the title sparkle's four frames (1 to 4, a dot growing to
    // a cross) and the corner pieces the screens frame their small viewports
    // with (5 to 9, hollow squares).
    constexpr uint32_t count = 1 + road_startup_small_sprites;
    // Two pixels share a byte, so the 64 x 64 font takes 2048 bytes. A palette is sixteen 2-byte
    // colours, 32 bytes, and the sixteen of them take 512.
    constexpr size_t entries = 8, palettes = entries + 8 * count, image = palettes + 16 * 32, image_bytes = 64 * 64 / 2;
    constexpr size_t small_bytes = 8 * 8 / 2;
    std::vector<uint8_t> b(image + image_bytes + road_startup_small_sprites * small_bytes);
    put_be32(b, 4, count);
    for (uint32_t i = 0; i < count; i++) {
        const size_t e = entries + 8 * i;
        // Entry 0 is the font. Small sprites follow it 32 bytes apart, so entry 1 points at image
        // + 2048 and entry 2 at image + 2080.
        put_be32(b, e, (uint32_t)(i == 0 ? image : image + image_bytes + (i - 1) * small_bytes));
        b[e + 6] = i == 0 ? 64 : 8;
        b[e + 7] = i == 0 ? 64 : 8;
    }
    // Fills the sixteen palettes with the same grey ramp. In a 5-5-5-1 colour, 0x0842 adds one
    // step to red, green and blue at once and the 1 sets the alpha bit: index 0 is 0x0001, opaque
    // black, and index 3 is 0x18C7. At index 15 the sum is 0x7BDF, so no channel carries into its
    // neighbour.
    for (size_t k = 0; k < 16 * 32; k += 2) {
        const uint16_t c = (uint16_t)(0x0001 + 0x0842 * ((k / 2) & 15));
        b[palettes + k] = (uint8_t)(c >> 8);
        b[palettes + k + 1] = (uint8_t)c;
    }
    // Four bytes are eight pixels, the width of one character cell, and a row of 32 bytes holds an
    // even number of such groups. The pattern therefore lines up from row to row as vertical
    // stripes: cells next to each other use indices 1 and 2 in one and 3 and 4 in the other, so a
    // glyph drawn from the wrong column shows.
    for (size_t k = 0; k < image_bytes; k++) b[image + k] = (k / 4) % 2 == 0 ? 0x12 : 0x34;
    for (uint32_t i = 1; i < count; i++)
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) {
                // Distance from the middle of the sprite, which lies between two pixels: columns 3
                // and 4 both give 0, columns 0 and 7 both give 3. The same holds for the rows,
                // which makes the shapes symmetrical.
                const int dx = x < 4 ? 3 - x : x - 4, dy = y < 4 ? 3 - y : y - 4;
                const int f = (int)i - 1;
                // For a sparkle frame f, the middle columns and rows light out to distance f.
                // Frame 0 is the 2 x 2 block in the centre, and frame 3 has arms that reach the
                // edges. The sprites after the sparkle light their outermost pixels and leave the
                // inside at index 0.
                const bool lit = i <= road_sparkle_sprites
                                     ? ((dx == 0 || dy == 0) ? std::max(dx, dy) <= f : dx + dy <= f / 2)
                                     : (x == 0 || y == 0 || x == 7 || y == 7);
                // An even x is the high half of its byte, as the 4-bit formats store pixels left
                // to right. The write ORs into a vector that began as zeros, so the two pixels
                // sharing a byte do not erase each other; a lit pixel is index 15, the brightest
                // in the ramp.
                if (lit) b[image + image_bytes + (i - 1) * small_bytes + (y * 8 + x) / 2] |= x % 2 == 0 ? 0xF0 : 0x0F;
            }
    return b;
}

// An identity table: a stick deflection of 40 comes out as 40. It has one entry more than the
// limit because the limit itself is a valid index. With it, the numbers a StickScript returns are
// not bent by a response curve on their way to the game.
std::vector<uint8_t> stick_response_table() {
    std::vector<uint8_t> table(gt::input::stick_limit + 1);
    for (size_t v = 0; v < table.size(); v++) table[v] = (uint8_t)v;
    return table;
}

// Builds the 8 MiB image the road tests boot from. Its parts come from separate planters, each
// writing its own tables or assets, so a new screen or table is added by planting it here before
// the return. The image is returned by value, and a test may change its copy before passing it to
// boot without affecting another test.
synthetic_rom road_rom() {
    synthetic_rom rom(8u << 20, road_rom_seed);
    rom.clear();
    // The asset goes in under its start and end addresses, the same pair boot_road_race later
    // gives to the game's own loader, so the font and the sprites arrive through the game's
    // decompression.
    rom.plant_asset(drimzel::race::startup_asset_start, drimzel::race::startup_asset_end, road_startup_asset());
    plant_audio_startup(rom);
    plant_graphics_microcode(rom);
    plant_video_modes(rom);
    plant_render_state_lists(rom);
    plant_sprite_flip_signs(rom);
    plant_title_screen(rom);
    plant_race_road(rom);
    plant_race_setup(rom);
    // The course and the characters the race loads.
    plant_road_course(rom);
    plant_road_characters(rom);
    plant_road_racers(rom);
    plant_option_cards(rom);
    plant_course_menu(rom);
    plant_sub_screens(rom);
    plant_pak_screens(rom);
    // The screens format their numbers through the real sprintf_recomp; the
    // maths' tables and the sine's constants.
    const auto put = [&rom](uint32_t a, const std::vector<uint8_t>& b) { rom.plant(a, b); };
    // The three table builders know nothing of the ROM: they hand each address and its bytes to a
    // callback, and put passes these on to rom.plant. It captures the ROM by reference, so it must
    // not outlive this function.
    printf_table_bytes(put);
    fixed_math_table_bytes(put);
    sine_constant_bytes(put);
    // The boot writes this same table into game memory again, which keeps the stick linear for
    // tests that boot some other image.
    rom.plant(gt::input::response_table, stick_response_table());
    plant_course_select(rom);
    plant_shop(rom);
    plant_training(rom);
    plant_road_demos(rom);
    plant_pass_award(rom);
    plant_ending(rom);
    plant_challenge_tables(rom);
    plant_race_texts(rom);
    plant_effect_data(rom);
    plant_racer_tables(rom);
    plant_view_data(rom);
    return rom;
}

// Plants what the race reads beyond the course and the characters: the scene tables, the HUD,
// effect and snowflake sprites, the prize amounts and the number formats of the payout screens.
// The formats are C strings which the game's own sprintf reads, so they must end in a zero byte
// and must suit the arguments that the screens pass.
void plant_race_road(synthetic_rom& rom) {
    testkit::race::RaceSceneTables tables;
    // Asks the scene planter for the camera mode table as well. register_driver_functions later
    // resolves the words of that table, for most modes to an update that does nothing.
    tables.camera_modes = true;
    testkit::race::plant_race_scene(rom, tables);
    rom.plant_asset(drimzel::race::hud::sprite_asset_start, drimzel::race::hud::sprite_asset_end, road_hud_sprites());
    rom.plant_asset(road_effect_sprites_start, road_effect_sprites_end, road_effect_sprites());
    rom.plant_asset(road_snowflake_sprites_start, road_snowflake_sprites_end, sprite_table_asset(8));
    // The prize payout: rank r of course c pays road_rank_prize(c, r); its
    // numbers print plainly.
    namespace pp = drimzel::race::payout;
    // The table holds halfwords, four ranks to a course, so course 2 and rank 1 lie at byte 2 * (4
    // * 2 + 1) = 18. The loop covers road_prize_courses courses and does not write past them.
    for (uint32_t c = 0; c < road_prize_courses; c++)
        for (uint32_t r = 0; r < 4; r++) rom.plant_u16(pp::rank_prizes + 2 * (4 * c + r), road_rank_prize(c, r));
    // Two characters, the terminating zero and one more zero make up four bytes, so the string
    // fills a whole word.
    for (uint32_t f : {pp::rank_prize_format, pp::coins_format, pp::money_format}) rom.plant(f, {'%', 'd', 0, 0});
    // The challenges' payouts print theirs plainly too: the amounts and
    // totals as they are, the two- and four-character ones right-aligned
    // in their width, the course record payout's target and the time
    // under it as minutes:seconds.hundredths.
    namespace hp = pp::hit_prize;
    namespace cr = pp::course_record;
    namespace tp = pp::trick_prize;
    // Plain decimal without a width: 250 prints as 250, and its length varies with the amount.
    for (uint32_t f : {hp::hit_prize_format, hp::perfect_format, hp::complete_format, hp::money_format,
                       hp::ring_total_format, cr::time_prize_format, cr::speed_fan_format, cr::perfect_format,
                       cr::final_format, cr::money_format, tp::points_format, tp::tricks_format, tp::trick_prize_format,
                       tp::make_format, tp::complete_format, tp::money_format})
        rom.plant_fresh(f, std::vector<uint8_t>{'%', 'd', 0, 0}, "a challenge payout's number format");
    // The width of two pads with a blank on the left, so 7 takes the same room as 17 and the
    // digits stay in their columns.
    for (uint32_t f : {hp::rings_format, hp::record_format})
        rom.plant_fresh(f, std::vector<uint8_t>{'%', '2', 'd', 0}, "a challenge payout's number format");
    // Right-aligned in four characters: 85 prints with two blanks in front of it.
    rom.plant_fresh(tp::record_format, std::vector<uint8_t>{'%', '4', 'd', 0}, "the trick points' record format");
    const std::string time = "%d:%02d.%02d";
    // The copy runs one byte past size() to take in the string's terminating zero, 13 bytes for
    // the 12 characters. Five seconds and seven hundredths after the first minute print as
    // 1:05.07, since the two-digit fields are filled with zeros.
    for (uint32_t f : {cr::target_format, cr::difference_format})
        rom.plant_fresh(f, std::vector<uint8_t>(time.c_str(), time.c_str() + time.size() + 1),
                        "the course record payout's time format");
}

// Pairs the game's state, widget and draw functions with the addresses the game stores for them.
// The game keeps such functions as code addresses in its tasks and calls through them, so an
// address that is reached but has no registered function cannot be called.
// register_driver_functions walks this table for each test; a newly ported flow state needs its
// line here before a test can run into it.
const std::vector<FlowFunction>& flow_functions() {
    namespace rv = drimzel::race::vram;
    namespace mv = drimzel::menus::vram;
    namespace mm = drimzel::menus::main_menu::vram;
    namespace ta = drimzel::menus::tilemap_actor::vram;
    namespace rs = drimzel::menus::race_setup::vram;
    namespace cs = drimzel::menus::character_select::vram;
    namespace sv = drimzel::menus::splitscreen_select::vram;
    namespace tv = drimzel::menus::race_type_select::vram;
    namespace ov = drimzel::menus::race_overlays::vram;
    namespace pa = drimzel::menus::pass_award::vram;
    namespace dv = drimzel::menus::demos::vram;
    namespace pv = drimzel::menus::preview::vram;
    namespace tc = drimzel::menus::training::vram;
    namespace ps = drimzel::menus::pak_screens::vram;
    namespace cm = drimzel::menus::course_menu::vram;
    namespace csv = drimzel::menus::course_select::vram;
    namespace shv = drimzel::menus::shop::vram;
    namespace mcs = drimzel::menus::multiplayer_course_select::vram;
    namespace mcam = drimzel::menus::menu_camera::vram;
// Takes the name once as text for messages, once as the address constant in the given namespace
// and once as the bare host function. The constant and the function must therefore be spelt alike;
// an entry whose names differ is written out as a FlowFunction by hand. The macro is undefined
// again after the table.
#define FLOW(ns, name)                                                                                                 \
    FlowFunction { #name, ns::name, name }
    // Built on the first call and kept until the program ends, so the reference that is returned
    // stays valid and later tests reuse the same entries.
    static const std::vector<FlowFunction> table = {
        FLOW(rv, initStartupControllerPakFlow),
        FLOW(rv, waitStartupRumbleInit),
        FLOW(rv, routeStartupControllerPakFlow),
        FLOW(rv, openStartupControllerPakFileDeleteFlow),
        FLOW(rv, openStartupReplaySaveMessageFlow),
        FLOW(rv, enterMainMenuAfterStartupControllerPakFlow),
        FLOW(rv, openRaceSetupMenuFlow),
        FLOW(rv, openRaceCharacterSelectMenuFlow),
        FLOW(rv, routeRaceCharacterSetupFlow),
        FLOW(rv, openPlayerSelectCourseMenuFlow),
        FLOW(rv, handlePlayerSelectCourseMenuFlow),
        FLOW(rv, openRaceSplitscreenSelectFlow),
        FLOW(rv, handleRaceSplitscreenSelectFlow),
        FLOW(rv, openRaceTypeSelectFlow),
        FLOW(rv, handleRaceTypeSelectFlow),
        FLOW(rv, openRaceCourseMenuFlow),
        FLOW(rv, openSinglePlayerCourseSelectFlow),
        FLOW(rv, openRaceRecordSaveOptionsFlow),
        FLOW(rv, handleRaceRecordSaveOptionsFlow),
        FLOW(rv, openMultiplayerCourseSelectFlow),
        FLOW(rv, handleMultiplayerCourseSelectFlow),
        FLOW(rv, openPostRaceControllerPakContinuePromptFlow),
        FLOW(rv, handleControllerPakContinuePromptFlow),
        FLOW(rv, openPassAwardCelebrationFlow),
        FLOW(rv, openEndingCreditsIfUnlockedFlow),
        FLOW(rv, exitRaceFlowToMainMenu),
        FLOW(rv, initNewGameSaveData),
        FLOW(rv, initRaceRecordSettingsFlow),
        FLOW(rv, updateRaceRecordSettingsFlow),
        FLOW(rv, fadeOutRaceRecordSettingsFlow),
        FLOW(rv, closeRaceRecordSettingsFlow),
        FLOW(rv, initRaceSceneFlow),
        // The race: its states and stand-ins, the countdown, the start
        // overlay and the HUD's draws.
        FLOW(rv, fadeOutPassAwardCelebrationFlow),
        FLOW(rv, fadeInRaceGameplayViewports),
        FLOW(rv, startRaceGameplayFlow),
        FLOW(rv, updateRaceGameplayFlow),
        FLOW(rv, drawRacePauseMenu),
        FLOW(rv, waitRaceFinishResultsFlow),
        FLOW(rv, zoomRaceWinnerViewport),
        FLOW(rv, prepareRaceResultsFlow),
        FLOW(rv, updateRaceResultsFlow),
        FLOW(rv, updateRaceResultsMusicFlow),
        FLOW(rv, fadeOutRaceResultsFlow),
        FLOW(rv, initRaceGhostReplayFlow),
        FLOW(rv, updateRaceGhostReplayFlow),
        FLOW(rv, fadeOutRaceGhostReplayFlow),
        FLOW(rv, finalizeRaceExitFlow),
        FLOW(rv, enterRaceMotionAnimationDebugViewer),
        FLOW(rv, updateRaceMotionAnimationDebugViewer),
        FLOW(rv, drawRaceMotionAnimationDebugViewerMotionNumber),
        FLOW(rv, initRaceUiPrizePayout),
        FLOW(rv, updateRaceUiPrizePayoutFadeIn),
        FLOW(rv, updateRaceUiPrizePayoutShowRankPrize),
        FLOW(rv, updateRaceUiPrizePayoutRevealRankPrize),
        FLOW(rv, updateRaceUiPrizePayoutRevealGetCoin),
        FLOW(rv, updateRaceUiPrizePayoutWaitBeforeMoneyCount),
        FLOW(rv, updateRaceUiPrizePayoutCountMoney),
        FLOW(rv, updateRaceUiPrizePayoutWaitForConfirm),
        FLOW(rv, updateRaceUiPrizePayoutConfirmed),
        FLOW(rv, drawRaceUiPrizePayoutRankPanel),
        FLOW(rv, drawRaceUiPrizePayoutRankPrize),
        FLOW(rv, drawRaceUiPrizePayoutCollectedCoins),
        FLOW(rv, drawRaceUiPrizePayoutTotalMoney),
        FLOW(rv, drawRaceUiPrizePayoutLabels),
        FLOW(rv, drawRaceUiPrizePayoutContinuePrompt),
        FLOW(rv, drawRaceUiResultAwardBadge),
        FLOW(rv, initRaceUiResultsBanner),
        FLOW(rv, updateRaceUiResultsBannerFadeIn),
        FLOW(rv, updateRaceUiResultsBannerWaitForInput),
        FLOW(rv, updateRaceUiResultsBannerConfirmed),
        FLOW(rv, sortRaceUiResultsBannerPlayers),
        FLOW(rv, drawRaceUiResultsBannerPlacements),
        FLOW(rv, drawRaceUiResultsBannerPlayerLabels),
        FLOW(rv, initRaceUiCourseStats),
        FLOW(rv, updateRaceUiCourseStatsFadeInTitle),
        FLOW(rv, updateRaceUiCourseStatsFadeInRows),
        FLOW(rv, updateRaceUiCourseStatsHoldRows),
        FLOW(rv, updateRaceUiCourseStatsWaitForConfirm),
        FLOW(rv, updateRaceUiCourseStatsConfirmed),
        FLOW(rv, drawRaceUiCourseStatsLapTimeLabel),
        FLOW(rv, drawRaceUiCourseStatsElapsedTime),
        FLOW(rv, drawRaceUiCourseStatsRows),
        FLOW(rv, initRaceUiHitPrizePayout),
        FLOW(rv, updateRaceUiHitPrizeFadeIn),
        FLOW(rv, updateRaceUiHitPrizeWaitBeforeHitPrize),
        FLOW(rv, updateRaceUiHitPrizeHoldHitPrize),
        FLOW(rv, updateRaceUiHitPrizeRevealPerfectHit),
        FLOW(rv, updateRaceUiHitPrizeRevealCompleteBonus),
        FLOW(rv, updateRaceUiHitPrizeRevealTotalMoney),
        FLOW(rv, updateRaceUiHitPrizeWaitBeforePayout),
        FLOW(rv, updateRaceUiHitPrizePayoutCountMoney),
        FLOW(rv, updateRaceUiHitPrizePayoutWaitForConfirm),
        FLOW(rv, updateRaceUiHitPrizePayoutConfirmed),
        FLOW(rv, updateRaceUiHitPrizeCourseValuesWaitForConfirm),
        FLOW(rv, updateRaceUiHitPrizeCourseValuesConfirmed),
        FLOW(rv, drawRaceUiScoreAttackPointTotal),
        FLOW(rv, drawRaceUiScoreAttackTargetStatus),
        FLOW(rv, drawRaceUiHitPrizePayoutLabels),
        FLOW(rv, drawRaceUiHitPrizePayoutCounters),
        FLOW(rv, drawRaceUiScoreAttackCourseValues),
        FLOW(rv, drawRaceUiScoreAttackHitLabels),
        FLOW(rv, initRaceUiCourseRecordPayout),
        FLOW(rv, updateRaceUiCourseRecordFadeIn),
        FLOW(rv, updateRaceUiCourseRecordWaitBeforeReveal),
        FLOW(rv, updateRaceUiCourseRecordRevealTimePrize),
        FLOW(rv, updateRaceUiCourseRecordRevealSpeedFanGet),
        FLOW(rv, updateRaceUiCourseRecordRevealPerfectGet),
        FLOW(rv, updateRaceUiCourseRecordRevealFinalMoney),
        FLOW(rv, updateRaceUiCourseRecordHoldFinalMoney),
        FLOW(rv, updateRaceUiCourseRecordWaitBeforePayout),
        FLOW(rv, updateRaceUiCourseRecordPayoutCountMoney),
        FLOW(rv, updateRaceUiCourseRecordPayoutWaitForConfirm),
        FLOW(rv, updateRaceUiCourseRecordPayoutConfirmed),
        FLOW(rv, updateRaceUiCourseRecordRowsWaitForConfirm),
        FLOW(rv, updateRaceUiCourseRecordRowsConfirmed),
        FLOW(rv, drawRaceUiCourseRecordElapsedTime),
        FLOW(rv, drawRaceUiCourseRecordLapTimeLabel),
        FLOW(rv, drawRaceUiCourseRecordPayoutLabels),
        FLOW(rv, drawRaceUiCourseRecordPayoutCounters),
        FLOW(rv, drawRaceUiCourseRecordRows),
        FLOW(rv, initRaceUiTrickPrizePayout),
        FLOW(rv, updateRaceUiTrickPrizePayoutFadeIn),
        FLOW(rv, updateRaceUiTrickPrizePayoutWaitBeforeReveal),
        FLOW(rv, updateRaceUiTrickPrizePayoutRevealTrickPrize),
        FLOW(rv, updateRaceUiTrickPrizePayoutRevealMakeBonus),
        FLOW(rv, updateRaceUiTrickPrizePayoutRevealCompleteBonus),
        FLOW(rv, updateRaceUiTrickPrizePayoutRevealMoneyRow),
        FLOW(rv, updateRaceUiTrickPrizePayoutHoldMoneyRow),
        FLOW(rv, updateRaceUiTrickPrizePayoutCountMoney),
        FLOW(rv, updateRaceUiTrickPrizePayoutWaitForConfirm),
        FLOW(rv, updateRaceUiTrickPrizePayoutConfirmed),
        FLOW(rv, updateRaceUiTrickPrizeCourseValuesWaitForConfirm),
        FLOW(rv, updateRaceUiTrickPrizeCourseValuesConfirmed),
        FLOW(rv, drawRaceUiTrickAttackTotals),
        FLOW(rv, drawRaceUiTrickAttackResultLabels),
        FLOW(rv, drawRaceUiTrickPrizePayoutLabels),
        FLOW(rv, drawRaceUiTrickPrizePayoutCounters),
        FLOW(rv, drawRaceUiTrickAttackCourseValues),
        FLOW(rv, drawRaceUiTrickAttackPointLabels),
        FLOW(rv, updateRaceUiResultAwardBadgeDelay),
        FLOW(rv, updateRaceUiPrizePayoutContinuePrompt),
        FLOW(mv, initFallingMenuSnowflake),
        FLOW(mv, updateRaceGhostUnavailableMessage),
        FLOW(rv, initCourseRecordBannerFadeOut),
        // The race start player effect's states and draw.
        FLOW(drimzel::menus::race_start_effect::vram, waitForRaceStartPlayerEffect),
        FLOW(drimzel::menus::race_start_effect::vram, updateRaceStartPlayerEffectActive),
        FLOW(drimzel::menus::race_start_effect::vram, drawRaceStartPlayerEffectSprite),
        // The snowflake's, the course banner's and the name plate's states and draws.
        // The pass award's flow states and widgets.
        FLOW(pa, updatePassAwardCelebrationIntroDelay),
        FLOW(pa, updatePassAwardCelebrationFadeIn),
        FLOW(pa, updatePassAwardCelebrationFadeOut),
        FLOW(pa, finishPassAwardCelebration),
        FLOW(pa, drawPassAwardPodiumModels),
        FLOW(pa, drawPassAwardCourseBackdrop),
        FLOW(pa, renderPassAwardPodium),
        FLOW(pa, initPassAwardPodium),
        FLOW(pa, stopPassAwardWinner),
        FLOW(pa, updatePassAwardWinner),
        FLOW(pa, initPassAwardWinner),
        FLOW(pa, updatePassAwardOpponent),
        FLOW(pa, initPassAwardOpponent),
        FLOW(pa, createPassAwardOpponent),
        FLOW(pa, drawCongratulationsBannerModel),
        FLOW(pa, updateCongratulationsBannerAfterimage),
        FLOW(pa, updateCongratulationsBannerModel),
        FLOW(pa, initCongratulationsBannerModel),
        FLOW(pa, drawCongratulationsBannerSprite),
        FLOW(pa, updateCongratulationsBannerSprite),
        FLOW(pa, drawPassAwardLabel),
        FLOW(pa, updatePassAwardLabelFadeIn),
        FLOW(pa, initPassAwardLabelFadeIn),
        FLOW(ov, drawFallingMenuSnowflake),
        FLOW(ov, updateFallingMenuSnowflakeDrift),
        FLOW(ov, updateFallingMenuSnowflakeSway),
        FLOW(ov, drawCourseRecordBanner),
        FLOW(ov, updateCourseRecordBannerFadeOut),
        FLOW(ov, drawRaceSetupNamePlate),
        FLOW(ov, updateRaceSetupNamePlateSlideOut),
        FLOW(ov, holdRaceSetupNamePlate),
        FLOW(ov, updateRaceSetupNamePlateSlideIn),
        FLOW(rv, initRaceCountdownPrompt),
        FLOW(rv, updateRaceCountdownInitialDelay),
        FLOW(rv, updateRaceCountdownReadyPromptHold),
        FLOW(rv, updateRaceCountdownReadyPromptIn),
        FLOW(rv, updateRaceCountdownGoPromptHold),
        FLOW(rv, updateRaceCountdownGoPromptOut),
        FLOW(rv, drawRaceCountdownReadyPrompt),
        FLOW(rv, drawRaceCountdownGoPrompt),
        FLOW(rv, initRaceStartOverlay),
        FLOW(rv, updateRaceStartOverlayRiseIn),
        FLOW(rv, updateRaceStartOverlayAnimate),
        FLOW(rv, updateRaceStartOverlayFallOut),
        FLOW(rv, renderRaceStartOverlay),
        FLOW(rv, drawSinglePlayerRaceHud),
        FLOW(rv, noopRaceHudCallback),
        FLOW(rv, drawTwoPlayerRaceHud),
        FLOW(rv, drawTwoPlayerLapCounter),
        FLOW(rv, drawMultiplayerRaceHud),
        FLOW(rv, drawMultiplayerScoreAndLapCounter),
        FLOW(rv, drawThreePlayerNoEntryPanel),
        FLOW(rv, drawTimeTrialHud),
        FLOW(rv, drawTimeTrialLabels),
        FLOW(rv, drawTargetTimeChallengeHud),
        FLOW(rv, drawTargetTimeChallengeLabels),
        FLOW(rv, drawScoreAttackChallengeHud),
        FLOW(rv, drawScoreAttackChallengeLabels),
        FLOW(rv, drawTrickAttackChallengeHud),
        FLOW(rv, drawTrickAttackChallengeLabels),
        FLOW(rv, drawTrainingRaceHud),
        FLOW(rv, drawRaceCourseProgressMeter),
        FLOW(mv, enterMainMenuFromRace),
        FLOW(mv, initRaceSetupMenu),
        FLOW(mv, initCharacterSelectMenu),
        FLOW(mv, initRaceSplitscreenSelectMenu),
        FLOW(mv, initCharacterSelectCourseMenuFromRace),
        FLOW(mv, initCharacterSelectCourseMenuFromPlayerSelect),
        FLOW(mv, initMultiplayerCourseSelectMenu),
        FLOW(mv, initRaceTypeSelectMenu),
        FLOW(mv, initControllerPakRaceRecordSaveFlow),
        FLOW(mv, initCourseSelectMenu),
        FLOW(mv, initControllerPakContinuePromptFlow),
        FLOW(mv, initControllerPakFileDeleteFlow),
        FLOW(mv, initControllerPakReplaySaveMessageFlow),
        FLOW(mv, initMenuIconTilemapSpriteActor),
        FLOW(mv, initPassAwardCelebration),
        FLOW(mv, initRaceRecordSettingsPanel),
        FLOW(drimzel::endings::vram, initEndingCreditsFlow),
        FLOW(drimzel::endings::vram, fadeInEndingCreditsFlow),
        FLOW(drimzel::endings::vram, updateEndingCreditsFlow),
        FLOW(drimzel::endings::vram, fadeOutEndingCreditsFlow),
        // The main menu's states, its widgets' states and draws, what they
        // open, the background actor's states, the standing menu camera and
        // the scene models' draw.
        FLOW(mm, initMainMenu),
        FLOW(mm, updateMainMenu),
        FLOW(mm, fadeOutMainMenu),
        FLOW(mm, initMainMenuModeSelect),
        FLOW(mm, initMainMenuSettings),
        FLOW(mm, initMainMenuDemoRaceIntro),
        FLOW(mm, initTitleDemoRaceIntro),
        FLOW(mm, initMainMenuTitleLogo),
        FLOW(mm, updateMainMenuTitleLogo),
        FLOW(mm, drawMainMenuTitleLogo),
        FLOW(mm, initMainMenuTitleOptions),
        FLOW(mm, updateMainMenuTitleOptions),
        FLOW(mm, drawMainMenuTitleOptions),
        FLOW(mm, initMainMenuTitleCursor),
        FLOW(mm, updateMainMenuTitleCursor),
        FLOW(mm, drawMainMenuTitleCursor),
        FLOW(mm, updateTitleScreenStartPrompt),
        FLOW(mm, drawTitleScreenStartPrompt),
        FLOW(mm, initTitleMenuSparkle),
        FLOW(mm, renderTitleMenuSparkle),
        FLOW(mm, drawTitleMenuSparkle),
        FLOW(mm, initMainMenuBoardModels),
        FLOW(mm, renderMainMenuBoardModels),
        FLOW(mm, drawMainMenuStaticBoardModel),
        FLOW(mm, drawMainMenuRotatingBoardModel),
        // The mode select, the settings, the lap-count panel, the attract
        // demos and the mode preview: states, widgets and draws.
        FLOW(mv, updateMainMenuModeSelect),
        FLOW(mv, fadeOutMainMenuModeSelect),
        FLOW(mv, exitMainMenuModeSelect),
        FLOW(mv, updateMainMenuSettings),
        FLOW(mv, fadeOutMainMenuSettings),
        FLOW(mv, exitMainMenuSettings),
        FLOW(mv, startTrainingCourseFlow),
        FLOW(mv, startMainMenuModePreviewRaceFlow),
        FLOW(mv, initMainMenuModeSelectMenuOptions),
        FLOW(mv, updateMainMenuModeSelectMenuOptions),
        FLOW(mv, drawMainMenuModeSelectMenuOptions),
        FLOW(mv, initMainMenuSettingsPanel),
        FLOW(mv, updateMainMenuSettingsPanel),
        FLOW(mv, drawMainMenuSettingsPanel),
        FLOW(mv, drawMainMenuSettingsOptions),
        FLOW(mv, updateRaceRecordSettingsPanel),
        FLOW(mv, drawRaceRecordSettingsPanel),
        FLOW(dv, waitForMainMenuDemoRaceIntroStart),
        FLOW(dv, updateMainMenuDemoRaceIntro),
        FLOW(dv, finishMainMenuDemoRaceIntro),
        FLOW(dv, waitForTitleDemoRaceIntroStart),
        FLOW(dv, updateTitleDemoRaceIntro),
        FLOW(dv, finishTitleDemoRaceIntro),
        FLOW(pv, initMainMenuModePreviewRaceSelectionMenu),
        FLOW(pv, fadeInMainMenuModePreviewRaceSelectionMenu),
        FLOW(pv, updateMainMenuModePreviewRaceSelectionMenu),
        FLOW(pv, fadeOutMainMenuModePreviewRaceSelectionMenu),
        FLOW(pv, exitMainMenuModePreviewRaceSelectionMenu),
        FLOW(pv, initMainMenuModePreviewRace),
        FLOW(pv, fadeInMainMenuModePreviewRace),
        FLOW(pv, waitForMainMenuModePreviewRaceStart),
        FLOW(pv, zoomMainMenuModePreviewRaceViewport),
        FLOW(pv, runMainMenuModePreviewRace),
        FLOW(pv, fadeOutMainMenuModePreviewRace),
        FLOW(pv, returnToMainMenuModePreviewRaceSelectionMenu),
        FLOW(pv, initMainMenuModeSelectGrid),
        FLOW(pv, updateMainMenuModeSelectGrid),
        FLOW(pv, drawMainMenuModeSelectFrame),
        FLOW(pv, drawMainMenuModeSelectIcons),
        FLOW(pv, initMainMenuModeDescriptionPanel),
        FLOW(pv, updateMainMenuModeDescriptionPanel),
        FLOW(pv, scrollMainMenuModeDescriptionPanelOut),
        FLOW(pv, drawMainMenuModeDescriptionPanel),
        FLOW(pv, initRaceSetupCornerPrompts),
        FLOW(pv, updateRaceSetupCornerPrompts),
        FLOW(pv, drawRaceSetupCornerPrompts),
        FLOW(pv, drawRaceGhostUnavailableMessage),
        // The training course.
        FLOW(tc, queueTrainingCourseRaceInit),
        FLOW(tc, initTrainingCourseRace),
        FLOW(tc, fadeInTrainingCourseRace),
        FLOW(tc, waitForTrainingCourseStartSelection),
        FLOW(tc, zoomTrainingCourseRaceViewport),
        FLOW(tc, runTrainingCourseUntilLessonEnd),
        FLOW(tc, fadeInTrainingCourseLessonEndMenu),
        FLOW(tc, waitForTrainingCourseLessonEndMenuSelection),
        FLOW(tc, fadeOutTrainingCourseLessonEndMenu),
        FLOW(tc, handleTrainingCourseLessonEndMenuSelection),
        FLOW(tc, finishTrainingCourse),
        FLOW(tc, fadeInTrainingCourseEndingDialog),
        FLOW(tc, waitForTrainingCourseEndingDialog),
        FLOW(tc, fadeOutTrainingCourseEndingDialog),
        FLOW(tc, exitTrainingCourseEndingDialog),
        FLOW(tc, returnToMainMenuFromTrainingCourse),
        FLOW(tc, drawTrainingCourseLessonEndMenu),
        FLOW(tc, redrawTrainingCourseLessonEndMenu),
        FLOW(tc, updateTrainingCourseLessonEndMenu),
        FLOW(tc, initTrainingCourseLessonEndMenu),
        FLOW(tc, drawTrainingCourseDialog),
        FLOW(tc, updateTrainingCourseDialogScrollOut),
        FLOW(tc, updateTrainingCourseDialog),
        FLOW(tc, initTrainingCourseOpeningDialog),
        FLOW(tc, redrawTrainingCourseDialog),
        FLOW(tc, initTrainingCourseEndingDialog),
        FLOW(tc, drawTrainingCourseLessonTitlePanel),
        FLOW(tc, updateTrainingCourseLessonTitlePanelScrollOut),
        FLOW(tc, updateTrainingCourseLessonTitlePanel),
        FLOW(tc, initTrainingCourseLessonTitlePanel),
        // The Controller Pak screens' states, widgets and draws.
        FLOW(ps, updateControllerPakRaceRecordSaveFlow),
        FLOW(ps, fadeOutControllerPakRaceRecordSaveFlow),
        FLOW(ps, updateControllerPakRaceRecordSaveOverwritePrompt),
        FLOW(ps, updateControllerPakContinuePromptFlow),
        FLOW(ps, closeControllerPakContinuePromptFlow),
        FLOW(ps, updateControllerPakFileDeleteMainOptions),
        FLOW(ps, updateControllerPakFileDeleteFileList),
        FLOW(ps, updateControllerPakFileDeleteConfirm),
        FLOW(ps, updateControllerPakFileDeletePrompt),
        FLOW(ps, updateControllerPakFileDeleteErrorPrompt),
        FLOW(ps, fadeOutControllerPakFileDeleteFlow),
        FLOW(ps, updateControllerPakReplaySaveMessageFirstPageFadeIn),
        FLOW(ps, updateControllerPakReplaySaveMessageFirstPageFadeOut),
        FLOW(ps, waitForControllerPakReplaySaveMessageSecondPage),
        FLOW(ps, updateControllerPakReplaySaveMessageSecondPageFadeIn),
        FLOW(ps, fadeOutControllerPakReplaySaveMessageFlow),
        FLOW(ps, drawControllerPakRaceRecordSaveScorePanel),
        FLOW(ps, updateControllerPakRaceRecordSaveScorePanel),
        FLOW(ps, initControllerPakRaceRecordSaveScorePanel),
        FLOW(ps, drawControllerPakRaceRecordSavePromptFrame),
        FLOW(ps, updateControllerPakRaceRecordSavePromptFrame),
        FLOW(ps, initControllerPakRaceRecordSavePromptFrame),
        FLOW(ps, drawControllerPakRaceRecordSaveStatusMessage),
        FLOW(ps, updateControllerPakRaceRecordSaveStatusMessage),
        FLOW(ps, initControllerPakRaceRecordSaveStatusMessage),
        FLOW(ps, drawControllerPakRaceRecordSaveStatusChoicePrompt),
        FLOW(ps, updateControllerPakRaceRecordSaveStatusChoicePrompt),
        FLOW(ps, initControllerPakRaceRecordSaveStatusChoicePrompt),
        FLOW(ps, drawControllerPakRaceRecordSaveExitMessage),
        FLOW(ps, updateControllerPakRaceRecordSaveExitMessage),
        FLOW(ps, initControllerPakRaceRecordSaveExitMessage),
        FLOW(ps, drawControllerPakContinuePrompt),
        FLOW(ps, updateControllerPakContinuePrompt),
        FLOW(ps, initControllerPakContinuePrompt),
        FLOW(ps, drawControllerPakFileDeleteMainOptions),
        FLOW(ps, updateControllerPakFileDeleteMainOptionsUi),
        FLOW(ps, initControllerPakFileDeleteMainOptions),
        FLOW(ps, drawControllerPakFileDeleteConfirmOptions),
        FLOW(ps, updateControllerPakFileDeleteConfirmOptionsUi),
        FLOW(ps, initControllerPakFileDeleteConfirmOptions),
        FLOW(ps, drawControllerPakFileDeleteFreeSpaceInfo),
        FLOW(ps, updateControllerPakFileDeleteFreeSpaceInfo),
        FLOW(ps, initControllerPakFileDeleteFreeSpaceInfo),
        FLOW(ps, drawControllerPakFileDeleteFileList),
        FLOW(ps, updateControllerPakFileDeleteFileListUi),
        FLOW(ps, initControllerPakFileDeleteFileList),
        FLOW(ps, drawControllerPakFileDeleteIcon),
        FLOW(ps, updateControllerPakFileDeleteIcon),
        FLOW(ps, initControllerPakFileDeleteIcon),
        FLOW(ps, drawControllerPakMessageIcon),
        FLOW(ps, updateControllerPakMessageIcon),
        FLOW(ps, initControllerPakMessageIcon),
        FLOW(ps, drawControllerPakFileDeleteErrorPrompt),
        FLOW(ps, updateControllerPakFileDeleteErrorPromptUi),
        FLOW(ps, initControllerPakFileDeleteErrorPrompt),
        FLOW(ps, drawControllerPakDeleteConfirmPrompt),
        FLOW(ps, updateControllerPakDeleteConfirmPrompt),
        FLOW(ps, initControllerPakDeleteConfirmPrompt),
        // The race setup's states, widgets and draws.
        FLOW(rs, updateRaceSetupPlayerCountMenu),
        FLOW(rs, initRaceSetupSaveMenu),
        FLOW(rs, updateRaceSetupSaveMenu),
        FLOW(rs, raceSetupMenuNoop),
        FLOW(rs, updateRaceSetupRumblePrompt),
        FLOW(rs, initRaceSetupPlayerSaveData),
        FLOW(rs, drawRaceSetupPlayerCountPrompt),
        FLOW(rs, updateRaceSetupPlayerCountPrompt),
        FLOW(rs, initRaceSetupPlayerCountPrompt),
        FLOW(rs, drawRaceSetupOnePlayerOption),
        FLOW(rs, updateRaceSetupOnePlayerOption),
        FLOW(rs, initRaceSetupOnePlayerOption),
        FLOW(rs, drawRaceSetupTwoPlayerOption),
        FLOW(rs, updateRaceSetupTwoPlayerOption),
        FLOW(rs, initRaceSetupTwoPlayerOption),
        FLOW(rs, drawRaceSetupThreePlayerOption),
        FLOW(rs, updateRaceSetupThreePlayerOption),
        FLOW(rs, initRaceSetupThreePlayerOption),
        FLOW(rs, drawRaceSetupFourPlayerOption),
        FLOW(rs, updateRaceSetupFourPlayerOption),
        FLOW(rs, initRaceSetupFourPlayerOption),
        FLOW(rs, drawRaceSetupPlayerCountCursor),
        FLOW(rs, updateRaceSetupPlayerCountCursor),
        FLOW(rs, initRaceSetupPlayerCountCursor),
        FLOW(rs, drawRaceSetupSavePlayerPanels),
        FLOW(rs, updateRaceSetupSavePanelFrame),
        FLOW(rs, initRaceSetupSavePanelFrame),
        FLOW(rs, drawRaceSetupSavePanelIcons),
        FLOW(rs, updateRaceSetupSavePanelIcons),
        FLOW(rs, initRaceSetupSavePanelIcons),
        FLOW(rs, drawRaceSetupSaveStatusWidgets),
        FLOW(rs, updateRaceSetupSaveStatusWidgets),
        FLOW(rs, initRaceSetupSaveStatusWidgets),
        FLOW(rs, drawRaceSetupSaveChoicePrompts),
        FLOW(rs, updateRaceSetupSaveChoicePrompts),
        FLOW(rs, initRaceSetupSaveChoicePrompts),
        FLOW(rs, drawControllerPakRumbleCheckPrompt),
        FLOW(rs, updateControllerPakRumbleCheckPrompt),
        FLOW(rs, initControllerPakRumbleCheckPrompt),
        FLOW(cs, updateCharacterSelectMenu),
        FLOW(cs, updateCharacterSelectConfirmationMenu),
        FLOW(cs, fadeOutCharacterSelectMenu),
        FLOW(cs, drawCharacterSelectConfirmationBanner),
        FLOW(cs, updateCharacterSelectConfirmationBanner),
        FLOW(cs, initCharacterSelectConfirmationBanner),
        FLOW(cs, drawCharacterSelectPlayerPanelFrames),
        FLOW(cs, updateCharacterSelectPlayerPanelFrames),
        FLOW(cs, initCharacterSelectPlayerPanelFrames),
        FLOW(cs, drawCharacterSelectRosterIcons),
        FLOW(cs, updateCharacterSelectRosterIcons),
        FLOW(cs, initCharacterSelectRosterIcons),
        FLOW(cs, drawCharacterSelectPlayerCursorMarkers),
        FLOW(cs, updateCharacterSelectPlayerCursorMarkers),
        FLOW(cs, initCharacterSelectPlayerCursorMarkers),
        FLOW(cs, drawCharacterSelectPlayerStatsPanels),
        FLOW(cs, updateCharacterSelectPlayerStatsPanels),
        FLOW(cs, initCharacterSelectPlayerStatsPanels),
        FLOW(cs, drawCharacterSelectSelectedCharacterTokens),
        FLOW(cs, updateCharacterSelectSelectedCharacterTokens),
        FLOW(cs, initCharacterSelectSelectedCharacterTokens),
        // The split-screen select's and the race type select's states,
        // widgets and draws, and where the race type select goes on.
        FLOW(sv, returnToRaceSplitscreenSelectMenu),
        FLOW(sv, updateRaceSplitscreenSelectMenu),
        FLOW(sv, handleRaceSplitscreenSelectMenuSelection),
        FLOW(sv, fadeOutRaceSplitscreenSelectMenu),
        FLOW(sv, drawRaceSplitscreenSelectPlayerCountIcons),
        FLOW(sv, updateRaceSplitscreenSelectPlayerCountIcons),
        FLOW(sv, initRaceSplitscreenSelectPlayerCountIcons),
        FLOW(sv, drawRaceSplitscreenSelectCornerSprites),
        FLOW(sv, updateRaceSplitscreenSelectCornerSprites),
        FLOW(sv, initRaceSplitscreenSelectCornerSprites),
        FLOW(sv, drawRaceSplitscreenSelectOption0Frame),
        FLOW(sv, updateRaceSplitscreenSelectOption0Frame),
        FLOW(sv, initRaceSplitscreenSelectOption0Frame),
        FLOW(sv, drawRaceSplitscreenSelectOption1Frame),
        FLOW(sv, updateRaceSplitscreenSelectOption1Frame),
        FLOW(sv, initRaceSplitscreenSelectOption1Frame),
        FLOW(sv, drawRaceSplitscreenSelectOption2Frame),
        FLOW(sv, updateRaceSplitscreenSelectOption2Frame),
        FLOW(sv, initRaceSplitscreenSelectOption2Frame),
        FLOW(sv, drawRaceSplitscreenSelectOption3Frame),
        FLOW(sv, updateRaceSplitscreenSelectOption3Frame),
        FLOW(sv, initRaceSplitscreenSelectOption3Frame),
        FLOW(sv, drawRaceSplitscreenSelectOption4Frame),
        FLOW(sv, updateRaceSplitscreenSelectOption4Frame),
        FLOW(sv, initRaceSplitscreenSelectOption4Frame),
        FLOW(sv, drawRaceSplitscreenSelectCursor),
        FLOW(sv, updateRaceSplitscreenSelectCursor),
        FLOW(sv, initRaceSplitscreenSelectCursor),
        FLOW(sv, drawRaceSplitscreenSelectPortrait),
        FLOW(sv, updateRaceSplitscreenSelectPortrait),
        FLOW(sv, initRaceSplitscreenSelectPortrait),
        FLOW(sv, drawRaceSplitscreenSelectArrowPrompt),
        FLOW(sv, updateRaceSplitscreenSelectArrowPrompt),
        FLOW(sv, initRaceSplitscreenSelectArrowPrompt),
        FLOW(sv, drawRaceSplitscreenSelectEntryFee),
        FLOW(sv, updateRaceSplitscreenSelectEntryFee),
        FLOW(sv, initRaceSplitscreenSelectEntryFee),
        FLOW(tv, returnToRaceTypeSelectMenu),
        FLOW(tv, updateRaceTypeSelectMenu),
        FLOW(tv, handleRaceTypeSelectMenuSelection),
        FLOW(tv, fadeOutRaceTypeSelectMenu),
        FLOW(tv, drawRaceTypeSelectOptionIcons),
        FLOW(tv, updateRaceTypeSelectOptionIcons),
        FLOW(tv, initRaceTypeSelectOptionIcons),
        FLOW(tv, drawRaceTypeSelectCornerSprites),
        FLOW(tv, updateRaceTypeSelectCornerSprites),
        FLOW(tv, initRaceTypeSelectCornerSprites),
        FLOW(tv, drawRaceTypeSelectOption0Frame),
        FLOW(tv, updateRaceTypeSelectOption0Frame),
        FLOW(tv, initRaceTypeSelectOption0Frame),
        FLOW(tv, drawRaceTypeSelectOption1Frame),
        FLOW(tv, updateRaceTypeSelectOption1Frame),
        FLOW(tv, initRaceTypeSelectOption1Frame),
        FLOW(tv, drawRaceTypeSelectOption2Frame),
        FLOW(tv, updateRaceTypeSelectOption2Frame),
        FLOW(tv, initRaceTypeSelectOption2Frame),
        FLOW(tv, drawRaceTypeSelectOption3Frame),
        FLOW(tv, updateRaceTypeSelectOption3Frame),
        FLOW(tv, initRaceTypeSelectOption3Frame),
        FLOW(tv, drawRaceTypeSelectCursor),
        FLOW(tv, updateRaceTypeSelectCursor),
        FLOW(tv, initRaceTypeSelectCursor),
        FLOW(tv, drawRaceTypeSelectPortrait),
        FLOW(tv, updateRaceTypeSelectPortrait),
        FLOW(tv, initRaceTypeSelectPortrait),
        FLOW(tv, drawRaceTypeSelectArrowPrompt),
        FLOW(tv, updateRaceTypeSelectArrowPrompt),
        FLOW(tv, initRaceTypeSelectArrowPrompt),
        FLOW(tv, drawRaceTypeSelectEntryFee),
        FLOW(tv, updateRaceTypeSelectEntryFee),
        FLOW(tv, initRaceTypeSelectEntryFee),
        FLOW(tv, initCharacterSelectCourseMenuFromRaceTypeSelect),
        // The course menu's states, its lists and every widget beside them,
        // and the states it returns to.
        FLOW(cm, updateCharacterSelectCourseMenu),
        FLOW(cm, updateCharacterSelectCourseSubmenu),
        FLOW(cm, handleCharacterSelectCourseSelection),
        FLOW(cm, fadeOutCharacterSelectCourseMenu),
        FLOW(cm, drawCharacterSelectCourseListOptions),
        FLOW(cm, updateCharacterSelectUnlockedCourseList),
        FLOW(cm, initCharacterSelectUnlockedCourseList),
        FLOW(cm, drawCharacterSelectLimitedCourseListOptions),
        FLOW(cm, updateCharacterSelectLimitedCourseList),
        FLOW(cm, initCharacterSelectLimitedCourseList),
        FLOW(cm, drawCharacterSelectCoursePreviewFrame),
        FLOW(cm, updateCharacterSelectCoursePreviewFrame),
        FLOW(cm, initCharacterSelectCoursePreviewFrame),
#define PANEL_FLOW(N)                                                                                                  \
    FlowFunction{"initCharacterSelectCoursePreviewPanel" #N, cm::initCharacterSelectCoursePreviewPanel[N - 1],         \
                 initCharacterSelectCoursePreviewPanel##N},                                                            \
        FlowFunction{"updateCharacterSelectCoursePreviewPanel" #N, cm::updateCharacterSelectCoursePreviewPanel[N - 1], \
                     updateCharacterSelectCoursePreviewPanel##N},                                                      \
        FlowFunction{"drawCharacterSelectCoursePreviewPanel" #N, cm::drawCharacterSelectCoursePreviewPanel[N - 1],     \
                     drawCharacterSelectCoursePreviewPanel##N},
        COURSE_PREVIEW_PANELS(PANEL_FLOW)
#undef PANEL_FLOW
            FLOW(cm, drawCharacterSelectCourseExitPreviewPanel),
        FLOW(cm, updateCharacterSelectCourseExitPreviewPanel),
        FLOW(cm, initCharacterSelectCourseExitPreviewPanel),
        FLOW(cm, drawCharacterSelectCourseListCursor),
        FLOW(cm, updateCharacterSelectCourseListCursor),
        FLOW(cm, initCharacterSelectCourseListCursor),
        FLOW(cm, drawCharacterSelectCourseTitleCursor),
        FLOW(cm, updateCharacterSelectCourseTitleCursor),
        FLOW(cm, initCharacterSelectCourseTitleCursor),
        FLOW(cm, drawCharacterSelectCourseStatsBadge),
        FLOW(cm, updateCharacterSelectCourseStatsBadge),
        FLOW(cm, initCharacterSelectCourseStatsBadge),
        FLOW(cm, drawCharacterSelectCoursePlayerStatsPanel),
        FLOW(cm, updateCharacterSelectCoursePlayerStatsPanel),
        FLOW(cm, initCharacterSelectCoursePlayerStatsPanel),
        FLOW(cm, drawCharacterSelectCourseSubmenuFrame),
        FLOW(cm, updateCharacterSelectCourseSubmenuFrame),
        FLOW(cm, initCharacterSelectCourseSubmenuFrame),
        FLOW(cm, drawCharacterSelectCourseRecordsFrame),
        FLOW(cm, updateCharacterSelectCourseRecordsFrame),
        FLOW(cm, initCharacterSelectCourseRecordsFrame),
        FLOW(cm, drawCharacterSelectCourseNamePopup),
        FLOW(cm, updateCharacterSelectCourseNamePopup),
        FLOW(cm, initCharacterSelectCourseNamePopup),
        FLOW(cm, drawCharacterSelectCourseDescriptionPopup),
        FLOW(cm, updateCharacterSelectCourseDescriptionPopup),
        FLOW(cm, initCharacterSelectCourseDescriptionPopup),
        FLOW(cm, drawCharacterSelectCourseConfirmCursor),
        FLOW(cm, updateCharacterSelectCourseConfirmCursor),
        FLOW(cm, initCharacterSelectCourseConfirmCursor),
        FLOW(cm, drawCharacterSelectCourseRecordsPopup),
        FLOW(cm, updateCharacterSelectCourseRecordsPopup),
        FLOW(cm, initCharacterSelectCourseRecordsPopup),
        FLOW(cm, drawCharacterSelectCourseExitPopup),
        FLOW(cm, updateCharacterSelectCourseExitPopup),
        FLOW(cm, initCharacterSelectCourseExitPopup),
        FLOW(cm, drawCharacterSelectCourseRecordTime),
        // The course select's widgets, and the shop's states and widgets.
        FLOW(csv, initCourseSelectCourseIconList),
        FLOW(csv, updateCourseSelectCourseIconList),
        FLOW(csv, drawCourseSelectCourseIconList),
        FLOW(csv, initCourseSelectCourseCursors),
        FLOW(csv, updateCourseSelectCourseCursors),
        FLOW(csv, drawCourseSelectCourseCursors),
        FLOW(csv, initCourseSelectCourseListBackdrop),
        FLOW(csv, updateCourseSelectCourseListBackdrop),
        FLOW(csv, drawCourseSelectCourseListBackdrop),
        FLOW(csv, finishCourseSelectUiTask),
        FLOW(csv, initCourseSelectPlayerPanels),
        FLOW(csv, updateCourseSelectPlayerPanels),
        FLOW(csv, drawCourseSelectPlayerPanels),
        FLOW(csv, initCourseSelectCompletePanels),
        FLOW(csv, initCourseSelectExtraCourseIconList),
        FLOW(csv, updateCourseSelectExtraCourseIconList),
        FLOW(csv, updateCourseSelectExtraCourseIconListOut),
        FLOW(csv, updateCourseSelectExtraCourseIconListIn),
        FLOW(csv, updateCourseSelectExtraCourseIconListClose),
        FLOW(csv, drawCourseSelectExtraCourseIconList),
        FLOW(csv, initCourseSelectExtraCourseBadge),
        FLOW(csv, initCourseSelectCourseStats),
        FLOW(csv, initCourseSelectPreviewModelIn),
        FLOW(csv, updateCourseSelectPreviewModelIn),
        FLOW(csv, drawCourseSelectSnowboardPreviewIn),
        FLOW(csv, initCourseSelectPreviewModelOut),
        FLOW(csv, updateCourseSelectPreviewModelOut),
        FLOW(csv, drawCourseSelectSnowboardPreviewOut),
        FLOW(csv, updateCourseSelectCourseStats),
        FLOW(csv, drawCourseSelectCourseStats),
        FLOW(csv, initCourseSelectCourseDescription),
        FLOW(csv, updateCourseSelectCourseDescription),
        FLOW(csv, drawCourseSelectCourseDescription),
        FLOW(csv, updateCourseSelectExtraCourseBadge),
        FLOW(csv, drawCourseSelectExtraCourseBadge),
        FLOW(csv, updateCourseSelectCompletePanels),
        FLOW(csv, drawCourseSelectCompletePanels),
        FLOW(shv, updateCourseSelectModeMenu),
        FLOW(shv, initCourseSelectCourseList),
        FLOW(shv, updateCourseSelectCourseList),
        FLOW(shv, updateCourseSelectPurchasePrompt),
        FLOW(shv, updateCourseSelectUnlockCourseList),
        FLOW(shv, initCourseSelectCourseDetailsMenu),
        FLOW(shv, updateCourseSelectCourseDetailsMenu),
        FLOW(shv, waitCourseSelectRecordsClose),
        FLOW(shv, returnToCourseSelectUnlockCourseList),
        FLOW(shv, returnToCourseSelectModeMenu),
        FLOW(shv, initCourseSelectPreview),
        FLOW(shv, updateCourseSelectPreviewClose),
        FLOW(shv, exitCourseSelectMenu),
        FLOW(shv, drawShopMenuModeChoiceRows),
        FLOW(shv, updateShopMenuModeChoiceRows),
        FLOW(shv, initShopMenuModeChoiceRows),
        FLOW(shv, drawShopMenuSidePanel),
        FLOW(shv, updateShopMenuSidePanel),
        FLOW(shv, initShopMenuSidePanel),
        FLOW(shv, drawShopMenuSelectedModePanel),
        FLOW(shv, updateShopMenuSelectedModePanel),
        FLOW(shv, initShopMenuSelectedModePanel),
        FLOW(shv, drawShopMenuUnselectedModePanel),
        FLOW(shv, updateShopMenuUnselectedModePanel),
        FLOW(shv, initShopMenuUnselectedModePanel),
        FLOW(shv, drawShopMenuCourseListPanel),
        FLOW(shv, updateShopMenuCourseListPanel),
        FLOW(shv, initShopMenuCourseListPanel),
        FLOW(shv, drawShopMenuModeCursor),
        FLOW(shv, updateShopMenuModeCursor),
        FLOW(shv, initShopMenuModeCursor),
        FLOW(shv, drawShopMenuDescriptionText),
        FLOW(shv, updateShopMenuDescriptionText),
        FLOW(shv, initShopMenuDescriptionText),
        FLOW(shv, drawShopMenuPromptPanel),
        FLOW(shv, updateShopMenuPromptPanel),
        FLOW(shv, initShopMenuPromptPanel),
        FLOW(shv, drawShopMenuMoneyPanel),
        FLOW(shv, updateShopMenuMoneyPanel),
        FLOW(shv, initShopMenuMoneyPanel),
        FLOW(shv, updateShopMenuMoneyPanelForCourseSelectReturn),
        FLOW(shv, initShopMenuMoneyPanelForCourseSelectReturn),
        FLOW(shv, drawShopMenuSparkles),
        FLOW(shv, updateShopMenuSparkles),
        FLOW(shv, initShopMenuSparkles),
        FLOW(shv, drawCourseUnlockPricePanel),
        FLOW(shv, updateCourseUnlockPricePanel),
        FLOW(shv, initCourseUnlockPricePanel),
        FLOW(shv, drawCourseUnlockPurchasePrompt),
        FLOW(shv, updateCourseUnlockPurchasePrompt),
        FLOW(shv, initCourseUnlockPurchasePrompt),
        FLOW(shv, drawCourseDetailsMenu),
        FLOW(shv, updateCourseDetailsMenu),
        FLOW(shv, initCourseDetailsMenu),
        FLOW(shv, drawCourseDetailsPreviewTile),
        FLOW(shv, updateCourseDetailsPreviewTile),
        FLOW(shv, initCourseDetailsPreviewTile),
        FLOW(shv, drawCoursePreviewCloseSparkles),
        FLOW(shv, updateCoursePreviewCloseSparkles),
        FLOW(shv, initCoursePreviewCloseSparkles),
        FLOW(ta, updateMenuIconTilemapSpriteActor),
        FLOW(ta, drawMenuIconTilemapSpriteActor),
        FlowFunction{"drawMainMenuSceneModel", drimzel::scene_model::draw_address, drawMainMenuSceneModel},
        FLOW(drimzel::endings::vram, fadeInEndingCreditsFlow),
        FLOW(drimzel::endings::vram, updateEndingCreditsFlow),
        FLOW(drimzel::endings::vram, fadeOutEndingCreditsFlow),
        // The multiplayer course select's states and the menu camera's wrappers.
        FLOW(mcs, updateMultiplayerCourseSelectMenu),
        FLOW(mcs, fadeOutMultiplayerCourseSelectMenu),
        FLOW(mcam, updateMenuCameraObjectLookAtOriginCallback),
        FLOW(mcam, updateMenuCameraObjectWithTargetOffsetCallback),
    };
#undef FLOW
    return table;
}

// Brings game memory to the point where the console's boot code would enter the game: ROM handed
// to the runtime, program image copied, bss cleared, TV type set. It then runs the game's system
// init on the calling thread. The steps write over one another's ground if reordered: the image
// copy comes before the single values that are set on top of it, and initGameSystems has to find
// all of them in place.
void FrameDriver::boot(const synthetic_rom& rom) {
    uint8_t* rdram = rdram_.get();
    // The runtime receives a copy of its own, so the caller's ROM may be changed or destroyed
    // after the boot while the game still loads assets.
    recomp::set_rom_contents(std::vector<uint8_t>(rom.bytes()));
    const std::vector<uint8_t>& bytes = rom.bytes();
    // A ROM that ends inside the program image is copied as far as it goes. The check on the next
    // line also covers one that ends before the image starts, where the unsigned subtraction would
    // wrap round to a huge length.
    const size_t image_end = std::min<size_t>(bytes.size(), synthetic_rom::image_rom + synthetic_rom::image_bytes);
    if (image_end > synthetic_rom::image_rom) {
        recomp::copy_to_game(rdram, synthetic_rom::image_vram, bytes.data() + synthetic_rom::image_rom,
                             image_end - synthetic_rom::image_rom);
    }
    // The stick goes through its response table unchanged, whatever the ROM.
    const std::vector<uint8_t> response = stick_response_table();
    // Written after the image copy, which would otherwise put the ROM's own table back over it.
    recomp::copy_to_game(rdram, gt::input::response_table, response.data(), response.size());
    // Clears word by word what the image does not supply. Game memory may still hold values from
    // before this boot, and the game's globals in this range count on starting at zero.
    for (GameAddr a = drimzel::boot::bss_start; a < drimzel::boot::bss_end; a += 4) recomp::store_w(rdram, a, 0);
    // 1 is libultra's value for NTSC, which goes with the 60 retraces a second that the audio
    // playback here assumes. It has to be there before initGameSystems runs.
    recomp::store_w(rdram, drimzel::boot::tv_type, 1);
    // The cartridge's tables of code addresses, as at the runtime's game
    // start (the camera modes bound_at_boot leaves to them).
    if (g_game_sections) recomp::overlays::bind_code_tables(rdram);

    // With the scheduler left out, the graphics queue that take_submitted_tasks drains is created
    // here, before the init can reach for it. With the threads running, the driver follows the
    // scheduler's own state instead.
    if (threads_ == GameThreads::left_out) stand_ins::create_graphics_queue(rdram, ctx_);
    recomp::call(rdram, ctx_, initGameSystems);
    // The init may already have led the scheduler to start a task. Playing the RSP now answers it,
    // so the first frame does not begin with a task still waiting for its completion event.
    if (threads_ == GameThreads::running) play_rsp();
}

// Cuts the race's loading down to what the road tests need. Sound stopping, character assets and
// the course's scene tasks do nothing, and the course loader fetches the effect sprites alone. A
// test that wants the real course or characters must not go through boot_road_race or
// start_road_race, as both install these fakes.
void fake_road_race_loaders() {
    namespace race = drimzel::race;
    fake(stopSoundEffects, do_nothing);
    // Goes through the game's own decompressor, so the HUD's effect sprite slot ends up holding a
    // pointer set by game code just as in a full load.
    fake(loadRaceCourseAssets, [](uint8_t* r, recomp_context* c) {
        recomp::call(r, c, loadCompressedRomAsset, road_effect_sprites_start, road_effect_sprites_end,
                     race::hud::effect_sprite_slot);
    });
    fake(loadRaceCharacterAssets, do_nothing);
    fake(initRaceCourseSceneTasks, do_nothing);
}

// Boots the road image with the race's loaders replaced. The fakes go in before the boot so that
// they are in force from the first game call on. The startup asset is then loaded by hand, which
// puts the font and the small sprites in their slot before a frame draws text.
void boot_road_race(FrameDriver& d) {
    namespace race = drimzel::race;
    fake_road_race_loaders();
    d.boot(road_rom());
    d.call(loadCompressedRomAsset, race::startup_asset_start, race::startup_asset_end, race::startup_asset_slot);
}

// Leaves the game one step before the race: settings written and the router flow pointing at the
// scene's init state. Nothing of the race has run on return; its first state runs when the test
// calls run.
void start_road_race(FrameDriver& d, int16_t course, uint8_t players, uint8_t mode) {
    namespace race = drimzel::race;
    boot_road_race(d);
    uint8_t* rdram = d.memory();
    // The settings come after the boot, which lays out game memory afresh, and before the flow,
    // whose states read them. The types matter, since the course is a signed halfword while the
    // player count and the mode are single bytes.
    recomp::set(rdram, race::course_id, course);
    recomp::set(rdram, race::player_count, players);
    recomp::set(rdram, race::game_mode, mode);
    d.start_flow(race::group::router, race::vram::initRaceSceneFlow);
}

// Makes the given state the one flow that runs. It first removes the tasks of the four flow
// groups, so a boot or menu flow that the init created cannot go on beside it and change the same
// globals. The new task gets the priority flows have in the game; the state runs in the next
// frame, not within this call.
void FrameDriver::start_flow(uint8_t group, GameAddr state) {
    namespace g = drimzel::race::group;
    for (uint8_t flow : {g::boot, g::router, g::main_menu, g::sub_flow}) call(removeGameTask, flow);
    call(createGameTask, group, state, drimzel::race::flow_priority);
}

// Replaces the buttons for the reads that follow; an empty script releases them. The lock keeps a
// read on another thread from meeting a half-moved function. The script receives the port and the
// frame that the read is for, so it can be set once and describe a whole sequence.
void FrameDriver::set_pads(PadScript script) {
    std::lock_guard lock(g_pads_mutex);
    g_pads = std::move(script);
}

// Works like set_pads, for the stick alone. The script returns x and y as a pair; they pass
// through the game's response table, which the boot has made linear.
void FrameDriver::set_sticks(StickScript script) {
    std::lock_guard lock(g_pads_mutex);
    g_sticks = std::move(script);
}

// Finishes render tasks at the start of a frame. Without a script, whatever is in flight ends;
// with one, the script says how many may end, which lets a test hold the game back as a slow RDP
// would. It is asked about frame_ + 1 because the frame number has not moved on yet.
void FrameDriver::end_render_tasks() {
    const size_t n =
        render_script_ ? std::min<size_t>(render_script_(frame_ + 1), in_flight_.size()) : in_flight_.size();
    if (threads_ == GameThreads::running) {
        end_scheduled_render_tasks(n);
        return;
    }
    // With the threads left out no swap-buffer thread exists to report completion, so the driver
    // sends each task's own done message to the render-done queue itself. take_game_messages picks
    // it up later in the same frame.
    for (size_t i = 0; i < n; i++) {
        gamethreads::send(rdram_.get(), ctx_, drimzel::boot::render_done_queue,
                          recomp::get(rdram_.get(), in_flight_[i], sc::sched_task::done_message));
    }
    // Tasks were added at the back, so removing the first n removes the oldest; those held back by
    // the script keep their order for the next frame.
    in_flight_.erase(in_flight_.begin(), in_flight_.begin() + (std::ptrdiff_t)n);
}

// The RDP ends the graphics tasks the RSP ran, oldest first, until n render
// tasks have ended or it has nothing left (the swap-buffer thread holds the
// next task back until its picture's retrace); the swap-buffer thread sends
// each render task's done message.
void FrameDriver::end_scheduled_render_tasks(size_t n) {
    // The loop counts render tasks and not passes. With a clear task and two render tasks waiting
    // and n of 1, it ends the clear task and the first render task and leaves the second for a
    // later frame.
    for (size_t ended = 0; ended < n && !on_rdp_.empty();) {
        const GameAddr t = on_rdp_.front();
        // Taken off before the event goes out, because the play_rsp below may push a further task
        // onto the same list.
        on_rdp_.pop_front();
        // On this event the scheduler may start the next graphics task. Playing the RSP straight
        // away moves that task to the RDP's list, where this same loop can still end it if n has
        // not been reached.
        gamethreads::send(rdram_.get(), ctx_, sc::state::rdp_done_queue.address(scheduler), sc::event_rdp_done);
        play_rsp();
        if (!is_render_task(t)) continue;
        // Guards the front() below, which must not be called on an empty container. It does not
        // count towards n, so the loop goes on with the next task and the test is marked as
        // failed.
        if (in_flight_.empty()) {
            ADD_FAILURE() << "frame " << frame_ << ": the RDP ended a render task the game never submitted";
            continue;
        }
        // A wrong order is reported without stopping, and one entry is still removed, so the
        // number of tasks in flight stays right and one slip does not set off a failure in each
        // later frame.
        EXPECT_EQ(t, in_flight_.front()) << "frame " << frame_ << ": the RDP ended a render task out of order";
        in_flight_.pop_front();
        ended++;
    }
}

// The game thread's poll: the render-done queue, the controller queue, then
// the retrace queue, one message at a time and from the first queue again
// after each; a retrace message keeps the retrace count.
void FrameDriver::take_game_messages() {
    namespace boot = drimzel::boot;
    uint8_t* rdram = rdram_.get();
    // A full pass without a message ends the loop. After each message the search begins again at
    // the render-done queue, so a completion that arrives meanwhile is handled before an older
    // controller or retrace message.
    for (bool taken = true; taken;) {
        taken = false;
        for (GameAddr q : {boot::render_done_queue, boot::game_controller_queue, boot::game_retrace_queue}) {
            // The result is wider than an address on purpose: an address such as 0x80001000 stays
            // positive in 64 bits, which leaves the negative values free to mean that the queue is
            // empty.
            const int64_t m = gamethreads::take(rdram, ctx_, q);
            if (m < 0) continue;
            // A message is a pointer to a record in game memory whose first halfword is its type.
            const uint16_t type = recomp::mem_hu(rdram, (GameAddr)m);
            // A retrace message would start a frame in the game's own loop. Here run calls the
            // frame function itself, so the message merely brings the stored retrace count up to
            // date; the other types go to the game's handler.
            if (type == boot::message_retrace)
                recomp::set(rdram, boot::last_retrace_count, recomp::get(rdram, sc::retrace_counter));
            else boot::handle_game_message(rdram, ctx_, type);
            taken = true;
            break;
        }
    }
}

// Notes the task as the latest and, if the test asked for decoding, turns its display list into
// display_list_. Just the newest list is kept, so a test that wants one for each frame must read
// it between calls of run.
void FrameDriver::decode(GameAddr sched_task) {
    last_render_task_ = sched_task;
    if (!decode_) return;
    const GameAddr os = sc::sched_task::os_task.address(sched_task);
    // The size is in bytes, so pointer plus size is the address just past the list. Pointer and
    // commands are read as soon as the task is seen, because the two render tasks are reused and a
    // later frame writes over them.
    const GameAddr list = recomp::get(rdram_.get(), os, sc::os_task::data_ptr);
    const uint32_t length = recomp::get(rdram_.get(), os, sc::os_task::data_size);
    display_list_ = rdp::decode_all(read_dl(rdram_, list, list + length));
}

// Empties the graphics queue after a frame when the scheduler is left out. Clear tasks are dropped
// at once and need no completion. Render tasks wait in in_flight_ until end_render_tasks, which is
// how the game comes to see a frame's work as unfinished until a later frame starts.
void FrameDriver::take_submitted_tasks() {
    // A zero or positive result is a task's address and a negative one means the queue is empty;
    // the wide type keeps the two apart.
    for (int64_t m; (m = gamethreads::take(rdram_.get(), ctx_, stand_ins::graphics_queue)) >= 0;) {
        const GameAddr t = (GameAddr)m;
        if (!is_render_task(t)) continue; // a clear task
        in_flight_.push_back(t);
        submitted_++;
        decode(t);
    }
}

// A frame that submitted a render task moved the next task's index on.
void FrameDriver::note_submission(uint8_t next_index) {
    // The caller passes the index as it stood before the frame. If it was 0 and is now 1, the game
    // has submitted render task 0, the one at the old index. An unchanged index means that the
    // frame submitted nothing, so this can tell of one submission per frame.
    if (recomp::get(rdram_.get(), fr::next_render_task_index) == next_index) return;
    const GameAddr t = fr::render_task_address(next_index);
    in_flight_.push_back(t);
    submitted_++;
    // Kept with its frame number so that tests can see when the game submitted. This list is
    // filled with the threads running; take_submitted_tasks adds to the count alone.
    submissions_.push_back({frame_, t});
}

// One retrace: the device plays a retrace's worth of audio, the VI's event
// goes to the scheduler, and the RSP runs what the scheduler then started.
void FrameDriver::retrace() {
    // The device drains first, so an audio thread that wakes on the retrace asks about a queue
    // already one retrace shorter and makes new samples to match.
    play_one_retrace_of_audio(frame_);
    gamethreads::send(rdram_.get(), ctx_, sc::state::event_queue.address(scheduler), sc::event_retrace);
    play_rsp();
}

// The RSP: while the scheduler has a task on it, an audio task runs through
// the audio microcode and a graphics task passes to the RDP; each then posts
// the SP event (the OS layer's graphics thread posts it as it takes a task).
void FrameDriver::play_rsp() {
    // Goes on until the scheduler has nothing on the RSP. Each completion can lead it to start
    // another task, so one call may run several audio and graphics tasks in a row; a call that
    // finds neither flag set does nothing, and callers can therefore use it freely after sending
    // an event.
    uint8_t* rdram = rdram_.get();
    for (;;) {
        // Read afresh on each pass, as the event sent at the bottom changes it.
        const uint32_t flags = recomp::get(rdram, sc::rsp_task_flags);
        if (flags & sc::rsp_audio) {
            // The scheduler's state points at its own task record, and the OS task that the RSP
            // takes lies inside that record.
            const GameAddr task =
                sc::sched_task::os_task.address(recomp::get(rdram, scheduler, sc::state::current_audio));
            // Turns the game address into a host pointer: its distance from the base of RDRAM is
            // the offset into the host's block.
            const auto* record = reinterpret_cast<const kelvarn::OSTask*>(rdram + (task - recomp::rdram_base_address));
            if (!recomp::rsp::run_task(rdram, record)) {
                ADD_FAILURE() << "frame " << frame_ << ": the audio task at 0x" << std::hex << task << " did not run";
                // The pass ends here without a completion event. The audio flag is still set, so
                // going round again would find the same task and repeat the failure without end.
                return;
            }
            audio_tasks_++;
        } else if (flags & sc::rsp_graphics) {
            const GameAddr task = recomp::get(rdram, scheduler, sc::state::current_graphics);
            // A log of each graphics task with its frame, clear tasks included, in the order in
            // which the RSP took them.
            graphics_.push_back({frame_, task});
            // The RSP's part is over at once, but the task stays on this list until
            // end_scheduled_render_tasks lets the RDP finish it. The two completions reach the
            // scheduler as separate events, as they do on the console.
            on_rdp_.push_back(task);
            if (is_render_task(task)) decode(task);
        } else {
            return;
        }
        // The next pass reads the flags again, so this counts on the scheduler having dealt with
        // the event, and cleared or replaced the task, once the send returns.
        gamethreads::send(rdram, ctx_, sc::state::event_queue.address(scheduler), sc::event_rsp_done);
    }
}

// Plays whole game frames, one after another. The order within a frame matters: tasks end first so
// that their done messages are waiting when the game's queues are emptied, then the number moves
// on, and then the game's frame runs with those results known. With the threads running, a frame
// spans two retraces, one before the game's part and one after it, so the audio device drains
// twice in each.
void FrameDriver::run(int frames) {
    const bool running = threads_ == GameThreads::running;
    for (int i = 0; i < frames; i++) {
        gamethreads::note_progress();
        // This comes before the frame number moves on, so a render script that is asked about
        // frame 8 decides what is finished when frame 8 begins.
        end_render_tasks();
        if (running) retrace();
        take_game_messages();
        // From here on the records made carry the new number. Buffers and tasks from the retrace
        // above still belong to the frame before.
        frame_++;
        {
            std::lock_guard lock(g_pads_mutex);
            // Set before the game's frame runs, since a pad read begun in this frame is used by
            // the next. The braces limit the lock to this one assignment: the game frame below may
            // wait for a read, and read_pad takes the same mutex.
            g_read_for = frame_ + 1;
        }
        // Sampled before the frame, because the game moves the index on when it submits;
        // note_submission compares the two.
        const uint8_t next_index = recomp::get(rdram_.get(), fr::next_render_task_index);
        drimzel::boot::run_game_frame(rdram_.get(), ctx_);
        if (!running) {
            // Without the scheduler this is the whole second half of a frame: no retrace is sent
            // and no audio is drained.
            take_submitted_tasks();
            continue;
        }
        // The submission is put in in_flight_ before the RSP plays, so the task is known there
        // before a later RDP completion looks for it.
        note_submission(next_index);
        play_rsp();
        retrace();
    }
}

// Gives a copy made under the lock, as the game's audio side may still be adding buffers. It holds
// what was submitted since the fixture was set up and does not empty the record.
std::vector<AudioBuffer> FrameDriver::audio_output() {
    std::lock_guard lock(g_audio_mutex);
    return g_audio;
}

// Tests the condition before each step and once more after the last one. A condition that already
// holds runs no frame; with a limit of 3 there are up to three steps and four checks. The result
// is false if the limit ran out first, so callers should assert it.
bool FrameDriver::run_until(const std::function<bool()>& condition, int limit) {
    for (int i = 0; i < limit; i++) {
        if (condition()) return true;
        run();
    }
    return condition();
}

// Lists the sound requests the game has queued but not yet taken up, oldest first. It reads the
// ring without moving its indices, so asking twice gives the same answer and the game's own
// playback is undisturbed. Equal indices give an empty list.
std::vector<SoundRequest> FrameDriver::sounds() const {
    std::vector<SoundRequest> out;
    // Wrapping by mask needs the ring's length to be a power of two. In a ring of 8 the mask is 7,
    // and a read index of 6 with a write index of 1 visits 6, 7 and 0.
    const uint32_t mask = snd::effect_ring_count - 1;
    const uint32_t end = (uint32_t)rdram_.s32(snd::effect_write_index) & mask;
    for (uint32_t i = (uint32_t)rdram_.s32(snd::effect_read_index) & mask; i != end; i = (i + 1) & mask) {
        const GameAddr r = snd::effect_request_address(i);
        out.push_back({rdram_.r8(r, snd::effect_request::sound_id), rdram_.r8(r, snd::effect_request::priority)});
    }
    return out;
}

// Finds the first task of a group in the game's task list and gives its first slot word and its
// state, the two values a test needs to tell which flow state is active. With several tasks in one
// group the later ones are not seen; with none the result is empty.
std::optional<GroupTask> FrameDriver::group(uint8_t g) const {
    // The list head is read through the same next field as a task, so the walk needs no special
    // first step; an address of 0 ends it.
    for (GameAddr t = rdram_.r32(gt::list_head, gt::task::next); t != 0; t = rdram_.r32(t, gt::task::next)) {
        if (rdram_.r8(t, gt::task::group) == g)
            return GroupTask{rdram_.r32(gt::task::slots[0].address(t)), rdram_.r16(t, gt::task::state)};
    }
    return std::nullopt;
}

namespace {
// The thread mode as the registration below sees it. It is a global because
// register_driver_functions belongs to no object, and it has to be set before that function is
// called.
GameThreads g_threads = GameThreads::left_out;

// The camera modes the road runs through the game's own mode table: the
// reset's standing camera and the main menu's backdrop. With the game's
// sections in use the driver binds their words at boot as the runtime binds
// the cartridge's tables at each game start
// (recomp::overlays::bind_code_tables). The race view stays the empty update:
// it would move the listener, and with it what the road's sounds give.
bool bound_at_boot(uint32_t mode) { return mode == 0 || mode == drimzel::menus::sub_screen::menu_camera_mode; }

// Resolves the addresses the game may call through while the driver runs it. It runs in the
// constructor and again in use_game_sections, whose set-up of the runtime's section tables comes
// between; g_threads and g_game_sections must hold their new values by then, as both decide what
// is registered.
void register_driver_functions() {
    // With the game's sections in use, the modes that bound_at_boot names are left out of the
    // camera loop below, so the boot can bind their words to the real updates. Without them, each
    // camera mode gets the empty one.
    const bool game_sections = g_game_sections;
    for (const FlowFunction& f : flow_functions()) register_function(f.address, f.function);
    // The entries of the scheduler, swap-buffer and audio threads, and the music commands, are
    // needed when those threads really start. With the threads left out they stay unregistered.
    if (g_threads == GameThreads::running) {
        register_function(sc::scheduler_thread_entry, schedulerThreadMain);
        register_function(sc::swap_thread_entry, schedulerSwapBufferThreadMain);
        register_audio_thread_functions();
        for (const MusicCommand& c : music_commands) register_function(c.address, c.func);
    }
    // Every other camera stands: its cartridge word is the empty update.
    for (uint32_t m = 0; m < drimzel::race::camera_mode_count; m++)
        if (!game_sections || !bound_at_boot(m))
            register_function(testkit::race::cartridge_camera_mode_word(m), noopRaceCameraUpdate);
    // Registered in both thread modes: pads are read through the controller thread even when the
    // scheduler and audio are left out.
    register_function(drimzel::controller::thread_entry, controllerSubsystemThreadMain);
    // The formatter calls its output routine through a function address, so printing a number on a
    // screen needs this entry to resolve.
    register_function(drimzel::libultra::prout_sprintf_address, proutSprintf);
}
} // namespace

// Switches the test to the section table of the game itself, so that an address resolves to
// whatever function the game has there, beyond those in flow_functions. Call it before the boot:
// boot looks at g_game_sections to decide whether to bind the tables of code addresses.
void FrameDriverTest::use_game_sections() {
    // The function behind the driver's own thread is looked up before the runtime's tables are set
    // up again. It is no part of the game's sections, so it has to be put back by hand afterwards.
    const recomp_func_t driver = recomp::overlays::find_function((int32_t)gamethreads::driver_entry);
    drimzel::register_game_sections();
    recomp::overlays::init_overlays();
    // Marks the sections of the program image as loaded at their run address, using the same ROM
    // offset, address and length that boot uses to copy its bytes.
    load_overlays(synthetic_rom::image_rom, (int32_t)synthetic_rom::image_vram, synthetic_rom::image_bytes);
    register_function(gamethreads::driver_entry, driver);
    // Set before the registration that follows, which would otherwise put the empty update over
    // the camera modes that the boot is to bind.
    g_game_sections = true;
    register_driver_functions();
}

// Prepares one test. The mode flags are set first because the registration reads them; then the
// host's pads are connected, the audio record is emptied, and either the game's threads are left
// out or the audio and RSP callbacks are installed for them. A test starts with one controller, no
// scripts and pad reads for frame 1.
FrameDriverTest::FrameDriverTest(GameThreads threads) : threads_(threads) {
    g_threads = threads;
    g_game_sections = false;
    register_driver_functions();
    kelvarn::input::set_callbacks({nullptr, read_pad, set_rumble, describe});
    reset_audio_output();
    if (threads == GameThreads::left_out) {
        stand_ins::leave_out_game_threads();
    } else {
        // Connected for running threads alone; with the threads left out no audio task is played,
        // so audio_output stays empty.
        kelvarn::set_audio_callbacks({submit_samples, count_queued_frames, set_sample_rate});
        recomp::rsp::set_callbacks({audio_microcode});
    }
    // The scripts are reset last, and under the lock, since read_pad has been reachable since the
    // callbacks were set above.
    std::lock_guard lock(g_pads_mutex);
    g_pads = nullptr;
    g_sticks = nullptr;
    g_devices = one_controller;
    g_read_for = 1;
}

// Changes what is plugged into the ports, before or during a run. Reads of a port whose
// device_type is 0 fail from then on, and describe reports the new devices; the scripts are kept
// and apply again once a pad returns.
void FrameDriverTest::set_port_devices(const PortDevices& devices) {
    std::lock_guard lock(g_pads_mutex);
    g_devices = devices;
}

// Undoes the set-up. The game is shut down first, because its threads may still be calling the
// callbacks that are taken away next.
FrameDriverTest::~FrameDriverTest() {
    shut_down();
    kelvarn::input::set_callbacks({});
    kelvarn::set_audio_callbacks({});
    recomp::rsp::set_callbacks({});
    g_threads = GameThreads::left_out;
    g_game_sections = false;
    std::lock_guard lock(g_pads_mutex);
    // The scripts are functions of the test and may refer to its local objects, so they are
    // dropped here and not left for the next constructor.
    g_pads = nullptr;
    g_sticks = nullptr;
    g_devices = one_controller;
}

// Runs a test body on the driver's thread with a FrameDriver of its own, made from the fixture's
// memory, that thread's context and its thread mode. The driver lives for the length of the body,
// so what a test wants to keep from it must be copied out. The body has to boot before its first
// run, either directly or through boot_road_race or start_road_race. The result is that of
// run_driver, and callers should check it.
bool FrameDriverTest::drive(const std::function<void(FrameDriver&)>& body) {
    return run_driver(10, [&](uint8_t*, recomp_context* c) {
        FrameDriver driver(rdram, c, threads_);
        body(driver);
    });
}

} // namespace testkit
