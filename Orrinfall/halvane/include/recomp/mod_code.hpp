// The code of loaded mods: code handles over the live recompiler or a native
// library built ahead of time, native libraries named by a manifest, and the
// 12-byte jump that redirects a game function to a replacement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "drimzel/result.hpp"
#include "recomp.h"
#include "recomp/mod_errors.hpp"
#include "recomp/mod_hooks.hpp"
#include "strovac/live_generator.hpp"

namespace Strovac {
class Context;
}

namespace recomp::mods {

// What a mod's code calls and reads of the runtime.
struct ModCodeHandleInputs {
    uint32_t base_event_index = 0;
    void (*recomp_trigger_event)(uint8_t* rdram, recomp_context* ctx, uint32_t event_index) = nullptr;
    recomp_func_t (*get_function)(int32_t address) = nullptr;
    void (*cop0_status_write)(recomp_context* ctx, gpr value) = nullptr;
    gpr (*cop0_status_read)(recomp_context* ctx) = nullptr;
    void (*switch_error)(const char* function, uint32_t address, uint32_t table) = nullptr;
    void (*do_break)(uint32_t address) = nullptr;
    const int32_t* reference_section_addresses = nullptr;
};

// The inputs filled with the runtime's own functions and section table.
ModCodeHandleInputs runtime_code_inputs(uint32_t base_event_index);

// The code of one loaded mod, or of game functions regenerated with hook
// calls.
class ModCodeHandle {
public:
    virtual ~ModCodeHandle() = default;
    virtual bool good() = 0;
    virtual uint32_t get_api_version() = 0;
    // False when the call sites could not be rewritten.
    virtual bool set_imported_function(size_t import_index, GenericFunction func) = 0;
    virtual CodeModLoadStatus populate_reference_symbols(const Strovac::Context& context) = 0;
    virtual uint32_t get_base_event_index() = 0;
    virtual void set_local_section_address(size_t section_index, int32_t address) = 0;
    virtual GenericFunction get_function_handle(size_t function_index) = 0;
};

// One opened native library. Only a path with a folder part is opened, so a
// name never makes the system search its library path.
class DynamicLibrary {
public:
    static constexpr std::string_view PlatformExtension = ".so";
    static constexpr uint32_t no_api_version = 0xFFFFFFFF;

    explicit DynamicLibrary(const std::filesystem::path& path);
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    bool good() const { return handle != nullptr; }
    void* symbol(const char* name) const;

    void* handle = nullptr;
    // recomp_api_version, or no_api_version when the library lacks it.
    uint32_t api_version = no_api_version;
};

// An offline mod's code: every function and the runtime's links come from
// its native library (the contract in docs/recompiler.md, "Native libraries").
class DynamicLibraryCodeHandle : public ModCodeHandle {
public:
    DynamicLibraryCodeHandle(const std::filesystem::path& library, const Strovac::Context& context,
                             const ModCodeHandleInputs& inputs);
    bool good() override;
    void set_bad();
    uint32_t get_api_version() override;
    bool set_imported_function(size_t import_index, GenericFunction func) override;
    CodeModLoadStatus populate_reference_symbols(const Strovac::Context& context) override;
    uint32_t get_base_event_index() override;
    void set_local_section_address(size_t section_index, int32_t address) override;
    GenericFunction get_function_handle(size_t function_index) override;

private:
    bool is_good = false;
    std::unique_ptr<DynamicLibrary> dynamic_lib;
    std::vector<recomp_func_t> library_functions;
    recomp_func_t* imported_funcs = nullptr;
    recomp_func_t* reference_symbol_funcs = nullptr;
    uint32_t* base_event_index = nullptr;
    decltype(ModCodeHandleInputs::recomp_trigger_event)* recomp_trigger_event = nullptr;
    decltype(ModCodeHandleInputs::get_function)* get_function = nullptr;
    decltype(ModCodeHandleInputs::cop0_status_write)* cop0_status_write = nullptr;
    decltype(ModCodeHandleInputs::cop0_status_read)* cop0_status_read = nullptr;
    decltype(ModCodeHandleInputs::switch_error)* switch_error = nullptr;
    decltype(ModCodeHandleInputs::do_break)* do_break = nullptr;
    const int32_t** reference_section_addresses = nullptr;
    int32_t* section_addresses = nullptr;
};

// Code made by the live recompiler when the game starts. A regenerated
// handle (game functions rebuilt with hook calls) reads the game's section
// table for its own sections.
class LiveRecompilerCodeHandle : public ModCodeHandle {
public:
    LiveRecompilerCodeHandle(const Strovac::Context& context, const ModCodeHandleInputs& inputs,
                             std::unordered_map<size_t, size_t>&& entry_func_hooks,
                             std::unordered_map<size_t, size_t>&& return_func_hooks,
                             std::vector<size_t>&& original_section_indices, bool regenerated);
    bool good() override { return is_good; }
    uint32_t get_api_version() override { return 1; }
    bool set_imported_function(size_t import_index, GenericFunction func) override;
    CodeModLoadStatus populate_reference_symbols(const Strovac::Context& context) override;
    uint32_t get_base_event_index() override { return base_event_index; }
    void set_local_section_address(size_t section_index, int32_t address) override;
    GenericFunction get_function_handle(size_t function_index) override;

private:
    uint32_t base_event_index = 0;
    Strovac::LiveGeneratorOutput recompiler_output;
    bool is_good = false;
    std::unique_ptr<int32_t[]> local_section_addresses;
    size_t num_local_sections = 0;
};

// A game function a loaded mod patched: its original entry bytes and the mod
// (empty for an entry redirected to regenerated code).
struct PatchData {
    uint8_t replaced_bytes[16] = {};
    std::string mod_id;
};

// Succeeds for 1; ApiVersionMissing for no_api_version; otherwise
// ApiVersionUnsupported with the value as its parameter.
CodeModLoadStatus validate_api_version(uint32_t version);

// Behind an import from an optional dependency that is not loaded: reason
// holds the import index in its high and the mod index in its low 32 bits.
// Shows the fatal message and ends the process with status 1.
[[noreturn]] void unmet_dependency_handler(uint8_t* rdram, recomp_context* ctx, uintptr_t reason);

// Every page that [address, address + length) touches made readable and
// writable (old_flags = 0), or readable and executable again. The error
// carries the system's text.
drimzel::Status unprotect(void* address, size_t length, size_t* old_flags);
drimzel::Status protect(void* address, size_t length, size_t flags);

// Writes the 12-byte absolute jump (mov rax, imm64; jmp rax) to replacement
// at target's entry. unpatch_func writes the 16 saved bytes back. A failed
// protection change leaves the entry untouched.
drimzel::Status patch_func(recomp_func_t target, GenericFunction replacement);
drimzel::Status unpatch_func(void* target, const PatchData& data);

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
