// The C generator's text layout: the lines the translation and the driver
// write straight to the output stream between the generator's operations
// (hook texts, TRACE_ENTRY, blank lines) and the indentation before each
// statement. The translation only says where in an instruction it stands;
// this says what the C text has there. Every back end's stream receives it
// (the live path's is thrown away), so one translation serves both.
#pragma once

#include <fmt/core.h>

#include <ostream>
#include <string>

namespace Strovac::detail {

class CTextLayout {
public:
    // nested: the instruction is a delay slot translated inside a branch
    // body, and its head and first statement stand one level deeper.
    CTextLayout(std::ostream& output_file, bool nested) : output_file(output_file), nested(nested) {}

    // The first line of a function's body in trace mode.
    void trace_entry() const { output_file << "    TRACE_ENTRY()\n"; }

    // The line of a hook's text, for the function's start or an instruction.
    void hook(const std::string& text) const { output_file << fmt::format("    {}\n", text); }

    // Before an instruction's comment: its hook's line, then the comment's
    // indentation.
    void instruction_head(const std::string* hook_text) const {
        if (hook_text != nullptr) {
            hook(*hook_text);
        }
        level();
    }

    // After the comment: the indentation of what the instruction writes
    // first (a statement, or the head of its delay slot).
    void first_statement() const { level(); }

    // Before each further statement of the instruction.
    void statement() const { output_file << "    "; }

    // Before a statement of a branch body or of a switch: a case, the
    // switch's error, the goto or return that ends a branch body.
    void block_statement() const { output_file << "        "; }

    // Before the delay slot of a call that stands in a branch body.
    void call_in_block() const { output_file << "    "; }

    // What a nop writes: the line its indentation began ends empty.
    void empty_statement() const { output_file << "\n"; }

    // After the NaN checks, which share their line.
    void after_nan_checks() const { output_file << "\n    "; }

private:
    void level() const {
        if (nested) {
            output_file << "    ";
        }
        output_file << "    ";
    }

    std::ostream& output_file;
    bool nested;
};

} // namespace Strovac::detail
