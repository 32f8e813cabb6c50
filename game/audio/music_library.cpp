// The music library's start-up, its channel resets and master volumes, the
// conversions of its data in place (the sample bank, song headers) and the
// calls that start, stop and change songs and effects through handles.
#include "game/audio/music_library.hpp"

#include <cstdio>

#include "game/audio/audio_thread.hpp"
#include "game/audio/synthesis.hpp"
#include "recomp/ultra_calls.hpp"
#include "stages.hpp"

using namespace drimzel::music;
using drimzel::audio::frame_config;
using drimzel::audio::synth_config;
using drimzel::audio::synth_player;
using drimzel::audio::synthDriver;
using drimzel::audio::voice_config;
using drimzel::audio::wave_table;
namespace audio = drimzel::audio;
using recomp::get;
using recomp::set;

namespace drimzel::music {

// Address of entry i in the channel array. Nothing checks i, so it must lie between 0 and
// channelCount - 1, and MusInitialize must already have set the array's address.
GameAddr channel_address(uint8_t* rdram, int32_t i) { return get(rdram, channels) + channel::size * (uint32_t)i; }
GameAddr voice_address(uint8_t* rdram, int32_t i) {
    return get(rdram, voices) + audio::synth_voice::size * (uint32_t)i;
}

// Reads a number of one or two bytes and moves at past it. A first byte below 0x80 is the value
// itself; otherwise its low seven bits become the high byte of the result. The bytes 0x81 0x05
// give 1 * 256 + 5 = 261, and the largest value is 0x7FFF.
int32_t read_short_number(uint8_t* rdram, GameAddr& at) {
    int32_t b = recomp::mem_bu(rdram, at++);
    if (b < 0x80) return b;
    return (b & 0x7F) * 256 + recomp::mem_bu(rdram, at++);
}

} // namespace drimzel::music

namespace {

// Mended: the game does not test the library's allocations (the voice and
// channel arrays, the wave pointers of a bank whose wave count is absurd)
// and writes through address 0 when one fails; here the program ends with a
// message naming what had no room.
GameAddr library_alloc(uint8_t* rdram, recomp_context* ctx, int32_t count, int32_t size, const char* what) {
    // A failed request ends the program inside build_alloc, so callers use the returned address
    // without testing it.
    return drimzel::audio::build_alloc(rdram, ctx, heap, count, size, what);
}

// The fill goes byte by byte and only the low byte of value counts.
void mem_set(uint8_t* rdram, recomp_context* ctx, GameAddr address, uint32_t value, int32_t length) {
    recomp::call(rdram, ctx, __MusIntMemSet, address, value, length);
}

void reset_channel(uint8_t* rdram, recomp_context* ctx, GameAddr ch) {
    recomp::call(rdram, ctx, __MusIntInitialiseChannel, ch);
}

int32_t find_channel(uint8_t* rdram, recomp_context* ctx) { return recomp::call(rdram, ctx, __MusIntFindChannel); }

// Handles count up from the 1 that MusInitialize stores, which leaves 0 free to mean "nothing was
// started".
int32_t take_handle(uint8_t* rdram) {
    int32_t handle = get(rdram, nextHandle);
    set(rdram, nextHandle, handle + 1);
    return handle;
}

// Calls fn on every channel whose handle is the one given and returns how
// many there were; handle 0 touches nothing.
template <typename Fn>
int32_t for_handle(uint8_t* rdram, int32_t handle, Fn fn) {
    // A reset channel has handle 0, so without this test a search for 0 would match idle channels.
    if (handle == 0) return 0;
    int32_t changed = 0;
    for (int32_t i = 0; i < get(rdram, channelCount); i++) {
        GameAddr ch = channel_address(rdram, i);
        // The search goes on after a match, because the tracks of one song share a handle and each
        // sits on its own channel.
        if (get(rdram, ch, channel::handle) != handle) continue;
        fn(ch);
        changed++;
    }
    return changed;
}

// Whether the flags of MusStop and MusAsk select the channel.
bool selected(uint8_t* rdram, GameAddr ch, uint32_t flags) {
    // A channel with effect_number 0 counts as a song channel. That includes one that has just
    // been reset, so callers that care whether it is playing must test command_pointer themselves.
    bool effect = get(rdram, ch, channel::effect_number) != 0;
    return (flags & (effect ? flag_effects : flag_songs)) != 0;
}

// Sets the countdown and the total length of a stop together. Speed 30 stores 30 in both; speed 0
// stores a countdown of 0 but a length of 1, so the length is never set from a zero speed.
void arm_stop(uint8_t* rdram, GameAddr ch, int32_t speed) {
    set(rdram, ch, channel::stop_countdown, speed);
    set(rdram, ch, channel::stop_length, speed != 0 ? speed : 1);
}

// Turns a song header still in offset form into addresses: each non-zero
// word of the five header words and the three per-track tables.
void convert_song(uint8_t* rdram, GameAddr song) {
    // The first header word shows which form the song is in: at or above the threshold it is
    // already an address. This lets the same song be started again without the song's address
    // being added a second time.
    if (get(rdram, song, song_header::command_table) >= song_header::converted_threshold) return;
    // Each table has one word per track and they are converted as one run with the header words,
    // so a song of 4 tracks has 3 * 4 + 5 = 17 words.
    uint32_t words = 3 * get(rdram, song, song_header::track_count) + 5;
    for (uint32_t k = 0; k < words; k++) {
        GameAddr at = song_header::command_table.address(song) + 4 * k;
        uint32_t w = recomp::mem_wu(rdram, at);
        // In a song at 0x80200000 the offset 0x40 becomes 0x80200040. Zero must stay zero, because
        // MusStartSong takes a zero command word as a track with nothing to play.
        if (w != 0) recomp::store_w(rdram, at, w + song);
    }
}

} // namespace

