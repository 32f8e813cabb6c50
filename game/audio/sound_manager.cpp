// The sound manager: the sound-effect ring and its 13 effect slots, the
// music command, the start-up of the music library and the once-a-frame
// update that applies what game code requested; then the positional sounds,
// whose volume comes from the distance to the nearest listening camera.
// Every call that changes the music library's state runs with thread 3
// (the audio thread, which runs the library's player) stopped.
#include "game/audio/sound_manager.hpp"

#include <bit>
#include <exception>

#include "drimzel/log.hpp"
#include "game/audio/audio_thread.hpp"
#include "game/audio/music_library.hpp"
#include "game/engine/dma.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/os_calls.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/engine/scheduler.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/race_player.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::sound;
using recomp::GameAddr;
using recomp::get;
using recomp::set;

namespace {

// Keeps thread 3 stopped for the scope. Starting it again can hand the game
// over to it, and a thread that waits to be resumed unwinds at shut-down by
// throwing: the start may throw, so the destructor is not noexcept, and a
// scope left by such an unwinding does not start the thread again (a second
// exception in flight would end the program).
class AudioThreadStopped {
public:
    // The count of exceptions already in flight is kept so that the destructor can tell an
    // unwinding that began inside the scope from one that was under way before it.
    AudioThreadStopped(uint8_t* rdram, recomp_context* ctx)
        : rdram_(rdram), ctx_(ctx), exceptions_(std::uncaught_exceptions()) {
        recomp::call(rdram_, ctx_, osStopThread_recomp, drimzel::audio::audioThread);
    }
    ~AudioThreadStopped() noexcept(false) {
        // A higher count than at construction means an exception thrown inside the scope is
        // leaving it. Testing for a non-zero count instead would also skip the restart for a guard
        // made during an earlier unwinding, and thread 3 would stay stopped.
        if (std::uncaught_exceptions() > exceptions_) return;
        recomp::call(rdram_, ctx_, osStartThread_recomp, drimzel::audio::audioThread);
    }
    // A copy would have its own destructor and start the thread a second time, possibly while the
    // first guard still needs it stopped.
    AudioThreadStopped(const AudioThreadStopped&) = delete;
    AudioThreadStopped& operator=(const AudioThreadStopped&) = delete;

private:
    uint8_t* rdram_;
    recomp_context* ctx_;
    int exceptions_;
};

// The callers here read 0 as "the sound behind this handle has ended" and then drop the handle.
int32_t handle_ask(uint8_t* rdram, recomp_context* ctx, uint32_t handle) {
    return recomp::call(rdram, ctx, MusHandleAsk, handle);
}
void handle_stop(uint8_t* rdram, recomp_context* ctx, uint32_t handle, int32_t speed) {
    recomp::call(rdram, ctx, MusHandleStop, handle, speed);
}
// The result is the handle under which the sound is later asked about, changed or stopped. It can
// be 0 when nothing was started, so callers store it as it comes and test it before use.
uint32_t start_effect(uint8_t* rdram, recomp_context* ctx, int32_t sound, int32_t volume, int32_t pan,
                      int32_t priority) {
    return (uint32_t)recomp::call(rdram, ctx, MusStartEffect2, sound, volume, pan, 0, priority);
}

// Appends a start request to the ring; 1 when the ring is full.
int32_t queue_effect(uint8_t* rdram, recomp_context* ctx, int32_t sound, int32_t volume, int32_t priority) {
    // The reservation moves the write index before the fields below are filled in, so nothing may
    // read the ring between the two or it would copy a half-written request.
    int32_t i = recomp::call(rdram, ctx, reserveSoundEffectQueueWriteIndex);
    if (i < 0) return 1;
    using req = effect_request;
    GameAddr r = effect_request_address((uint32_t)i);
    set(rdram, r, req::kind, req::kind_start);
    set(rdram, r, req::sound_id, (uint8_t)sound);
    set(rdram, r, req::volume, (uint8_t)volume);
    set(rdram, r, req::pan, effect_pan_centre);
    set(rdram, r, req::priority, (uint8_t)priority);
    set(rdram, r, req::tag, 0);
    return 0;
}

void copy_request(uint8_t* rdram, GameAddr from, GameAddr to) {
    // Copying the whole record brings the kind along, and a non-zero kind is what marks the
    // current request as occupied.
    for (uint32_t k = 0; k < effect_request::size; k++) recomp::store_b(rdram, to + k, recomp::mem_bu(rdram, from + k));
}

} // namespace

// ---- Requests ----

