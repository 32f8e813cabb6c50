// Names the fields of appended audio commands by the command table of the
// audio command list, so a wrong field shows by name in a comparison.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "aspmain/aspmain.hpp"
#include "testkit/game_test.hpp"

namespace audiotest {

using namespace aspmain;

// The longest result, 0xFFFFFFFF, takes 11 characters with its terminator, so 16 are enough.
// Leading zeros are not printed.
inline std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}

// One command as "Name field=value ...".
inline std::string describe(uint32_t w0, uint32_t w1) {
    // The fields are split once for every case: w0 = 0x01023456 gives op 1, flags 0x02 and a =
    // 0x3456. The mask drops the top bit, so 0x81 in the high byte also gives op 1. A field that a
    // case leaves out of its text has no part in a comparison.
    uint32_t op = (w0 >> 24) & 0x7F;
    uint32_t flags = (w0 >> 16) & 0xFF;
    uint32_t a = w0 & 0xFFFF;
    uint32_t b = w1 >> 16;
    uint32_t c = w1 & 0xFFFF;
    std::string f = " flags=" + hex(flags);
    switch (op) {
    case AudioOpNoOp:
        return "NoOp w0=" + hex(w0) + " w1=" + hex(w1);
    case AudioOpAdpcmDecode:
        return "AdpcmDecode" + f + " state=" + hex(w1);
    case AudioOpClearBuffer:
        return "ClearBuffer offset=" + std::to_string(a) + " count=" + std::to_string(c);
    case AudioOpEnvelopeMix:
        return "EnvelopeMix" + f + " state=" + hex(w1);
    case AudioOpLoadBuffer:
        return "LoadBuffer source=" + hex(w1);
    case AudioOpResample:
        return "Resample pitch=" + hex(a) + f + " state=" + hex(w1);
    case AudioOpSaveBuffer:
        return "SaveBuffer destination=" + hex(w1);
    case AudioOpSetSegment:
        // The top byte of w1 is the segment and the low 24 bits the base: 0x02001000 reads as
        // segment=2 base=0x1000.
        return "SetSegment segment=" + std::to_string(w1 >> 24) + " base=" + hex(w1 & 0xFFFFFF);
    case AudioOpSetBuffer:
        // One opcode has two layouts, and the aux flag decides which names the same three 16-bit
        // fields get.
        if (flags & AudioFlagAux)
            return "SetBuffer aux dryRight=" + std::to_string(a) + " wetLeft=" + std::to_string(b) +
                   " wetRight=" + std::to_string(c);
        return "SetBuffer in=" + std::to_string(a) + " out=" + std::to_string(b) + " count=" + std::to_string(c);
    case AudioOpSetVolume:
        return "SetVolume" + f + " value=" + hex(a) + " word=" + hex(w1);
    case AudioOpMoveDmem:
        return "MoveDmem from=" + std::to_string(a) + " to=" + std::to_string(b) + " count=" + std::to_string(c);
    case AudioOpLoadAdpcmBook:
        return "LoadAdpcmBook count=" + std::to_string(a) + " source=" + hex(w1);
    case AudioOpMix:
        // The gain is signed, so the cast comes before the widening: 0xFFFF prints as -1, not
        // 65535.
        return "Mix gain=" + std::to_string((int16_t)a) + " from=" + std::to_string(b) + " to=" + std::to_string(c);
    case AudioOpInterleave:
        return "Interleave left=" + std::to_string(b) + " right=" + std::to_string(c);
    case AudioOpPoleFilter:
        return "PoleFilter gain=" + std::to_string((int16_t)a) + f + " state=" + hex(w1);
    case AudioOpSetLoop:
        return "SetLoop state=" + hex(w1);
    // An opcode without a case keeps both raw words, so two such commands still compare by their
    // full contents.
    default:
        return "opcode " + std::to_string(op) + " w0=" + hex(w0) + " w1=" + hex(w1);
    }
}

// The commands between two game addresses, described.
inline std::vector<std::string> decode(const testkit::Rdram& rdram, recomp::GameAddr start, recomp::GameAddr end) {
    // One string per command, in list order, so an index in the result is the command's position
    // from start.
    std::vector<std::string> out;
    for (auto [w0, w1] : testkit::read_dl(rdram, start, end)) out.push_back(describe(w0, w1));
    return out;
}

} // namespace audiotest