HOST_FUNC(__MusIntMemSet) {
    auto [address, value, length] = recomp::args<GameAddr, uint32_t, int32_t>(rdram, ctx);
    // The index is signed, so a length of zero or less writes nothing.
    for (int32_t i = 0; i < length; i++) recomp::store_b(rdram, address + (uint32_t)i, (uint8_t)value);
}

HOST_FUNC(MusSetMasterVolume) {
    auto [flags, volume] = recomp::args<uint32_t, uint32_t>(rdram, ctx);
    // The two flags are tested separately, so one call can set either volume or both; the volume
    // is cut to 16 bits.
    if (flags & flag_effects) set(rdram, effectMasterVolume, (uint16_t)volume);
    if (flags & flag_songs) set(rdram, songMasterVolume, (uint16_t)volume);
}

HOST_FUNC(__MusIntInitialiseChannel) {
    auto [ch] = recomp::args<GameAddr>(rdram, ctx);
    // Kept aside because the wipe below clears the whole channel. A reset must not change this
    // byte, since a channel can be reset while it is in use, as when an effect is restarted.
    uint8_t active = get(rdram, ch, channel::voice_active);
    // The assignments that follow mostly give fields a start value other than zero. Handle and
    // command_pointer stay at zero from this wipe, and the zero command_pointer is what marks the
    // channel as free.
    mem_set(rdram, ctx, ch, 0, channel::size);
    set(rdram, ch, channel::sent_fx_mix, 0xFF);
    set(rdram, ch, channel::sent_pan, 0xFF);
    set(rdram, ch, channel::sent_volume, 0xFFFF);
    set(rdram, ch, channel::last_pitch_sum, get(rdram, initialPitchSentinel));
    set(rdram, ch, channel::note_length, 1);
    set(rdram, ch, channel::default_velocity, 127);
    set(rdram, ch, channel::channel_volume, 127);
    set(rdram, ch, channel::pitch_bend, 64);
    set(rdram, ch, channel::bend_range, 2);
    set(rdram, ch, channel::channel_pan, 64);
    set(rdram, ch, channel::volume_countdown, 1);
    set(rdram, ch, channel::bend_countdown, 1);
    set(rdram, ch, channel::stop_countdown, channel::stop_none);
    set(rdram, ch, channel::handle_volume, channel::unity);
    set(rdram, ch, channel::handle_pan, channel::unity);
    set(rdram, ch, channel::tempo_scale, channel::unity);
    // Clock units for one update, rounded down. It needs updateRate, so MusInitialize sets the
    // rate before its first reset. The base copy stays as the reference from which
    // MusHandleSetTempo works out clock_step.
    auto step = (uint16_t)recomp::div_s32(clock_units_per_second, get(rdram, updateRate));
    set(rdram, ch, channel::base_clock_step, step);
    set(rdram, ch, channel::clock_step, step);
    set(rdram, ch, channel::effect_number, 0);
    set(rdram, ch, channel::voice_active, active);
}

