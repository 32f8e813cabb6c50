// The sequence commands through the tests' command table: each handler's
// arguments against the channel bytes it changes and where the stream goes
// on, the loop stack, the tempo of a song's tracks, the effect a stream
// starts under its handle, the random generator against a bit-level
// reference, and the mends for data outside the command set.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "drimzel/log.hpp"
#include "sequence_fixture.hpp"

namespace {

using namespace audiotest;
using testkit::command_byte;

// A copy of a channel's 284 bytes, changed field by field as expected.
class ChannelImage {
public:
    ChannelImage(const testkit::Rdram& rdram, GameAddr ch) : bytes_(rdram.read_bytes(ch, channel::size)) {}
    // Writes a value where the handler under test is expected to store it and returns the image,
    // so that a row can chain several fields.
    template <typename T, typename V>
    ChannelImage& set(recomp::Field<T> f, V value) {
        // The cast to the field's own type comes first, so a double such as 7.0 / 50.0 is rounded
        // to f32 and a negative number takes the field's width.
        auto v = (T)value;
        uint64_t bits = 0;
        // A float goes in by its bit pattern, an integer through the unsigned type of its width:
        // -5 in an 8-bit field becomes 0xFB.
        if constexpr (std::is_same_v<T, float>) bits = std::bit_cast<uint32_t>(v);
        else bits = (uint64_t)(std::make_unsigned_t<T>)v;
        // The most significant byte goes to the lowest offset, as in the game's memory: 0x0102 in
        // a 16-bit field gives 01 02.
        for (uint32_t k = 0; k < sizeof(T); k++) bytes_[f.offset() + k] = (uint8_t)(bits >> (8 * (sizeof(T) - 1 - k)));
        return *this;
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// The offsets at which two images differ.
std::vector<uint32_t> differences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::vector<uint32_t> out;
    // The length of a bounds the loop, so b must be at least as long; the callers pass two images
    // of channel::size bytes.
    for (uint32_t i = 0; i < a.size(); i++)
        if (a[i] != b[i]) out.push_back(i);
    return out;
}

// The random rule written out bit by bit: eight shifts, each new bit 0 the
// old bit 27; the value the seed as a signed fraction of 2^32 times the
// range, in f32, truncated.
struct ReferenceRandom {
    // The same seed that preset writes and that the library holds after the fixture's start; both
    // sides must begin from it to stay in step.
    uint32_t seed = 0x12345678u;
    int32_t next(int32_t range) {
        // The right side reads bit 27 before the shift replaces the seed, so eight rounds bring in
        // the old bits 27 to 20. From 0x12345678 they leave 0x34567823: the low 24 bits moved up,
        // 0x23 below them.
        for (int k = 0; k < 8; k++) seed = (seed << 1) | ((seed >> 27) & 1u);
        // The seed is taken as signed, so results lie on both sides of 0, within half the range,
        // and truncation goes toward 0. Seed 0x34567823 is about 0.2044 of 2^32: range 20 gives
        // 4.09, so 4, and range 10 gives 2.
        return (int32_t)((float)(int32_t)seed / 65536.0f / 65536.0f * (float)range);
    }
};

constexpr GameAddr args_at = 0x80610000u; // where a row's argument bytes lie

// Calls handlers one at a time on a started song without running the player, so whatever changes
// in a channel is the handler's own work. The song's two tracks take channels 0 and 1.
class CommandTest : public SequenceTest {
protected:
    CommandTest() {
        // The tests pick envelopes and drum sets by their order here. Envelope 0 is all zeros to
        // show step counts of 0 taken as 1; envelope 1 and drum set 1 differ from their
        // neighbours, so a wrong index shows.
        song.track(Stream().rest(10), Stream().value(1), Stream().value(2))
            .track(Stream().rest(10))
            .envelope({0, 0, 0, 0, 0, 0, 0})
            .envelope({3, 10, 4, 90, 8, 60, 5})
            .drum_set({{0, 0, 0, 60}})
            .drum_set({{1, 1, 200, 62}, {2, 0, 10, 64}});
        // An EXPECT, since a fatal assertion cannot be used in a constructor. Handle 1 is relied
        // on later, where a started effect must take it.
        EXPECT_EQ(start_song(song), 1);
    }