GAME_FUNC(0x80072138, enqueueSoundEffect) {
    auto [sound, priority] = recomp::args<int32_t, int32_t>(rdram, ctx);
    recomp::ret(ctx, queue_effect(rdram, ctx, sound, 255, priority));
}

HOST_FUNC(enqueueSoundEffectWithVolume) {
    auto [sound, volume, priority] = recomp::args<int32_t, int16_t, int32_t>(rdram, ctx);
    // A silent sound takes no ring slot and gives 0, the same result as a queued one. The
    // positional sounds rely on this: a place out of hearing comes here with volume 0.
    if (volume <= 0) {
        recomp::ret(ctx, 0);
        return;
    }
    // The request keeps the volume in one byte, so without the limit a volume of 300 would be
    // stored as 44.
    recomp::ret(ctx, queue_effect(rdram, ctx, sound, volume > 255 ? 255 : volume, priority));
}

HOST_FUNC(requestMusicSequenceBank) {
    auto [bank] = recomp::args<int32_t>(rdram, ctx);
    (void)ctx;
    // Asking for the bank already requested changes nothing, so game code can repeat the call
    // without restarting the song. The remembered bank goes back to -1 on a stop request or when
    // the song ends, after which the same bank can be asked for again.
    if (bank == get(rdram, requested_music_bank)) return;
    set(rdram, requested_music_bank, bank);
    set(rdram, music_command_arg, bank);
    set(rdram, music_command, music_start);
}

HOST_FUNC(requestCourseMusicSequence) {
    int16_t course = get(rdram, drimzel::race::course_id);
    // The table has one u16 per course, so course 3 reads its bank at byte offset 6.
    uint16_t bank = recomp::mem_hu(rdram, course_music_table + 2 * (uint32_t)(int32_t)course);
    recomp::call(rdram, ctx, requestMusicSequenceBank, (int32_t)bank);
}

// The stop is left for updateSoundManager to carry out. There is a single command word, so this
// replaces a start that is still waiting, just as a later start request replaces a waiting stop.
HOST_FUNC(requestMusicSequenceStop) {
    auto [speed] = recomp::args<int32_t>(rdram, ctx);
    (void)ctx;
    set(rdram, music_command, music_stop);
    set(rdram, music_command_arg, speed);
    set(rdram, requested_music_bank, -1);
}

HOST_FUNC(countActiveMusicSequences) { recomp::ret(ctx, recomp::call(rdram, ctx, MusAsk, drimzel::music::flag_songs)); }

HOST_FUNC(countActiveSoundPlayers) {
    recomp::ret(ctx, recomp::call(rdram, ctx, MusAsk, drimzel::music::flag_effects | drimzel::music::flag_songs));
}

// ---- Immediate operations ----

HOST_FUNC(stopSoundEffects) {
    // The ring and the current request are emptied along with the stop; otherwise an effect still
    // queued would start at the next update. The handle nodes stay in the active list until
    // updateSoundManager finds their handles ended.
    AudioThreadStopped stopped(rdram, ctx);
    set(rdram, current_effect_request, effect_request::kind, 0);
    set(rdram, effect_write_index, 0);
    set(rdram, effect_read_index, 0);
    recomp::call(rdram, ctx, MusStop, drimzel::music::flag_effects, 0);
}

HOST_FUNC(fadeOutAllMusicSequences) {
    AudioThreadStopped stopped(rdram, ctx);
    recomp::call(rdram, ctx, MusStop, drimzel::music::flag_effects | drimzel::music::flag_songs, fade_out_speed);
}

// ---- Internal operations ----

HOST_FUNC(reserveSoundEffectQueueWriteIndex) {
    (void)ctx;
    int32_t w = get(rdram, effect_write_index);
    // Wrapping with a mask needs effect_ring_count to be a power of two.
    int32_t next = (w + 1) & (int32_t)(effect_ring_count - 1);
    // One slot stays unused, because equal indices already mean an empty ring. With the read index
    // at 0, the ring is full once the write index reaches effect_ring_count - 1.
    if (next == get(rdram, effect_read_index)) {
        recomp::ret(ctx, -1);
        return;
    }
    set(rdram, effect_write_index, next);
    recomp::ret(ctx, w);
}

HOST_FUNC(reserveSoundEffectQueueReadIndex) {
    // The slot counts as free as soon as the read index moves on, so the caller has to copy the
    // request out before new ones are queued.
    int32_t r = get(rdram, effect_read_index);
    if (r == get(rdram, effect_write_index)) {
        recomp::ret(ctx, -1);
        return;
    }
    set(rdram, effect_read_index, (r + 1) & (int32_t)(effect_ring_count - 1));
    recomp::ret(ctx, r);
}

