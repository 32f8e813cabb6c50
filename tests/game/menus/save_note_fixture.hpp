// A save record as a player's Controller Pak hands it over: port 0's record
// written into the game's note of controller-1.mpk (in a folder of the
// test's own) by the game's write, which sets its checksum, the record
// cleared, then read back by the game's read through the host's Controller
// Pak overrides. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "game/engine/controller.hpp"
#include "pak.hpp"
#include "recomp/game.hpp"
#include "testkit/game_test.hpp"
#include "testkit/temp_dir.hpp"

namespace save_note {

class SaveNote {
public:
    SaveNote() {
        recomp::register_config_path(dir_.path);
        drimzel::release_pak();
    }
    ~SaveNote() {
        drimzel::release_pak();
        recomp::register_config_path({});
    }
    SaveNote(const SaveNote&) = delete;
    SaveNote& operator=(const SaveNote&) = delete;

    // `call(f, port)` runs a game function with a u16 port argument. The
    // failure counter of the read is 0 when the read took the record.
    template <typename Call>
    void round_trip(testkit::Rdram& rdram, Call&& call) {
        namespace pak = drimzel::controller_pak;
        const char name[] = "DRIMZEL SNOW";
        for (uint32_t i = 0; i < 16; i++) rdram.w8(pak::note_name_data + i, i < sizeof name - 1 ? (uint8_t)name[i] : 0);
        rdram.bytes(pak::note_extension_data, {'A', 0, 0, 0});
        call(writeControllerPakSave, (uint16_t)0);
        ASSERT_EQ(rdram.r8(pak::failures(0)), 0) << "the note was not written";
        for (uint32_t i = 0; i < pak::save_record::stored_bytes; i += 4) rdram.w32(pak::save_data(0) + i, 0);
        call(readControllerPakSave, (uint16_t)0);
        ASSERT_EQ(rdram.r8(pak::failures(0)), 0) << "the read refused the record";
    }

private:
    testkit::TempDir dir_{"save-note"};
};

} // namespace save_note