    // Calls the handler of command c through the planted table on channel
    // ch with args at args_at; returns the continuation.
    GameAddr run(Cmd c, GameAddr ch, std::initializer_list<uint8_t> args) {
        rdram.bytes(args_at, args);
        // The table begins at command byte 0x80 with four bytes an entry: 0x80 reads entry 0, 0xA8
        // entry 40, the last of the 41.
        GameAddr handler = rdram.r32(mus::musicCommandTable + 4 * (uint32_t)(command_byte(c) - 0x80));
        // The handler gets the channel and the address of its first argument and returns the
        // address of the next command byte, or 0 for Fstop.
        auto next = (GameAddr)call_address(handler, ch, args_at);
        expect_stack_balanced();
        return next;
    }

    // Kept as a member because the row test starts the same song again after every row.
    Song song;
};

// One handler call and its expected outcome: changes edits an image of the channel taken before
// the call, and consumed is how many argument bytes the returned address must lie past args_at.
struct Row {
    const char* name;
    Cmd command;
    // The list does not own its bytes. They live as long as the rows because Row is an aggregate;
    // with a constructor the list would point at an array already gone.
    std::initializer_list<uint8_t> args;
    uint32_t consumed;
    std::function<void(ChannelImage&, CommandTest&)> changes;
};

// All 284 bytes are compared, not just the fields a row names, so a stray write into another field
// of the channel fails as well.
TEST_F(CommandTest, EachHandlerChangesItsFieldsAndConsumesItsArguments) {
    const GameAddr c = ch(0);
    const GameAddr song_at = song_buffer;
    // Values the rows clear or overwrite, set before every row.
    auto preset = [&] {
        // Values that differ from what the clearing commands write: Fportoff is seen to work
        // because the glide time goes from 9 to 0.
        rdram.w8(c, channel::glide_time, 9);
        rdram.w16(c, channel::cutoff_ticks, 5);
        rdram.w16(c, channel::end_offset, 5);
        rdram.wf(c, channel::vibrato_offset, 0.3f);
        rdram.w8(c, channel::vibrato_rate, 5);
        rdram.w8(c, channel::envelope_off, 1);
        rdram.w8(c, channel::retrigger_off, 1);
        rdram.w8(c, channel::wobble_on_time, 4);
        rdram.w8(c, channel::velocity_in_stream, 1);
        rdram.w32(c, channel::drum_set, 0x80123456u);
        rdram.w16(c, channel::volume_countdown, 5);
        rdram.w16(c, channel::bend_countdown, 6);
        // One past the start, so that Fgoto's offsets, which count from the start of a stream,
        // cannot be mistaken for offsets from the current position.
        rdram.w32(c, channel::volume_pointer, rdram.r32(c, channel::volume_start) + 1);
        rdram.w32(c, channel::bend_pointer, rdram.r32(c, channel::bend_start) + 1);
        // Seeded again before every row, so each random command draws the first number of the
        // sequence whatever rows ran before it.
        rdram.w32(mus::randomSeed, 0x12345678u);
    };
    // The bytes and scales that Fdefa and Fenvelope must both leave, with the parameters in the
    // order of the command's arguments.
    auto envelope = [](ChannelImage& i, uint8_t speed, uint8_t initial, uint8_t attack, uint8_t peak, uint8_t decay,
                       uint8_t sustain, uint8_t release) {
        i.set(channel::envelope_speed, speed).set(channel::envelope_initial, initial);
        i.set(channel::attack_steps, attack).set(channel::envelope_peak, peak);
        i.set(channel::decay_steps, decay).set(channel::envelope_sustain, sustain);
        i.set(channel::release_steps, release);
        // Each scale is the reciprocal of its step count, 4 steps giving 0.25. Rows whose data
        // holds a count of 0 pass 1 here, as the handler is to take it; a 0 would make the scale
        // infinite.
        i.set(channel::attack_scale, (float)(1.0 / attack)).set(channel::decay_scale, (float)(1.0 / decay));
        i.set(channel::release_scale, (float)(1.0 / release));
    };
    ReferenceRandom random;
    const int32_t r20 = random.next(20);
    // Back to the first seed, so r10 is a first draw as r20 is: they come to 2 and 4, which makes
    // the random rows expect transpose 7, volume 104 and pan 62.
    random = {};
    const int32_t r10 = random.next(10);

    using I = ChannelImage;
    using T = CommandTest;
    const Row rows[] = {
        {"Fstop",
         Cmd::stop,
         {},
         0,
         [](I& i, T&) {
             // The command pointer is not among the cleared fields: the handler tells of the end
             // by returning 0 instead.
             i.set(channel::volume_pointer, 0).set(channel::bend_pointer, 0).set(channel::song_header, 0);
             i.set(channel::effect_number, 0).set(channel::handle, 0);
         }},
        {"Fwave long", Cmd::wave, {0x81, 0x02}, 2, [](I& i, T&) { i.set(channel::wave, 0x102); }},
        {"Fwave short", Cmd::wave, {0x07}, 1, [](I& i, T&) { i.set(channel::wave, 7); }},
        {"Fport", Cmd::port, {12}, 1, [](I& i, T&) { i.set(channel::glide_time, 12); }},
        {"Fportoff", Cmd::portoff, {}, 0, [](I& i, T&) { i.set(channel::glide_time, 0); }},
        {"Fdefa, 0 taken as 1",
         Cmd::defa,
         {0, 3, 0, 90, 4, 40, 0},
         7,
         [&](I& i, T&) { envelope(i, 1, 3, 1, 90, 4, 40, 1); }},
        {"Fdefa, thirds",
         Cmd::defa,
         {2, 0, 3, 100, 6, 50, 7},
         7,
         [&](I& i, T&) { envelope(i, 2, 0, 3, 100, 6, 50, 7); }},
        {"Ftempo",
         Cmd::tempo,
         {60},
         1,
         [](I& i, T&) { i.set(channel::base_clock_step, 204).set(channel::clock_step, 204); }},
        {"Fendit", Cmd::endit, {7}, 1, [](I& i, T&) { i.set(channel::end_offset, 7).set(channel::cutoff_ticks, 0); }},
        {"Fcutoff high byte first",
         Cmd::cutoff,
         {0x01, 0x02},
         2,
         [](I& i, T&) { i.set(channel::cutoff_ticks, 0x102).set(channel::end_offset, 0); }},
        {"Fvibup",
         Cmd::vibup,
         {3, 8, 7},
         3,
         [](I& i, T&) {
             i.set(channel::vibrato_delay, 3).set(channel::vibrato_rate, 8);
             // The depth argument counts in fiftieths: 7 gives 0.14, and Fvibdown stores the same
             // amount negative.
             i.set(channel::vibrato_depth, (float)(7.0 / 50.0));
         }},
        {"Fvibdown",
         Cmd::vibdown,
         {3, 8, 7},
         3,
         [](I& i, T&) {
             i.set(channel::vibrato_delay, 3).set(channel::vibrato_rate, 8);
             i.set(channel::vibrato_depth, (float)(-7.0 / 50.0));
         }},
        {"Fviboff",
         Cmd::viboff,
         {},
         0,
         [](I& i, T&) { i.set(channel::vibrato_offset, 0.0f).set(channel::vibrato_rate, 0); }},
        {"Flength long", Cmd::length, {0x80, 0x90}, 2, [](I& i, T&) { i.set(channel::fixed_length, 0x90); }},
        {"Flength short", Cmd::length, {0x30}, 1, [](I& i, T&) { i.set(channel::fixed_length, 0x30); }},
        {"Fignore", Cmd::ignore, {}, 0, [](I& i, T&) { i.set(channel::ignore_fixed_length, 1); }},
        {"Ftrans signed", Cmd::trans, {0xFB}, 1, [](I& i, T&) { i.set(channel::transpose, -5); }},
        {"Fignore_trans", Cmd::ignore_trans, {}, 0, [](I& i, T&) { i.set(channel::ignore_transpose, 1); }},
        {"Fdistort signed", Cmd::distort, {0xF6}, 1, [](I& i, T&) { i.set(channel::detune, (float)(-10.0 / 100.0)); }},
        {"Fenvelope short", Cmd::envelope, {0x01}, 1, [&](I& i, T&) { envelope(i, 3, 10, 4, 90, 8, 60, 5); }},
        {"Fenvelope long, 0 taken as 1",
         Cmd::envelope,
         {0x80, 0x00},
         2,
         [&](I& i, T&) { envelope(i, 1, 0, 1, 0, 1, 0, 1); }},
        {"Fenvoff", Cmd::envoff, {}, 0, [](I& i, T&) { i.set(channel::envelope_off, 1); }},
        {"Fenvon", Cmd::envon, {}, 0, [](I& i, T&) { i.set(channel::envelope_off, 0); }},
        {"Ftroff", Cmd::troff, {}, 0, [](I& i, T&) { i.set(channel::retrigger_off, 1); }},
        {"Ftron", Cmd::tron, {}, 0, [](I& i, T&) { i.set(channel::retrigger_off, 0); }},
        {"Ffor",
         Cmd::for_,
         {3},
         1,
         [&](I& i, T&) {
             // The return address is the byte after the count, where the loop's body begins.
             i.set(channel::loop_repeats[0], 3).set(channel::loop_return[0], args_at + 1);
             // Read from memory while the row's changes are applied, which is before the handler
             // runs, so these are the preset pointers.
             i.set(channel::loop_volume_pointer[0], rdram.r32(c, channel::volume_pointer));
             i.set(channel::loop_bend_pointer[0], rdram.r32(c, channel::bend_pointer));
             // 127 and 64 are the volume and bend of a freshly started channel, which preset
             // leaves alone; the countdowns 5 and 6 below come from preset.
             i.set(channel::loop_volume[0], 127).set(channel::loop_bend[0], 64);
             i.set(channel::loop_volume_countdown[0], 5).set(channel::loop_bend_countdown[0], 6);
             i.set(channel::loop_depth, 1);
         }},
        {"Fnext without a loop", Cmd::next, {}, 0, [](I&, T&) {}},
        {"Fwobble",
         Cmd::wobble,
         {0xFE, 4, 6},
         3,
         [](I& i, T&) {
             // The amount is signed, 0xFE being -2, while the two times are taken as they stand.
             i.set(channel::wobble_amount, -2).set(channel::wobble_on_time, 4).set(channel::wobble_off_time, 6);
         }},
        {"Fwobbleoff", Cmd::wobbleoff, {}, 0, [](I& i, T&) { i.set(channel::wobble_on_time, 0); }},
        {"Fvelon", Cmd::velon, {}, 0, [](I& i, T&) { i.set(channel::velocity_in_stream, 1); }},
        {"Fveloff", Cmd::veloff, {}, 0, [](I& i, T&) { i.set(channel::velocity_in_stream, 0); }},
        {"Fvelocity turns velocity bytes off",
         Cmd::velocity,
         {90},
         1,
         [](I& i, T&) { i.set(channel::velocity_in_stream, 0).set(channel::default_velocity, 90); }},
        {"Fpan 255", Cmd::pan, {255}, 1, [](I& i, T&) { i.set(channel::channel_pan, 127); }},
        {"Fpan 128", Cmd::pan, {128}, 1, [](I& i, T&) { i.set(channel::channel_pan, 64); }},
        {"Fstereo", Cmd::stereo, {1, 2}, 2, [](I&, T&) {}},
        {"Fdrums",
         Cmd::drums,
         {1},
         1,
         [&](I& i, T&) {
             // The header field is used as an address, but the words of the table it points to are
             // offsets from the song's start. Set 1 is the second word, and the channel keeps the
             // sum.
             GameAddr offsets = rdram.r32(song_at, mus::song_header::drum_set_table);
             i.set(channel::drum_set, song_at + rdram.r32(offsets + 4));
         }},
        {"Fdrumsoff", Cmd::drumsoff, {}, 0, [](I& i, T&) { i.set(channel::drum_set, 0); }},
        {"Fprint", Cmd::print, {}, 0, [](I&, T&) {}},
        {"Freverb", Cmd::reverb, {33}, 1, [](I& i, T&) { i.set(channel::fx_mix, 33); }},
        {"FrandNote", Cmd::rand_note, {20, 3}, 2, [&](I& i, T&) { i.set(channel::transpose, r20 + 3); }},
        {"FrandVolume", Cmd::rand_volume, {20, 100}, 2, [&](I& i, T&) { i.set(channel::channel_volume, r20 + 100); }},
        {"FrandPan", Cmd::rand_pan, {10, 60}, 2, [&](I& i, T&) { i.set(channel::channel_pan, r10 + 60); }},
        {"Fvolume", Cmd::volume, {77}, 1, [](I& i, T&) { i.set(channel::channel_volume, 77); }},
        {"Fstartfx, no channel changed here", Cmd::startfx, {0x80, 0x05}, 2, [](I&, T&) {}},
        {"Fbendrange", Cmd::bendrange, {12}, 1, [](I& i, T&) { i.set(channel::bend_range, 12); }},
    };
    // A set, so that commands with several rows, such as Fwave, count once in the comparison with
    // the table's size at the end.
    std::set<Cmd> covered;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        preset();
        // Taken after preset and before the call. The changes are applied before the call too,
        // since some of them read the channel's current state.
        ChannelImage expected(rdram, c);
        row.changes(expected, *this);
        GameAddr next = run(row.command, c, row.args);
        EXPECT_EQ(next, row.command == Cmd::stop ? 0u : args_at + row.consumed);
        // Comparing the list of differing offsets with an empty one makes a failure print which
        // bytes are wrong.
        EXPECT_EQ(differences(rdram.read_bytes(c, channel::size), expected.bytes()), std::vector<uint32_t>{});
        covered.insert(row.command);
        // Put the channel back: a fresh start of the song.
        rdram.w32(c, channel::command_pointer, 0);
        rdram.w32(ch(1), channel::command_pointer, 0);
        // A channel with command pointer 0 is free. Clearing all 24 makes the restarted song land
        // on channels 0 and 1 again, even after a row such as Fstartfx that may take another
        // channel.
        for (int32_t i = 2; i < 24; i++) rdram.w32(ch(i), channel::command_pointer, 0);
        start_song(song);
    }
    // Fgoto: the three offsets high byte first, both streams read again at
    // the next tick.
    preset();
    // Fgoto stands outside the table because its continuation is counted from the start of the
    // command stream, not from its arguments.
    ChannelImage expected(rdram, c);
    expected.set(channel::volume_pointer, rdram.r32(c, channel::volume_start) + 0x0102);
    expected.set(channel::bend_pointer, rdram.r32(c, channel::bend_start) + 0x0003);
    // Countdowns of 1 replace the preset 5 and 6, so the values being held do not delay the first
    // read at the new positions.
    expected.set(channel::volume_countdown, 1).set(channel::bend_countdown, 1);
    EXPECT_EQ(run(Cmd::goto_, c, {0x01, 0x04, 0x01, 0x02, 0x00, 0x03}), rdram.r32(c, channel::command_start) + 0x104);
    EXPECT_EQ(differences(rdram.read_bytes(c, channel::size), expected.bytes()), std::vector<uint32_t>{});
    covered.insert(Cmd::goto_);
    EXPECT_EQ(covered.size(), mus::music_command_count) << "a handler without a row";
}

// The fixture registers handlers at the addresses of the tests' own table, so a wrong address
// there would go unseen by the other tests. A name absent from the manifest makes at throw, which
// fails the test.
TEST_F(CommandTest, TableEntriesAreTheHandlersOfTheManifest) {
    const std::map<std::string, GameAddr> address = testkit::manifest_addresses(DRIMZEL_GAME_MANIFEST);
    for (const testkit::MusicCommand& c : testkit::music_commands)
        EXPECT_EQ(address.at(std::string(c.name)), c.address) << c.name;
    EXPECT_EQ(address.at("__MusIntMain"), mus::vram::musIntMain);
}

// Each pass of a loop starts with the volume and bend streams, values and
// countdowns as Ffor found them; a count of 1 closes it.
TEST_F(CommandTest, NextRestoresTheStreamsOfEachPass) {
    const GameAddr c = ch(0);
    const GameAddr v0 = rdram.r32(c, channel::volume_pointer), b0 = rdram.r32(c, channel::bend_pointer);
    // Four distinct values, none of them the one a pass writes below, so a field restored from the
    // wrong slot shows.
    rdram.w16(c, channel::volume_countdown, 3);
    rdram.w16(c, channel::bend_countdown, 4);
    rdram.w8(c, channel::channel_volume, 90);
    rdram.w8(c, channel::pitch_bend, 70);
    ASSERT_EQ(run(Cmd::for_, c, {2}), args_at + 1);
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass);
        // Stands in for what the body of a pass does to the streams; without it a restore could
        // not be told from leaving the channel alone.
        rdram.w32(c, channel::volume_pointer, v0 + 9);
        rdram.w32(c, channel::bend_pointer, b0 + 9);
        rdram.w16(c, channel::volume_countdown, 1);
        rdram.w16(c, channel::bend_countdown, 1);
        rdram.w8(c, channel::channel_volume, 10);
        rdram.w8(c, channel::pitch_bend, 20);
        // Fnext has no arguments, so going on after it means the address it was given, args_at.
        // With a count of 2 the first call lowers the count to 1 and jumps back, and the second
        // closes the loop.
        GameAddr next = run(Cmd::next, c, {});
        if (pass == 0) {
            EXPECT_EQ(next, args_at + 1); // back to the body
            EXPECT_EQ(rdram.r32(c, channel::volume_pointer), v0);
            EXPECT_EQ(rdram.r32(c, channel::bend_pointer), b0);
            EXPECT_EQ(rdram.r16(c, channel::volume_countdown), 3);
            EXPECT_EQ(rdram.r16(c, channel::bend_countdown), 4);
            EXPECT_EQ(rdram.r8(c, channel::channel_volume), 90);
            EXPECT_EQ(rdram.r8(c, channel::pitch_bend), 70);
            EXPECT_EQ(rdram.r8(c, channel::loop_repeats[0]), 1);
        } else {
            EXPECT_EQ(next, args_at); // closed: on after Fnext, nothing restored
            EXPECT_EQ(rdram.r32(c, channel::volume_pointer), v0 + 9);
            EXPECT_EQ(rdram.r8(c, channel::loop_depth), 0);
            EXPECT_EQ(rdram.r8(c, channel::loop_repeats[0]), 0);
        }
    }
}

