// A test back end that records every generator operation it receives as one
// line of text ("goto L_80000010", "binary 35 out=2 rd=0 rs=29 rt=2 ..."),
// so translation tests compare the operation sequence itself.
#pragma once

#include <fmt/core.h>

#include <string>
#include <vector>

#include "strovac/generator.hpp"

namespace strovac_test {

// Each override formats its call into one string and hands it to add(), so a test compares ops()
// with the expected lines in call order. Enum members are recorded as plain integers, so
// renumbering one in the generator header changes the expected text. Context arguments are not
// recorded.
class RecordingGenerator final : public Strovac::Generator {
public:
    // Whether comments are recorded; most sequence tests leave them out.
    explicit RecordingGenerator(bool record_comments = false) : record_comments_(record_comments) {}

    // Hands out the live list, not a copy. The method is const but the reference is not, which
    // works because ops_ is mutable, so a test can clear the list between two translations.
    std::vector<std::string>& ops() const { return ops_; }

    // The text the table-driven operations record for their instruction fields.
    static std::string fields(const Strovac::InstructionContext& c) {
        // All the fields are written, whether or not the operation reads them, so a wrong value in
        // an unused one also shows up in a comparison. An immediate of 0x10 gives "imm=0010"; type
        // 5, section 1 and offset 8 give "reloc=5/1/8", with " ref" added when the tag is a
        // reference.
        return fmt::format("rd={} rs={} rt={} sa={} fd={} fs={} ft={} imm={:04X} reloc={}/{}/{:X}{}", c.rd, c.rs, c.rt,
                           c.sa, c.fd, c.fs, c.ft, c.imm16, c.reloc_type, c.reloc_section_index,
                           c.reloc_target_section_offset, c.reloc_tag_as_reference ? " ref" : "");
    }

    void process_binary_op(const Strovac::BinaryOp& op, const Strovac::InstructionContext& c) const override {
        add(fmt::format("binary {} out={} {}", static_cast<int>(op.type), static_cast<int>(op.output), fields(c)));
    }
    void process_unary_op(const Strovac::UnaryOp& op, const Strovac::InstructionContext& c) const override {
        add(fmt::format("unary {} out={} {}", static_cast<int>(op.operation), static_cast<int>(op.output), fields(c)));
    }
    // Unlike the binary and unary lines, a store line has no "out=" part.
    void process_store_op(const Strovac::StoreOp& op, const Strovac::InstructionContext& c) const override {
        add(fmt::format("store {} {}", static_cast<int>(op.type), fields(c)));
    }
    void emit_function_start(const std::string& name, size_t index) const override {
        add(fmt::format("start {} {}", name, index));
    }
    void emit_function_end() const override { add("end"); }
    void emit_function_call_lookup(uint32_t addr) const override { add(fmt::format("call_lookup {:08X}", addr)); }
    void emit_function_call_by_register(int reg) const override { add(fmt::format("call_reg {}", reg)); }
    // Section and offset are in hex but the symbol is decimal: section 7, symbol 3, offset 0x40
    // gives "call_ref 0007 3 40".
    void emit_function_call_reference_symbol(const Strovac::Context&, uint16_t section, size_t symbol,
                                             uint32_t offset) const override {
        add(fmt::format("call_ref {:04X} {} {:X}", section, symbol, offset));
    }
    void emit_function_call(const Strovac::Context&, size_t index) const override {
        add(fmt::format("call {}", index));
    }
    void emit_named_function_call(const std::string& name) const override { add("call_named " + name); }
    void emit_goto(const std::string& target) const override { add("goto " + target); }
    void emit_label(const std::string& name) const override { add("label " + name); }
    // Records jr_vram, while emit_switch records vram, so the two lines for one table can show
    // different addresses.
    void emit_jtbl_addend_declaration(const Strovac::JumpTable& t, int reg) const override {
        add(fmt::format("addend {:08X} {}", t.jr_vram, reg));
    }
    void emit_branch_condition(const Strovac::ConditionalBranchOp& op,
                               const Strovac::InstructionContext& c) const override {
        add(fmt::format("if {} {}", static_cast<int>(op.comparison), fields(c)));
    }
    // The closing line carries no operand, so it pairs with its "if" by position alone.
    void emit_branch_close() const override { add("endif"); }
    void emit_switch(const Strovac::Context&, const Strovac::JumpTable& t, int reg) const override {
        add(fmt::format("switch {:08X} {}", t.vram, reg));
    }
    void emit_case(int index, const std::string& label) const override { add(fmt::format("case {} {}", index, label)); }
    void emit_switch_error(uint32_t instr, uint32_t table) const override {
        add(fmt::format("switch_error {:08X} {:08X}", instr, table));
    }
    void emit_switch_close() const override { add("endswitch"); }
    // Both arguments are dropped, so returns from different functions record the same line.
    void emit_return(const Strovac::Context&, size_t) const override { add("return"); }
    void emit_check_fr(int fpr) const override { add(fmt::format("check_fr {}", fpr)); }
    void emit_check_nan(int fpr, bool is_double) const override {
        add(fmt::format("check_nan {} {}", fpr, is_double ? "d" : "s"));
    }
    void emit_cop0_status_read(int reg) const override { add(fmt::format("cop0_read {}", reg)); }
    void emit_cop0_status_write(int reg) const override { add(fmt::format("cop0_write {}", reg)); }
    void emit_cop1_cs_read(int reg) const override { add(fmt::format("cop1_cs_read {}", reg)); }
    void emit_cop1_cs_write(int reg) const override { add(fmt::format("cop1_cs_write {}", reg)); }
    // The instruction goes in by opcode name rather than number, so reordering InstrId leaves this
    // line alone.
    void emit_muldiv(Strovac::InstrId id, int r1, int r2) const override {
        add(fmt::format("muldiv {} {} {}", Strovac::opcode_name(id), r1, r2));
    }
    void emit_syscall(uint32_t vram) const override { add(fmt::format("syscall {:08X}", vram)); }
    void emit_do_break(uint32_t vram) const override { add(fmt::format("break {:08X}", vram)); }
    void emit_pause_self() const override { add("pause_self"); }
    void emit_trigger_event(uint32_t index) const override { add(fmt::format("trigger_event {}", index)); }
    // With recording off nothing is appended, not even an empty line, so comment wording cannot
    // shift the compared sequence.
    void emit_comment(const std::string& text) const override {
        if (record_comments_) {
            add("// " + text);
        }
    }

private:
    // Every recorded line enters here. It is const because the overrides that call it are const.
    void add(std::string line) const { ops_.push_back(std::move(line)); }

    bool record_comments_;
    // Mutable so that the const overrides can append to it.
    mutable std::vector<std::string> ops_;
};

} // namespace strovac_test
