// The functions exported to mods that read the calling mod's configuration
// and version, give paths, switch the save file and test dependencies.
// Those that act for one mod take its index as a third argument.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "drimzel/log.hpp"
#include "recomp/address_space.hpp"
#include "recomp/gamecode.hpp"
#include "recomp/heap.hpp"
#include "recomp/mod_context.hpp"
#include "recomp/overlays.hpp"
#include "recomp/rdram.hpp"
#include "recomp/save.hpp"

namespace {

using recomp::GameAddr;

// A zero-terminated text of the mod's at addr, read byte by byte up to the
// end of the writable game memory. Empty (with one line) when the text
// starts outside it or reaches its end without a zero.
std::optional<std::string> string_from_game(uint8_t* rdram, GameAddr addr, const char* function) {
    std::string text;
    for (uint64_t a = addr;; a++) {
        if (!recomp::in_writable_memory(a, 1)) {
            drimzel::log::warning(drimzel::log::mods, "%s: the text at 0x%08X has no end in game memory", function,
                                  addr);
            return std::nullopt;
        }
        const uint8_t c = recomp::mem_bu(rdram, (GameAddr)a);
        if (c == 0) return text;
        text.push_back((char)c);
    }
}

// Copies the text into a block of the mod heap (length rounded down to 16,
// plus 16) with a zero after it; 0 when the heap has no block.
void return_string(uint8_t* rdram, recomp_context* ctx, const std::string& text) {
    size_t size = (text.size() & ~size_t{15}) + 16;
    void* block = recomp::alloc(rdram, size);
    if (block == nullptr) {
        recomp::ret(ctx, 0u);
        return;
    }
    GameAddr address = (GameAddr)(static_cast<uint8_t*>(block) - rdram) + recomp::rdram_base_address;
    recomp::copy_to_game(rdram, address, text.data(), text.size());
    recomp::store_b(rdram, address + (uint32_t)text.size(), 0);
    recomp::ret(ctx, address);
}

std::string absolute_text(const std::filesystem::path& path) {
    if (path.empty()) return {};
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(path, ec);
    return (ec ? path : full).native();
}

// An option id without an end reads as an unknown option.
recomp::config::OptionValue option_value(uint8_t* rdram, recomp_context* ctx, size_t mod_index, const char* function) {
    std::optional<std::string> id = string_from_game(rdram, (GameAddr)ctx->r4, function);
    if (!id) return {};
    return recomp::mods::get_mod_config_value(mod_index, *id);
}

// Toward zero; outside the 32-bit range the nearest end of it.
int32_t truncate_to_s32(double value) {
    if (std::isnan(value)) return 0;
    if (value <= -2147483648.0) return INT32_MIN;
    if (value >= 2147483647.0) return INT32_MAX;
    return (int32_t)value;
}

void recomp_get_config_u32(uint8_t* rdram, recomp_context* ctx, size_t mod_index) {
    recomp::config::OptionValue value = option_value(rdram, ctx, mod_index, "recomp_get_config_u32");
    uint32_t result = 0;
    if (auto* u = std::get_if<uint32_t>(&value)) {
        result = *u;
    } else if (auto* d = std::get_if<double>(&value)) {
        result = (uint32_t)truncate_to_s32(*d);
    } else if (auto* b = std::get_if<bool>(&value)) {
        result = *b ? 1 : 0;
    }
    recomp::ret(ctx, result);
}

void recomp_get_config_double(uint8_t* rdram, recomp_context* ctx, size_t mod_index) {
    recomp::config::OptionValue value = option_value(rdram, ctx, mod_index, "recomp_get_config_double");
    double result = 0.0;
    if (auto* u = std::get_if<uint32_t>(&value)) {
        result = (double)*u;
    } else if (auto* d = std::get_if<double>(&value)) {
        result = *d;
    } else if (auto* b = std::get_if<bool>(&value)) {
        result = *b ? 1.0 : 0.0;
    }
    recomp::ret(ctx, result);
}

void recomp_get_config_string(uint8_t* rdram, recomp_context* ctx, size_t mod_index) {
    recomp::config::OptionValue value = option_value(rdram, ctx, mod_index, "recomp_get_config_string");
    if (auto* s = std::get_if<std::string>(&value)) {
        return_string(rdram, ctx, *s);
    } else {
        recomp::ret(ctx, 0u);
    }
}

void recomp_get_mod_version(uint8_t* rdram, recomp_context* ctx, size_t mod_index) {
    recomp::Version version = recomp::mods::get_mod_version(mod_index);
    recomp::store_w(rdram, (GameAddr)ctx->r4, (uint32_t)version.major);
    recomp::store_w(rdram, (GameAddr)ctx->r5, (uint32_t)version.minor);
    recomp::store_w(rdram, (GameAddr)ctx->r6, (uint32_t)version.patch);
}

std::u8string as_u8(const std::string& text) { return std::u8string(text.begin(), text.end()); }

// The name becomes a file under the mod's folder of the saves folder: a name
// that could leave it (a separator) or that no file system shows plainly (a
// control character) is refused.
bool is_plain_save_name(const std::string& name) {
    if (name.empty()) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        const unsigned char u = (unsigned char)c;
        return c == '/' || c == '\\' || u < 0x20 || u == 0x7F;
    });
}

