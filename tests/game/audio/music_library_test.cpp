// The music library: start-up on a built bank, the bank's remap and a
// song's conversion in place, short numbers, and the song, effect and
// handle calls over a channel array.
#include <bit>

#include "game/audio/audio_thread.hpp"
#include "game/audio/music_library.hpp"
#include "game/audio/sample_dma.hpp"
#include "game/engine/scheduler.hpp"
#include "music_fixture.hpp"
#include "recomp/ultra_calls.hpp"
#include "synth_fixture.hpp"

namespace {

using namespace audiotest;
namespace mus = drimzel::music;
using mus::channel;
using mus::song_header;

constexpr GameAddr config = 0x80480000u;
// With the configured 0x80000 bytes the library heap ends at 0x80580000, below the bank and the
// song, so allocations cannot overwrite the planted data.
constexpr GameAddr library_heap = 0x80500000u;
constexpr GameAddr bank = 0x80590000u;
constexpr GameAddr song = 0x805A0000u;
constexpr uint32_t rom_base = 0x27E290u;
// Planted in initialPitchSentinel before start-up. A non-zero value shows that last_pitch_sum is
// filled from that word and not merely cleared.
constexpr float sentinel = -1234.5f;

// A sample bank: wave 0 ADPCM with a loop, wave 1 raw without one.
struct BankWave {
    // All three are offsets as stored. The remap adds the ROM base to data, and the bank's own
    // address to loop and book. A loop of 0 means no loop.
    uint32_t data, loop, book;
    uint8_t encoding;
};
constexpr BankWave bank_waves[] = {{0x100, 0x200, 0x300, 0}, {0x400, 0, 0x500, 1}};
// Distance of each wave table from the start of the bank; the remap turns these into the absolute
// addresses in wavePointers.
constexpr uint32_t wave_table_offsets[] = {0x40, 0x60};

class MusicLibraryTest : public SynthTest {
protected:
    MusicLibraryTest() {
        rdram.wf(mus::initialPitchSentinel.address(), sentinel);
        audiotest::stand_in_audio_output();
        build_bank();
    }

    // Writes the bank in its offset form: the wave count at 0x10, then one table offset per wave.
    // Calling it again undoes an earlier remap, because it restores the offsets and clears the
    // remapped flag.
    void build_bank() {
        rdram.w32(bank + 0x10, 2);
        for (uint32_t i = 0; i < 2; i++) {
            rdram.w32(bank + 0x14 + 4 * i, wave_table_offsets[i]);
            GameAddr w = bank + wave_table_offsets[i];
            rdram.w32(w, wave_table::base, bank_waves[i].data);
            rdram.w32(w, wave_table::length, 0x90);
            rdram.w8(w, wave_table::encoding, bank_waves[i].encoding);
            rdram.w8(w, wave_table::remapped, 0);
            rdram.w32(w, wave_table::loop, bank_waves[i].loop);
            rdram.w32(w, wave_table::book, bank_waves[i].book);
        }
    }

    // The game's configuration over a test heap and bank; the audio thread
    // counts as created, so no thread starts.
    int32_t initialize(uint32_t tv_type) {
        // The last two addresses are the effect stream and priority tables, which plant_effect
        // fills in later.
        write_library_config(rdram, config, {library_heap, bank, rom_base, 0x80470000u, 0x80470100u});
        rdram.w32(mus::tvType, tv_type);
        rdram.w32(drimzel::audio::audioThreadCreated, 1);
        // MusInitialize returns the number of heap bytes it used, which InitializeByTvType checks
        // against the heap's cursor.
        int32_t used = call(MusInitialize, config);
        expect_stack_balanced();
        return used;
    }