// Mended: a sixth nested loop is not opened (its count consumed), nothing
// past the five-entry stack changes, one diagnostic.
TEST_F(CommandTest, ASixthNestedLoopIsNotOpened) {
    const GameAddr c = ch(0);
    // Must exist before the handlers run, since the diagnostic is looked for in the lines it
    // collects.
    drimzel::log::Capture log;
    for (uint8_t k = 0; k < 5; k++) ASSERT_EQ(run(Cmd::for_, c, {(uint8_t)(k + 2)}), args_at + 1);
    // Two channels' worth, because the channels lie one after the other in memory: a write beyond
    // the loop stack could reach later fields or channel 1.
    const std::vector<uint8_t> before = rdram.read_bytes(c, 2 * channel::size);
    EXPECT_EQ(run(Cmd::for_, c, {9}), args_at + 1);
    // Refused a second time to show that the diagnostic is not repeated.
    EXPECT_EQ(run(Cmd::for_, c, {9}), args_at + 1);
    EXPECT_EQ(rdram.read_bytes(c, 2 * channel::size), before);
    EXPECT_EQ(rdram.r8(c, channel::loop_depth), 5);
    size_t lines = 0;
    for (const auto& line : log.lines()) lines += line.text.find("Ffor") != std::string::npos;
    EXPECT_EQ(lines, 1u);
}