void recomp_change_save_file(uint8_t* rdram, recomp_context* ctx, size_t mod_index) {
    std::optional<std::string> name = string_from_game(rdram, (GameAddr)ctx->r4, "recomp_change_save_file");
    if (!name) return;
    if (!is_plain_save_name(*name)) {
        drimzel::log::warning(drimzel::log::mods, "recomp_change_save_file: refused the save file name \"%s\"",
                              name->c_str());
        return;
    }
    kelvarn::change_save_file(as_u8(recomp::mods::get_mod_id(mod_index)), as_u8(*name));
}

void recomp_get_mod_file_path(uint8_t* rdram, recomp_context* ctx, size_t mod_index) {
    return_string(rdram, ctx, absolute_text(recomp::mods::get_mod_path(mod_index)));
}

void recomp_is_dependency_met(uint8_t* rdram, recomp_context* ctx, size_t mod_index) {
    std::optional<std::string> id = string_from_game(rdram, (GameAddr)ctx->r4, "recomp_is_dependency_met");
    // A text without an end names no declared dependency.
    recomp::ret(ctx, (uint32_t)(id ? recomp::mods::is_dependency_met(mod_index, *id)
                                   : recomp::mods::DependencyStatus::NotDeclared));
}

} // namespace

HOST_FUNC(recomp_free_config_string) {
    auto [address] = recomp::args<uint32_t>(rdram, ctx);
    recomp::free_for_mod(rdram, address, "recomp_free_config_string");
}

HOST_FUNC(recomp_get_save_file_path) { return_string(rdram, ctx, absolute_text(kelvarn::get_save_file_path())); }

HOST_FUNC(recomp_get_mod_folder_path) { return_string(rdram, ctx, absolute_text(recomp::mods::get_mods_directory())); }

namespace recomp::mods {

void register_config_exports() {
    using overlays::register_base_export;
    using overlays::register_ext_base_export;
    register_ext_base_export("recomp_get_config_u32", recomp_get_config_u32);
    register_ext_base_export("recomp_get_config_double", recomp_get_config_double);
    register_ext_base_export("recomp_get_config_string", recomp_get_config_string);
    register_base_export("recomp_free_config_string", recomp_free_config_string);
    register_ext_base_export("recomp_get_mod_version", recomp_get_mod_version);
    register_ext_base_export("recomp_change_save_file", recomp_change_save_file);
    register_base_export("recomp_get_save_file_path", recomp_get_save_file_path);
    register_base_export("recomp_get_mod_folder_path", recomp_get_mod_folder_path);
    register_ext_base_export("recomp_get_mod_file_path", recomp_get_mod_file_path);
    register_ext_base_export("recomp_is_dependency_met", recomp_is_dependency_met);
}

} // namespace recomp::mods