    // Valid only after initialize, since the channel array is found through memory that start-up
    // fills in.
    GameAddr ch(int32_t i) { return mus::channel_address(rdram, i); }
};

// TV type 1 gives 60 updates a second and type 0 gives 50. At 22050 Hz that is 367.5 and 441
// samples a frame, rounded up to multiples of 16: 368 and 448. The clock steps equal 24576 / 60
// and 24576 / 50 with the fraction dropped: 409 and 491.
TEST_F(MusicLibraryTest, InitializeByTvType) {
    struct Case {
        uint32_t tv_type;
        int32_t rate;
        uint16_t step;
        int32_t frame;
    };
    for (Case c : {Case{1, 60, 409, 368}, Case{0, 50, 491, 448}}) {
        SCOPED_TRACE(c.tv_type);
        // Both cases run in the same memory, so the frame size, the bank and the driver pointer
        // are put back before each start-up. Otherwise the second case would begin from what the
        // first left behind.
        rdram.w32(drimzel::audio::frameSamples, 0);
        build_bank();
        rdram.w32(synthDriverPointer, 0);
        int32_t used = initialize(c.tv_type);
        EXPECT_EQ(rdram.r32(mus::updateRate), (uint32_t)c.rate);
        EXPECT_EQ(rdram.r32(drimzel::audio::frameSamples), (uint32_t)c.frame);
        EXPECT_EQ(rdram.r16(mus::effectMasterVolume), 0x7FFF);
        EXPECT_EQ(rdram.r16(mus::songMasterVolume), 0x7FFF);
        EXPECT_EQ(rdram.r32(mus::nextHandle), 1u);
        EXPECT_EQ(rdram.r32(mus::randomSeed), 0x12345678u);
        EXPECT_EQ(rdram.r32(mus::playerCallCount), 0u);
        EXPECT_EQ(rdram.r32(mus::player, synth_player::handler), mus::vram::musIntMain);
        EXPECT_EQ(rdram.r32(mus::player, synth_player::client_data), mus::player);
        EXPECT_EQ(rdram.r32(synthDriver, synth_driver::players), mus::player);
        EXPECT_EQ(used, (int32_t)(rdram.r32(mus::heap, audio_library_heap::current) -
                                  rdram.r32(mus::heap, audio_library_heap::base)));
        // A lower bound of 7488 bytes, so a start-up that allocated almost nothing cannot pass by
        // agreeing with its own cursor.
        EXPECT_GT(used, 24 * (28 + 284));
        for (int32_t i = 0; i < 24; i++) {
            SCOPED_TRACE(i);
            GameAddr c0 = ch(i);
            EXPECT_EQ(rdram.r8(c0, channel::sent_fx_mix), 0xFF);
            EXPECT_EQ(rdram.r8(c0, channel::sent_pan), 0xFF);
            EXPECT_EQ(rdram.r16(c0, channel::sent_volume), 0xFFFF);
            EXPECT_EQ(rdram.r16(c0, channel::clock_step), c.step);
            EXPECT_EQ(rdram.r16(c0, channel::base_clock_step), c.step);
            EXPECT_EQ(rdram.rf(c0, channel::last_pitch_sum), sentinel);
            // All ones is the state with no stop armed; MusStop replaces it with a count.
            EXPECT_EQ(rdram.r32(c0, channel::stop_countdown), 0xFFFFFFFFu);
            EXPECT_EQ(rdram.r8(c0, channel::channel_volume), 127);
            EXPECT_EQ(rdram.r8(c0, channel::pitch_bend), 64);
            // 128 is the neutral tempo scale: the clock step is the base step times the scale over
            // 128, so both steps start out equal.
            EXPECT_EQ(rdram.r16(c0, channel::tempo_scale), 128);
            // A null command pointer marks the channel as free for songs and effects.
            EXPECT_EQ(rdram.r32(c0, channel::command_pointer), 0u);
            GameAddr v = mus::voice_address(rdram, i);
            EXPECT_NE(rdram.r32(v, synth_voice::physical_voice), 0u);
            EXPECT_EQ(rdram.r16(v, synth_voice::priority), 110);
        }
    }
}

// The reset clears a channel's fields but must leave voice_active alone, as a restarted effect
// takes over a channel whose voice may still be sounding.
TEST_F(MusicLibraryTest, ResetKeepsVoiceActive) {
    initialize(1);
    // Both values are tried so that a reset which forces the flag to either one fails.
    for (uint8_t active : {0, 1}) {
        GameAddr c0 = ch(3);
        // The pattern makes a field that the reset forgets visible. It has to be written before
        // voice_active, which it would otherwise overwrite.
        for (uint32_t k = 0; k < channel::size; k += 4) rdram.w32(c0 + k, 0xA5A5A5A5u);
        rdram.w8(c0, channel::voice_active, active);
        call(__MusIntInitialiseChannel, c0);
        EXPECT_EQ(rdram.r8(c0, channel::voice_active), active);
        EXPECT_EQ(rdram.r32(c0, channel::handle), 0u);
        EXPECT_EQ(rdram.r32(c0, channel::clock), 0u);
        EXPECT_EQ(rdram.r16(c0, channel::effect_number), 0);
    }
}

// Flag bit 0 selects the effect volume and bit 1 the song volume. Only the low 16 bits of the
// volume are stored, so 0x12345 becomes 0x2345, and flags of 0 change neither.
TEST_F(MusicLibraryTest, MasterVolumeFlags) {
    initialize(1);
    call(MusSetMasterVolume, 2u, 0x12345u);
    EXPECT_EQ(rdram.r16(mus::effectMasterVolume), 0x7FFF);
    EXPECT_EQ(rdram.r16(mus::songMasterVolume), 0x2345);
    call(MusSetMasterVolume, 0u, 0u);
    EXPECT_EQ(rdram.r16(mus::songMasterVolume), 0x2345);
    call(MusSetMasterVolume, 1u, 7u);
    EXPECT_EQ(rdram.r16(mus::effectMasterVolume), 7);
}

// Wave 0's data offset 0x100 becomes 0x27E390 in ROM, and its loop 0x200 becomes the bank's
// address plus 0x200. The remapped flag keeps a later pass from adding the bases again.
TEST_F(MusicLibraryTest, RemapConvertsEachWaveOnce) {
    initialize(1);
    GameAddr first = rdram.r32(mus::wavePointers);
    EXPECT_EQ(rdram.r32(mus::waveCount), 2u);
    EXPECT_EQ(rdram.r32(mus::sampleBank), bank);
    auto check = [&] {
        for (uint32_t i = 0; i < 2; i++) {
            SCOPED_TRACE(i);
            GameAddr w = bank + wave_table_offsets[i];
            EXPECT_EQ(rdram.r32(rdram.r32(mus::wavePointers) + 4 * i), w);
            EXPECT_EQ(rdram.r32(w, wave_table::base), bank_waves[i].data + rom_base);
            EXPECT_EQ(rdram.r8(w, wave_table::remapped), 1);
            // Wave 1 has no loop: its 0 must stay 0 and not turn into the address of the bank.
            EXPECT_EQ(rdram.r32(w, wave_table::loop), bank_waves[i].loop ? bank_waves[i].loop + bank : 0u);
            // A raw wave keeps its codebook word as stored.
            EXPECT_EQ(rdram.r32(w, wave_table::book),
                      bank_waves[i].encoding == 0 ? bank_waves[i].book + bank : bank_waves[i].book);
        }
    };
    check();
    // The second pass allocates a new pointer array, hence the different address, while the wave
    // tables it points to must keep their values.
    call(__MusIntRemapPtrBank, bank, rom_base);
    EXPECT_NE(rdram.r32(mus::wavePointers), first);
    check();
}

// A first byte below 0x80 is the whole number, so the 0x55 after 0x7F is not consumed. Otherwise
// its low 7 bits are the high part and the next byte the low part: 0x81 0x00 gives 1 * 256 + 0 =
// 256, and the largest value is 0x7FFF.
TEST_F(MusicLibraryTest, ShortNumbers) {
    struct Case {
        std::initializer_list<uint8_t> bytes;
        int32_t value;
        uint32_t length;
    };
    const Case cases[] = {{{0x7F, 0x55}, 0x7F, 1}, {{0x81, 0x00}, 256, 2}, {{0xFF, 0xFF}, 0x7FFF, 2}, {{0x00}, 0, 1}};
    for (const Case& c : cases) {
        rdram.bytes(0x80470200u, c.bytes);
        GameAddr at = 0x80470200u;
        // The cursor is passed by reference and moves past the bytes read, one or two.
        EXPECT_EQ(mus::read_short_number(rdram, at), c.value);
        EXPECT_EQ(at, 0x80470200u + c.length);
    }
}

// The song, effect and handle calls over an initialised library.
class HandleTest : public MusicLibraryTest {
protected:
    // The base constructor has already built the bank, so start-up can run here and every test
    // begins with 24 free channels and the next handle at 1.
    HandleTest() { initialize(1); }