// Mended: on an effect (no song header, no volume or bend stream) Fenvelope
// and Fdrums keep what the channel has and Fgoto moves only the command
// stream; each consumes its arguments.
TEST_F(CommandTest, EffectChannelsReadNothingThroughAddressZero) {
    ASSERT_NE(start_effect(3, Stream().rest(10)), 0);
    // The song holds channels 0 and 1, so the effect gets the next free one.
    const GameAddr e = ch(2);
    ASSERT_EQ(rdram.r16(e, channel::effect_number), 3);
    // Marks that a lookup would overwrite: if a handler read an envelope or a drum set through the
    // missing header, the comparison of the whole channel would show it.
    rdram.w8(e, channel::envelope_speed, 7);
    rdram.w32(e, channel::drum_set, 0x80654320u);
    struct EffectRow {
        Cmd command;
        std::initializer_list<uint8_t> args;
        uint32_t consumed;
    };
    // The envelope numbers cover both forms: 0x81 0x00 is the two-byte form of 0x100, and 4 fits
    // in one byte. Each form must be skipped whole although nothing is looked up.
    const EffectRow rows[] = {{Cmd::envelope, {0x81, 0x00}, 2}, {Cmd::envelope, {4}, 1}, {Cmd::drums, {1}, 1}};
    for (const EffectRow& row : rows) {
        const std::vector<uint8_t> before = rdram.read_bytes(e, channel::size);
        EXPECT_EQ(run(row.command, e, row.args), args_at + row.consumed);
        EXPECT_EQ(rdram.read_bytes(e, channel::size), before);
    }
    // Only the first offset, 2, is used. Adding 5 and 6 to stream starts of 0 would leave small
    // nonzero pointers that pass for streams, so both must stay 0.
    EXPECT_EQ(run(Cmd::goto_, e, {0, 2, 0, 5, 0, 6}), rdram.r32(e, channel::command_start) + 2);
    EXPECT_EQ(rdram.r32(e, channel::volume_pointer), 0u);
    EXPECT_EQ(rdram.r32(e, channel::bend_pointer), 0u);
    // With no command stream start either, the stream goes on after it.
    rdram.w32(e, channel::command_start, 0);
    // All six argument bytes are passed over, and the stream continues behind them.
    EXPECT_EQ(run(Cmd::goto_, e, {0, 2, 0, 5, 0, 6}), args_at + 6);
}

