// The failures of the mod system and their user texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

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