    // Occupies every channel but the free ones given.
    void occupy_all_but(std::initializer_list<int32_t> free) {
        // Any non-zero command pointer makes a channel count as taken; the address is a mere
        // filler.
        for (int32_t i = 0; i < 24; i++) rdram.w32(ch(i), channel::command_pointer, 0x80460000u);
        for (int32_t i : free) rdram.w32(ch(i), channel::command_pointer, 0);
    }

    // A song in offset form with one word per track (0 = unused track).
    void plant_song(std::initializer_list<uint32_t> tracks) {
        // Three tables of n words follow the 0x18-byte header: commands, volumes, bends. With 5
        // tracks they start at 0x18, 0x2C and 0x40.
        uint32_t n = (uint32_t)tracks.size();
        rdram.w32(song, song_header::track_count, n);
        rdram.w32(song, song_header::command_table, 0x18);
        rdram.w32(song, song_header::volume_table, 0x18 + 4 * n);
        rdram.w32(song, song_header::bend_table, 0x18 + 8 * n);
        rdram.w32(song, song_header::envelope_table, 0x800);
        rdram.w32(song, song_header::drum_set_table, 0x900);
        uint32_t t = 0;
        for (uint32_t w : tracks) {
            rdram.w32(song + 0x18 + 4 * t, w);
            // The volume offset is the command offset plus 0x1000, so a test can tell which track
            // a channel received from either pointer. Bend offsets stay 0 and must come out as
            // null pointers.
            rdram.w32(song + 0x18 + 4 * (n + t), w ? w + 0x1000 : 0);
            rdram.w32(song + 0x18 + 4 * (2 * n + t), 0);
            t++;
        }
    }
    // The two tables are 0x100 bytes apart, so numbers must stay below 64 or a stream entry would
    // land among the priorities.
    void plant_effect(int32_t number, GameAddr stream, int32_t priority) {
        rdram.w32(0x80470000u + 4 * (uint32_t)number, stream);
        rdram.w32(0x80470100u + 4 * (uint32_t)number, (uint32_t)priority);
    }
};

// Five used tracks do not fit in four free channels: the start returns 0, claims no channel and
// spends no handle. With four used tracks it succeeds, and the unused third track takes no
// channel, so channel 2 plays the track at 0x300.
TEST_F(HandleTest, SongTakesLowestFreeChannelsInTrackOrder) {
    plant_song({0x100, 0x200, 0, 0x300, 0x400, 0x500});
    occupy_all_but({2, 5, 7, 9});
    EXPECT_EQ(call(MusStartSong, song), 0);
    EXPECT_EQ(rdram.r32(mus::nextHandle), 1u);
    for (int32_t i : {2, 5, 7, 9}) EXPECT_EQ(rdram.r32(ch(i), channel::command_pointer), 0u);

    // Planting again also puts the header back into offset form, whatever the refused start did to
    // it.
    plant_song({0x100, 0x200, 0, 0x300, 0x400});
    occupy_all_but({0, 1, 2, 3});
    EXPECT_EQ(call(MusStartSong, song), 1);
    EXPECT_EQ(rdram.r32(mus::nextHandle), 2u);
    const uint32_t starts[] = {0x100, 0x200, 0x300, 0x400};
    for (int32_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rdram.r32(ch(i), channel::command_pointer), song + starts[i]);
        EXPECT_EQ(rdram.r32(ch(i), channel::command_start), song + starts[i]);
        EXPECT_EQ(rdram.r32(ch(i), channel::volume_pointer), song + starts[i] + 0x1000);
        EXPECT_EQ(rdram.r32(ch(i), channel::bend_pointer), 0u);
        EXPECT_EQ(rdram.r32(ch(i), channel::song_header), song);
        EXPECT_EQ(rdram.r32(ch(i), channel::handle), 1u);
    }
    // Converted once: the drum-set offsets never.
    EXPECT_EQ(rdram.r32(song, song_header::envelope_table), song + 0x800);
    EXPECT_EQ(rdram.r32(song, song_header::drum_set_table), song + 0x900);
    // Only the command pointers are cleared to free the channels. The song header stays converted,
    // so the next start must recognise that and not add the song's address a second time.
    for (int32_t i = 0; i < 4; i++) rdram.w32(ch(i), channel::command_pointer, 0);
    EXPECT_EQ(call(MusStartSong, song), 2);
    EXPECT_EQ(rdram.r32(ch(0), channel::command_pointer), song + 0x100);
    EXPECT_EQ(rdram.r32(song, song_header::envelope_table), song + 0x800);
}

