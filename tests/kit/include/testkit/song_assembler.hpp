// Music for tests and benchmarks, in the formats the music library reads: command streams
// of notes and sequence commands, volume and bend streams, and whole songs
// (a header in offset form with its per-track tables, envelope table and
// drum sets) as MusStartSong takes them from a song buffer or a music bank.
//
// The ROM's musicCommandTable is game data whose order is not known here:
// the tests plant a table of their own (music_command_table_bytes), entry k
// the handler of music_commands[k], so command byte 0x80 + k runs it.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "game/audio/music_library.hpp"
#include "recomp/gamecode.hpp"

namespace testkit {

// The sequence commands in the tests' table order.
enum class Cmd : uint8_t {
    stop,
    wave,
    port,
    portoff,
    defa,
    tempo,
    endit,
    cutoff,
    vibup,
    vibdown,
    viboff,
    length,
    ignore,
    trans,
    ignore_trans,
    distort,
    envelope,
    envoff,
    envon,
    troff,
    tron,
    for_,
    next,
    wobble,
    wobbleoff,
    velon,
    veloff,
    velocity,
    pan,
    stereo,
    drums,
    drumsoff,
    print,
    goto_,
    reverb,
    rand_note,
    rand_volume,
    rand_pan,
    volume,
    startfx,
    bendrange,
};

struct MusicCommand {
    std::string_view name;
    recomp::GameAddr address;
    recomp_func_t func;
};

inline const std::array<MusicCommand, drimzel::music::music_command_count> music_commands = [] {
    namespace v = drimzel::music::vram;
#define DZL_MUSIC_COMMAND(name)                                                                                        \
    MusicCommand { #name, v::name, name }
    return std::array<MusicCommand, drimzel::music::music_command_count>{
        DZL_MUSIC_COMMAND(Fstop),       DZL_MUSIC_COMMAND(Fwave),      DZL_MUSIC_COMMAND(Fport),
        DZL_MUSIC_COMMAND(Fportoff),    DZL_MUSIC_COMMAND(Fdefa),      DZL_MUSIC_COMMAND(Ftempo),
        DZL_MUSIC_COMMAND(Fendit),      DZL_MUSIC_COMMAND(Fcutoff),    DZL_MUSIC_COMMAND(Fvibup),
        DZL_MUSIC_COMMAND(Fvibdown),    DZL_MUSIC_COMMAND(Fviboff),    DZL_MUSIC_COMMAND(Flength),
        DZL_MUSIC_COMMAND(Fignore),     DZL_MUSIC_COMMAND(Ftrans),     DZL_MUSIC_COMMAND(Fignore_trans),
        DZL_MUSIC_COMMAND(Fdistort),    DZL_MUSIC_COMMAND(Fenvelope),  DZL_MUSIC_COMMAND(Fenvoff),
        DZL_MUSIC_COMMAND(Fenvon),      DZL_MUSIC_COMMAND(Ftroff),     DZL_MUSIC_COMMAND(Ftron),
        DZL_MUSIC_COMMAND(Ffor),        DZL_MUSIC_COMMAND(Fnext),      DZL_MUSIC_COMMAND(Fwobble),
        DZL_MUSIC_COMMAND(Fwobbleoff),  DZL_MUSIC_COMMAND(Fvelon),     DZL_MUSIC_COMMAND(Fveloff),
        DZL_MUSIC_COMMAND(Fvelocity),   DZL_MUSIC_COMMAND(Fpan),       DZL_MUSIC_COMMAND(Fstereo),
        DZL_MUSIC_COMMAND(Fdrums),      DZL_MUSIC_COMMAND(Fdrumsoff),  DZL_MUSIC_COMMAND(Fprint),
        DZL_MUSIC_COMMAND(Fgoto),       DZL_MUSIC_COMMAND(Freverb),    DZL_MUSIC_COMMAND(FrandNote),
        DZL_MUSIC_COMMAND(FrandVolume), DZL_MUSIC_COMMAND(FrandPan),   DZL_MUSIC_COMMAND(Fvolume),
        DZL_MUSIC_COMMAND(Fstartfx),    DZL_MUSIC_COMMAND(Fbendrange),
    };
#undef DZL_MUSIC_COMMAND
}();

constexpr uint8_t command_byte(Cmd c) { return (uint8_t)(drimzel::music::first_command_byte + (uint8_t)c); }

// The tests' musicCommandTable: 41 big-endian handler addresses.
inline std::vector<uint8_t> music_command_table_bytes() {
    std::vector<uint8_t> out;
    for (const MusicCommand& c : music_commands)
        for (int k = 24; k >= 0; k -= 8) out.push_back((uint8_t)(c.address >> k));
    return out;
}
inline void plant_music_command_table(uint8_t* rdram) {
    const std::vector<uint8_t> table = music_command_table_bytes();
    recomp::copy_to_game(rdram, drimzel::music::musicCommandTable, table.data(), table.size());
}

// A byte stream: a command stream, or a volume or bend stream.
class Stream {
public:
    Stream() = default;
    Stream(std::initializer_list<uint8_t> bytes) : bytes_(bytes) {}

    Stream& raw(std::initializer_list<uint8_t> bytes) {
        bytes_.insert(bytes_.end(), bytes);
        return *this;
    }
    // A short number: one byte below 0x80, else two.
    Stream& short_number(uint32_t v) {
        if (v < 0x80) return raw({(uint8_t)v});
        return raw({(uint8_t)(0x80 | (v >> 8)), (uint8_t)v});
    }
    // A note (or rest, note 0) with its length in ticks.
    Stream& note(uint8_t n, uint32_t ticks) { return raw({n}).short_number(ticks); }
    // A note with a velocity byte (velocityInStream set) and its length.
    Stream& note(uint8_t n, uint8_t velocity, uint32_t ticks) { return raw({n, velocity}).short_number(ticks); }
    // A note without a length (fixedLength set).
    Stream& fixed_note(uint8_t n) { return raw({n}); }
    Stream& rest(uint32_t ticks) { return note(drimzel::music::rest_note, ticks); }
    // A command and its argument bytes as they are written.
    Stream& cmd(Cmd c, std::initializer_list<uint8_t> args = {}) { return raw({command_byte(c)}).raw(args); }
    // A command whose one argument is a short number.
    Stream& cmd_short(Cmd c, uint32_t v) { return raw({command_byte(c)}).short_number(v); }

    // Volume and bend streams: a value for one tick, or held for ticks
    // (at least 2) as the value with a count of ticks - 2.
    Stream& value(uint8_t v) { return raw({v}); }
    Stream& hold(uint8_t v, uint32_t ticks) { return raw({(uint8_t)(0x80 | v)}).short_number(ticks - 2); }

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    uint32_t size() const { return (uint32_t)bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
};

struct Envelope {
    uint8_t speed, initial, attack, peak, decay, sustain, release;
};
struct DrumEntry {
    uint8_t wave, envelope, pan, note;
};

// A song: its tracks (a command stream, and a volume and a bend stream or
// none each), envelope table and drum sets, laid out as a song buffer holds
// it, every address an offset from the song's start.
class Song {
public:
    struct Track {
        Stream commands;
        std::optional<Stream> volume, bend;
    };
    // An unused track (command table entry 0) when commands is empty.
    Song& track(Stream commands, std::optional<Stream> volume = std::nullopt,
                std::optional<Stream> bend = std::nullopt) {
        tracks_.push_back({std::move(commands), std::move(volume), std::move(bend)});
        return *this;
    }
    Song& envelope(Envelope e) {
        envelopes_.push_back(e);
        return *this;
    }
    Song& drum_set(std::vector<DrumEntry> entries) {
        drum_sets_.push_back(std::move(entries));
        return *this;
    }

    // Where each stream starts in bytes(): [track][0 commands, 1 volume, 2 bend].
    std::vector<std::array<uint32_t, 3>> stream_offsets() const { return layout().offsets; }

    std::vector<uint8_t> bytes() const { return layout().bytes; }

private:
    struct Laid {
        std::vector<uint8_t> bytes;
        std::vector<std::array<uint32_t, 3>> offsets;
    };
    static void put(std::vector<uint8_t>& out, uint32_t at, uint32_t v) {
        for (uint32_t k = 0; k < 4; k++) out[at + k] = (uint8_t)(v >> (24 - 8 * k));
    }
    static uint32_t append(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes, uint32_t align = 1) {
        out.resize((out.size() + align - 1) / align * align, 0);
        const auto at = (uint32_t)out.size();
        out.insert(out.end(), bytes.begin(), bytes.end());
        return at;
    }
    Laid layout() const {
        const auto n = (uint32_t)tracks_.size();
        Laid l;
        std::vector<uint8_t>& out = l.bytes;
        out.assign(0x18 + 12 * n, 0);
        put(out, 0x00, n);
        put(out, 0x04, 0x18);
        put(out, 0x08, 0x18 + 4 * n);
        put(out, 0x0C, 0x18 + 8 * n);
        std::vector<uint8_t> envelopes;
        for (const Envelope& e : envelopes_)
            envelopes.insert(envelopes.end(), {e.speed, e.initial, e.attack, e.peak, e.decay, e.sustain, e.release});
        put(out, 0x10, append(out, envelopes, 4));
        const uint32_t drum_table = append(out, std::vector<uint8_t>(4 * drum_sets_.size(), 0), 4);
        put(out, 0x14, drum_table);
        for (size_t d = 0; d < drum_sets_.size(); d++) {
            std::vector<uint8_t> entries;
            for (const DrumEntry& e : drum_sets_[d]) entries.insert(entries.end(), {e.wave, e.envelope, e.pan, e.note});
            put(out, drum_table + 4 * (uint32_t)d, append(out, entries, 4));
        }
        for (uint32_t t = 0; t < n; t++) {
            const Track& tr = tracks_[t];
            std::array<uint32_t, 3> at{0, 0, 0};
            if (tr.commands.size() != 0) at[0] = append(out, tr.commands.bytes());
            if (tr.volume) at[1] = append(out, tr.volume->bytes());
            if (tr.bend) at[2] = append(out, tr.bend->bytes());
            for (uint32_t k = 0; k < 3; k++) put(out, 0x18 + 4 * (k * n + t), at[k]);
            l.offsets.push_back(at);
        }
        return l;
    }

    std::vector<Track> tracks_;
    std::vector<Envelope> envelopes_;
    std::vector<std::vector<DrumEntry>> drum_sets_;
};

} // namespace testkit
