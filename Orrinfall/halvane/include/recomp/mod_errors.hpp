// The failures of the mod system and their user texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "drimzel/result.hpp"

namespace recomp::mods {

enum class ModOpenError : int32_t {
    Good = 0,
    DoesNotExist,
    NotAFileOrFolder,
    FileError,
    InvalidZip,
    NoManifest,
    FailedToParseManifest,
    InvalidManifestSchema,
    IncorrectManifestFieldType,
    MissingConfigSchemaField,
    IncorrectConfigSchemaType,
    InvalidConfigSchemaDefault,
    InvalidVersionString,
    InvalidMinimumRecompVersionString,
    InvalidDependencyString,
    MissingManifestField,
    DuplicateMod,
    WrongGame,
    InvalidDisableOptionDependency,
    InvalidHiddenOptionDependency,
    DuplicateEnumStrings,
};

enum class ModLoadError : int32_t {
    Good = 0,
    InvalidGame,
    NewerProjectVersionRequired,
    MissingDependency,
    WrongDependencyVersion,
    FailedToLoadCode,
    RomPatchConflict,
    InvalidRomPatch,
};

enum class CodeModLoadError : int32_t {
    Good = 0,
    InternalError,
    SymbolFileWithoutBinary,
    BinaryWithoutSymbolFile,
    SymbolFileParseFailed,
    DependencyMissingFromManifest,
    OfflineLibraryLoadFailed,
    NativeLibraryLoadFailed,
    NativeExportNotFound,
    RecompileFailed,
    ReferenceSymbolMissing,
    ImportNotFound,
    CallbackEventNotFound,
    ReplacedFunctionMissing,
    HooksUnavailable,
    HookedFunctionMissing,
    FunctionNotHookable,
    ReplacementNotFound,
    ReplacesBasePatchedFunction,
    ConflictsWithOtherMod,
    DuplicateExport,
    OfflineModFunctionHooked,
    ApiVersionMissing,
    ApiVersionUnsupported,
};

struct ModOpenErrorDetails {
    std::filesystem::path mod_path;
    ModOpenError error = ModOpenError::Good;
    std::string error_param;
};

struct ModLoadErrorDetails {
    std::string mod_id;
    ModLoadError error = ModLoadError::Good;
    std::string error_param;
};

// Why a step of opening or loading a mod failed: its code (error_to_string
// words it) and the parameter that says what it concerns (a mod id, a
// field, a library with the system's text), often empty.
template <typename Code>
struct ModFailure {
    Code error{};
    std::string error_param;

    bool operator==(const ModFailure&) const = default;
};

// Builds the error side of the results below:
// `return mod_failure(ModOpenError::WrongGame, game_id);`
template <typename Code>
ModFailure<Code> mod_failure(Code error, std::string error_param = {}) {
    return {error, std::move(error_param)};
}

using ModOpenStatus = drimzel::Result<void, ModFailure<ModOpenError>>;
using ModLoadStatus = drimzel::Result<void, ModFailure<ModLoadError>>;
using CodeModLoadStatus = drimzel::Result<void, ModFailure<CodeModLoadError>>;

std::string error_to_string(ModOpenError error);
std::string error_to_string(ModLoadError error);
std::string error_to_string(CodeModLoadError error);

// The parameter of a FailedToLoadCode load error: the code error's text,
// then ":" and the step's parameter when there is one.
std::string code_load_error_param(CodeModLoadError error, const std::string& param);

// A game function in an error parameter: "section: 0x" and the section's
// ROM address in lower-case hexadecimal, " func: 0x" and the vram as eight
// lower-case digits.
std::string function_error_param(uint32_t section_rom, uint32_t function_vram);

} // namespace recomp::mods