// No used tracks means no channels are needed, so even a full array does not refuse the song, and
// each start spends a handle.
TEST_F(HandleTest, SongWithoutTracksStillTakesAHandle) {
    plant_song({0, 0});
    occupy_all_but({});
    EXPECT_EQ(call(MusStartSong, song), 1);
    EXPECT_EQ(call(MusStartSong, song), 2);
}

TEST_F(HandleTest, EffectsAndStops) {
    plant_effect(5, 0x80461000u, 40);
    plant_effect(0, 0x80462000u, 10);
    plant_song({0x100});
    EXPECT_EQ(call(MusStartSong, song), 1); // channel 0
    // The arguments are number, volume, pan, restart flag and priority. A priority of -1 takes the
    // value from the table, here 40. The song holds channel 0, so the effect lands on channel 1.
    EXPECT_EQ(call(MusStartEffect2, 5, 100, 90, 0, -1), 2);
    GameAddr e = ch(1);
    EXPECT_EQ(rdram.r16(e, channel::effect_number), 5);
    EXPECT_EQ(rdram.r16(e, channel::handle_volume), 100);
    EXPECT_EQ(rdram.r16(e, channel::handle_pan), 90);
    EXPECT_EQ(rdram.r32(e, channel::priority), 40u);
    EXPECT_EQ(rdram.r32(e, channel::command_pointer), 0x80461000u);
    EXPECT_EQ(rdram.r32(e, channel::song_header), 0u);
    // MusAsk counts playing channels by the same flags as the master volume: 1 counts the effect
    // alone, 3 the effect and the song.
    EXPECT_EQ(call(MusAsk, 1u), 1);
    EXPECT_EQ(call(MusAsk, 3u), 2);

    // The restart flag reuses the playing effect's channel under a new handle.
    rdram.w8(e, channel::voice_active, 1);
    EXPECT_EQ(call(MusStartEffect2, 5, 128, 128, 1, 7), 3);
    EXPECT_EQ(rdram.r32(e, channel::handle), 3u);
    EXPECT_EQ(rdram.r32(e, channel::priority), 7u);
    EXPECT_EQ(rdram.r8(e, channel::voice_active), 1);
    // The old handle no longer matches any channel, since the restart replaced it with 3.
    EXPECT_EQ(call(MusHandleAsk, 2), 0);
    // Effect 0 with the restart flag matches the lowest channel numbered 0:
    // the song's channel 0.
    EXPECT_EQ(call(MusStartEffect2, 0, 128, 128, 1, -1), 4);
    EXPECT_EQ(rdram.r32(ch(0), channel::command_pointer), 0x80462000u);
    EXPECT_EQ(rdram.r32(ch(0), channel::priority), 10u);

    // MusStop(1, 0) arms every effect channel, free ones too, never songs.
    plant_song({0x100});
    EXPECT_EQ(call(MusStartSong, song), 5); // channel 2
    call(MusStop, 1u, 0);
    // A stop length of 0 is raised to 1 while the countdown stays 0; a length of 6 goes into both
    // fields unchanged.
    EXPECT_EQ(rdram.r32(e, channel::stop_countdown), 0u);
    EXPECT_EQ(rdram.r32(e, channel::stop_length), 1u);
    EXPECT_EQ(rdram.r32(ch(2), channel::stop_countdown), 0xFFFFFFFFu);
    EXPECT_EQ(rdram.r32(ch(9), channel::stop_countdown), 0xFFFFFFFFu); // effect number 0: a song channel
    // Channel 9 plays nothing. Its effect number alone makes the stop reach it.
    rdram.w16(ch(9), channel::effect_number, 3);
    call(MusStop, 1u, 6);
    EXPECT_EQ(rdram.r32(ch(9), channel::stop_countdown), 6u);
    EXPECT_EQ(rdram.r32(ch(9), channel::stop_length), 6u);
    EXPECT_EQ(call(MusHandleStop, 5, 0), 1);
    EXPECT_EQ(rdram.r32(ch(2), channel::stop_length), 1u);
}

