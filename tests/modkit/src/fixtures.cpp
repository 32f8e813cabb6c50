/*
 * Turns C source into a small game that mods can be tested against: a MIPS build supplies the rom
 * bytes, and a host build of the same functions supplies the code that the overlay tables point
 * to. create() makes both and registers them; the lookups by name then answer from what it filled
 * in. The overlay tables are global, and both create() and the destructor reset them, so only one
 * game can be live at a time. write_ymp() stands apart and packs files into an archive.
 */
#include "modkit/fixtures.hpp"

#include <fmt/core.h>

#include <fstream>

#include "live_fixture.hpp"
#include "recomp/overlays.hpp"
#include "testkit/temp_dir.hpp"

namespace modkit {

using drimzel::fail;

drimzel::Result<std::unique_ptr<SyntheticGame>> SyntheticGame::create(const std::string& source) {
    std::unique_ptr<SyntheticGame> game(new SyntheticGame);
    game->source_ = source;
    const strovac_test::MipsImage image =
        strovac_test::build_mips(source, "c", mod_cflags(Abi::O32), section_vram, section_vram + section_limit);
    if (!image.ok) {
        return fail("the synthetic game did not build");
    }
    if (image.text.size() > section_limit) {
        return fail("the synthetic game's code is larger than its 4 KiB block");
    }
    // Only the text goes into the rom below, and the context is cut to one section, so a function
    // that read constants would not find them.
    if (!image.rodata.empty()) {
        return fail("the synthetic game's functions must not keep data");
    }
    game->rom_.assign(section_rom, 0);
    game->rom_.insert(game->rom_.end(), image.text.begin(), image.text.end());
    // Rounds the length up to 16 bytes, so 0x1234 becomes 0x1240; load_overlays() below gets this
    // padded size.
    game->rom_.resize((game->rom_.size() + 15) & ~size_t{15});

    // The game's code as the C generator sees it: one section that is not
    // relocatable, every function named.
    Strovac::Context context = strovac_test::to_context(image, section_vram, section_vram + section_limit);
    context.sections.resize(1);
    context.sections[0].relocatable = false;
    context.sections[0].name = "game_code";
    for (const Strovac::Function& f : context.functions) {
        game->functions_.emplace_back(f.name, f.vram);
    }
    // Each host function on a 16-byte boundary of its own, as game code is:
    // a patched entry writes 12 bytes and saves 16.
    game->host_ = std::make_unique<strovac_test::CBatch>(context, true, "", "-O1 -falign-functions=16");
    if (!game->host_->ok()) {
        return fail("the synthetic game's C text did not build");
    }
    for (const auto& [name, vram] : game->functions_) {
        game->entries_.push_back({game->host_->function(name), vram - section_vram, image.functions.at(name).second});
    }
    // section_ keeps a raw pointer into entries_, so the list must be complete here and must not
    // grow later. The game lives on the heap, so handing over the unique_ptr leaves section_ at
    // the address registered below.
    game->section_ = {section_rom,
                      section_vram,
                      context.sections[0].size,
                      game->entries_.data(),
                      game->entries_.size(),
                      nullptr,
                      0,
                      0};
    recomp::overlays::reset_for_tests();
    recomp::overlays::register_overlays({&game->section_, 1, 1}, {game->overlay_ids_, 1});
    recomp::overlays::init_overlays();
    load_overlays(section_rom, static_cast<int32_t>(section_vram), game->rom_.size() - section_rom);
    return game;
}

// The body runs before the members are destroyed, so the reset comes while section_ and entries_
// still exist. It also runs when create() gives up part-way.
SyntheticGame::~SyntheticGame() { recomp::overlays::reset_for_tests(); }

uint32_t SyntheticGame::vram(const std::string& function) const {
    for (const auto& [name, vram] : functions_) {
        if (name == function) {
            return vram;
        }
    }
    // 0 means that no function has this name.
    return 0;
}

recomp_func_t SyntheticGame::host(const std::string& function) const { return host_->function(function); }

std::string SyntheticGame::description() const {
    std::string text = fmt::format("game_section 0x{:X} 0x{:08X} 0x{:X}\n", section_rom, section_vram, section_.size);
    for (const auto& [name, vram] : functions_) {
        text += fmt::format("symbol {} 0x{:08X}\n", name, vram);
    }
    return text;
}

GameResolver SyntheticGame::resolver() const {
    return [](uint16_t section, uint32_t offset) {
        return recomp::overlays::get_func_by_section_index_function_offset(section, offset);
    };
}

drimzel::Status write_ymp(const std::filesystem::path& zip,
                          const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) {
    testkit::TempDir staging("ymp");
    std::string names;
    for (const auto& [name, bytes] : files) {
        const std::filesystem::path path = staging.path / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        names += " '" + name + "'";
    }
    std::error_code ignored;
    std::filesystem::create_directories(zip.parent_path(), ignored);
    // zip would add to an archive that already exists, so an old one goes first.
    std::filesystem::remove(zip, ignored);
    // Changing into the staging directory keeps the entry names relative, so the zip path has to
    // be absolute. Paths and names stand in single quotes and must not contain one.
    const std::string command = "cd '" + staging.path.string() + "' && zip -q -X '" + zip.string() + "'" + names;
    if (std::system(command.c_str()) != 0) {
        return fail("zip failed: " + command);
    }
    return {};
}

} // namespace modkit