HOST_FUNC(acquireSoundEffectHandleNode) {
    // The free nodes form a stack: the count is also the index one past the top, so the node
    // released last is handed out first. The result is 0 when every node is in use.
    int32_t n = get(rdram, free_node_count);
    if (n == 0) {
        recomp::ret(ctx, 0);
        return;
    }
    set(rdram, free_node_count, n - 1);
    recomp::ret(ctx, get(rdram, free_node_stack[(uint32_t)(n - 1)]));
}

HOST_FUNC(releaseSoundEffectHandleNode) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    // Unlinks the node from the doubly linked active list. A missing neighbour means the node was
    // at that end, so the head or the tail moves instead. The node must be in the list, since its
    // links are used as they stand.
    GameAddr prev = get(rdram, node, handle_node::prev);
    GameAddr next = get(rdram, node, handle_node::next);
    if (prev != 0) set(rdram, prev, handle_node::next, next);
    else set(rdram, active_node_head, next);
    if (next != 0) set(rdram, next, handle_node::prev, prev);
    else set(rdram, active_node_tail, prev);
    // A node may be released once per acquisition. A second release would put it on the stack
    // twice, and two effects would then share it.
    int32_t n = get(rdram, free_node_count);
    set(rdram, free_node_stack[(uint32_t)n], node);
    set(rdram, free_node_count, n + 1);
}

HOST_FUNC(startCurrentQueuedSoundEffect) {
    GameAddr current = current_effect_request;
    // The result tells updateSoundManager what to do with the current request: 1 means it is
    // finished, whether started or dropped, and 0 means it must be tried again at the next update.
    auto node = (GameAddr)recomp::call(rdram, ctx, acquireSoundEffectHandleNode);
    auto priority = (uint16_t)get(rdram, current, effect_request::priority);
    if (node == 0) {
        // The active list is sorted by falling priority, so its tail is the least important sound
        // and the one to give way.
        GameAddr tail = get(rdram, active_node_tail);
        // A request below the tail's priority is dropped. One of equal priority goes on and
        // displaces the tail.
        if (priority < get(rdram, tail, handle_node::priority)) {
            recomp::ret(ctx, 1);
            return;
        }
        // The request may wait here for several updates until the stopped sound has ended;
        // clearing the flag makes sure the stop is sent once for that node.
        if (get(rdram, tail, handle_node::stoppable) != 0) {
            set(rdram, tail, handle_node::stoppable, 0);
            handle_stop(rdram, ctx, get(rdram, tail, handle_node::handle), 0);
        }
        // No node is free yet. The sweep at the start of a later updateSoundManager releases the
        // tail once its handle has ended, and the retry then finds a node.
        recomp::ret(ctx, 0);
        return;
    }
    if (get(rdram, current, effect_request::sound_id) >= effect_sound_limit)
        set(rdram, current, effect_request::sound_id, 0);
    // A handle of 0 is stored like any other. The node still joins the list, and the next sweep
    // releases it without asking the library.
    uint32_t handle =
        start_effect(rdram, ctx, get(rdram, current, effect_request::sound_id),
                     get(rdram, current, effect_request::volume), get(rdram, current, effect_request::pan), priority);
    set(rdram, node, handle_node::handle, handle);
    set(rdram, node, handle_node::tag, get(rdram, current, effect_request::tag));
    set(rdram, node, handle_node::stoppable, 1);
    set(rdram, node, handle_node::priority, priority);
    // In front of the first node of lower or equal priority; else at the tail.
    GameAddr at = get(rdram, active_node_head);
    while (at != 0 && get(rdram, at, handle_node::priority) > priority) at = get(rdram, at, handle_node::next);
    // With priorities 9, 5, 5, 2 in the list, a new 5 stops the walk at the first 5 and goes in
    // between it and the 9. Among equals the oldest therefore lies nearest the tail and gives way
    // first. In an empty list both neighbours are 0, and the node becomes head and tail.
    GameAddr prev = at != 0 ? get(rdram, at, handle_node::prev) : get(rdram, active_node_tail);
    set(rdram, node, handle_node::prev, prev);
    set(rdram, node, handle_node::next, at);
    if (prev != 0) set(rdram, prev, handle_node::next, node);
    else set(rdram, active_node_head, node);
    if (at != 0) set(rdram, at, handle_node::prev, node);
    else set(rdram, active_node_tail, node);
    recomp::ret(ctx, 1);
}