// With no free channel an effect is refused even at the highest priority: nothing playing is
// displaced, and the handle counter does not move.
TEST_F(HandleTest, FullArrayRefusesAnyPriority) {
    plant_effect(2, 0x80461000u, 1);
    occupy_all_but({});
    EXPECT_EQ(call(MusStartEffect2, 2, 128, 128, 0, 0x7FFFFFFF), 0);
    EXPECT_EQ(call(MusStartEffect, 2), 0);
    EXPECT_EQ(rdram.r32(mus::nextHandle), 1u);
}

// The handle setters return how many channels carry the handle, here 2, and apply the value to
// each of them.
TEST_F(HandleTest, HandleSettings) {
    plant_song({0x100, 0x200});
    ASSERT_EQ(call(MusStartSong, song), 1);
    struct Case {
        int32_t factor;
        uint16_t scale, step;
    };
    // The factor is limited to 1 to 256, then the step is 409 * scale / 128 with the fraction
    // dropped: 300 becomes 256 and gives 818, 64 gives 204, and 0 or -5 becomes 1 and gives 3.
    for (Case c : {Case{0, 1, 3}, Case{300, 256, 818}, Case{-5, 1, 3}, Case{64, 64, 204}}) {
        EXPECT_EQ(call(MusHandleSetTempo, 1, c.factor), 2);
        EXPECT_EQ(rdram.r16(ch(1), channel::tempo_scale), c.scale);
        EXPECT_EQ(rdram.r16(ch(1), channel::clock_step), c.step);
    }
    // Only the low 16 bits of the volume are kept, so 0x10050 is stored as 0x50.
    EXPECT_EQ(call(MusHandleSetVolume, 1, 0x10050), 2);
    EXPECT_EQ(rdram.r16(ch(0), channel::handle_volume), 0x50);
    EXPECT_EQ(call(MusHandleSetPan, 1, 30), 2);
    EXPECT_EQ(rdram.r16(ch(1), channel::handle_pan), 30);
    // The f32 travels as raw bits in a1.
    EXPECT_EQ(call(MusHandleSetFreqOffset, 1, std::bit_cast<uint32_t>(-2.5f)), 2);
    EXPECT_EQ(rdram.rf(ch(0), channel::freq_offset), -2.5f);

    // Handle 0 changes nothing, even where free channels carry handle 0.
    GameAddr free_channel = ch(5);
    const uint16_t before = rdram.r16(free_channel, channel::tempo_scale);
    // Free channels hold handle 0 after their reset, so without a special case a handle of 0 would
    // match all of them.
    for (recomp_func_t f : {MusHandleSetTempo, MusHandleSetVolume, MusHandleSetPan, MusHandleStop})
        EXPECT_EQ(call(f, 0, 0), 0);
    EXPECT_EQ(call(MusHandleAsk, 0), 0);
    EXPECT_EQ(rdram.r16(free_channel, channel::tempo_scale), before);
    EXPECT_EQ(rdram.r32(free_channel, channel::stop_countdown), 0xFFFFFFFFu);
}

} // namespace