// Mended: the game reads the bank at whatever address it is given, so an
// empty sample bank slot (base 0) read a bank at game address 0; here bank
// 0 leaves the library without waves (no pointers, count 0).
HOST_FUNC(__MusIntRemapPtrBank) {
    auto [bank, rom_base] = recomp::args<GameAddr, uint32_t>(rdram, ctx);
    set(rdram, sampleBank, bank);
    if (bank == 0) {
        set(rdram, waveCount, 0);
        set(rdram, wavePointers, 0u);
        return;
    }
    int32_t count = get(rdram, bank, sample_bank::wave_count);
    set(rdram, waveCount, count);
    // Takes 4 bytes per wave from the audio heap, so alHeapInit must have run before this.
    GameAddr pointers = library_alloc(rdram, ctx, count, 4, "wave pointers of the sample bank");
    set(rdram, wavePointers, pointers);
    for (int32_t i = 0; i < count; i++) {
        // The bank stores wave positions as offsets from its own start. The addresses go to the
        // separate pointer array and the offsets are left as they are, so they can be read again.
        GameAddr wave = bank + recomp::mem_wu(rdram, bank + sample_bank::wave_offsets + 4 * (uint32_t)i);
        recomp::store_w(rdram, pointers + 4 * (uint32_t)i, wave);
        // The flag keeps a wave from having its bases added twice, for instance when two entries
        // name the same wave. The pointer is stored before this test, so such an entry still gets
        // its address.
        if (get(rdram, wave, wave_table::remapped) != 0) continue;
        set(rdram, wave, wave_table::base, get(rdram, wave, wave_table::base) + rom_base);
        set(rdram, wave, wave_table::remapped, 1);
        // Loop and book are offsets into the bank, unlike the wave's base, which is moved by
        // rom_base. A zero loop means there is none and must stay zero.
        if (uint32_t loop = get(rdram, wave, wave_table::loop); loop != 0)
            set(rdram, wave, wave_table::loop, loop + bank);
        // The book is converted for ADPCM waves alone; for other encodings the field is left
        // untouched.
        if (get(rdram, wave, wave_table::encoding) == wave_table::encoding_adpcm)
            set(rdram, wave, wave_table::book, get(rdram, wave, wave_table::book) + bank);
    }
    // On the console this writes the CPU's data cache back to memory, so that hardware reading
    // memory directly sees the converted waves.
    recomp::call(rdram, ctx, osWritebackDCacheAll_recomp);
}