HOST_FUNC(stopCurrentMusicSequence) {
    auto [speed] = recomp::args<int32_t>(rdram, ctx);
    // loadMusicSequenceBank comes here at each update while it waits for the old song to end, and
    // this flag keeps it from sending the stop again. The handle is kept, because the song may
    // still be fading; updateSoundManager clears it when the song is over.
    if (get(rdram, song_stopped) != 0) return;
    if (uint32_t handle = get(rdram, song_handle); handle != 0) handle_stop(rdram, ctx, handle, speed);
    set(rdram, song_stopped, 1);
}

// Mended: a bank is copied only when its table entry has start <= end and
// is at most the song buffer's 0x10000 bytes long; the game copies any
// entry, past the buffer. An entry shorter than a song header (an empty one
// among them) is refused too: the game would copy nothing and start whatever
// the buffer last held as a song, following its words as addresses. A bad
// entry clears the command with a warning.
HOST_FUNC(loadMusicSequenceBank) {
    auto [bank] = recomp::args<int32_t>(rdram, ctx);
    // The song plays out of the one song buffer, so a new bank must not be copied in while the old
    // song still has a handle. Returning 1 keeps the start command pending until then.
    if (get(rdram, song_handle) != 0) {
        recomp::call(rdram, ctx, stopCurrentMusicSequence, bank_change_stop_speed);
        recomp::ret(ctx, 1);
        return;
    }
    // An entry is two words, the start and end ROM addresses, so bank 2 lies at offset 16.
    GameAddr entry = music_bank_table + 8 * (uint32_t)bank;
    uint32_t start = recomp::mem_wu(rdram, entry), end = recomp::mem_wu(rdram, entry + 4);
    // The order of the addresses needs its own test because the subtraction is unsigned: a start
    // of 0xFFFFFFF0 and an end of 0x10 would give a length of 0x20 and pass the size test.
    if (start > end || end - start > song_buffer_bytes) {
        drimzel::log::warning(drimzel::log::game,
                              "Music bank %d (ROM 0x%08X-0x%08X) does not fit the song buffer; not played", bank, start,
                              end);
        recomp::ret(ctx, 0);
        return;
    }
    if (end - start < drimzel::music::song_header::size) {
        drimzel::log::warning(drimzel::log::game,
                              "Music bank %d (ROM 0x%08X-0x%08X) is too short for a song; not played", bank, start,
                              end);
        recomp::ret(ctx, 0);
        return;
    }
    // With the song buffer's slot empty (reported once) nothing is played;
    // the game copied the song to the base of handle -1.
    const GameAddr buffer = drimzel::assets::slot_base(rdram, ctx, song_buffer_slot);
    if (buffer == 0) {
        recomp::ret(ctx, 0);
        return;
    }
    recomp::call(rdram, ctx, dmaReadRom, start, buffer, end - start);
    auto handle = (uint32_t)recomp::call(rdram, ctx, MusStartSong, buffer);
    set(rdram, song_handle, handle);
    // The song did not start. The command stays pending, and the next update repeats the whole
    // load, the copy included.
    if (handle == 0) {
        recomp::ret(ctx, 1);
        return;
    }
    set(rdram, requested_music_bank, bank);
    recomp::call(rdram, ctx, MusSetMasterVolume, drimzel::music::flag_songs,
                 (uint32_t)(bank == loud_music_bank ? loud_song_volume : song_volume));
    set(rdram, song_stopped, 0);
    recomp::ret(ctx, 0);
}

// ---- Start-up and the frame ----

namespace {
using drimzel::assets::slot_base;
// The slot holds the allocator's 16-bit result and not an address; the code below gets the address
// through slot_base.
void alloc_slot(uint8_t* rdram, recomp_context* ctx, int32_t slot, uint32_t bytes) {
    recomp::store_h(rdram, drimzel::assets::slot_address(slot),
                    (uint16_t)recomp::call(rdram, ctx, allocRelocatableHeapBlock, bytes));
}
} // namespace

