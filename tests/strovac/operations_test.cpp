/*
 * Checks four instruction tables, unary, binary, conditional branch and store, against rows
 * written out by hand. Rows give instructions by name; each name is split out of its list, turned
 * into a decoder id and looked up, and then the table entry is compared column by column. Each
 * table test ends by comparing sizes, so an entry added to a table without a matching row fails as
 * surely as a wrong or absent one. A last test counts ids across the four tables together, which
 * ties their separate totals to one sum. The tests only read the tables, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "strovac/operations.hpp"

namespace {

using namespace Strovac;
using O = Operand;
using U = UnaryOpType;
using B = BinaryOpType;

// The decoder's id of an opcode name.
InstrId id_of(const std::string& name) {
    // Built once, on the first call, by running through the ids from 0 up to but not including
    // count and asking the decoder for each name. This relies on count being the last enumerator
    // and the ids below it having no gaps.
    static const std::map<std::string, InstrId> ids = [] {
        std::map<std::string, InstrId> out;
        for (int id = 0; id < static_cast<int>(InstrId::count); ++id) {
            // emplace keeps the entry already there, so if two ids shared a name the lower id
            // would win.
            out.emplace(std::string(opcode_name(static_cast<InstrId>(id))), static_cast<InstrId>(id));
        }
        return out;
    }();
    auto it = ids.find(name);
    EXPECT_NE(it, ids.end()) << "no such instruction: " << name;
    // An unknown name has already been reported by the EXPECT above, which does not stop the test.
    // Returning cpu_invalid avoids dereferencing end(), and the last test demands that no table
    // holds that id, so the caller's lookup should then miss as well.
    return it == ids.end() ? InstrId::cpu_invalid : it->second;
}

// Splits on whitespace, in order. Runs of spaces and a trailing space yield no empty names, which
// the compare lists built in BinaryRows depend on, since they end in a space. An empty list gives
// an empty vector.
std::vector<std::string> names(const std::string& list) {
    std::vector<std::string> out;
    std::istringstream in(list);
    for (std::string name; in >> name;) {
        out.push_back(name);
    }
    return out;
}

// The rows as the instruction set groups them: several instructions that
// share every column but the operation.
struct UnaryRow {
    // Names separated by spaces. The name at position i goes with operations[i], so the order of
    // the two lists matters: in "neg.s abs.s sqrt.s" the second name, abs.s, must map to AbsFloat.
    const char* instructions;
    std::vector<U> operations;
    O output, input;
    // Expected values of the entry's check_fr and check_nan, shared by every name in the row.
    bool fr, nan;
};

TEST(OperationTables, UnaryRows) {
    const UnaryRow rows[] = {
        {"lui", {U::Lui}, O::Rt, O::ImmU16, false, false},
        {"mthi", {U::None}, O::Hi, O::Rs, false, false},
        {"mtlo", {U::None}, O::Lo, O::Rs, false, false},
        {"mfhi", {U::None}, O::Rd, O::Hi, false, false},
        {"mflo", {U::None}, O::Rd, O::Lo, false, false},
        {"mtc1", {U::None}, O::FsU32L, O::Rt, false, false},
        {"mfc1", {U::ToInt32}, O::Rt, O::FsU32L, false, false},
        {"dmtc1", {U::None}, O::FsU64, O::Rt, false, false},
        {"dmfc1", {U::None}, O::Rt, O::FsU64, false, false},
        {"mov.s", {U::None}, O::Fd, O::Fs, true, false},
        {"mov.d", {U::None}, O::FdDouble, O::FsDouble, true, false},
        {"neg.s abs.s sqrt.s", {U::NegateFloat, U::AbsFloat, U::SqrtFloat}, O::Fd, O::Fs, true, true},
        {"neg.d abs.d sqrt.d", {U::NegateDouble, U::AbsDouble, U::SqrtDouble}, O::FdDouble, O::FsDouble, true, true},
        {"cvt.s.w", {U::ConvertSFromW}, O::Fd, O::FsU32L, true, false},
        {"cvt.d.w", {U::ConvertDFromW}, O::FdDouble, O::FsU32L, true, false},
        {"cvt.w.s", {U::ConvertWFromS}, O::FdU32L, O::Fs, true, false},
        {"cvt.w.d", {U::ConvertWFromD}, O::FdU32L, O::FsDouble, true, false},
        {"cvt.d.s", {U::ConvertDFromS}, O::FdDouble, O::Fs, true, true},
        {"cvt.s.d", {U::ConvertSFromD}, O::Fd, O::FsDouble, true, true},
        {"cvt.d.l", {U::ConvertDFromL}, O::FdDouble, O::FsU64, true, false},
        {"cvt.s.l", {U::ConvertSFromL}, O::Fd, O::FsU64, true, false},
        {"cvt.l.d", {U::ConvertLFromD}, O::FdU64, O::FsDouble, true, true},
        {"cvt.l.s", {U::ConvertLFromS}, O::FdU64, O::Fs, true, true},
        {"trunc.w.s round.w.s ceil.w.s floor.w.s",
         {U::TruncateWFromS, U::RoundWFromS, U::CeilWFromS, U::FloorWFromS},
         O::FdU32L,
         O::Fs,
         true,
         false},
        {"trunc.w.d round.w.d ceil.w.d floor.w.d",
         {U::TruncateWFromD, U::RoundWFromD, U::CeilWFromD, U::FloorWFromD},
         O::FdU32L,
         O::FsDouble,
         true,
         false},
    };
    // A set, so a name written twice counts once and shows up as a total that is too small.
    std::set<InstrId> expected;
    for (const auto& row : rows) {
        auto list = names(row.instructions);
        // Has to be an ASSERT: the loop below indexes operations by the position of the name, and
        // a shorter operations list would be read past its end.
        ASSERT_EQ(list.size(), row.operations.size());
        for (size_t i = 0; i < list.size(); ++i) {
            // Adds the instruction name to any failure message inside the loop, as the line number
            // alone would not tell which row failed.
            SCOPED_TRACE(list[i]);
            InstrId id = id_of(list[i]);
            expected.insert(id);
            auto it = unary_ops.find(id);
            // Stops the test on a missing entry, because the checks below dereference the
            // iterator.
            ASSERT_NE(it, unary_ops.end());
            EXPECT_EQ(it->second.operation, row.operations[i]);
            EXPECT_EQ(it->second.output, row.output);
            EXPECT_EQ(it->second.input, row.input);
            EXPECT_EQ(it->second.check_fr, row.fr);
            EXPECT_EQ(it->second.check_nan, row.nan);
        }
    }
    // Guards the rows themselves: dropping or repeating a name changes this number. Adding an
    // instruction means updating it along with the total of 157 in the last test.
    EXPECT_EQ(expected.size(), 35u);
    // Every expected id was found above, so equal sizes mean the table's keys are exactly the
    // expected ones.
    EXPECT_EQ(unary_ops.size(), expected.size()) << "the table holds rows beyond these";
}

struct BinaryRow {
    // An owning string, unlike in UnaryRow, because the compare rows are assembled at run time
    // from a local that is gone once the row has been added.
    std::string instructions;
    std::vector<B> types;
    O output;
    // a_op is the operation expected on operand a, and b_op the one on operand b. For srlv, ToU32
    // goes with Rt, the value shifted, and Mask5 with Rs, the shift amount.
    U a_op;
    O a;
    U b_op;
    O b;
    // Defaulted so that the integer rows can leave both out.
    bool fr = false, nan = false;
};

TEST(OperationTables, BinaryRows) {
    const auto N = U::None;
    // A vector rather than an array, since the compare rows are appended below.
    std::vector<BinaryRow> rows = {
        {"addu add", {B::Add32, B::Add32}, O::Rd, N, O::Rs, N, O::Rt},
        {"subu sub negu", {B::Sub32, B::Sub32, B::Sub32}, O::Rd, N, O::Rs, N, O::Rt},
        {"daddu dadd", {B::Add64, B::Add64}, O::Rd, N, O::Rs, N, O::Rt},
        {"dsubu dsub", {B::Sub64, B::Sub64}, O::Rd, N, O::Rs, N, O::Rt},
        {"addiu addi", {B::Add32, B::Add32}, O::Rt, N, O::Rs, N, O::ImmS16},
        {"daddiu daddi", {B::Add64, B::Add64}, O::Rt, N, O::Rs, N, O::ImmS16},
        {"and or nor xor", {B::And64, B::Or64, B::Nor64, B::Xor64}, O::Rd, N, O::Rs, N, O::Rt},
        {"andi ori xori", {B::And64, B::Or64, B::Xor64}, O::Rt, N, O::Rs, N, O::ImmU16},
        {"sllv", {B::Sll32}, O::Rd, N, O::Rt, U::Mask5, O::Rs},
        {"dsllv", {B::Sll64}, O::Rd, N, O::Rt, U::Mask6, O::Rs},
        {"srlv", {B::Srl32}, O::Rd, U::ToU32, O::Rt, U::Mask5, O::Rs},
        {"dsrlv", {B::Srl64}, O::Rd, U::ToU64, O::Rt, U::Mask6, O::Rs},
        {"srav", {B::Sra32}, O::Rd, U::ToS64, O::Rt, U::Mask5, O::Rs},
        {"dsrav", {B::Sra64}, O::Rd, U::ToS64, O::Rt, U::Mask6, O::Rs},
        {"sll dsll", {B::Sll32, B::Sll64}, O::Rd, N, O::Rt, N, O::Sa},
        {"dsll32", {B::Sll64}, O::Rd, N, O::Rt, N, O::Sa32},
        {"srl", {B::Srl32}, O::Rd, U::ToU32, O::Rt, N, O::Sa},
        {"dsrl", {B::Srl64}, O::Rd, U::ToU64, O::Rt, N, O::Sa},
        {"dsrl32", {B::Srl64}, O::Rd, U::ToU64, O::Rt, N, O::Sa32},
        {"sra dsra", {B::Sra32, B::Sra64}, O::Rd, U::ToS64, O::Rt, N, O::Sa},
        {"dsra32", {B::Sra64}, O::Rd, U::ToS64, O::Rt, N, O::Sa32},
        {"slt", {B::Less}, O::Rd, U::ToS64, O::Rs, U::ToS64, O::Rt},
        {"sltu", {B::Less}, O::Rd, U::ToU64, O::Rs, U::ToU64, O::Rt},
        {"slti", {B::Less}, O::Rt, U::ToS64, O::Rs, N, O::ImmS16},
        // sltiu: the sign-extended immediate compared as unsigned.
        {"sltiu", {B::Less}, O::Rt, U::ToU64, O::Rs, N, O::ImmS16},
        {"add.s sub.s mul.s div.s",
         {B::AddFloat, B::SubFloat, B::MulFloat, B::DivFloat},
         O::Fd,
         N,
         O::Fs,
         N,
         O::Ft,
         true,
         true},
        {"add.d sub.d mul.d div.d",
         {B::AddDouble, B::SubDouble, B::MulDouble, B::DivDouble},
         O::FdDouble,
         N,
         O::FsDouble,
         N,
         O::FtDouble,
         true,
         true},
        {"ld lw lwu lh lhu lb lbu ldl ldr lwl lwr",
         {B::LD, B::LW, B::LWU, B::LH, B::LHU, B::LB, B::LBU, B::LDL, B::LDR, B::LWL, B::LWR},
         O::Rt,
         N,
         O::Rs,
         N,
         O::ImmS16},
        {"lwc1", {B::LW}, O::FtU32L, N, O::Rs, N, O::ImmS16},
        {"ldc1", {B::LD}, O::FtU64, N, O::Rs, N, O::ImmS16, true, false},
    };
    // The 16 compare conditions of each format, by result: the unordered and
    // signalling variants fall together.
    const std::pair<const char*, std::vector<B>> compares[] = {
        {"f un sf ngle", {B::False, B::False}},
        {"eq ueq seq ngl", {B::EqualFloat, B::EqualDouble}},
        {"olt ult lt nge", {B::LessFloat, B::LessDouble}},
        {"ole ule le ngt", {B::LessEqFloat, B::LessEqDouble}},
    };
    // Each line of conditions becomes two rows, one per format. For "eq ueq seq ngl" the first
    // pass builds "c.eq.s c.ueq.s c.seq.s c.ngl.s " with EqualFloat, the second the .d names with
    // EqualDouble. Four lines of four conditions in two formats add 32 names to the 60 written out
    // above.
    for (const auto& [conditions, types] : compares) {
        for (int fmt = 0; fmt < 2; ++fmt) {
            std::string list;
            for (const auto& cond : names(conditions)) {
                list += "c." + cond + (fmt == 0 ? ".s " : ".d ");
            }
            // The type is repeated four times to match the four conditions on a line; a line of
            // another length would fail the size check below.
            rows.push_back({list, std::vector<B>(4, types[fmt]), O::Cop1cs, N, fmt == 0 ? O::Fs : O::FsDouble, N,
                            fmt == 0 ? O::Ft : O::FtDouble, true, false});
        }
    }
    std::set<InstrId> expected;
    for (const auto& row : rows) {
        auto list = names(row.instructions);
        ASSERT_EQ(list.size(), row.types.size()) << row.instructions;
        for (size_t i = 0; i < list.size(); ++i) {
            SCOPED_TRACE(list[i]);
            InstrId id = id_of(list[i]);
            expected.insert(id);
            auto it = binary_ops.find(id);
            ASSERT_NE(it, binary_ops.end());
            const BinaryOp& op = it->second;
            EXPECT_EQ(op.type, row.types[i]);
            EXPECT_EQ(op.output, row.output);
            EXPECT_EQ(op.operands.operand_operations[0], row.a_op);
            EXPECT_EQ(op.operands.operands[0], row.a);
            EXPECT_EQ(op.operands.operand_operations[1], row.b_op);
            EXPECT_EQ(op.operands.operands[1], row.b);
            EXPECT_EQ(op.check_fr, row.fr);
            EXPECT_EQ(op.check_nan, row.nan);
        }
    }
    // The 60 names listed directly plus the 32 generated compares.
    EXPECT_EQ(expected.size(), 92u);
    EXPECT_EQ(binary_ops.size(), expected.size()) << "the table holds rows beyond these";
}

TEST(OperationTables, ConditionalBranchRows) {
    // One row covers a branch and its likely form, which must agree in every column except the
    // likely flag.
    struct Row {
        const char* plain;
        const char* likely;
        B comparison;
        U a_op;
        // There is no b_op column because the second operand is expected to carry no operation in
        // any row. The branches with a single operand compare it with Zero: bc1f is taken when
        // Cop1cs equals Zero, bc1t when it differs.
        O a, b;
        bool link;
    };
    const Row rows[] = {
        {"beq", "beql", B::Equal, U::None, O::Rs, O::Rt, false},
        {"bne", "bnel", B::NotEqual, U::None, O::Rs, O::Rt, false},
        {"bgez", "bgezl", B::GreaterEq, U::ToS64, O::Rs, O::Zero, false},
        {"bgtz", "bgtzl", B::Greater, U::ToS64, O::Rs, O::Zero, false},
        {"blez", "blezl", B::LessEq, U::ToS64, O::Rs, O::Zero, false},
        {"bltz", "bltzl", B::Less, U::ToS64, O::Rs, O::Zero, false},
        {"bgezal", "bgezall", B::GreaterEq, U::ToS64, O::Rs, O::Zero, true},
        {"bltzal", "bltzall", B::Less, U::ToS64, O::Rs, O::Zero, true},
        {"bc1f", "bc1fl", B::Equal, U::None, O::Cop1cs, O::Zero, false},
        {"bc1t", "bc1tl", B::NotEqual, U::None, O::Cop1cs, O::Zero, false},
    };
    std::set<InstrId> expected;
    for (const auto& row : rows) {
        for (bool likely : {false, true}) {
            const char* name = likely ? row.likely : row.plain;
            SCOPED_TRACE(name);
            InstrId id = id_of(name);
            expected.insert(id);
            auto it = conditional_branch_ops.find(id);
            ASSERT_NE(it, conditional_branch_ops.end());
            const ConditionalBranchOp& op = it->second;
            EXPECT_EQ(op.comparison, row.comparison);
            EXPECT_EQ(op.operands.operand_operations[0], row.a_op);
            EXPECT_EQ(op.operands.operands[0], row.a);
            EXPECT_EQ(op.operands.operand_operations[1], U::None);
            EXPECT_EQ(op.operands.operands[1], row.b);
            EXPECT_EQ(op.link, row.link);
            EXPECT_EQ(op.likely, likely);
        }
    }
    // Ten rows with two names each.
    EXPECT_EQ(expected.size(), 20u);
    EXPECT_EQ(conditional_branch_ops.size(), expected.size()) << "the table holds rows beyond these";
}

TEST(OperationTables, StoreRows) {
    // The instruction name, then the store type and the operand that supplies the value. Only the
    // two coprocessor stores take it from a floating-point register.
    const std::pair<const char*, std::pair<StoreOpType, O>> rows[] = {
        {"sd", {StoreOpType::SD, O::Rt}},        {"sdl", {StoreOpType::SDL, O::Rt}},
        {"sdr", {StoreOpType::SDR, O::Rt}},      {"sw", {StoreOpType::SW, O::Rt}},
        {"swl", {StoreOpType::SWL, O::Rt}},      {"swr", {StoreOpType::SWR, O::Rt}},
        {"sh", {StoreOpType::SH, O::Rt}},        {"sb", {StoreOpType::SB, O::Rt}},
        {"sdc1", {StoreOpType::SDC1, O::FtU64}}, {"swc1", {StoreOpType::SWC1, O::FtU32L}},
    };
    for (const auto& [name, expected] : rows) {
        SCOPED_TRACE(name);
        auto it = store_ops.find(id_of(name));
        ASSERT_NE(it, store_ops.end());
        EXPECT_EQ(it->second.type, expected.first);
        EXPECT_EQ(it->second.value_input, expected.second);
    }
    // Each row holds a single name, so the number of rows serves as the expected size.
    EXPECT_EQ(store_ops.size(), std::size(rows)) << "the table holds rows beyond these";
}

// One table per id; what the translation handles itself is in none.
TEST(OperationTables, EachIdInAtMostOneTable) {
    // Counts the entries seen for each id; operator[] starts a new id at zero.
    std::map<InstrId, int> tables;
    for (const auto& entry : unary_ops) ++tables[entry.first];
    for (const auto& entry : binary_ops) ++tables[entry.first];
    for (const auto& entry : conditional_branch_ops) ++tables[entry.first];
    for (const auto& entry : store_ops) ++tables[entry.first];
    // The sum of the four tables: 35 + 92 + 20 + 10. An id shared by two tables would merge into
    // one key and lower this number, and the loop below then names it.
    EXPECT_EQ(tables.size(), 157u);
    for (const auto& [id, count] : tables) {
        EXPECT_EQ(count, 1) << opcode_name(id);
        EXPECT_NE(id, InstrId::cpu_invalid);
    }
    for (const char* special : {"mult", "div", "j", "jal", "jr", "jalr", "b", "nop", "syscall", "break", "mfc0", "mtc0",
                                "cfc1", "ctc1", "sync", "cache", "trunc.l.s", "teq"}) {
        // A misspelt name would also count zero here, but id_of reports it as a failure first.
        EXPECT_EQ(tables.count(id_of(special)), 0u) << special;
    }
}

} // namespace
