// What the registry keeps of loaded mod code. Loading fills these; until it
// exists they are the shells the registry's fields are declared with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "recomp.h"

namespace recomp::mods {

// The code of one loaded mod, or of game functions regenerated with hook
// calls.
class ModCodeHandle {
public:
    virtual ~ModCodeHandle() = default;
};

// Code made by the live recompiler.
class LiveRecompilerCodeHandle : public ModCodeHandle {};

// An opened native library of a mod; destroying it closes the library.
class DynamicLibrary {
public:
    virtual ~DynamicLibrary() = default;
};

// A game function a loaded mod patched: its original entry bytes and the mod.
struct PatchData {
    std::vector<uint8_t> replaced_bytes;
    std::string mod_id;
};

// The key of a hook slot: the hooked function by its section's ROM address
// and its vram, at entry or at return.
struct HookDefinition {
    uint32_t section_rom = 0;
    uint32_t function_vram = 0;
    bool at_return = false;
    bool operator==(const HookDefinition&) const = default;
};

struct HookDefinitionHash {
    size_t operator()(const HookDefinition& d) const {
        uint64_t key = ((uint64_t)d.section_rom << 32) | d.function_vram;
        return std::hash<uint64_t>{}(key) ^ (d.at_return ? 0x9E3779B97F4A7C15ull : 0);
    }
};

} // namespace recomp::mods
