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
    // null when it is not known (with what can be read of it on standard
    // error).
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
    GBI* setUpSlot(GBIUCode type, const GBIFlags& flags);

    GBIDatabase* database;
};

// The name a microcode's data segment holds (from "RSP" to the first byte
// of 0x0A or below, within its first 2048 bytes); empty when none.
std::string microcodeName(const uint8_t* rdram, uint32_t dataAddress);

} // namespace Veltra
