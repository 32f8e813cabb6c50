// Recompilation of one function of a Context: the driver decodes it, finds
// its labels and jump tables and walks its instructions; the translation
// turns each instruction into generator operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "drimzel/result.hpp"
#include "strovac/analysis.hpp"
#include "strovac/context.hpp"
#include "strovac/decoder.hpp"
#include "strovac/generator.hpp"

namespace Strovac {

class LiveGenerator;

enum class JalResolution : uint8_t {
    NoMatch = 0,
    Match = 1,        // function_index is set
    CreateStatic = 2, // no function starts at the target inside the section: a static function
    Ambiguous = 3,    // call through the run-time function lookup
};

// Which function a direct call from section_index to target reaches.
JalResolution resolve_jal(const Context& context, uint16_t section_index, uint32_t target, size_t& function_index);

// "ctx->r" for a non-zero register, empty for register 0.
std::string_view ctx_gpr_prefix(int reg);

// Translates instruction instr_index of the function into generator
// operations; instantiated for Generator (virtual calls) and CGenerator.
// Fails with the reason when the instruction cannot be translated.
template <typename GeneratorType>
drimzel::Status process_instruction(const GeneratorType& generator, const Context& context, const Function& func,
                                    size_t func_index, const FunctionStats& stats,
                                    const std::unordered_set<uint32_t>& jtbl_lw_instructions, size_t instr_index,
                                    const std::vector<Instruction>& instructions, std::ostream& output_file,
                                    bool indent, bool emit_link_branch, int link_branch_index, size_t reloc_index,
                                    bool& needs_link_branch, bool& is_branch_likely, bool tag_reference_relocs,
                                    std::span<std::vector<uint32_t>> static_funcs_out);

// The driver: recompiles function func_index of the context through the
// generator. On failure (with the reason, one line per step that gave up)
// the function has been started but not ended and the caller discards what
// the generator made of it.
template <typename GeneratorType>
drimzel::Status recompile_function_impl(const GeneratorType& generator, const Context& context, size_t func_index,
                                        std::ostream& output_file, std::span<std::vector<uint32_t>> static_funcs_out,
                                        bool tag_reference_relocs);

bool recompile_function_custom(const Generator& generator, const Context& context, size_t func_index,
                               std::ostream& output_file, std::span<std::vector<uint32_t>> static_funcs_out,
                               bool tag_reference_relocs);

// The same into a live generator's batch (strovac/live_generator.hpp); the
// mod system passes a throw-away stream, no static-function lists and
// tag_reference_relocs true, in function index order.
bool recompile_function_live(LiveGenerator& generator, const Context& context, size_t func_index,
                             std::ostream& output_file, std::span<std::vector<uint32_t>> static_funcs_out,
                             bool tag_reference_relocs);

} // namespace Strovac
