// Microcode identification: the known microcode builds, the database of
// digests of their text and data segments, and the manager that hashes a
// task's microcode, picks the decoder family of the build it matches and
// owns the families' command tables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "veltra/gbi.hpp"

namespace Veltra {

// One known microcode build.
struct GBIInstance {
    const char* id;   // e.g. "F3DEX2_FIFO_2_08"
    const char* name; // shown in diagnostics
    GBIUCode type;
    GBIFlags flags;
};

// The 110 known builds.
const std::vector<GBIInstance>& gbiInstances();
// The build of an id; null for an unknown one.
const GBIInstance* findGBIInstance(std::string_view id);
// The build whose listed name the text a microcode's data segment holds
// gives (see microcodeName): "RSP Gfx ucode F3DEX.NoN   fifo 2.08H ..." is
// "F3DEX2.NoN.fifo 2.08H", "RSP SW Version: 2.0D, 04-01-96 ..." is
// "2.0D, 04-01-96". A listed name's bracketed note ("(POSLIGHT)") must
// also follow in the text for that build; a noted build that fits wins
// (the longest note of several), then the build listed by the name alone,
// then the first build listed with the name (a plain "RSP SW Version:
// 2.0D, 04-01-96" is F3D_SDK_E). Null when no listed build fits.
const GBIInstance* findGBIInstanceByName(std::string_view text);

// The smallest and the largest text and data segments of the known builds:
// no row of a report is longer, and a size a data segment records outside
// them is not taken for one.
constexpr uint32_t SmallestTextSegment = 0xEA0;
constexpr uint32_t LargestTextSegment = 0x18D0;
constexpr uint32_t SmallestDataSegment = 0x390;
constexpr uint32_t LargestDataSegment = 0xFC0;

// One database entry: the XXH3-64 of the first size bytes of a segment (as
// RDRAM holds them, words in host order) and the builds with that segment.
struct GBISegment {
    uint32_t size = 0;
    uint64_t hash = 0; // 0xFFFFFFFFFFFFFFFF: a probe row, its digest is printed
    std::vector<const GBIInstance*> instances;
};

// The digests the renderer knows: one list for text segments, one for data
// segments, sorted by size once (by the first manager that uses them).
struct GBIDatabase {
    std::vector<GBISegment> textSegments;
    std::vector<GBISegment> dataSegments;
    bool textAndDataSegmentsSorted = false;
};

// The built-in database.
GBIDatabase& builtInGBIDatabase();

// The one table of set-ups: the RDP commands (in their display-list form
// for the families' tables, in their raw form for the RDP-only table), then
// each family's own commands by GBI type. Null entries: no set-up (the
// unsupported builds have no family).
struct GBISetups {
    void (*rdp)(GBI* gbi, bool hle) = nullptr;
    void (*families[uint32_t(GBIUCode::Count)])(GBI* gbi) = {};
};
GBISetups& gbiSetups();

class GBIManager {
public:
    static constexpr uint32_t SlotCount = uint32_t(GBIUCode::Count);

    // Sorts the database once.
    explicit GBIManager(GBIDatabase* database = &builtInGBIDatabase());
    GBIManager(const GBIManager&) = delete;
    GBIManager& operator=(const GBIManager&) = delete;

    // The command table of the microcode at the two physical addresses, or
    // null when it is not known. A microcode whose digests are not in the
    // database is identified by the text its data segment holds: a listed
    // build's name gives that build's family and flags (one info line with
    // the build and its database rows); an unlisted text is reported with
    // its database rows and gets the family the fragments of its name
    // suggest, if any; identification that fails says so. A microcode is
    // identified (and its lines written) once: the same bytes at the same
    // addresses later get the answer they got then, without a line; of
    // the microcodes without a name (garbage) only the first is reported.
    GBI* getGBIForUCode(const uint8_t* rdram, uint32_t textAddress, uint32_t dataAddress);
    // The table of raw RDP command lists.
    GBI* getGBIForRDP();
    // The extended command set's dispatcher.
    GBIFunction getExtendedFunction() const;
    // Prints the name a microcode's data segment holds and, for the
    // families that record them, its text and data sizes.
    void deduceGBIInformation(const uint8_t* rdram, uint32_t dataAddress) const;

    GBI slots[SlotCount];

private:
    // A microcode met before: its addresses and the XXH3-64 of the bytes
    // identification reads (the largest text and data segments), and what
    // it was identified as (type Unsupported: not known).
    struct Identified {
        uint32_t textAddress;
        uint32_t dataAddress;
        uint64_t digest;
        GBIUCode type;
        GBIFlags flags;
    };

    GBI* setUpSlot(GBIUCode type, const GBIFlags& flags);
    GBI* identify(const uint8_t* rdram, uint32_t textAddress, uint32_t dataAddress);
    GBI* identifyByName(const uint8_t* rdram, uint32_t textAddress, uint32_t dataAddress);
    // The (size, XXH3-64) rows a database entry of this microcode needs, for
    // its text and its data: at every size the database's entries of that
    // segment use and at the size its data segment records, if any.
    std::string databaseRows(const uint8_t* rdram, uint32_t textAddress, uint32_t dataAddress) const;

    GBIDatabase* database;
    std::vector<Identified> identified;
    bool namelessReported = false; // a microcode without a name was reported
};

// The name a microcode's data segment holds (from "RSP" to the first byte
// of 0x0A or below, within its first 2048 bytes); empty when none.
std::string microcodeName(const uint8_t* rdram, uint32_t dataAddress);

// The text and data sizes a microcode's data segment records (F3DEX2 the
// text's and the data's, S2DEX2 the text's, as the names tell); 0 where
// none is recorded.
struct RecordedSizes {
    uint32_t text = 0;
    uint32_t data = 0;
};
RecordedSizes recordedSizes(const uint8_t* rdram, uint32_t dataAddress);

} // namespace Veltra
