// resolve_jal and the instantiation of the driver and the translation over
// the Generator interface.
#include <vector>

#include "recompiler_impl.hpp"

namespace Strovac {

// Decides what a direct call to an address reaches, seen from one section, and builds the header's
// templates for the Generator interface. Of the functions at the address, one in the given section
// wins outright, and those elsewhere count when their section is in range and not relocatable. A
// target within the section's own address range is settled there: without an exact match it asks
// for a static function, whatever other sections hold at that address. function_index is written
// only along with Match. recompile_function_custom runs the driver and turns its status into a
// logged bool.
JalResolution resolve_jal(const Context& context, uint16_t section_index, uint32_t target, size_t& function_index) {
    if (context.use_lookup_for_all_calls) {
        return JalResolution::Ambiguous;
    }
    const Section* section = section_index < context.sections.size() ? &context.sections[section_index] : nullptr;
    // The order test comes first because the subtraction is unsigned. With ram_addr 0x80001000 and
    // size 0x200, 0x800011FC is inside and 0x80001200 is not.
    const bool in_section =
        section != nullptr && target >= section->ram_addr && target - section->ram_addr < section->size;

    // Kept per thread so that its storage is reused from call to call, hence the clear.
    thread_local std::vector<size_t> candidates;
    candidates.clear();
    bool exact_match = false;
    if (auto found = context.functions_by_vram.find(target); found != context.functions_by_vram.end()) {
        for (size_t index : found->second) {
            if (index >= context.functions.size()) {
                continue;
            }
            const Function& f = context.functions[index];
            // Functions at 0x8F000000-0x8FFFFFFF count even without words.
            if (f.words.empty() && (f.vram >> 24) != 0x8F) {
                continue;
            }
            if (f.section_index == section_index) {
                candidates.assign(1, index);
                exact_match = true;
                break;
            }
            if (f.section_index < context.sections.size() && !context.sections[f.section_index].relocatable) {
                candidates.push_back(index);
            }
        }
    }

    if (in_section) {
        if (exact_match) {
            function_index = candidates[0];
            return JalResolution::Match;
        }
        return JalResolution::CreateStatic;
    }
    if (candidates.empty()) {
        return JalResolution::NoMatch;
    }
    if (candidates.size() == 1) {
        function_index = candidates[0];
        return JalResolution::Match;
    }
    return JalResolution::Ambiguous;
}

// With the register number written after it, register 4 reads ctx->r4 and register 0 a plain 0,
// the value $zero holds.
std::string_view ctx_gpr_prefix(int reg) { return reg != 0 ? "ctx->r" : ""; }

template drimzel::Status process_instruction<Generator>(const Generator&, const Context&, const Function&, size_t,
                                                        const FunctionStats&, const std::unordered_set<uint32_t>&,
                                                        size_t, const std::vector<Instruction>&, std::ostream&, bool,
                                                        bool, int, size_t, bool&, bool&, bool,
                                                        std::span<std::vector<uint32_t>>);
template drimzel::Status recompile_function_impl<Generator>(const Generator&, const Context&, size_t, std::ostream&,
                                                            std::span<std::vector<uint32_t>>, bool);

bool recompile_function_custom(const Generator& generator, const Context& context, size_t func_index,
                               std::ostream& output_file, std::span<std::vector<uint32_t>> static_funcs_out,
                               bool tag_reference_relocs) {
    return detail::log_failure(
        recompile_function_impl(generator, context, func_index, output_file, static_funcs_out, tag_reference_relocs));
}

} // namespace Strovac
