// Mod containers (a zip file, a zip image in memory, a folder) and the
// mod.json manifest with its configuration schema.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "recomp/config.hpp"
#include "recomp/game.hpp"
#include "recomp/mod_errors.hpp"
#include "recomp/zip.hpp"

namespace recomp::mods {

// Largest size accepted for a file of a mod package, by its role.
inline constexpr uint64_t max_manifest_size = 1ull << 20;
inline constexpr uint64_t max_thumbnail_size = 8ull << 20;
inline constexpr uint64_t max_content_size = 64ull << 20;
uint64_t max_mod_file_size(const std::string& name);

class ModFileHandle {
public:
    virtual ~ModFileHandle() = default;
    // The file's bytes; exists is false (and the result empty) whenever the
    // file cannot be delivered: missing, unreadable, corrupt, or over its
    // size cap.
    virtual std::vector<char> read_file(const std::string& filepath, bool& exists) const = 0;
    virtual bool file_exists(const std::string& filepath) const = 0;
};

class ZipModFileHandle : public ModFileHandle {
public:
    ZipModFileHandle(const std::filesystem::path& mod_path, ModOpenError& error);
    ZipModFileHandle(std::span<const uint8_t> mod_bytes, ModOpenError& error);
    std::vector<char> read_file(const std::string& filepath, bool& exists) const override;
    bool file_exists(const std::string& filepath) const override;

private:
    std::unique_ptr<dzl::zip::Archive> archive;
};

class LooseModFileHandle : public ModFileHandle {
public:
    LooseModFileHandle(const std::filesystem::path& mod_path, ModOpenError& error);
    std::vector<char> read_file(const std::string& filepath, bool& exists) const override;
    bool file_exists(const std::string& filepath) const override;

private:
    std::filesystem::path root_path;
};

struct NativeLibraryManifest {
    std::string name;
    std::vector<std::string> exports;
};

struct Dependency {
    std::string mod_id;
    Version version;
    bool optional = false;
};

struct ModManifest {
    std::filesystem::path mod_root_path;
    std::vector<std::string> mod_game_ids;
    std::string mod_id;
    std::string display_name;
    std::string description;
    std::string short_description;
    std::vector<std::string> authors;
    std::vector<Dependency> dependencies;
    std::unordered_map<std::string, size_t> dependencies_by_id;
    Version minimum_recomp_version;
    Version version;
    bool enabled_by_default = false;
    bool custom_gamemode = false;
    std::vector<NativeLibraryManifest> native_libraries;
    std::unique_ptr<ModFileHandle> file_handle;

    ModManifest() = default;
    ModManifest(ModManifest&&) = default;
    ModManifest& operator=(ModManifest&&) = default;
};

// A mod id or dependency id: "*", ".", or "_"/a letter followed by "_",
// digits and letters.
bool is_valid_mod_id(const std::string& id);
bool parse_dependency(const std::string& text, Dependency& out);
ModOpenStatus parse_manifest(ModManifest& manifest, const std::vector<char>& manifest_data, config::Config* config);

} // namespace recomp::mods