// Ftempo 60 gives every track of its song the step 204 (409 by default) and
// no other song's; on an effect only the clock step changes.
TEST_F(CommandTest, TempoReachesEveryTrackOfItsSongOnly) {
    Song other;
    other.track(Stream().rest(10));
    // A second song, far enough behind the first in the buffer not to overwrite it; its channel
    // shows whether Ftempo strays beyond its own song.
    rdram.bytes(song_buffer + 0x2000, other.bytes());
    ASSERT_EQ(call(MusStartSong, song_buffer + 0x2000), 2); // channel 2
    rdram.w16(ch(1), channel::tempo_scale, 64);             // the other track's own scale is not used
    // A scale of 128 leaves the tempo as it is, so 256 doubles it. The scale of the channel
    // running the command serves both tracks; channel 1's own 64 would give 64 x 204 >> 7 = 102
    // instead of 408.
    rdram.w16(ch(0), channel::tempo_scale, 256);
    run(Cmd::tempo, ch(0), {60});
    for (int32_t i : {0, 1}) {
        EXPECT_EQ(rdram.r16(ch(i), channel::base_clock_step), 204) << i;
        EXPECT_EQ(rdram.r16(ch(i), channel::clock_step), 408) << i; // 256 x 204 >> 7
    }
    EXPECT_EQ(rdram.r16(ch(2), channel::base_clock_step), 409);
    EXPECT_EQ(rdram.r16(ch(2), channel::clock_step), 409);

    ASSERT_NE(start_effect(3, Stream().rest(10)), 0);
    // Channels 0 to 2 belong to the two songs.
    const GameAddr e = ch(3);
    run(Cmd::tempo, e, {60});
    EXPECT_EQ(rdram.r16(e, channel::clock_step), 204);
    EXPECT_EQ(rdram.r16(e, channel::base_clock_step), 409);
    EXPECT_EQ(rdram.r16(e, channel::tempo_scale), 128);
    // The song's step is still 408, so the effect's tempo did not reach it.
    EXPECT_EQ(rdram.r16(ch(0), channel::clock_step), 408);
}