HOST_FUNC(initSoundManager) {
    set(rdram, music_command, music_none);
    set(rdram, music_command_arg, 0);
    set(rdram, song_handle, 0u);
    set(rdram, song_stopped, 1);
    set(rdram, requested_music_bank, -1);
    // With every node on the free stack, the active list has to be empty too, which is why its
    // head and tail are zeroed below.
    for (uint32_t i = 0; i < handle_node_count; i++) set(rdram, free_node_stack[i], handle_node_address(i));
    set(rdram, free_node_count, (int32_t)handle_node_count);
    set(rdram, current_effect_request, effect_request::kind, 0);
    set(rdram, effect_write_index, 0);
    set(rdram, effect_read_index, 0);
    set(rdram, active_node_head, 0u);
    set(rdram, active_node_tail, 0u);
    // Clears one run of words from the first racer voice handle up to and including the ambient
    // loop handle. This depends on everything between them lying in one block, in that order.
    for (GameAddr a = player_voice_handles[0].address(); a < ambient_loop_handle.address() + 4; a += 4)
        recomp::store_w(rdram, a, 0);

    alloc_slot(rdram, ctx, music_heap_slot, music_heap_bytes);
    recomp::call(rdram, ctx, loadCompressedRomAsset, sample_bank_rom_start, sample_bank_rom_end, sample_bank_slot);
    alloc_slot(rdram, ctx, song_buffer_slot, song_buffer_bytes);
    // Mended: the game sets the library up over whatever base its slots give;
    // without its heap block (base 0) it cleared and used memory at address
    // 0. Here the library is then not set up; an empty sample bank slot
    // leaves it without waves (__MusIntRemapPtrBank).
    const GameAddr heap_base = slot_base(rdram, ctx, music_heap_slot);
    // The manager's own state has been reset by this point, so requests can still be queued, but
    // neither the library nor the effect volume is set up.
    if (heap_base == 0) return;

    using cfg = drimzel::music::library_config;
    recomp::StackFrame f(rdram, ctx, cfg::size);
    const GameAddr c = f.addr();
    const std::pair<recomp::Field<int32_t>, int32_t> words[] = {
        {cfg::channel_count, music_channel_count},
        {cfg::priority, audio_thread_priority},
        {cfg::heap_bytes, (int32_t)music_heap_bytes},
        {cfg::synth_update_count, synth_update_count},
        {cfg::output_rate, output_rate},
        {cfg::max_audio_commands, max_audio_commands},
        {cfg::retraces_per_frame, retraces_per_frame},
        {cfg::dma_buffer_count, dma_buffer_count},
        {cfg::dma_buffer_size, dma_buffer_size},
    };
    for (auto [field, value] : words) set(rdram, c, field, value);
    const std::pair<recomp::Field<uint32_t>, uint32_t> addresses[] = {
        {cfg::scheduler, drimzel::scheduler::state_address},
        {cfg::heap_base, heap_base},
        {cfg::sample_bank, slot_base(rdram, ctx, sample_bank_slot)},
        {cfg::wave_data_rom_address, wave_data_rom_address},
        {cfg::note_offset_table, note_offset_table},
        {cfg::tuning_table, tuning_table},
        {cfg::effect_stream_table, effect_stream_table},
        {cfg::effect_priority_table, effect_priority_table},
    };
    for (auto [field, value] : addresses) set(rdram, c, field, value);
    recomp::call(rdram, ctx, MusInitialize, c);
    // The effects' master volume is set once here, while that of the songs is set at each bank
    // load because it depends on the bank.
    recomp::call(rdram, ctx, MusSetMasterVolume, drimzel::music::flag_effects,
                 (uint32_t)drimzel::music::master_volume_full);
}

