/*
 * Turns the error codes of opening a mod, loading it and loading its code into texts for people,
 * and formats the details that go with them. Each error_to_string overload casts its enum to a
 * number and looks it up in its own table; a number without a text falls back to a message that
 * shows the number itself. code_load_error_param builds on the overload for code errors, while
 * function_error_param stands alone and only formats two addresses. The tables are constant, so no
 * call depends on an earlier one.
 */
#include "recomp/mod_errors.hpp"

#include <array>
#include <cstdio>

namespace recomp::mods {
namespace {

// Indexed by the numeric value of ModOpenError, so the order of the texts must follow the enum: an
// entry inserted or moved here shifts the message of the errors after it. If the size is raised
// without a new text, the last slot is null and lookup treats it as unknown.
constexpr std::array<const char*, 21> open_texts = {
    "Good",
    "Mod does not exist",
    "Mod is not a file or folder",
    "Error reading mod file(s)",
    "Mod is an invalid zip file",
    "Mod is missing a mod.json",
    "Failed to parse mod's mod.json",
    "Mod's mod.json has an invalid schema",
    "Incorrect type for field in mod.json",
    "Missing required field in config schema in mod.json",
    "Incorrect type for field in config schema in mod.json",
    "Invalid default for option in config schema in mod.json",
    "Invalid version string in mod.json",
    "Invalid minimum recomp version string in mod.json",
    "Invalid dependency string in mod.json",
    "Missing required field in mod.json",
    "Duplicate mod found",
    "Mod is for a different game",
    "Invalid disable option dependency in mod.json",
    "Invalid hidden option dependency in mod.json",
    "Duplicate enum strings found in mod.json (enum strings are case insensitive)",
};

// Same rule for ModLoadError: position is the enum value, from 0 for "Good" to 7 for "Invalid ROM
// patch".
constexpr std::array<const char*, 8> load_texts = {
    "Good",
    "Invalid game",
    "Mod requires a newer version of this project",
    "Missing dependency",
    "Wrong dependency version",
    "Failed to load mod code",
    "ROM patch mod conflict",
    "Invalid ROM patch",
};

constexpr std::array<const char*, 24> code_texts = {
    "Good",
    "Code mod loading internal error",
    "Mod has a symbol file but no binary file",
    "Mod has a binary file but no symbol file",
    "Failed to parse mod symbol file",
    "Dependency is present in mod symbols but not in the manifest",
    "Failed to load offline mod library",
    "Failed to load mod library",
    "Failed to find native export",
    "Failed to recompile mod",
    "Reference symbol does not exist",
    "Imported function not found",
    "Event for callback not found",
    "Function to be replaced does not exist",
    "Function hooks are currently unavailable in this project",
    "Function to be hooked does not exist",
    "Function is not hookable",
    "Failed to find replacement function",
    "Attempted to replace a function that's been patched by the base recomp",
    "Conflicts with other mod",
    "Duplicate exports in mod",
    "Offline recompiled mod has a function hooked by another mod",
    "Mod DLL does not specify an API version",
    "Mod DLL has an unsupported API version",
};

template <size_t N>
const char* lookup(const std::array<const char*, N>& table, int32_t value) {
    // Null for a negative value or one past the end, which sends the callers to their fallback
    // text.
    return value >= 0 && (size_t)value < N ? table[(size_t)value] : nullptr;
}

} // namespace

// For instance, value 1 gives "Mod does not exist", while 21, one past the table, gives "Unknown
// mod opening error: 21".
std::string error_to_string(ModOpenError error) {
    if (const char* t = lookup(open_texts, (int32_t)error)) return t;
    return "Unknown mod opening error: " + std::to_string((int32_t)error);
}

std::string error_to_string(ModLoadError error) {
    if (const char* t = lookup(load_texts, (int32_t)error)) return t;
    return "Unknown mod loading error " + std::to_string((int32_t)error);
}

std::string error_to_string(CodeModLoadError error) {
    if (const char* t = lookup(code_texts, (int32_t)error)) return t;
    return "Unknown code mod loading error " + std::to_string((int32_t)error);
}

// The parameter follows a bare colon without a space, and an empty one adds nothing: "Duplicate
// exports in mod" with "foo" becomes "Duplicate exports in mod:foo".
std::string code_load_error_param(CodeModLoadError error, const std::string& param) {
    std::string text = error_to_string(error);
    if (!param.empty()) text += ":" + param;
    return text;
}

std::string function_error_param(uint32_t section_rom, uint32_t function_vram) {
    // The longest result is 36 characters plus the zero, with eight hex digits in both numbers, so
    // 48 bytes hold it.
    char text[48];
    std::snprintf(text, sizeof(text), "section: 0x%x func: 0x%08x", section_rom, function_vram);
    return text;
}

} // namespace recomp::mods