// Fstartfx starts the effect with the channel's volume, pan and priority;
// its channel takes the starting channel's handle. With no channel free
// nothing changes.
TEST_F(CommandTest, StartedEffectTakesTheHandle) {
    // Only planted, not started, as the handler has to start it. Its own priority of 33 differs
    // from the channel's 77, so the check below tells which of the two was used.
    plant_effect(5, Stream().rest(10), 33);
    const GameAddr c = ch(1);
    rdram.w8(c, channel::channel_volume, 100);
    rdram.w8(c, channel::channel_pan, 20);
    rdram.w32(c, channel::priority, 77);
    EXPECT_EQ(run(Cmd::startfx, c, {5}), args_at + 1);
    const GameAddr e = ch(2);
    EXPECT_EQ(rdram.r16(e, channel::effect_number), 5);
    EXPECT_EQ(rdram.s32(e, channel::handle), 1); // the song's
    // Handle 1 lets calls on the song's handle reach the effect as well. The channel's volume and
    // pan arrive as the effect's handle volume and handle pan.
    EXPECT_EQ(rdram.r16(e, channel::handle_volume), 100);
    EXPECT_EQ(rdram.r16(e, channel::handle_pan), 20);
    EXPECT_EQ(rdram.s32(e, channel::priority), 77);
    EXPECT_EQ(rdram.s32(mus::nextHandle), 3); // the effect's own handle was 2
    // The two tracks and the effect now answer to handle 1, and no channel is left under 2.
    EXPECT_EQ(call(MusHandleAsk, 1), 3);
    EXPECT_EQ(call(MusHandleAsk, 2), 0);

    // Any nonzero command pointer marks a channel as taken. The player is not run in this test, so
    // nothing is read at this address.
    for (int32_t i = 3; i < 24; i++) rdram.w32(ch(i), channel::command_pointer, 0x80460000u);
    const std::vector<uint8_t> before = rdram.read_bytes(ch(0), 24 * channel::size);
    EXPECT_EQ(run(Cmd::startfx, c, {5}), args_at + 1);
    EXPECT_EQ(rdram.read_bytes(ch(0), 24 * channel::size), before);
    // A start that finds no channel uses up no handle either.
    EXPECT_EQ(rdram.s32(mus::nextHandle), 3);
}

TEST_F(CommandTest, RandomFollowsTheBitRule) {
    EXPECT_EQ(rdram.r32(mus::randomSeed), 0x12345678u);
    ReferenceRandom reference;
    for (int k = 0; k < 64; k++) {
        const int32_t range = k % 2 == 0 ? 1000 : 255;
        EXPECT_EQ(call(__MusIntRandom, range), reference.next(range)) << k;
        // The seed is compared as well as the result, because truncation can give equal results
        // from different seeds.
        EXPECT_EQ(rdram.r32(mus::randomSeed), reference.seed) << k;
    }
    // FrandVolume range 20, base 100: 90..109.
    int lowest = 255, highest = 0;
    for (int k = 0; k < 2000; k++) {
        run(Cmd::rand_volume, ch(0), {20, 100});
        const int v = rdram.r8(ch(0), channel::channel_volume);
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
    EXPECT_GE(lowest, 90);
    EXPECT_LE(highest, 109);
    // A draw of -10 needs a seed at the very bottom of its range, so 90 may never come up in 2000
    // draws, while 91 takes about one in twenty. The upper check allows one step as well.
    EXPECT_LE(lowest, 91);
    EXPECT_GE(highest, 108);
}

} // namespace
