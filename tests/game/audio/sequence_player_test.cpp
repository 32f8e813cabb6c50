// The player on assembled songs and effects: when notes are read, what each
// voice is sent (the updates queued on its envelope mixer), the streams
// that go on under a held note, waves outside the bank, drum sets, notes
// that keep the running voice, stop fades and the end of a channel.
#include <gtest/gtest.h>

#include "drimzel/log.hpp"
#include "sequence_fixture.hpp"

namespace {

using namespace audiotest;

// A flat envelope at full volume: every note sounds at 127 until its
// release, which takes one step.
constexpr std::initializer_list<uint8_t> flat_envelope = {1, 127, 1, 127, 1, 127, 1};
// The volume of a note at full envelope, channel volume, velocity and
// master (0x7FFF): ((127 x 127 x 127 x 128) >> 13) x 0x7FFF >> 15.
constexpr int16_t full_volume = (int16_t)((((127 * 127 * 127 * 128) >> 13) * 0x7FFF) >> 15);

Stream flat() { return Stream().cmd(Cmd::defa, flat_envelope); }

// 2^(n/12) as the player computes it from the planted series: the
// exponent through the f64 scale, the powers in f32, the terms in f64.
float ratio_for(float semitones) {
    const auto x = (float)((double)semitones * (1.0 / 12.0));
    const float a = std::fabs(x);
    const float x2 = a * a, x3 = x2 * a, x4 = x2 * x2, x5 = x4 * a, x6 = x4 * x2;
    const float powers[6] = {a, x2, x3, x4, x5, x6};
    double r = 1.0;
    for (uint32_t k = 0; k < 6; k++) r += series_coefficient(k + 1) * (double)powers[k];
    return x >= 0 ? (float)r : (float)(1.0 / r);
}

class PlayerTest : public SequenceTest {};

TEST_F(PlayerTest, FirstEventsInTheFirstCall) {
    ASSERT_EQ(start_song(Song().track(flat().note(7, 10))), 1);
    play();
    EXPECT_EQ(sent(0),
              (std::vector<Sent>{started(wave(0)), pitch(ratio_for(7)), volume(full_volume), pan(64), fx_mix(0)}));
    EXPECT_EQ(rdram.r8(ch(0), channel::voice_active), 1);
    EXPECT_EQ(rdram.r32(ch(0), channel::clock), 409u);
    EXPECT_EQ(rdram.r32(ch(0), channel::next_event_time), 2560u);
    // Unchanged values send nothing.
    play(3);
    EXPECT_EQ(sent(0), std::vector<Sent>{});
}

// 409 clock units a call, 409 x 60 a second: a note of 95 ticks (24320
// units) ends in the 60th call, the first whose clock exceeds it.
TEST_F(PlayerTest, SixtyCallsASecondAt409Units) {
    ASSERT_EQ(start_song(Song().track(flat().note(3, 95).note(5, 1))), 1);
    play();
    sent(0);
    play(58);
    EXPECT_EQ(rdram.r32(ch(0), channel::clock), 409u * 59);
    EXPECT_EQ(of_type(sent(0), FilterMsgStartVoice), std::vector<Sent>{});
    play();
    EXPECT_EQ(rdram.r32(ch(0), channel::clock), 409u * 60);
    EXPECT_EQ(types(sent(0)), (std::vector<FilterMsg>{FilterMsgStopVoice, FilterMsgStartVoice, FilterMsgSetPitch,
                                                      FilterMsgSetVolume, FilterMsgSetPan}));
}

// Notes of one tick (256 units) are read two at a time where a call's 409
// units hold two event times.
TEST_F(PlayerTest, SeveralShortNotesInOneCall) {
    ASSERT_EQ(start_song(Song().track(flat().note(3, 1).note(5, 1).note(7, 1).note(9, 10))), 1);
    play();
    const std::vector<Sent> first = sent(0);
    EXPECT_EQ(of_type(first, FilterMsgStartVoice).size(), 2u);
    EXPECT_EQ(of_type(first, FilterMsgStopVoice).size(), 1u);
    EXPECT_EQ(rdram.r8(ch(0), channel::note), 5);
    play();
    EXPECT_EQ(of_type(sent(0), FilterMsgStartVoice).size(), 2u); // clock 818: events at 512 and 768
    EXPECT_EQ(rdram.r8(ch(0), channel::note), 9);
}

// Notes take fixedLength unless Fignore lets the next one carry its own;
// with Fvelon each note carries a velocity byte, which picks its volume.
TEST_F(PlayerTest, NoteLengthsAndVelocities) {
    Stream s = flat();
    s.cmd_short(Cmd::length, 3).fixed_note(3).fixed_note(5).cmd(Cmd::ignore).note(7, 10).fixed_note(8);
    s.cmd(Cmd::velon).raw({9, 64}).cmd(Cmd::veloff).fixed_note(10).cmd(Cmd::stop);
    ASSERT_EQ(start_song(Song().track(s)), 1);
    struct Seen {
        uint8_t note;
        uint16_t length;
        uint8_t velocity_volume;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    testkit::fake(__MusIntInitEnvelope, [&seen](uint8_t* rdram, recomp_context* ctx) {
        auto [c] = recomp::args<GameAddr>(rdram, ctx);
        seen.push_back({recomp::get(rdram, c, channel::note), recomp::get(rdram, c, channel::note_length),
                        recomp::get(rdram, c, channel::velocity_volume)});
        __MusIntInitEnvelope(rdram, ctx);
    });
    for (int k = 0; k < 40; k++) {
        play();
        sent(0);
    }
    EXPECT_EQ(rdram.r32(ch(0), channel::command_pointer), 0u);
    EXPECT_EQ(seen, (std::vector<Seen>{{3, 3, 127}, {5, 3, 127}, {7, 10, 127}, {8, 3, 127}, {9, 3, 64}, {10, 3, 127}}));
}

// A held note stops the command stream; the volume and bend streams go on.
TEST_F(PlayerTest, HeldNoteStopsTheCommandStreamOnly) {
    Stream volumes, bends;
    for (uint8_t v = 0; v < 40; v++) volumes.value((uint8_t)(127 - v));
    for (uint8_t b = 0; b < 40; b++) bends.value((uint8_t)(64 + b / 4));
    Song song;
    song.track(flat().note(3, 0x7FFF).note(5, 1), volumes, bends);
    ASSERT_EQ(start_song(song), 1);
    play(20);
    const std::vector<Sent> all = sent(0);
    EXPECT_EQ(of_type(all, FilterMsgStartVoice).size(), 1u);
    EXPECT_EQ(rdram.r8(ch(0), channel::note), 3);
    EXPECT_EQ(rdram.r32(ch(0), channel::command_pointer), in_song(song, 0, 0, 8 + 3)); // at the second note
    // 20 calls: 8180 units, 32 ticks read of each stream.
    EXPECT_EQ(rdram.r8(ch(0), channel::channel_volume), 127 - 31);
    EXPECT_EQ(rdram.r8(ch(0), channel::pitch_bend), 64 + 31 / 4);
    EXPECT_GT(of_type(all, FilterMsgSetVolume).size(), 10u);
    EXPECT_GT(of_type(all, FilterMsgSetPitch).size(), 5u);
}

// A wave at or past the bank's count plays wave 0 with wave 0's note offset.
TEST_F(PlayerTest, WaveOutsideTheBankPlaysWaveZero) {
    struct Case {
        uint8_t wave;
        GameAddr expected_wave;
        uint8_t played_note;
    };
    const Case cases[] = {{1, wave(1), 60 + 17 - 5}, {7, wave(0), 60 + 5 - 5}, {3, wave(0), 60}, {2, wave(2), 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE((int)c.wave);
        for (int32_t i = 0; i < 24; i++) rdram.w32(ch(i), channel::command_pointer, 0);
        ASSERT_NE(start_song(Song().track(flat().cmd_short(Cmd::wave, c.wave).note(60, 10))), 0);
        play();
        EXPECT_EQ(of_type(sent(0), FilterMsgStartVoice), std::vector<Sent>{started(c.expected_wave)});
        EXPECT_EQ(rdram.r8(ch(0), channel::played_note), c.played_note);
    }
}

// Mended: a library set up without a sample bank (its slot was empty: bank
// 0) has no waves; its notes rest and no voice starts, where the game read
// the wave pointers at address 0.
TEST_F(PlayerTest, WithoutASampleBankEveryNoteRests) {
    call(__MusIntRemapPtrBank, 0u, 0x100000u);
    EXPECT_EQ(rdram.r32(mus::sampleBank), 0u);
    EXPECT_EQ(rdram.s32(mus::waveCount), 0);
    EXPECT_EQ(rdram.r32(mus::wavePointers), 0u);
    ASSERT_EQ(start_song(Song().track(flat().cmd_short(Cmd::wave, 1).note(60, 2).note(62, 2).rest(10))), 1);
    play(3);
    EXPECT_EQ(of_type(sent(0), FilterMsgStartVoice), std::vector<Sent>{});
    EXPECT_EQ(rdram.r8(ch(0), channel::voice_active), 0);
    expect_stack_balanced();
}

// Drum note 12 plays the set's first entry: its wave, half its pan, its
// envelope and its note.
TEST_F(PlayerTest, DrumNotesPlayTheirEntries) {
    Song song;
    song.envelope({1, 50, 1, 50, 1, 50, 1})
        .envelope({1, 100, 1, 100, 1, 100, 1})
        .drum_set({{2, 1, 200, 4}, {1, 0, 10, 6}})
        .track(Stream().cmd(Cmd::drums, {0}).note(12, 1).note(13, 1).rest(10));
    ASSERT_EQ(start_song(song), 1);
    play();
    const std::vector<Sent> first = sent(0);
    EXPECT_EQ(of_type(first, FilterMsgStartVoice), (std::vector<Sent>{started(wave(2)), started(wave(1))}));
    const GameAddr c = ch(0);
    EXPECT_EQ(rdram.r8(c, channel::note), 6);
    EXPECT_EQ(rdram.r8(c, channel::played_note), 6 + 17 - 5);
    EXPECT_EQ(rdram.r8(c, channel::channel_pan), 5);
    EXPECT_EQ(rdram.r8(c, channel::envelope_initial), 50);
    // The first entry's pan and envelope went out with its note.
    EXPECT_EQ(of_type(first, FilterMsgSetPan).front(), pan(100));
    EXPECT_EQ(of_type(first, FilterMsgSetVolume).front(),
              volume((int16_t)((((100u * 127 * 127 * 128) >> 13) * 0x7FFF) >> 15)));
}

// With retriggerOff a note keeps the running voice; with no voice running
// it starts none.
TEST_F(PlayerTest, RetriggerOffKeepsOrStartsNoVoice) {
    ASSERT_EQ(start_song(Song().track(flat().cmd(Cmd::troff).note(3, 2).note(5, 4).rest(20))), 1);
    play(3);
    EXPECT_EQ(of_type(sent(0), FilterMsgStartVoice), std::vector<Sent>{});
    EXPECT_EQ(rdram.r8(ch(0), channel::voice_active), 0);
    EXPECT_EQ(rdram.r8(ch(0), channel::note), 5);

    for (int32_t i = 0; i < 24; i++) rdram.w32(ch(i), channel::command_pointer, 0);
    ASSERT_NE(start_song(Song().track(flat().note(3, 2).cmd(Cmd::troff).note(5, 2).note(7, 4).rest(20))), 0);
    play(4);
    const std::vector<Sent> all = sent(0);
    EXPECT_EQ(of_type(all, FilterMsgStartVoice).size(), 1u);
    EXPECT_EQ(of_type(all, FilterMsgStopVoice).size(), 0u);
    EXPECT_EQ(rdram.r8(ch(0), channel::note), 7);
    EXPECT_EQ(of_type(all, FilterMsgSetPitch).back(), pitch(ratio_for(7)));
}

// A stop fade scales the volume by countdown / length each call and ends
// the channel when the countdown passes 0; a countdown of 0 ends it at the
// next call.
TEST_F(PlayerTest, StopFadeAndEnd) {
    ASSERT_EQ(start_song(Song().track(flat().note(3, 100))), 1);
    play();
    sent(0);
    EXPECT_EQ(call(MusHandleStop, 1, 4), 1);
    std::vector<Sent> fade;
    for (int k = 0; k < 4; k++) {
        play();
        const std::vector<Sent> s = sent(0);
        fade.insert(fade.end(), s.begin(), s.end());
    }
    EXPECT_EQ(fade, (std::vector<Sent>{volume(full_volume * 3 / 4), volume(full_volume * 2 / 4),
                                       volume(full_volume * 1 / 4), volume(0)}));
    EXPECT_NE(rdram.r32(ch(0), channel::command_pointer), 0u);
    play();
    EXPECT_EQ(sent(0), std::vector<Sent>{stopped()});
    EXPECT_EQ(rdram.r32(ch(0), channel::command_pointer), 0u);
    EXPECT_EQ(rdram.s32(ch(0), channel::handle), 0);
    EXPECT_EQ(rdram.r32(ch(0), channel::song_header), 0u);
    EXPECT_EQ(rdram.r8(ch(0), channel::voice_active), 0);

    ASSERT_EQ(start_song(Song().track(flat().note(3, 100))), 2);
    play();
    sent(0);
    rdram.w32(ch(0), channel::stop_countdown, 0);
    play();
    EXPECT_EQ(sent(0), std::vector<Sent>{stopped()});
    EXPECT_EQ(rdram.r32(ch(0), channel::command_pointer), 0u);
    EXPECT_EQ(call(MusHandleAsk, 2), 0);
}

// Fstop in the stream ends the channel and stops its voice; an effect's
// channel ends the same way.
TEST_F(PlayerTest, StopInTheStreamEndsTheChannel) {
    ASSERT_EQ(start_effect(4, flat().note(3, 4).cmd(Cmd::stop)), 1);
    play();
    EXPECT_EQ(of_type(sent(0), FilterMsgStartVoice).size(), 1u);
    play(2); // the note ends at 1024: Fstop in the third call
    EXPECT_EQ(sent(0), std::vector<Sent>{stopped()});
    EXPECT_EQ(rdram.r32(ch(0), channel::command_pointer), 0u);
    EXPECT_EQ(rdram.r16(ch(0), channel::effect_number), 0);
    EXPECT_EQ(call(MusAsk, 3), 0);
}

// Loops through the player: two nested Ffor 2 play the inner body four
// times; counts 0 and 255 repeat without end; count 1 plays once; Fnext
// without a loop goes on.
TEST_F(PlayerTest, LoopsPlayTheirBodies) {
    struct Case {
        const char* name;
        Stream stream;
        std::vector<uint8_t> notes; // the notes started, in order
        bool ends;
    };
    auto heard = [&](const Stream& stream, int calls, bool& ended) {
        for (int32_t i = 0; i < 24; i++) rdram.w32(ch(i), channel::command_pointer, 0);
        std::vector<uint8_t> notes;
        testkit::fake(__MusIntInitEnvelope, [&notes](uint8_t* rdram, recomp_context* ctx) {
            auto [c] = recomp::args<GameAddr>(rdram, ctx);
            notes.push_back(recomp::get(rdram, c, channel::note));
            __MusIntInitEnvelope(rdram, ctx);
        });
        EXPECT_NE(start_song(Song().track(stream)), 0);
        for (int k = 0; k < calls && rdram.r32(ch(0), channel::command_pointer) != 0; k++) {
            play();
            sent(0);
        }
        ended = rdram.r32(ch(0), channel::command_pointer) == 0;
        testkit::remove_fakes();
        return notes;
    };
    const std::vector<uint8_t> forever(61, 3);
    const Case cases[] = {
        {"nested 2 x 2",
         flat()
             .cmd(Cmd::for_, {2})
             .note(1, 1)
             .cmd(Cmd::for_, {2})
             .note(3, 1)
             .cmd(Cmd::next)
             .note(5, 1)
             .cmd(Cmd::next)
             .cmd(Cmd::stop),
         {1, 3, 3, 5, 1, 3, 3, 5},
         true},
        {"count 1", flat().cmd(Cmd::for_, {1}).note(3, 1).cmd(Cmd::next).note(5, 1).cmd(Cmd::stop), {3, 5}, true},
        {"count 3", flat().cmd(Cmd::for_, {3}).note(3, 1).cmd(Cmd::next).cmd(Cmd::stop), {3, 3, 3}, true},
        {"count 0", flat().cmd(Cmd::for_, {0}).note(3, 1).cmd(Cmd::next).cmd(Cmd::stop), forever, false},
        {"count 255", flat().cmd(Cmd::for_, {255}).note(3, 1).cmd(Cmd::next).cmd(Cmd::stop), forever, false},
        {"next without a loop", flat().cmd(Cmd::next).note(3, 1).cmd(Cmd::stop), {3}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool ended = false;
        // 38 calls: 15542 units, the first 61 one-tick notes read.
        std::vector<uint8_t> notes = heard(c.stream, 38, ended);
        EXPECT_EQ(notes, c.notes);
        EXPECT_EQ(ended, c.ends);
    }
}

// Fgoto 0, 0, 0 restarts the three streams: the volume and bend streams are
// read from their starts at the next tick.
TEST_F(PlayerTest, GotoRestartsAllThreeStreams) {
    Stream volumes, bends;
    for (uint8_t v = 0; v < 20; v++) volumes.value((uint8_t)(100 + v));
    for (uint8_t b = 0; b < 20; b++) bends.value((uint8_t)(40 + b));
    Song song;
    song.track(flat().note(3, 8).cmd(Cmd::goto_, {0, 0, 0, 0, 0, 0}), volumes, bends);
    ASSERT_EQ(start_song(song), 1);
    play(5); // clock 2045: 8 ticks of the streams read
    EXPECT_EQ(rdram.r8(ch(0), channel::channel_volume), 107);
    EXPECT_EQ(rdram.r8(ch(0), channel::pitch_bend), 47);
    // Clock 2454: the note ends at 2048; the goto, the note again, and the
    // streams from their starts for ticks 8 and 9.
    play();
    EXPECT_EQ(rdram.r8(ch(0), channel::channel_volume), 101);
    EXPECT_EQ(rdram.r8(ch(0), channel::pitch_bend), 41);
    EXPECT_EQ(rdram.r32(ch(0), channel::volume_pointer), in_song(song, 0, 1, 2));
    EXPECT_EQ(rdram.r32(ch(0), channel::bend_pointer), in_song(song, 0, 2, 2));
    EXPECT_EQ(rdram.r32(ch(0), channel::command_pointer), in_song(song, 0, 0, 8 + 2));
    EXPECT_EQ(rdram.r32(ch(0), channel::next_event_time), 16u * 256);
}

// A stream value with a count holds for count + 2 ticks (0x90 0x00: 16 for
// two ticks).
TEST_F(PlayerTest, StreamValuesHoldForTheirCounts) {
    Stream volumes;
    volumes.raw({0x90, 0x00}).value(30).hold(40, 0x102).value(50);
    Song song;
    song.track(flat().note(3, 0x7FFF), volumes);
    ASSERT_EQ(start_song(song), 1);
    const GameAddr c = ch(0);
    std::vector<uint8_t> by_tick;
    for (uint32_t tick = 1; tick <= 0x106; tick++) {
        rdram.w32(c, channel::clock, 256 * tick - 1); // the stream has read up to tick - 1
        call(__MusIntProcessContinuousVolume, c);
        by_tick.push_back(rdram.r8(c, channel::channel_volume));
    }
    EXPECT_EQ(by_tick[0], 16);
    EXPECT_EQ(by_tick[1], 16);
    EXPECT_EQ(by_tick[2], 30);
    EXPECT_EQ(by_tick[3], 40);
    EXPECT_EQ(by_tick[3 + 0x101], 40);
    EXPECT_EQ(by_tick[3 + 0x102], 50);
}

// Mended: a command byte past the table's 41 entries ends the channel as
// Fstop does, with one diagnostic, instead of calling what lies after the
// table.
TEST_F(PlayerTest, CommandPastTheTableEndsTheChannel) {
    // What lies after the table would not be a handler.
    rdram.w32(mus::musicCommandTable + 4 * mus::music_command_count, 0x80001234u);
    drimzel::log::Capture log;
    ASSERT_EQ(start_song(Song()
                             .track(flat().note(3, 1).raw({0xA9, 0x00}).note(5, 1))
                             .track(flat().note(3, 1).raw({0xFF}).note(5, 1))),
              1);
    play();
    play();
    for (int32_t i : {0, 1}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rdram.r32(ch(i), channel::command_pointer), 0u);
        EXPECT_EQ(rdram.s32(ch(i), channel::handle), 0);
        EXPECT_EQ(rdram.r32(ch(i), channel::song_header), 0u);
        EXPECT_EQ(rdram.r8(ch(i), channel::voice_active), 0);
        EXPECT_EQ(of_type(sent(i), FilterMsgStopVoice).size(), 1u);
    }
    size_t lines = 0;
    for (const auto& line : log.lines()) lines += line.text.find("has no handler") != std::string::npos;
    EXPECT_EQ(lines, 1u);
}

} // namespace