namespace {

// One audio frame built over the initialised library: the player is a test
// handler at __MusIntMain's address, the output queue's length and the
// scheduler's audio queue are fakes that record what the frame asks.
constexpr GameAddr task_queue = 0x80470400u;
// The fakes are lambdas without captures, so what they read and record lives at namespace scope.
// The fixture's constructor resets it for each test.
uint32_t pending_bytes = 0;
std::vector<std::pair<uint32_t, uint32_t>> queued_buffers;
std::vector<uint32_t> sent_tasks;

void test_player(uint8_t* rdram, recomp_context* ctx) {
    (void)rdram;
    // A player returns the microseconds until its next call, here 16666, about one frame at 60 Hz.
    recomp::ret(ctx, 1000000 / 60);
}

class AudioFrameTest : public MusicLibraryTest {
protected:
    AudioFrameTest() {
        // Start-up stores the handler by address, so replacing the function registered there swaps
        // the player without touching the driver's player list.
        testkit::register_function(mus::vram::musIntMain, test_player);
        pending_bytes = 0;
        queued_buffers.clear();
        sent_tasks.clear();
        testkit::fake(osAiGetLength_recomp, [](uint8_t*, recomp_context* ctx) { recomp::ret(ctx, pending_bytes); });
        testkit::fake(osAiSetNextBuffer_recomp, [](uint8_t* rdram, recomp_context* ctx) {
            auto [buffer, bytes] = recomp::args<uint32_t, uint32_t>(rdram, ctx);
            queued_buffers.push_back({buffer, bytes});
            recomp::ret(ctx, 0);
        });
        testkit::fake(getSchedulerAudioTaskQueue, [](uint8_t*, recomp_context* ctx) { recomp::ret(ctx, task_queue); });
        testkit::fake(osSendMesg_recomp, [](uint8_t* rdram, recomp_context* ctx) {
            auto [queue, message] = recomp::args<uint32_t, uint32_t>(rdram, ctx);
            EXPECT_EQ(queue, task_queue);
            sent_tasks.push_back(message);
            recomp::ret(ctx, 0);
        });
        testkit::fake(reclaimAudioDmaBuffers, [](uint8_t*, recomp_context*) {});
    }
    GameAddr record(uint32_t k) { return rdram.r32(drimzel::audio::audioFrameRecords[k]); }
};

// At 60 Hz the frame is 368 samples. The counts fit 368 + 96 minus the queued samples, with a
// floor of 352: 464 for none, 384 for 80. For 40000 the difference is -39536, which cut to 16 bits
// would read as 26000, so the floor has to apply before the count is narrowed.
TEST_F(AudioFrameTest, SampleCountFollowsThePendingOutput) {
    using drimzel::audio::audio_frame_record;
    initialize(1);
    struct Case {
        uint32_t queued_samples;
        int16_t count;
    };
    for (Case c : {Case{0, 464}, Case{80, 384}, Case{1000, 352}, Case{40000, 352}}) {
        SCOPED_TRACE(c.queued_samples);
        // One output sample is a stereo pair of 16-bit values, 4 bytes, and the hardware reports
        // its queue in bytes.
        pending_bytes = 4 * c.queued_samples;
        EXPECT_EQ(call(buildAudioTask, record(0), 0u), 1);
        EXPECT_EQ((int16_t)rdram.r16(record(0), audio_frame_record::sample_count), c.count);
    }
    // While nothing has played no buffer is queued; then the frame given.
    EXPECT_TRUE(queued_buffers.empty());
    rdram.w16(record(1), audio_frame_record::sample_count, 384);
    // The first record is the frame to build, the second the finished one to play. The buffer
    // queued is therefore record 1's, with 384 * 4 = 1536 bytes.
    call(buildAudioTask, record(2), record(1));
    ASSERT_EQ(queued_buffers.size(), 1u);
    EXPECT_EQ(queued_buffers[0], std::make_pair(rdram.r32(record(1), audio_frame_record::buffer), 384u * 4));
}

TEST_F(AudioFrameTest, TaskWords) {
    using drimzel::audio::audio_frame_record;
    using drimzel::scheduler::os_task;
    using drimzel::scheduler::sched_task;
    initialize(1);
    // The toggle picks which of the two command lists is built. Starting from 1 proves that list 1
    // is used and that the toggle then goes back to 0.
    rdram.w32(drimzel::audio::commandListToggle, 1);
    GameAddr frame = record(1);
    ASSERT_EQ(call(buildAudioTask, frame, 0u), 1);
    expect_stack_balanced();
    GameAddr task = audio_frame_record::task.address(frame);
    // The message sent is the address of the task inside the frame record, so the record must stay
    // untouched until the task is done.
    ASSERT_EQ(sent_tasks, std::vector<uint32_t>{task});
    EXPECT_EQ(rdram.r32(drimzel::audio::commandListToggle), 0u);
    GameAddr list = rdram.r32(drimzel::audio::audioCommandLists[1]);
    GameAddr os = sched_task::os_task.address(task);
    uint32_t bytes = rdram.r32(os, os_task::data_size);
    EXPECT_GT(bytes, 0u);
    // Audio commands are 8 bytes each, so a size that is no multiple of 8 would mean a torn list.
    EXPECT_EQ(bytes % 8, 0u);
    const std::pair<recomp::Field<uint32_t>, uint32_t> words[] = {
        {os_task::type, 2},
        {os_task::flags, 0},
        {os_task::ucode_boot, 0x800B0DD0u},
        {os_task::ucode_boot_size, 0xD0},
        {os_task::ucode, 0x800B0EA0u},
        {os_task::ucode_data, 0x800E1F00u},
        {os_task::ucode_data_size, 0x800},
        {os_task::dram_stack, 0},
        {os_task::dram_stack_size, 0},
        {os_task::output_buff, 0},
        {os_task::output_buff_end, 0},
        {os_task::data_ptr, list},
        {os_task::yield_data_ptr, 0},
        {os_task::yield_data_size, 0},
    };
    for (auto [f, v] : words) EXPECT_EQ(rdram.r32(os, f), v) << f.offset();
    EXPECT_EQ(rdram.r32(task, sched_task::flags), 0u);
    EXPECT_EQ(rdram.r32(task, sched_task::done_queue), 0x8015A8A0u);
    // The done message points into the same frame record, and the record's frame field points back
    // to its start, so whoever receives the message can find the finished frame.
    EXPECT_EQ(rdram.r32(task, sched_task::done_message), frame + 0x68);
    EXPECT_EQ(rdram.r16(frame, audio_frame_record::message_type), 2);
    EXPECT_EQ(rdram.r32(frame, audio_frame_record::frame), frame);
    EXPECT_EQ(rdram.r32(drimzel::audio::maxFrameSamples), 472u);
    // The lower bound is the 352 that SampleCountFollowsThePendingOutput reaches when plenty of
    // output is queued.
    EXPECT_EQ(rdram.r32(drimzel::audio::minFrameSamples), 352u);
}

} // namespace