HOST_FUNC(updateSoundManager) {
    AudioThreadStopped stopped(rdram, ctx);
    // The sweep comes before the request is handled, so a node whose sound has ended can serve the
    // waiting request in the same update. The next link is read first so that the walk does not
    // depend on a node already released.
    for (GameAddr node = get(rdram, active_node_head); node != 0;) {
        GameAddr next = get(rdram, node, handle_node::next);
        uint32_t handle = get(rdram, node, handle_node::handle);
        if (handle == 0 || handle_ask(rdram, ctx, handle) == 0)
            recomp::call(rdram, ctx, releaseSoundEffectHandleNode, node);
        node = next;
    }
    // The positional sounds take a non-zero stored handle as a sound still playing. Without this,
    // a loop that had ended would get volume changes instead of being started again.
    auto forget = [&](GameAddr word) {
        uint32_t handle = recomp::mem_wu(rdram, word);
        if (handle != 0 && handle_ask(rdram, ctx, handle) == 0) recomp::store_w(rdram, word, 0);
    };
    for (uint32_t i = 0; i < racer_sound_count; i++) {
        forget(player_loop_handles[i].address());
        forget(player_voice_handles[i].address());
    }
    forget(ambient_loop_handle.address());

    GameAddr current = current_effect_request;
    // One request at most is taken from the ring per update, and none while the current one is
    // still waiting for a node, so a waiting request holds back those queued behind it.
    if (get(rdram, current, effect_request::kind) == 0) {
        int32_t i = recomp::call(rdram, ctx, reserveSoundEffectQueueReadIndex);
        if (i >= 0) copy_request(rdram, effect_request_address((uint32_t)i), current);
    }
    if (get(rdram, current, effect_request::kind) == effect_request::kind_start &&
        recomp::call(rdram, ctx, startCurrentQueuedSoundEffect) == 1)
        set(rdram, current, effect_request::kind, 0);

    // This clears the requested bank even when the old song ended to make room for a new one. The
    // load below follows in the same update and writes the new bank back once its song has
    // started.
    if (uint32_t handle = get(rdram, song_handle); handle != 0 && handle_ask(rdram, ctx, handle) == 0) {
        set(rdram, song_handle, 0u);
        set(rdram, requested_music_bank, -1);
    }
    if (get(rdram, music_command) == music_start &&
        recomp::call(rdram, ctx, loadMusicSequenceBank, get(rdram, music_command_arg)) == 0)
        set(rdram, music_command, music_none);
    // A stop needs one update, unlike a start, which stays pending while loadMusicSequenceBank
    // returns 1. The song may go on fading afterwards and is followed through song_handle.
    if (get(rdram, music_command) == music_stop) {
        recomp::call(rdram, ctx, stopCurrentMusicSequence, get(rdram, music_command_arg));
        set(rdram, music_command, music_none);
    }
}

// ---- Positional sounds ----

namespace {

using drimzel::sound::positional_request;

GameAddr racer_position(int32_t racer) {
    return drimzel::racers::race_player::position.address(drimzel::racers::racer_address((uint32_t)racer));
}

int32_t volume_at(uint8_t* rdram, recomp_context* ctx, GameAddr position, int32_t base) {
    return recomp::call(rdram, ctx, calculatePositionalSoundVolume, position, base);
}

void push_request(uint8_t* rdram, recomp_context* ctx, int16_t sound, GameAddr position, int16_t volume,
                  int16_t priority, uint32_t word, int16_t kind, int16_t minimum_volume) {
    recomp::call(rdram, ctx, enqueuePositionalSoundRequest, (int32_t)sound, position, (int32_t)volume,
                 (int32_t)priority, word, (int32_t)kind, (int32_t)minimum_volume);
}

} // namespace

HOST_FUNC(enqueuePositionalSoundRequest) {
    auto [sound, position, volume, priority, word, kind, minimum_volume] =
        recomp::args<int16_t, GameAddr, int16_t, int16_t, uint32_t, int16_t, int16_t>(rdram, ctx);
    using r = positional_request;
    auto request = (GameAddr)recomp::call(rdram, ctx, allocRenderCallbackScratch, r::size);
    // Without scratch memory the request is dropped silently.
    if (request == 0) return;
    set(rdram, request, r::next, get(rdram, positional_request_head));
    // The position is copied, so the caller's vector may change before the request is played. New
    // requests go in at the head, so they are played newest first.
    for (uint32_t k = 0; k < 3; k++) set(rdram, request, r::position[k], recomp::mem_w(rdram, position + 4 * k));
    set(rdram, request, r::sound_id, sound);
    set(rdram, request, r::volume, volume);
    set(rdram, request, r::minimum_volume, minimum_volume);
    set(rdram, request, r::priority, priority);
    set(rdram, request, r::kind, kind);
    // The word is stored as raw bits, so a float pitch offset passes through the integer argument
    // unconverted.
    recomp::store_w(rdram, r::pitch_offset.address(request), word);
    set(rdram, positional_request_head, request);
}

GAME_FUNC(0x80072A74, enqueuePositionalSoundEffect) {
    auto [sound, position, volume, priority] = recomp::args<int16_t, GameAddr, int16_t, int16_t>(rdram, ctx);
    push_request(rdram, ctx, sound, position, volume, priority, 0, positional_request::kind_place, 0);
}

HOST_FUNC(enqueuePlayerPositionalSoundEffect) {
    auto [sound, position, volume, priority, racer, minimum_volume] =
        recomp::args<int16_t, GameAddr, int16_t, int16_t, int16_t, int16_t>(rdram, ctx);
    // The racer's number is folded into the kind and taken out again by
    // playPendingPositionalSoundRequests, which accepts numbers 0 to 3.
    push_request(rdram, ctx, sound, position, volume, priority, 0,
                 (int16_t)(positional_request::kind_racer_one_shot + racer), minimum_volume);
}