// Builds the library in a fixed order: the settings and update rate, the heap, the voice and
// channel arrays, the synthesizer, the sample bank, and last the player and its voices. Later
// steps use memory or globals set by earlier ones, so the order must be kept. Returns the number
// of heap bytes in use.
HOST_FUNC(MusInitialize) {
    auto [config] = recomp::args<GameAddr>(rdram, ctx);
    set(rdram, channelCount, get(rdram, config, library_config::channel_count));
    set(rdram, noteOffsetTable, get(rdram, config, library_config::note_offset_table));
    set(rdram, tuningTable, get(rdram, config, library_config::tuning_table));
    set(rdram, effectStreamTable, get(rdram, config, library_config::effect_stream_table));
    set(rdram, effectPriorityTable, get(rdram, config, library_config::effect_priority_table));
    set(rdram, updateRate, get(rdram, tvType) != 0 ? 60 : 50);

    GameAddr heap_base = get(rdram, config, library_config::heap_base);
    int32_t heap_bytes = get(rdram, config, library_config::heap_bytes);
    mem_set(rdram, ctx, heap_base, 0, heap_bytes);
    // The heap start is rounded up to 16 bytes and the length shrinks to match: base 0x80100004
    // with length 0x1000 becomes base 0x80100010 with length 0xFF4.
    recomp::call(rdram, ctx, alHeapInit, heap, heap_base, heap_bytes);

    // One count sizes both arrays and the synthesizer's voices, because channel i is paired with
    // voice i.
    int32_t count = get(rdram, channelCount);
    GameAddr voice_array = library_alloc(rdram, ctx, 1, count * audio::synth_voice::size, "music voices");
    set(rdram, voices, voice_array);
    mem_set(rdram, ctx, voice_array, 0, count * audio::synth_voice::size);
    GameAddr channel_array = library_alloc(rdram, ctx, 1, count * channel::size, "music channels");
    set(rdram, channels, channel_array);
    mem_set(rdram, ctx, channel_array, 0, count * channel::size);

    {
        // One stack frame in game memory holds both configurations back to back, the synthesizer's
        // first, since the callee takes them as game addresses.
        recomp::StackFrame frame(rdram, ctx, synth_config::size + frame_config::size);
        GameAddr synth = frame.addr();
        GameAddr audio = synth + synth_config::size;
        set(rdram, synth, synth_config::voice_count, count);
        set(rdram, synth, synth_config::physical_voice_count, count);
        set(rdram, synth, synth_config::update_count, get(rdram, config, library_config::synth_update_count));
        set(rdram, synth, synth_config::dma_initialiser, 0u);
        set(rdram, synth, synth_config::heap, heap);
        set(rdram, synth, synth_config::output_rate, 0);
        set(rdram, synth, synth_config::effect_type, (uint8_t)effect_bus_type);
        set(rdram, audio, frame_config::output_rate, get(rdram, config, library_config::output_rate));
        set(rdram, audio, frame_config::retraces_per_frame, get(rdram, config, library_config::retraces_per_frame));
        set(rdram, audio, frame_config::max_audio_commands, get(rdram, config, library_config::max_audio_commands));
        // The synthesizer is handed the same heap as the arrays above, so both share the space
        // given in the configuration.
        recomp::call(rdram, ctx, initAudioSynthesizer, get(rdram, config, library_config::scheduler), synth,
                     get(rdram, config, library_config::priority), audio,
                     get(rdram, config, library_config::dma_buffer_count),
                     get(rdram, config, library_config::dma_buffer_size), get(rdram, updateRate));
    }

    recomp::call(rdram, ctx, __MusIntRemapPtrBank, get(rdram, config, library_config::sample_bank),
                 get(rdram, config, library_config::wave_data_rom_address));
    recomp::call(rdram, ctx, MusSetMasterVolume, flag_effects | flag_songs, (uint32_t)master_volume_full);
    set(rdram, playerCallCount, 0);
    set(rdram, nextHandle, 1);
    set(rdram, randomSeed, (uint32_t)random_seed_start);

    set(rdram, player, synth_player::next, 0u);
    set(rdram, player, synth_player::client_data, player);
    set(rdram, player, synth_player::handler, vram::musIntMain);
    // The handler is stored as a game address, not as a host function pointer, and the player
    // record is its own client data.
    recomp::call(rdram, ctx, alSynAddPlayer, synthDriver, player);

    {
        recomp::StackFrame frame(rdram, ctx, 8);
        GameAddr vc = frame.addr();
        for (int32_t i = 0; i < count; i++) {
            GameAddr ch = channel_address(rdram, i);
            set(rdram, ch, channel::voice_active, 0);
            // The reset preserves voice_active, so the byte has to be cleared before this call and
            // not left to it.
            reset_channel(rdram, ctx, ch);
            set(rdram, vc, voice_config::priority, (int16_t)get(rdram, config, library_config::priority));
            set(rdram, vc, voice_config::effect_bus, 0);
            set(rdram, vc, voice_config::unity_pitch, 0);
            recomp::call(rdram, ctx, alSynAllocVoice, synthDriver, voice_address(rdram, i), vc);
        }
    }
    // Read last, so that it covers what the steps above took. Blocks are rounded up to 16 bytes,
    // so the result is a multiple of 16.
    recomp::ret(ctx, get(rdram, heap, audio::audio_library_heap::current) -
                         get(rdram, heap, audio::audio_library_heap::base));
}

// ---- Songs, effects and handles ----

HOST_FUNC(__MusIntFindChannel) {
    // Returns the lowest free index, or -1 when no channel is free. It reserves nothing: the
    // channel stays free until the caller writes a command_pointer.
    for (int32_t i = 0; i < get(rdram, channelCount); i++) {
        if (get(rdram, channel_address(rdram, i), channel::command_pointer) == 0) {
            recomp::ret(ctx, i);
            return;
        }
    }
    recomp::ret(ctx, -1);
}

