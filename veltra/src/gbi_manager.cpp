/*
 * Works out which graphics microcode a game has loaded and hands back the command table that
 * decodes its display lists. getGBIForUCode() hashes the text and data in RDRAM and looks in its
 * list of earlier results; a new pair goes to identify(), which looks for a build whose digests
 * match both segments and otherwise turns to the name written in the data. The build or family
 * found selects a slot, which setUpSlot() fills on first use and whose flags it sets on each
 * request. Segment rows point into the one static build list, and the digest search needs them
 * sorted by size, which the constructor sees to.
 */
#include "veltra/gbi_manager.hpp"

#include <xxhash.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "drimzel/log.hpp"
#include "veltra/gbi_extended.hpp"
#include "veltra/gbi_f3d.hpp"
#include "veltra/gbi_f3dex.hpp"
#include "veltra/gbi_rdp.hpp"
#include "veltra/gbi_s2dex.hpp"

namespace Veltra {

namespace {

// Each row gives the id that database rows refer to, the name that microcode texts are compared
// with, the decoder family and the build's flags, NoN first. Order matters: where several rows
// share a name without its note, findGBIInstanceByName() can fall back to the first. Pointers to
// the elements are kept elsewhere, so the list must stay constant. Unsupported builds are listed
// so that they can still be named in the log.
const std::vector<GBIInstance> instances = {
    {"F3D_SDK_E", "2.0D, 04-01-96 (F3D SDK 2.0E)", GBIUCode::F3D, {false, false, false}},
    {"F3D_SDK_F", "2.0D, 04-01-96 (F3D SDK 2.0F)", GBIUCode::F3D, {false, false, false}},
    {"F3D_SDK_UNKNOWN_G", "2.0G, 09-30-96 (F3D SDK Unknown)", GBIUCode::F3D, {false, false, false}},
    {"F3D_SDK_UNKNOWN_H", "2.0H, 02-12-97 (F3D SDK Unknown)", GBIUCode::F3D, {false, false, false}},
    {"F3D_FIFO_SDK_E", "2.0D, 04-01-96 (F3D.fifo SDK 2.0E)", GBIUCode::F3D, {false, false, false}},
    {"F3D_NON_SDK_E", "2.0D, 04-01-96 (F3D.NoN SDK 2.0E)", GBIUCode::F3D, {true, false, false}},
    {"F3D_NON_SDK_UNKNOWN_G", "2.0G, 09-30-96 (F3D.NoN SDK Unknown)", GBIUCode::F3D, {true, false, false}},
    {"F3D_NON_FIFO_SDK_E", "2.0D, 04-01-96 (F3D.NoN.fifo SDK 2.0E)", GBIUCode::F3D, {true, false, false}},
    {"F3D_BC", "2.0D, 04-01-96 (F3D Blast Corps)", GBIUCode::F3D, {false, false, false}},
    {"F3D_SM64", "2.0D, 04-01-96 (F3D.fifo SM64)", GBIUCode::F3D, {false, false, false}},
    {"F3D_SM64_FINAL", "2.0H, 02-12-97 (F3D.fifo SM64 SH/iQue)", GBIUCode::F3D, {false, false, false}},
    {"F3D_FIFO_SDK_F", "2.0D, 04-01-96 (F3D.fifo SDK 2.0F)", GBIUCode::F3D, {false, false, false}},
    {"F3D_FB", "2.0G, 09-30-96 (F3D Freaky Boy Proto)", GBIUCode::F3D, {false, false, false}},
    {"F3D_WAYNE", "2.0D, 04-01-96 (F3D WG 3D Hockey)", GBIUCode::F3D, {false, false, false}},
    {"F3D_GOLDEN", "SW Version: 2.0G, 09-30-96 (GE007)", GBIUCode::F3DGOLDEN, {false, false, false}},
    {"F3D_PD", "SW Version: Unknown (PD)", GBIUCode::F3DPD, {false, false, false}},
    {"F3D_WAVE", "SW Version: 2.0D, 04-01-96 (Wave Race)", GBIUCode::F3DWAVE, {false, false, false}},
    {"F3DEX_0_95", "F3DEX 0.95", GBIUCode::F3DEX, {false, false, false}},
    {"F3DLX_0_95", "F3DLX 0.95", GBIUCode::F3DEX, {false, false, false}},
    {"F3DEX_0_96", "F3DEX 0.96", GBIUCode::F3DEX, {false, false, false}},
    {"F3DEX_1_00", "F3DEX 1.00", GBIUCode::F3DEX, {false, false, false}},
    {"F3DLP_0_96_REJ", "F3DLP 0.96.Rej", GBIUCode::F3DEX, {false, false, false}},
    {"F3DEX_1_21", "F3DEX 1.21", GBIUCode::F3DEX, {false, false, false}},
    {"F3DEX_1_23_A", "F3DEX 1.23 (Variant)", GBIUCode::F3DEX, {false, false, false}},
    {"F3DEX_1_21_A", "F3DEX 1.21 (Variant)", GBIUCode::F3DEX, {false, false, false}},
    {"F3DLX_1_21", "F3DLX 1.21", GBIUCode::F3DEX, {false, false, false}},
    {"F3DLX_1_23_A", "F3DLX 1.23 (Variant)", GBIUCode::F3DEX, {false, false, false}},
    {"F3DLX_1_21_REJ", "F3DLX 1.21.Rej", GBIUCode::F3DEX, {false, false, false}},
    {"F3DLP_1_21_REJ", "F3DLP 1.21.Rej", GBIUCode::F3DEX, {false, false, false}},
    {"F3DLX_1_22", "F3DLX 1.22", GBIUCode::F3DEX, {false, false, false}},
    {"F3DEX_1_23", "F3DEX 1.23", GBIUCode::F3DEX, {false, false, false}},
    {"F3DLX_1_23", "F3DLX 1.23", GBIUCode::F3DEX, {false, false, false}},
    {"F3DLX_1_23_REJ", "F3DLX 1.23.Rej", GBIUCode::F3DEX, {false, false, false}},
    {"F3DLX_1_23_REJ_A", "F3DLX 1.23.Rej (Variant)", GBIUCode::F3DEX, {false, false, false}},
    {"F3DLP_1_23_REJ", "F3DLP 1.23.Rej", GBIUCode::F3DEX, {false, false, false}},
    {"F3DEX_NON_0_96", "F3DEX.NoN 0.96", GBIUCode::F3DEX, {true, false, false}},
    {"F3DEX_NON_1_00", "F3DEX.NoN 1.00", GBIUCode::F3DEX, {true, false, false}},
    {"F3DLX_NON_1_00", "F3DLX.NoN 1.00", GBIUCode::F3DEX, {true, false, false}},
    {"F3DEX_NON_1_21", "F3DEX.NoN 1.21", GBIUCode::F3DEX, {true, false, false}},
    {"F3DEX_NON_1_22", "F3DEX.NoN 1.22", GBIUCode::F3DEX, {true, false, false}},
    {"F3DEX_NON_1_23_A", "F3DEX.NoN 1.23 (Variant)", GBIUCode::F3DEX, {true, false, false}},
    {"F3DEX_NON_1_21_A", "F3DEX.NoN 1.21 (Variant)", GBIUCode::F3DEX, {true, false, false}},
    {"F3DLX_NON_1_21", "F3DLX.NoN 1.21", GBIUCode::F3DEX, {true, false, false}},
    {"F3DLX_NON_1_23_A", "F3DLX.NoN 1.23 (Variant)", GBIUCode::F3DEX, {true, false, false}},
    {"F3DEX_NON_1_22_A", "F3DEX.NoN 1.22 (Variant)", GBIUCode::F3DEX, {true, false, false}},
    {"F3DEX_NON_1_23", "F3DEX.NoN 1.23", GBIUCode::F3DEX, {true, false, false}},
    {"F3DLX_NON_1_23", "F3DLX.NoN 1.23", GBIUCode::F3DEX, {true, false, false}},
    {"F3DEX2_FIFO_2_03", "F3DEX2.fifo 2.03", GBIUCode::F3DEX2, {false, false, false}},
    {"F3DLX2_FIFO_2_03_REJ", "F3DLX2.fifo 2.03.Rej", GBIUCode::F3DEX2, {false, false, false}},
    {"F3DEX2_FIFO_2_04", "F3DEX2.fifo 2.04", GBIUCode::F3DEX2, {false, false, false}},
    {"F3DEX2_FIFO_2_04H", "F3DEX2.fifo 2.04H", GBIUCode::F3DEX2, {false, true, false}},
    {"F3DEX2_FIFO_2_05", "F3DEX2.fifo 2.05", GBIUCode::F3DEX2, {false, false, false}},
    {"F3DEX2_FIFO_2_05_REJ", "F3DEX2.fifo 2.05.Rej", GBIUCode::F3DEX2, {false, false, false}},
    {"F3DEX2_FIFO_2_06_REJ", "F3DEX2.fifo 2.06.Rej", GBIUCode::F3DEX2, {false, false, false}},
    {"F3DLX2_FIFO_2_05_REJ", "F3DLX2.fifo 2.05.Rej", GBIUCode::F3DEX2, {false, false, false}},
    {"F3DLX2_FIFO_2_06_REJ", "F3DLX2.fifo 2.06.Rej", GBIUCode::F3DEX2, {false, false, false}},
    {"F3DEX2_FIFO_2_06", "F3DEX2.fifo 2.06", GBIUCode::F3DEX2, {false, false, false}},
    {"F3DEX2_FIFO_2_07", "F3DEX2.fifo 2.07", GBIUCode::F3DEX2, {false, false, false}},
    {"F3DEX2_FIFO_2_08", "F3DEX2.fifo 2.08", GBIUCode::F3DEX2, {false, false, false}},
    {"F3DEX2_FIFO_2_08_REJ", "F3DEX2.fifo 2.08.Rej", GBIUCode::F3DEX2, {false, false, false}},
    {"F3DLX2_FIFO_2_08_REJ", "F3DLX2.fifo 2.08.Rej", GBIUCode::F3DEX2, {false, false, false}},
    {"F3DEX2_FIFO_2_08_PL", "F3DEX2.fifo 2.08 (POSLIGHT)", GBIUCode::F3DEX2, {false, false, true}},
    {"F3DEX2_XBUS_2_05", "F3DEX2.xbus 2.05", GBIUCode::F3DEX2, {false, false, false}},
    {"F3DEX2_XBUS_2_07", "F3DEX2.xbus 2.07", GBIUCode::F3DEX2, {false, false, false}},
    {"F3DLX2_XBUS_2_07_REJ", "F3DLX2.xbus 2.07.Rej", GBIUCode::F3DEX2, {false, false, false}},
    {"F3DEX2_XBUS_2_08", "F3DEX2.xbus 2.08", GBIUCode::F3DEX2, {false, false, false}},
    {"F3DLX2_XBUS_2_08_REJ", "F3DLX2.xbus 2.08.Rej", GBIUCode::F3DEX2, {false, false, false}},
    {"F3DEX2_NON_FIFO_2_03", "F3DEX2.NoN.fifo 2.03", GBIUCode::F3DEX2, {true, false, false}},
    {"F3DEX2_NON_FIFO_2_04", "F3DEX2.NoN.fifo 2.04", GBIUCode::F3DEX2, {true, false, false}},
    {"F3DEX2_NON_FIFO_2_05", "F3DEX2.NoN.fifo 2.05", GBIUCode::F3DEX2, {true, false, false}},
    {"F3DEX2_NON_FIFO_2_06", "F3DEX2.NoN.fifo 2.06", GBIUCode::F3DEX2, {true, false, false}},
    {"F3DEX2_NON_FIFO_2_07", "F3DEX2.NoN.fifo 2.07", GBIUCode::F3DEX2, {true, false, false}},
    {"F3DEX2_NON_FIFO_2_08", "F3DEX2.NoN.fifo 2.08", GBIUCode::F3DEX2, {true, false, false}},
    {"F3DEX2_NON_FIFO_2_08H", "F3DEX2.NoN.fifo 2.08H", GBIUCode::F3DEX2, {true, true, false}},
    {"F3DEX2_NON_XBUS_2_06", "F3DEX2.NoN.xbus 2.06", GBIUCode::F3DEX2, {true, false, false}},
    {"F3DEX2_NON_XBUS_2_08", "F3DEX2.NoN.xbus 2.08", GBIUCode::F3DEX2, {true, false, false}},
    {"F3DZEX2_NON_FIFO_2_06H", "F3DZEX2.NoN.fifo 2.06H", GBIUCode::F3DZEX2, {true, false, false}},
    {"F3DZEX2_NON_FIFO_2_08I", "F3DZEX2.NoN.fifo 2.08I", GBIUCode::F3DZEX2, {true, false, true}},
    {"F3DZEX2_NON_FIFO_2_08J", "F3DZEX2.NoN.fifo 2.08J", GBIUCode::F3DZEX2, {true, false, true}},
    {"S2DEX_1_03", "S2DEX 1.03", GBIUCode::S2DEX, {false, false, false}},
    {"S2DEX_1_05", "S2DEX 1.05", GBIUCode::S2DEX, {false, false, false}},
    {"S2DEX_1_06", "S2DEX 1.06", GBIUCode::S2DEX, {false, false, false}},
    {"S2DEX_1_07", "S2DEX 1.07", GBIUCode::S2DEX, {false, false, false}},
    {"S2DEX2_FIFO_2_04", "S2DEX2.fifo 2.04", GBIUCode::S2DEX2, {false, false, false}},
    {"S2DEX2_FIFO_2_05", "S2DEX2.fifo 2.05", GBIUCode::S2DEX2, {false, false, false}},
    {"S2DEX2_FIFO_2_06", "S2DEX2.fifo 2.06", GBIUCode::S2DEX2, {false, false, false}},
    {"S2DEX2_FIFO_2_07", "S2DEX2.fifo 2.07", GBIUCode::S2DEX2, {false, false, false}},
    {"S2DEX2_FIFO_2_05_SAFE", "S2DEX2.fifo 2.05 [Safe]", GBIUCode::S2DEX2, {false, false, false}},
    {"S2DEX2_FIFO_2_08", "S2DEX2.fifo 2.08", GBIUCode::S2DEX2, {false, false, false}},
    {"S2DEX2_XBUS_2_06", "S2DEX2.xbus 2.06", GBIUCode::S2DEX2, {false, false, false}},
    {"S2DEX2_XBUS_2_08", "S2DEX2.xbus 2.08", GBIUCode::S2DEX2, {false, false, false}},
    {"L3DEX2_FIFO_2_05", "L3DEX2.fifo 2.05", GBIUCode::L3DEX2, {false, false, false}},
    {"L3DEX2_FIFO_2_08", "L3DEX2.fifo 2.08", GBIUCode::L3DEX2, {false, false, false}},
    {"F3D_NON_SDK_UNKNOWN_D", "2.0D, 04-01-96 (F3D.NoN SDK Unknown)", GBIUCode::Unsupported, {true, false, false}},
    {"F3DTEXA_1_23", "F3DTEX/A 1.23", GBIUCode::Unsupported, {false, false, false}},
    {"F3DFLX2_FIFO_2_03F_REJ", "F3DFLX2.fifo 2.03F.ReJ", GBIUCode::Unsupported, {false, false, false}},
    {"F3DAM2_FIFO_2_05", "F3DAM2.fifo 2.05", GBIUCode::Unsupported, {false, false, false}},
    {"F3DEX2_FIFO_2_08_CRUISN", "F3DEX2.fifo 2.08 (Cruis'n Exotica)", GBIUCode::Unsupported, {false, false, false}},
    {"F3DEX2_NON_FIFO_ACCLAIM", "F3DEX2.NoN.fifo 2.05 (Acclaim)", GBIUCode::Unsupported, {true, false, false}},
    {"S2D", "2.0H, 02-12-97 (S2D)", GBIUCode::Unsupported, {false, false, false}},
    {"S2D_A", "2.0H, 02-12-97 (S2D Variant)", GBIUCode::Unsupported, {false, false, false}},
    {"S2D_FIFO", "2.0H, 02-12-97 (S2D.fifo)", GBIUCode::Unsupported, {false, false, false}},
    {"S2D_FIFO_A", "2.0H, 02-12-97 (S2D.fifo Variant)", GBIUCode::Unsupported, {false, false, false}},
    {"L3D_BC", "2.0D, 04-01-96 (L3D Blast Corps)", GBIUCode::Unsupported, {false, false, false}},
    {"L3DEX_1_00", "L3DEX 1.00", GBIUCode::Unsupported, {false, false, false}},
    {"L3DEX_1_21", "L3DEX 1.21", GBIUCode::Unsupported, {false, false, false}},
    {"L3DEX_1_23_A", "L3DEX 1.23 (Variant)", GBIUCode::Unsupported, {false, false, false}},
    {"L3DEX_1_23", "L3DEX 1.23", GBIUCode::Unsupported, {false, false, false}},
    {"L3DEX2_FIFO_ACCLAIM", "L3DEX2.fifo 2.05 (Acclaim)", GBIUCode::Unsupported, {false, false, false}},
    {"ZSORTP_0_33", "ZSortp 0.33", GBIUCode::Unsupported, {false, false, false}},
};

// The segments whose digests are known.
GBIDatabase makeBuiltInDatabase() {
    // Turns ids into pointers into the build list. An id has to be spelled exactly as it is there,
    // since a lookup that misses gives null.
    auto builds = [](std::initializer_list<const char*> ids) {
        std::vector<const GBIInstance*> list;
        for (const char* id : ids) list.push_back(findGBIInstance(id));
        return list;
    };
    GBIDatabase database;
    // One digest can belong to several builds whose text is the same; identify() then needs the
    // data row to tell them apart. The rows may stand in any order here, as the constructor sorts
    // them.
    database.textSegments = {
        {0x1390, 0xCF55FAE288BFE48DULL, builds({"F3DEX2_FIFO_2_08"})},
        {0x1400, 0x34EAA6E921BCF1B2ULL, builds({"F3D_SDK_F", "F3D_SDK_UNKNOWN_G", "F3D_SDK_UNKNOWN_H"})},
        {0x18C0, 0x7F6DEA6A33FF67BDULL, builds({"S2DEX2_FIFO_2_05", "S2DEX2_FIFO_2_06", "S2DEX2_FIFO_2_07"})},
        {0x1630, 0x4588323F6F7E7720ULL, builds({"F3DEX2_FIFO_2_08_PL"})},
    };
    // F3DEX2_FIFO_2_08 is the one build with a row in both lists, so it is the one these rows can
    // settle by digest alone.
    database.dataSegments = {
        {0x420, 0x3D4CAB9C82AD3772ULL, builds({"F3DEX2_FIFO_2_08"})},
        {0xFC0, 0xDC8A6B7535C3EC67ULL, builds({"S2D", "S2D_A"})},
        {0x800, 0x276AC049785A7E70ULL, builds({"F3D_SM64", "F3D_FIFO_SDK_E"})},
    };
    return database;
}

// N64 byte i of RDRAM from address on.
uint8_t n64Byte(const uint8_t* rdram, uint32_t address) { return rdram[address ^ 3]; }
// RDRAM is held with the bytes of each 32-bit word reversed, which the exclusive or with 3 undoes.
// The word at 0x10 is put together from host bytes 0x13, 0x12, 0x11 and 0x10, in that order. Going
// byte by byte also makes an unaligned address work.
uint32_t n64Word(const uint8_t* rdram, uint32_t address) {
    return (uint32_t(n64Byte(rdram, address)) << 24) | (uint32_t(n64Byte(rdram, address + 1)) << 16) |
           (uint32_t(n64Byte(rdram, address + 2)) << 8) | n64Byte(rdram, address + 3);
}
// The half at 0x12 comes from host bytes 0x11 and 0x10; the upper one is read first.
uint32_t n64Half(const uint8_t* rdram, uint32_t address) {
    return (uint32_t(n64Byte(rdram, address)) << 8) | n64Byte(rdram, address + 1);
}

// The last entry (of the size-sorted list) whose digest matches the
// segment's first bytes; every digest is one streaming pass extended.
int32_t matchSegment(const uint8_t* rdram, uint32_t address, const std::vector<GBISegment>& segments) {
    XXH3_state_t* stream = XXH3_createState();
    XXH3_64bits_reset(stream);
    // The digest of no bytes at all, which an entry of size 0 would be compared with.
    uint64_t digest = XXH3_64bits_digest(stream);
    uint32_t hashed = 0;
    int32_t match = -1;
    for (size_t i = 0; i < segments.size(); i++) {
        const GBISegment& segment = segments[i];
        // Needs ascending sizes. An entry as large as the one before reuses the digest, while a
        // smaller one after a larger would be compared with the digest of too many bytes and
        // missed.
        if (segment.size > hashed) {
            // Adds just the bytes past those already hashed: after an entry of 0x1390, one of
            // 0x1400 adds 0x70. The bytes go in as the host holds them, not in N64 order, so the
            // listed digests are of that form too.
            XXH3_64bits_update(stream, rdram + address + hashed, segment.size - hashed);
            digest = XXH3_64bits_digest(stream);
            hashed = segment.size;
        }
        if (digest == segment.hash) {
            // The search goes on after a hit, so a longer matching segment replaces a shorter one.
            match = int32_t(i);
        }
        // A row with a hash of all ones is a request: it logs the digest of that many bytes, ready
        // to be written into the database.
        if (segment.hash == 0xFFFFFFFFFFFFFFFFULL) {
            drimzel::log::info(drimzel::log::render, "HASH: 0x%016lXULL SIZE: 0x%X", static_cast<unsigned long>(digest),
                               hashed);
        }
    }
    XXH3_freeState(stream);
    return match;
}

bool bySize(const GBISegment& a, const GBISegment& b) { return a.size < b.size; }

// A listed name split into the name a text gives and the note that tells
// builds of one name apart: "F3DEX2.fifo 2.08 (POSLIGHT)" is
// "F3DEX2.fifo 2.08" noted "POSLIGHT", "SW Version: 2.0G, 09-30-96 (GE007)"
// is "2.0G, 09-30-96" noted "GE007", "S2DEX2.fifo 2.05 [Safe]" is noted
// "Safe".
struct ListedName {
    // Both are views into the listed text and last no longer than it does.
    std::string_view name;
    std::string_view note;
};

ListedName splitListedName(std::string_view listed) {
    constexpr std::string_view Version = "SW Version: ";
    if (listed.starts_with(Version)) listed.remove_prefix(Version.size());
    ListedName split{listed, {}};
    // The test for empty has to come first, as back() needs a character. A name that doesn't end
    // in a bracket is returned whole, with an empty note.
    if (listed.empty() || (listed.back() != ')' && listed.back() != ']')) return split;
    // The opening bracket has to be of the same kind as the closing one and follow a space. The
    // zero at the end is there because rfind() reads this as a C string.
    const char open[] = {' ', listed.back() == ')' ? '(' : '[', '\0'};
    const size_t start = listed.rfind(open);
    if (start != std::string_view::npos) {
        split.name = listed.substr(0, start);
        // Skips the space and the bracket, and leaves off the closing one. "F3DEX2.fifo 2.08
        // (POSLIGHT)" has 27 characters with the space at 16, so the note is 27 - 16 - 3 = 8
        // characters from 18 on.
        split.note = listed.substr(start + 2, listed.size() - start - 3);
    }
    return split;
}

// The cast is needed because std::isspace() is undefined for negative values, and text read from
// RDRAM can hold bytes of 0x80 and above.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The next word of text, which then starts after it.
std::string_view nextWord(std::string_view& text) {
    size_t start = 0;
    while (start < text.size() && isSpace(text[start])) start++;
    size_t end = start;
    while (end < text.size() && !isSpace(text[end])) end++;
    const std::string_view word = text.substr(start, end - start);
    // The whitespace after the word stays at the front of text, which listedFormOf() relies on
    // when it appends the rest. Text with no word left gives an empty view and becomes empty
    // itself.
    text.remove_prefix(end);
    return word;
}

// A microcode's own text written as the build list writes names, followed
// by the rest of the text. "RSP Gfx ucode <microcode>[.qualifiers]
// [<bus>] <version> ..." takes the family's "2" from a version 2 and up,
// which alone also keeps the bus, and moves a ".Rej" behind the version:
// "RSP Gfx ucode F3DLX.Rej   fifo 2.08  ..." is "F3DLX2.fifo 2.08.Rej  ...",
// "RSP Gfx ucode F3DEX.NoN   fifo 1.23 ..." is "F3DEX.NoN 1.23 ...".
// "RSP SW Version: <version>" is what follows the colon. Empty for a text
// of neither form.
std::string listedFormOf(std::string_view text) {
    constexpr std::string_view Version = "RSP SW Version:", Gfx = "RSP Gfx ucode ";
    if (text.starts_with(Version)) {
        text.remove_prefix(Version.size());
        while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
        return std::string(text);
    }
    // The empty result makes findGBIInstanceByName() give up, and identifyByName() then goes by
    // fragments of the name.
    if (!text.starts_with(Gfx)) return {};
    std::string_view rest = text.substr(Gfx.size());
    const std::string_view microcode = nextWord(rest);
    std::string_view bus = nextWord(rest);
    // The second word is taken for the version until it turns out not to start with a digit. In
    // "F3DEX 1.21" there is no bus; in "F3DEX fifo 2.08" the word after it is the version.
    std::string_view version = bus;
    if (!bus.empty() && isDigit(bus.front())) {
        bus = {};
    } else {
        version = nextWord(rest);
    }
    if (microcode.empty() || version.empty() || !isDigit(version.front())) return {};
    // Compares the first character alone, so 0.95 and 1.23 count as the older generation and any
    // version from 2 to 9 as the newer.
    const bool two = version.front() >= '2';
    size_t dot = microcode.find('.');
    std::string form(microcode.substr(0, dot));
    // A microcode that already ends in 2 doesn't get a second one.
    if (two && form.back() != '2') form += '2';
    std::string afterVersion;
    // Walks the qualifiers between the dots. dot is the one before the current qualifier, and the
    // last qualifier runs to the end of the word because next is then npos.
    while (dot != std::string_view::npos) {
        const size_t next = microcode.find('.', dot + 1);
        const std::string_view qualifier =
            microcode.substr(dot + 1, next == std::string_view::npos ? next : next - dot - 1);
        // Compared without regard to case, but appended as the text spells it.
        const bool rejected = qualifier.size() == 3 && std::tolower(static_cast<unsigned char>(qualifier[0])) == 'r' &&
                              std::tolower(static_cast<unsigned char>(qualifier[1])) == 'e' &&
                              std::tolower(static_cast<unsigned char>(qualifier[2])) == 'j'; // "Rej", "ReJ"
        (rejected ? afterVersion : form) += '.';
        (rejected ? afterVersion : form) += qualifier;
        dot = next;
    }
    // The bus goes behind the other qualifiers, as the list has it: "F3DEX.NoN xbus 2.08" becomes
    // "F3DEX2.NoN.xbus 2.08". For older versions it is dropped, since their listed names carry
    // none.
    if (two && !bus.empty()) {
        form += '.';
        form += bus;
    }
    form += ' ';
    form += version;
    form += afterVersion;
    // The rest starts with the whitespace that ended the version. That keeps the version a word of
    // its own for the comparison in findGBIInstanceByName(), and any note further on stays
    // searchable.
    form += rest;
    return form;
}

// The family and the near-plane flag the fragments of an unlisted name
// suggest: "F3DEX" (F3DEX2 with a "2."), "S2DEX" (S2DEX2 with a "2."),
// "SW Version: 2.0" for F3D; Unsupported when none is there.
GBIUCode familyOfFragments(std::string_view name, GBIFlags* flags) {
    // A "2." anywhere in the text counts, not just in the version. This is a guess for names that
    // no listed build fits.
    const bool two = name.find("2.") != std::string_view::npos;
    *flags = GBIFlags();
    // Set whatever family comes out, even for an Unsupported result, where the caller doesn't use
    // it.
    flags->NoN = name.find(".NoN") != std::string_view::npos;
    // The fragments are looked for in one piece, so "F3DZEX" doesn't count as "F3DEX".
    if (name.find("F3DEX") != std::string_view::npos) return two ? GBIUCode::F3DEX2 : GBIUCode::F3DEX;
    if (name.find("S2DEX") != std::string_view::npos) return two ? GBIUCode::S2DEX2 : GBIUCode::S2DEX;
    if (name.find("SW Version: 2.0") != std::string_view::npos) return GBIUCode::F3D;
    return GBIUCode::Unsupported;
}

} // namespace

const std::vector<GBIInstance>& gbiInstances() { return instances; }

// The pointer goes into the static list and stays valid while the program runs. Of two rows with
// one id the first would be found.
const GBIInstance* findGBIInstance(std::string_view id) {
    for (const GBIInstance& instance : instances) {
        if (id == instance.id) return &instance;
    }
    return nullptr;
}

// Goes through the whole list once and keeps three candidates, the best build whose note is in the
// text, the first without a note and the first of any kind, and chooses among them at the end. A
// text of unknown form gives null.
const GBIInstance* findGBIInstanceByName(std::string_view text) {
    const std::string form = listedFormOf(text);
    if (form.empty()) return nullptr;
    const GBIInstance* exact = nullptr;
    const GBIInstance* first = nullptr;
    const GBIInstance* noted = nullptr;
    size_t noteSize = 0;
    for (const GBIInstance& instance : instances) {
        const ListedName listed = splitListedName(instance.name);
        if (!form.starts_with(listed.name)) continue;
        const std::string_view rest = std::string_view(form).substr(listed.name.size());
        // The listed name has to end where a word of the text ends. "F3DEX2.fifo 2.04H" starts
        // with "F3DEX2.fifo 2.04" too, but the "H" left over rules that row out; ".Rej" does the
        // same for the plain builds.
        if (!rest.empty() && !isSpace(rest.front())) continue;
        if (first == nullptr) first = &instance;
        if (listed.note.empty()) {
            if (exact == nullptr) exact = &instance;
        } else if (listed.note.size() > noteSize && rest.find(listed.note) != std::string_view::npos) {
            // The note may stand anywhere after the name. The longest one found wins, and of
            // equally long ones the first listed.
            noted = &instance;
            noteSize = listed.note.size();
        }
    }
    if (noted != nullptr) return noted;
    // A text without a note: the build listed by that name alone, else the
    // first one listed with it (the F3D-era texts name no build of theirs,
    // and the list gives the plain SDK build of each version first).
    return exact != nullptr ? exact : first;
}

// Built on the first call and shared from then on. The reference isn't constant: the manager's
// constructor sorts these very rows, and a caller can add its own.
GBIDatabase& builtInGBIDatabase() {
    static GBIDatabase database = makeBuiltInDatabase();
    return database;
}

// Indexed by the number of the family. A change to the table reaches the slots filled after it;
// one already filled keeps its decoders. Users test an entry for null before they call it.
GBISetups& gbiSetups() {
    static GBISetups setups = [] {
        GBISetups table;
        table.rdp = GBI_RDP::setup;
        table.families[uint32_t(GBIUCode::F3D)] = GBI_F3D::setup;
        table.families[uint32_t(GBIUCode::F3DGOLDEN)] = GBI_F3DGOLDEN::setup;
        table.families[uint32_t(GBIUCode::F3DPD)] = GBI_F3DPD::setup;
        table.families[uint32_t(GBIUCode::F3DWAVE)] = GBI_F3DWAVE::setup;
        table.families[uint32_t(GBIUCode::F3DEX)] = GBI_F3DEX::setup;
        table.families[uint32_t(GBIUCode::F3DEX2)] = GBI_F3DEX2::setup;
        table.families[uint32_t(GBIUCode::F3DZEX2)] = GBI_F3DZEX2::setup;
        table.families[uint32_t(GBIUCode::L3DEX2)] = GBI_L3DEX2::setup;
        table.families[uint32_t(GBIUCode::S2DEX)] = GBI_S2DEX::setup;
        table.families[uint32_t(GBIUCode::S2DEX2)] = GBI_S2DEX2::setup;
        return table;
    }();
    return setups;
}

// The database is borrowed, not copied. It must not be null and has to outlive the manager.
GBIManager::GBIManager(GBIDatabase* db) : database(db) {
    GBI_EXTENDED::initialize();
    // The flag lives in the database, so a second manager on the same one doesn't sort again. Rows
    // added after that stay where they were put unless the flag is cleared.
    if (!database->textAndDataSegmentsSorted) {
        // matchSegment() depends on ascending sizes. The sort is stable, so rows of equal size
        // keep their listed order, and the later of two that match wins.
        std::stable_sort(database->textSegments.begin(), database->textSegments.end(), bySize);
        std::stable_sort(database->dataSegments.begin(), database->dataSegments.end(), bySize);
        database->textAndDataSegmentsSorted = true;
    }
}

// There is one slot for each family, not for each build. Two builds of a family get the same
// pointer, and the flags are those of the latest request, so a pointer kept from before sees them
// change.
GBI* GBIManager::setUpSlot(GBIUCode type, const GBIFlags& flags) {
    GBI& slot = slots[uint32_t(type)];
    if (slot.type == GBIUCode::Unsupported) {
        // The unsupported builds' slot stays at type 0 and is filled again.
        slot.type = type;
        const GBISetups& setups = gbiSetups();
        // The RDP decoders go in first so that the family's own setup can replace them.
        if (setups.rdp != nullptr) setups.rdp(&slot, true);
        if (setups.families[uint32_t(type)] != nullptr) setups.families[uint32_t(type)](&slot);
    }
    // Set outside the block above because a filled slot can be asked for by another build of its
    // family.
    slot.flags = flags;
    return &slot;
}

// The digest is taken anew on each call, since a game can load other microcode at an address used
// before. The text's hash seeds the data's, so one 64-bit value stands for both. The largest
// segment sizes have to be readable in RDRAM from each address.
GBI* GBIManager::getGBIForUCode(const uint8_t* rdram, uint32_t textAddress, uint32_t dataAddress) {
    // Every segment the database holds, and the name, lie within these.
    const uint64_t digest = XXH3_64bits_withSeed(rdram + dataAddress, LargestDataSegment,
                                                 XXH3_64bits(rdram + textAddress, LargestTextSegment));
    for (const Identified& known : identified) {
        if (known.textAddress == textAddress && known.dataAddress == dataAddress && known.digest == digest) {
            // An earlier failure is answered from the list too, so the search and its log messages
            // aren't repeated for the same bytes. A known build still passes through setUpSlot(),
            // which puts its flags back.
            return known.type == GBIUCode::Unsupported ? nullptr : setUpSlot(known.type, known.flags);
        }
    }
    GBI* gbi = identify(rdram, textAddress, dataAddress);
    // Failures are noted as Unsupported. The list gets one entry for each new combination of
    // addresses and digest, and nothing here removes any.
    identified.push_back({textAddress, dataAddress, digest, gbi != nullptr ? gbi->type : GBIUCode::Unsupported,
                          gbi != nullptr ? gbi->flags : GBIFlags{}});
    return gbi;
}

GBI* GBIManager::identify(const uint8_t* rdram, uint32_t textAddress, uint32_t dataAddress) {
    const int32_t text = matchSegment(rdram, textAddress, database->textSegments);
    const int32_t data = matchSegment(rdram, dataAddress, database->dataSegments);
    // One half alone isn't enough, since a text or data segment can be common to several builds.
    if (text < 0 || data < 0) {
        return identifyByName(rdram, textAddress, dataAddress);
    }
    const GBIInstance* shared = nullptr;
    for (const GBIInstance* instance : database->textSegments[size_t(text)].instances) {
        const std::vector<const GBIInstance*>& dataBuilds = database->dataSegments[size_t(data)].instances;
        // Comparing pointers is enough because the rows of both lists point into the one build
        // list. If several builds are in both rows, the last in the text row's order is taken.
        if (std::find(dataBuilds.begin(), dataBuilds.end(), instance) != dataBuilds.end()) {
            shared = instance;
        }
    }
    // Both digests are known but no build joins them. This is reported as an error in the database
    // and doesn't fall back to the name.
    if (shared == nullptr) {
        drimzel::log::warning(drimzel::log::render,
                              "Unable to find a GBI that is shared between the text and data segment. Is the GBI "
                              "database configured incorrectly?");
        return nullptr;
    }
    return setUpSlot(shared->type, shared->flags);
}

GBI* GBIManager::identifyByName(const uint8_t* rdram, uint32_t textAddress, uint32_t dataAddress) {
    const std::string name = microcodeName(rdram, dataAddress);
    // A listed name is trusted even though the digests weren't known. The rows in the message are
    // what the database would need to know this microcode by its bytes next time.
    if (const GBIInstance* build = name.empty() ? nullptr : findGBIInstanceByName(name)) {
        drimzel::log::info(
            drimzel::log::render, "Microcode identified by its name: %s (%s, GBI type %u); its database rows: %s.",
            build->name, build->id, uint32_t(build->type), databaseRows(rdram, textAddress, dataAddress).c_str());
        return setUpSlot(build->type, build->flags);
    }
    // Not a listed build: the family the fragments of its name suggest.
    GBIFlags flags;
    // flags is filled in just when there is a name; without one the type is Unsupported and the
    // function returns before using it.
    const GBIUCode type = name.empty() ? GBIUCode::Unsupported : familyOfFragments(name, &flags);
    // Bytes without a name are no microcode at all (a list of garbage names
    // them): the first says so, the others are as good as it.
    if (type == GBIUCode::Unsupported && (!name.empty() || !namelessReported)) {
        // Set by nameless data alone. A named but unsupported microcode is therefore reported
        // whether or not garbage came before it.
        namelessReported = namelessReported || name.empty();
        drimzel::log::warning(
            drimzel::log::render,
            "Unable to find a matching GBI in the current database. This game is not supported in HLE.");
    }
    deduceGBIInformation(rdram, dataAddress);
    // Rows for bytes that are no microcode would be of no use, so this leaves before the message
    // that lists them.
    if (name.empty()) {
        return nullptr;
    }
    char decoders[64] = "no decoders fit its name";
    if (type != GBIUCode::Unsupported) {
        // With the largest type number the text has 53 characters, so it fits the buffer.
        std::snprintf(decoders, sizeof(decoders), "using the decoders of GBI type %u by its name", uint32_t(type));
    }
    drimzel::log::warning(drimzel::log::render, "Unknown microcode \"%s\": %s; its database rows: %s.", name.c_str(),
                          decoders, databaseRows(rdram, textAddress, dataAddress).c_str());
    // The slot is filled with the decoders of the guessed family and the near-plane flag read from
    // the name.
    return type == GBIUCode::Unsupported ? nullptr : setUpSlot(type, flags);
}

// Writes the digests of this microcode in the form of the tables above, to be copied from the log.
// The true size of an unknown segment isn't certain, so each size the database knows is offered,
// along with the one the data records.
std::string GBIManager::databaseRows(const uint8_t* rdram, uint32_t textAddress, uint32_t dataAddress) const {
    const RecordedSizes recorded = recordedSizes(rdram, dataAddress);
    std::string rows;
    // A recorded size outside the span of the known builds' segments is
    // not taken for one.
    auto segment = [&](const char* kind, uint32_t address, const std::vector<GBISegment>& entries, uint32_t own,
                       uint32_t smallest, uint32_t largest) {
        std::vector<uint32_t> sizes;
        for (const GBISegment& entry : entries) sizes.push_back(entry.size);
        // Keeps out the zero or nonsense that is read when the data records no size. The upper
        // bound is checked in the loop below, before anything is hashed.
        if (own >= smallest) sizes.push_back(own);
        // unique() removes neighbours alone, so the sizes are sorted first. The recorded size is
        // often one already known and would otherwise be listed twice.
        std::sort(sizes.begin(), sizes.end());
        sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
        rows += rows.empty() ? "" : "; ";
        rows += kind;
        bool any = false;
        for (const uint32_t size : sizes) {
            if (size == 0 || size > largest) continue;
            char row[64];
            // Hashes the segment in one go, which gives the same digest as the streamed pass in
            // matchSegment() over the same bytes. A row takes at most 37 characters.
            std::snprintf(row, sizeof(row), "%s{0x%X, 0x%016llXULL}", any ? ", " : " ", size,
                          static_cast<unsigned long long>(XXH3_64bits(rdram + address, size)));
            rows += row;
            any = true;
        }
        if (!any) rows += " none (no size known)";
    };
    // Text comes first; the lambda puts "; " before a group when rows isn't empty, here before the
    // data.
    segment("text", textAddress, database->textSegments, recorded.text, SmallestTextSegment, LargestTextSegment);
    segment("data", dataAddress, database->dataSegments, recorded.data, SmallestDataSegment, LargestDataSegment);
    return rows;
}

GBIFunction GBIManager::getExtendedFunction() const { return GBI_EXTENDED::extendedOp; }

// For lists that go to the RDP directly, without a microcode. The slot is filled once, with false
// where setUpSlot() passes true, and gets no family decoders.
GBI* GBIManager::getGBIForRDP() {
    GBI& slot = slots[uint32_t(GBIUCode::RDP)];
    if (slot.type != GBIUCode::RDP) {
        slot.type = GBIUCode::RDP;
        if (gbiSetups().rdp != nullptr) gbiSetups().rdp(&slot, false);
    }
    return &slot;
}

std::string microcodeName(const uint8_t* rdram, uint32_t dataAddress) {
    // The name has to start within this many bytes of the data, and all of them are read, so they
    // must lie inside RDRAM.
    constexpr uint32_t Searched = 2048;
    char bytes[Searched];
    // Copied out first because the text can't be searched in place: in RDRAM the letters of each
    // group of four stand in reverse.
    for (uint32_t i = 0; i < Searched; i++) {
        bytes[i] = char(n64Byte(rdram, dataAddress + i));
    }
    const std::string_view copy(bytes, Searched);
    const size_t start = copy.find("RSP");
    if (start == std::string_view::npos) {
        return std::string();
    }
    size_t end = start;
    // Stops at a zero, a line feed or any other byte up to 0x0A, or at the end of the copy. The
    // cast keeps bytes of 0x80 and above from counting as negative and ending the name early.
    while (end < Searched && uint8_t(bytes[end]) > 0x0A) {
        end++;
    }
    return std::string(copy.substr(start, end - start));
}

// Reads sizes that the newer microcodes keep at fixed places in their data. They are passed on
// unchecked, and databaseRows() bounds them before it hashes that far. For other names the fields
// stay as RecordedSizes sets them up.
RecordedSizes recordedSizes(const uint8_t* rdram, uint32_t dataAddress) {
    RecordedSizes sizes;
    const std::string name = microcodeName(rdram, dataAddress);
    const bool two = name.find("2.") != std::string::npos;
    if (name.find("F3DEX") != std::string::npos && two) {
        // A word of 0x1000 and a half of 0x38F give 0x1000 + 0x38F + 1 = 0x1390.
        sizes.text = n64Word(rdram, dataAddress + 0x410) + n64Half(rdram, dataAddress + 0x414) + 1;
        sizes.data = n64Half(rdram, dataAddress + 0x380);
    }
    if (name.find("S2DEX") != std::string::npos && two) {
        // The same sum at other offsets. No data size is read for this family, so that field is
        // left alone.
        sizes.text = n64Word(rdram, dataAddress + 0x31C) + n64Half(rdram, dataAddress + 0x320) + 1;
    }
    return sizes;
}

// Writes to the log and changes nothing; identifyByName() calls it for names that aren't listed.
void GBIManager::deduceGBIInformation(const uint8_t* rdram, uint32_t dataAddress) const {
    const std::string name = microcodeName(rdram, dataAddress);
    if (name.empty()) {
        return;
    }
    drimzel::log::info(drimzel::log::render, "Detected name in data: %.*s", int(name.size()), name.data());
    const bool two = name.find("2.") != std::string::npos;
    const RecordedSizes sizes = recordedSizes(rdram, dataAddress);
    if (name.find("F3DEX") != std::string::npos && two) {
        // The same sum as the text size in recordedSizes(), so a change to those offsets has to be
        // made in both places.
        drimzel::log::info(drimzel::log::render, "Detected text size is 0x%X",
                           n64Word(rdram, dataAddress + 0x410) + n64Half(rdram, dataAddress + 0x414) + 1);
        drimzel::log::info(drimzel::log::render, "Estimated data size is 0x%X", sizes.data);
    }
    if (name.find("S2DEX") != std::string::npos && two) {
        drimzel::log::info(drimzel::log::render, "Detected text size is 0x%X", sizes.text);
    }
}

} // namespace Veltra
