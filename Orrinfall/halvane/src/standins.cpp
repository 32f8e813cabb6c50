// STAND-INS for runtime functions whose subsystem has not landed yet. The
// work that builds the real function deletes it here and nothing else
// changes.
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "recomp/mod_context.hpp"

namespace recomp::mods {

// Embedded mods are kept for the scan; the mod context that opens them
// replaces this (until then the scan opens no mods).
void register_embedded_mod(const std::string& mod_id, std::span<const uint8_t> mod_bytes) {
    static std::vector<std::pair<std::string, std::span<const uint8_t>>> embedded_mods;
    std::lock_guard lock(mod_context_mutex);
    embedded_mods.emplace_back(mod_id, mod_bytes);
}

} // namespace recomp::mods