HOST_FUNC(MusStartSong) {
    auto [song] = recomp::args<GameAddr>(rdram, ctx);
    convert_song(rdram, song);
    uint32_t tracks = get(rdram, song, song_header::track_count);
    GameAddr commands = get(rdram, song, song_header::command_table);
    // Channels are counted before any is touched, so a song that does not fit returns 0 and leaves
    // nothing half started.
    int32_t needed = 0, free = 0;
    for (uint32_t t = 0; t < tracks; t++) needed += recomp::mem_wu(rdram, commands + 4 * t) != 0;
    for (int32_t i = 0; i < get(rdram, channelCount); i++)
        free += get(rdram, channel_address(rdram, i), channel::command_pointer) == 0;
    if (free < needed) {
        recomp::ret(ctx, 0);
        return;
    }
    // One handle serves the whole song, so a single MusHandle call reaches each of its tracks.
    int32_t handle = take_handle(rdram);
    GameAddr volumes = get(rdram, song, song_header::volume_table);
    GameAddr bends = get(rdram, song, song_header::bend_table);
    for (uint32_t t = 0; t < tracks; t++) {
        uint32_t start = recomp::mem_wu(rdram, commands + 4 * t);
        // This is the same test as in the count above, which is why the search below can rely on
        // finding a channel.
        if (start == 0) continue;
        // The search for the next track skips this channel only because command_pointer is set
        // before the loop comes round again.
        GameAddr ch = channel_address(rdram, find_channel(rdram, ctx));
        reset_channel(rdram, ctx, ch);
        set(rdram, ch, channel::song_header, song);
        uint32_t volume = recomp::mem_wu(rdram, volumes + 4 * t);
        set(rdram, ch, channel::volume_start, volume);
        set(rdram, ch, channel::volume_pointer, volume);
        uint32_t bend = recomp::mem_wu(rdram, bends + 4 * t);
        set(rdram, ch, channel::bend_start, bend);
        set(rdram, ch, channel::bend_pointer, bend);
        set(rdram, ch, channel::command_start, start);
        set(rdram, ch, channel::command_pointer, start);
        set(rdram, ch, channel::handle, handle);
    }
    recomp::ret(ctx, handle);
}

HOST_FUNC(__MusIntStartEffect) {
    auto [ch, number, volume, pan, priority] = recomp::args<GameAddr, int32_t, int32_t, int32_t, int32_t>(rdram, ctx);
    // The reset has to come first, since it would wipe the values stored below. The channel may be
    // a busy one: it then gets a new handle, and the old handle no longer finds it.
    reset_channel(rdram, ctx, ch);
    set(rdram, ch, channel::effect_number, (uint16_t)number);
    set(rdram, ch, channel::handle_volume, (int16_t)volume);
    set(rdram, ch, channel::handle_pan, (int16_t)pan);
    int32_t handle = take_handle(rdram);
    set(rdram, ch, channel::handle, handle);
    set(rdram, ch, channel::priority, priority);
    // The table holds one 4-byte stream address per effect, so effect 3 is read at offset 12. The
    // number is not checked against the table's size.
    uint32_t stream = recomp::mem_wu(rdram, get(rdram, effectStreamTable) + 4 * (uint32_t)number);
    set(rdram, ch, channel::command_start, stream);
    set(rdram, ch, channel::command_pointer, stream);
    recomp::ret(ctx, handle);
}

namespace {
int32_t default_priority(uint8_t* rdram, int32_t number) {
    return recomp::mem_w(rdram, get(rdram, effectPriorityTable) + 4 * (uint32_t)number);
}
int32_t start_on_free_channel(uint8_t* rdram, recomp_context* ctx, int32_t number, int32_t volume, int32_t pan,
                              int32_t priority) {
    int32_t i = find_channel(rdram, ctx);
    // With no free channel the effect is dropped and the caller gets 0, which is not a handle. The
    // priority does not push out another effect here; it is only stored with the channel.
    if (i < 0) return 0;
    return recomp::call(rdram, ctx, __MusIntStartEffect, channel_address(rdram, i), number, volume, pan, priority);
}
} // namespace

HOST_FUNC(MusStartEffect) {
    auto [number] = recomp::args<int32_t>(rdram, ctx);
    recomp::ret(ctx, start_on_free_channel(rdram, ctx, number, channel::unity, channel::unity,
                                           default_priority(rdram, number)));
}

