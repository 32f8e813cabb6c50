// The game's save note with chosen progress: port 0's save record as the
// game keeps it (a fresh record as the save slot screen builds one from the
// test cartridge's default tables, with the progress a test asks for laid
// over it), its checksum set, in the game's note of a Controller Pak image
// (game code NDZE, company QX, the cartridge's note name and extension,
// 121 pages from page 5), written where the program looks for port 0's
// Controller Pak: <user data>/saves/controller-1.mpk. The save slot screen
// then finds the note, reads it, checks it and keeps it. Header-only.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "game/engine/controller.hpp"
#include "testkit/pak_image.hpp"
#include "testkit/road_course.hpp"
#include "testkit/road_demos.hpp"

namespace testkit::progress_note {

namespace pak = drimzel::controller_pak;
using rec = pak::save_record;

// The note's name and extension as the test cartridge holds them (the
// game's note-name and note-extension data): "DZ" in the Controller Pak's
// character codes.
inline constexpr std::array<uint8_t, 16> note_name = {'D' - 'A' + 26, 'Z' - 'A' + 26};
inline constexpr std::array<uint8_t, 4> note_extension = {};

// What a player has reached. The defaults are a fresh record's.
struct Progress {
    int32_t money = 0;
    uint8_t pass_level = 0;
    // Best finishing place per course (1 a win, 0 never placed).
    std::array<uint8_t, rec::course_slots> best_places{};
    // Best race total per course.
    std::array<int32_t, rec::course_slots> best_totals{};
    // Per course: -1 not bought, else its detail choice; a fresh record has
    // courses 0, 1 and 2 bought.
    std::array<int8_t, rec::courses> course_status = {0, 1, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    uint8_t flags = 0;             // bit 0: character 5 unlocked
    uint8_t extra_course_bits = 0; // bits 0..2 extra courses available, 3..5 announced

    // The courses given as won (best place 1).
    Progress& won(std::initializer_list<uint32_t> courses) {
        for (uint32_t c : courses) best_places.at(c) = 1;
        return *this;
    }
};

// The record's stored bytes (the note's first 30944), in the game's byte
// order, checksum included.
inline std::vector<uint8_t> record(const Progress& p) {
    std::vector<uint8_t> r(rec::stored_bytes, 0);
    const auto put8 = [&r](uint32_t at, uint8_t v) { r.at(at) = v; };
    const auto put16 = [&](uint32_t at, uint16_t v) {
        put8(at, (uint8_t)(v >> 8));
        put8(at + 1, (uint8_t)v);
    };
    const auto put32 = [&](uint32_t at, uint32_t v) {
        put16(at, (uint16_t)(v >> 16));
        put16(at + 2, (uint16_t)v);
    };
    const auto put_time = [&](uint32_t at, pak::time_value t) {
        put8(at, t.minutes);
        put8(at + 1, t.seconds);
        put16(at + 2, t.fraction);
    };
    put32(rec::money.offset(), (uint32_t)p.money);
    for (uint32_t c = 0; c < rec::course_slots; c++) {
        put32(rec::best_totals[c].offset(), (uint32_t)p.best_totals[c]);
        put8(rec::best_places[c].offset(), p.best_places[c]);
    }
    for (uint32_t c = 0; c < rec::courses; c++) put8(rec::course_status[c].offset(), (uint8_t)p.course_status[c]);
    put8(rec::flags.offset(), p.flags);
    put8(rec::pass_level.offset(), p.pass_level);
    put8(rec::award_flags.offset(), p.extra_course_bits);
    // The record tables as the fresh record fills them from the cartridge:
    // its time trial defaults (testkit/road_demos.hpp) on courses 0..9 and
    // splits of 1:24 there (the eleventh slot's entries lie past what the
    // cartridge plants: 0), and its challenge records (testkit/road_course.hpp) on every
    // slot. The holders are the fresh record's.
    const pak::time_value trial{road_time_trial_default[0], road_time_trial_default[1],
                                (uint16_t)(road_time_trial_default[2] << 8)};
    for (uint32_t c = 0; c < rec::course_slots; c++) {
        const bool planted = c < 10;
        for (uint32_t i = 0; i < rec::places; i++) {
            const uint32_t e = rec::places * c + i;
            if (planted) put_time(rec::time_trial_records[e].offset(), trial);
            const RoadRaceTime target = road_target_time_records[i];
            put_time(rec::target_time_records[e].offset(),
                     {target.minutes, target.seconds, (uint16_t)(target.hundredths << 8)});
            put8(rec::score_attack_records[e].offset(), road_score_attack_records[i]);
            put16(rec::trick_attack_records[e].offset(), road_trick_attack_records[i]);
            put8(rec::trick_attack_holders[e].offset(), (uint8_t)i);
            put8(rec::time_trial_holders[e].offset(), (uint8_t)(16 + i));
            put8(rec::score_attack_holders[e].offset(), (uint8_t)i);
            put8(rec::target_time_holders[e].offset(), (uint8_t)(16 + i));
        }
        if (planted) put_time(rec::split_records[c].offset(), {1, 24, 0});
    }
    uint32_t sum = 0;
    for (uint32_t i = rec::checksum_start; i < rec::stored_bytes; i++) sum += r[i];
    put32(rec::checksum.offset(), sum);
    return r;
}

// A Controller Pak image with the game's note holding the record.
inline pak_image::Image image(const Progress& p) {
    pak_image::Image img = pak_image::blank();
    pak_image::Note note{pak::identity::game, pak::identity::company, note_extension, note_name};
    std::vector<uint16_t> pages;
    for (int k = 0; k < pak::note_pages; k++) pages.push_back((uint16_t)(pak_image::first_data_page + k));
    pak_image::add_note(img, 0, note, pages, 0);
    const std::vector<uint8_t> bytes = record(p);
    std::copy(bytes.begin(), bytes.end(), img.begin() + (long)(pak_image::page_size * pages.front()));
    return img;
}

// Where the program keeps port 0's Controller Pak in a user-data folder.
inline std::filesystem::path pak_path(const std::filesystem::path& user_data) {
    return user_data / "saves" / "controller-1.mpk";
}

// Writes the image into the user-data folder (through a temporary file and
// a rename); throws std::runtime_error when it cannot.
inline void plant(const std::filesystem::path& user_data, const Progress& p) {
    const std::filesystem::path file = pak_path(user_data), temporary = file.string() + ".tmp";
    std::filesystem::create_directories(file.parent_path());
    const pak_image::Image img = image(p);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write((const char*)img.data(), (std::streamsize)img.size());
        if (!out.flush()) throw std::runtime_error("cannot write " + temporary.string());
    }
    std::filesystem::rename(temporary, file);
}

// Port 0's stored record in an image's game note (empty when it has none).
inline std::vector<uint8_t> stored_record(const pak_image::Image& img) {
    const int n = pak_image::find(img, pak::identity::game, pak::identity::company);
    if (n < 0) return {};
    std::vector<uint8_t> bytes = pak_image::note_bytes(img, n);
    if (bytes.size() < rec::stored_bytes) return {};
    bytes.resize(rec::stored_bytes);
    return bytes;
}

} // namespace testkit::progress_note