// The pitch offset is an f32 on the stack (sp+16), the kind after it.
GAME_FUNC(0x80072A20, enqueuePlayerLoopingPositionalSoundRequest) {
    auto [sound, position, volume, priority, pitch, kind] =
        recomp::args<int16_t, GameAddr, int16_t, int16_t, float, int16_t>(rdram, ctx);
    // The kind comes from the caller: a racer's number for that racer's loop, or kind_ambient_loop
    // for the single ambient one.
    push_request(rdram, ctx, sound, position, volume, priority, std::bit_cast<uint32_t>(pitch), kind, 0);
}

// Playing the requests leaves the list linked, so it would be played again at the next call unless
// it is cleared in between. The list must also be dropped before the scratch memory behind it is
// used anew.
HOST_FUNC(clearPendingPositionalSoundRequests) {
    (void)ctx;
    set(rdram, positional_request_head, 0u);
}

HOST_FUNC(calculatePositionalSoundVolume) {
    auto [position, base] = recomp::args<GameAddr, int32_t>(rdram, ctx);
    if (base <= 0) {
        recomp::ret(ctx, 0);
        return;
    }
    if (base >= 128) base = 127;
    using cam = drimzel::race::race_camera;
    // Starting from the range itself caps the distance: with no listening camera nearby, the sound
    // gets the volume it would have at the very edge of hearing.
    uint32_t nearest = hearing_range;
    for (uint32_t n = 0; n < camera_count; n++) {
        GameAddr c = drimzel::race::camera_address(n);
        if (get(rdram, c, cam::active) != listening_camera) continue;
        int64_t d[3];
        bool near = true;
        for (uint32_t k = 0; k < 3; k++) {
            auto delta =
                recomp::sub32(get(rdram, c, cam::listener_position[k]), recomp::mem_w(rdram, position + 4 * k));
            d[k] = delta;
            // This tests a box, not a sphere. A sound at 0.9 of the range on all three axes
            // passes, but its distance is about 1.56 times the range, so the comparison with
            // nearest leaves it out.
            near = near && delta >= -(int32_t)hearing_range && delta <= (int32_t)hearing_range;
        }
        if (!near) continue;
        // The differences were widened to 64 bits first, since the square of 0x10000 already needs
        // more than 32.
        auto sum = (uint64_t)(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        auto dist = (uint32_t)recomp::call(rdram, ctx, integerSquareRoot64, sum);
        if (dist < nearest) nearest = dist;
    }
    int32_t sine = recomp::call(rdram, ctx, fixedSine, (int32_t)(nearest >> 16));
    // Here 4096 stands for one, so the volume falls as the sine rises: a base of 100 with a sine
    // of 1024 gives 100 * 3072 >> 12 = 75.
    recomp::ret(ctx, (base * (4096 - sine)) >> 12);
}

// The f32 pitch offset comes as bits in a3.
HOST_FUNC(updatePlayerLoopingPositionalSound) {
    auto [sound, racer, base, pitch_bits] = recomp::args<int16_t, int16_t, int16_t, uint32_t>(rdram, ctx);
    float pitch = std::bit_cast<float>(pitch_bits);
    if (pitch > max_pitch_offset) pitch = max_pitch_offset;
    if (pitch < -max_pitch_offset) pitch = -max_pitch_offset;
    int32_t v = volume_at(rdram, ctx, racer_position(racer), base);
    int32_t cameras = 0;
    for (uint32_t n = 0; n < camera_count; n++)
        cameras += get(rdram, drimzel::race::camera_address(n), drimzel::race::race_camera::active) != 0;
    // The factor is a percentage taken off the volume, growing with the number of active cameras:
    // 9 for one, 19 for two, 39 for four. A volume of 100 with two cameras becomes 81.
    int32_t factor = get(rdram, drimzel::race::title_demo_race_flag) != 0 ? title_demo_loop_factor : 10 * cameras - 1;
    v = v - recomp::div_s32(v * factor, 100);
    const GameAddr loop = player_loop_handles[(uint32_t)racer].address();
    const GameAddr loop_sound = player_loop_sounds[(uint32_t)racer].address();
    // An inaudible loop is stopped and its handle forgotten, so it does not hold a channel; it
    // starts afresh once the racer can be heard again.
    if (v == 0) {
        if (uint32_t h = recomp::mem_wu(rdram, loop); h != 0) {
            handle_stop(rdram, ctx, h, 0);
            recomp::store_w(rdram, loop, 0);
        }
        return;
    }
    // The racer has changed to another loop sound. Clearing the handle sends the code below into
    // its start branch. The stored sound number has a meaning only while the handle is non-zero.
    if (uint32_t h = recomp::mem_wu(rdram, loop); h != 0 && recomp::mem_h(rdram, loop_sound) != sound) {
        handle_stop(rdram, ctx, h, 0);
        recomp::store_w(rdram, loop, 0);
    }
    if (uint32_t h = recomp::mem_wu(rdram, loop); h != 0) {
        recomp::call(rdram, ctx, MusHandleSetVolume, h, v);
    } else {
        recomp::store_h(rdram, loop_sound, (uint16_t)sound);
        recomp::store_w(rdram, loop, start_effect(rdram, ctx, sound, v, effect_pan_centre, racer_loop_priority));
    }
    // The handle is read from memory again because the branch above may just have stored a new
    // one.
    recomp::call(rdram, ctx, MusHandleSetFreqOffset, recomp::mem_wu(rdram, loop), std::bit_cast<uint32_t>(pitch));
}

HOST_FUNC(playPlayerPositionalSound) {
    auto [sound, racer, base, minimum] = recomp::args<int16_t, int16_t, int16_t, int16_t>(rdram, ctx);
    int32_t v = volume_at(rdram, ctx, racer_position(racer), base);
    // The minimum is applied after the distance, so a sound with a non-zero minimum is heard
    // however far away the racer is. With a minimum of 0, an inaudible sound returns below and
    // leaves the racer's previous voice playing.
    if (v < minimum) v = minimum;
    if (v == 0) return;
    const GameAddr voice = player_voice_handles[(uint32_t)racer].address();
    // A racer has one voice for one-shot sounds, so a new sound cuts off the one before it.
    if (uint32_t h = recomp::mem_wu(rdram, voice); h != 0) {
        handle_stop(rdram, ctx, h, 0);
        recomp::store_w(rdram, voice, 0);
    }
    recomp::store_w(rdram, voice, start_effect(rdram, ctx, sound, v, effect_pan_centre, racer_one_shot_priority));
}

HOST_FUNC(updateSingleLoopingPositionalSound) {
    auto [sound, position, base] = recomp::args<int16_t, GameAddr, int16_t>(rdram, ctx);
    int32_t v = volume_at(rdram, ctx, position, base);
    uint32_t h = get(rdram, ambient_loop_handle);
    if (v != 0) {
        // While the loop plays, a request changes its volume alone; the sound number counts when
        // the loop is started.
        if (h != 0) recomp::call(rdram, ctx, MusHandleSetVolume, h, v);
        else set(rdram, ambient_loop_handle, start_effect(rdram, ctx, sound, v, effect_pan_centre, ambient_priority));
    } else if (h != 0) {
        handle_stop(rdram, ctx, h, 0);
        set(rdram, ambient_loop_handle, 0u);
    }
}

HOST_FUNC(playPendingPositionalSoundRequests) {
    // One stop covers the whole walk, because the racer and ambient sounds below start, change and
    // stop effects directly.
    AudioThreadStopped stopped(rdram, ctx);
    using r = positional_request;
    for (GameAddr q = get(rdram, positional_request_head); q != 0; q = get(rdram, q, r::next)) {
        int16_t kind = get(rdram, q, r::kind);
        int32_t sound = get(rdram, q, r::sound_id);
        int32_t volume = get(rdram, q, r::volume);
        if (kind == r::kind_place) {
            int32_t v = volume_at(rdram, ctx, r::position.address(q), volume);
            // A sound at a place goes through the effect ring and is started by a later
            // updateSoundManager, which also makes it compete for a handle node by priority. Racer
            // and ambient sounds bypass both.
            recomp::call(rdram, ctx, enqueueSoundEffectWithVolume, sound, v, (int32_t)get(rdram, q, r::priority));
        } else if (kind >= 0 && kind < r::kind_racer_one_shot) {
            recomp::call(rdram, ctx, updatePlayerLoopingPositionalSound, sound, (int32_t)kind, volume,
                         recomp::mem_wu(rdram, r::pitch_offset.address(q)));
        } else if (kind >= r::kind_racer_one_shot && kind < r::kind_racer_one_shot + 4) {
            recomp::call(rdram, ctx, playPlayerPositionalSound, sound, (int32_t)(kind - r::kind_racer_one_shot), volume,
                         (int32_t)get(rdram, q, r::minimum_volume));
        } else if (kind == r::kind_ambient_loop) {
            recomp::call(rdram, ctx, updateSingleLoopingPositionalSound, sound, r::position.address(q), volume);
        }
    }
}