HOST_FUNC(MusStartEffect2) {
    auto [number, volume, pan, restart, priority] =
        recomp::args<int32_t, int32_t, int32_t, int32_t, int32_t>(rdram, ctx);
    // A priority of -1 asks for the effect's entry in the priority table.
    if (priority == -1) priority = default_priority(rdram, number);
    if (restart != 0) {
        for (int32_t i = 0; i < get(rdram, channelCount); i++) {
            GameAddr ch = channel_address(rdram, i);
            // The channel keeps the number in 16 bits, so the argument is cut to the same width
            // before comparing. The first match is restarted in place and the search ends there;
            // with no match the effect starts on a free channel.
            if (get(rdram, ch, channel::effect_number) != (uint16_t)number) continue;
            recomp::ret(ctx, recomp::call(rdram, ctx, __MusIntStartEffect, ch, number, volume, pan, priority));
            return;
        }
    }
    recomp::ret(ctx, start_on_free_channel(rdram, ctx, number, volume, pan, priority));
}

HOST_FUNC(MusStop) {
    auto [flags, speed] = recomp::args<uint32_t, int32_t>(rdram, ctx);
    for (int32_t i = 0; i < get(rdram, channelCount); i++) {
        GameAddr ch = channel_address(rdram, i);
        // Idle channels can be armed as well, as they count as songs. The reset at the next start
        // puts the countdown back to stop_none.
        if (selected(rdram, ch, flags)) arm_stop(rdram, ch, speed);
    }
}

HOST_FUNC(MusAsk) {
    auto [flags] = recomp::args<uint32_t>(rdram, ctx);
    int32_t playing = 0;
    for (int32_t i = 0; i < get(rdram, channelCount); i++) {
        GameAddr ch = channel_address(rdram, i);
        // The command_pointer test keeps idle channels from counting as songs. The result counts
        // channels, so a song playing on three tracks adds 3.
        playing += get(rdram, ch, channel::command_pointer) != 0 && selected(rdram, ch, flags);
    }
    recomp::ret(ctx, playing);
}

HOST_FUNC(MusHandleStop) {
    auto [handle, speed] = recomp::args<int32_t, int32_t>(rdram, ctx);
    // Returns how many channels were armed; 0 means that no channel has this handle.
    recomp::ret(ctx, for_handle(rdram, handle, [&](GameAddr ch) { arm_stop(rdram, ch, speed); }));
}

HOST_FUNC(MusHandleAsk) {
    auto [handle] = recomp::args<int32_t>(rdram, ctx);
    // The empty function changes nothing, so this only counts the channels that still carry the
    // handle, without looking at command_pointer.
    recomp::ret(ctx, for_handle(rdram, handle, [](GameAddr) {}));
}

HOST_FUNC(MusHandleSetVolume) {
    auto [handle, volume] = recomp::args<int32_t, int32_t>(rdram, ctx);
    // The volume replaces the earlier one and is cut to 16 bits without a range check.
    recomp::ret(
        ctx, for_handle(rdram, handle, [&](GameAddr ch) { set(rdram, ch, channel::handle_volume, (int16_t)volume); }));
}

HOST_FUNC(MusHandleSetPan) {
    auto [handle, pan] = recomp::args<int32_t, int32_t>(rdram, ctx);
    recomp::ret(ctx,
                for_handle(rdram, handle, [&](GameAddr ch) { set(rdram, ch, channel::handle_pan, (int16_t)pan); }));
}

// The offset is a float after an integer: it travels as raw bits in a1.
HOST_FUNC(MusHandleSetFreqOffset) {
    auto [handle, offset] = recomp::args<int32_t, float>(rdram, ctx);
    // The new offset replaces the old one and does not add to it; a channel reset brings it back
    // to zero.
    recomp::ret(ctx, for_handle(rdram, handle, [&](GameAddr ch) { set(rdram, ch, channel::freq_offset, offset); }));
}

HOST_FUNC(MusHandleSetTempo) {
    auto [handle, factor] = recomp::args<int32_t, int32_t>(rdram, ctx);
    // The factor is in 128ths, as the shift below shows: 128 keeps the normal tempo, 256 doubles
    // it, and values outside 1 to 256 are clamped.
    factor = factor < 1 ? 1 : factor > 256 ? 256 : factor;
    recomp::ret(ctx, for_handle(rdram, handle, [&](GameAddr ch) {
                    set(rdram, ch, channel::tempo_scale, (int16_t)factor);
                    // Starts from the base step and not the current one, so repeated calls do not
                    // build up. A base of 200 with factor 64 gives 12800 >> 7 = 100; fractions are
                    // dropped.
                    auto step = (uint16_t)(((int32_t)get(rdram, ch, channel::base_clock_step) * factor) >> 7);
                    set(rdram, ch, channel::clock_step, step);
                }));
}
