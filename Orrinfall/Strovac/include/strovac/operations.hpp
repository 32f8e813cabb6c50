// The operation tables: the regular MIPS instructions described as records
// (operands, their conversions, one operation, a destination), keyed by the
// decoder's unique id. Filled before main, read-only afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>

#include "strovac/decoder.hpp"

namespace Strovac {

// Where a value comes from or goes to.
enum class Operand : uint32_t {
    Rd = 0, // general registers (register 0 reads as 0)
    Rs = 1,
    Rt = 2,
    Fd = 3, // floating-point registers as single precision
    Fs = 4,
    Ft = 5,
    FdDouble = 6, // ... as double precision
    FsDouble = 7,
    FtDouble = 8,
    FdU32L = 9, // ... the low 32 bits as an unsigned integer
    FsU32L = 10,
    FtU32L = 11,
    // 12-14 are unused.
    FdU64 = 15, // ... all 64 bits as an unsigned integer
    FsU64 = 16,
    FtU64 = 17,
    ImmU16 = 18, // the immediate, zero-extended (or the relocated value)
    ImmS16 = 19, // the immediate, sign-extended (or the relocated value)
    Sa = 20,     // the shift amount
    Sa32 = 21,   // the shift amount plus 32
    Cop1cs = 22, // the floating-point condition flag
    Hi = 23,
    Lo = 24,
    Zero = 25,
};

// A conversion applied to one operand value.
enum class UnaryOpType : uint32_t {
    None = 0,
    ToS32,
    ToU32,
    ToS64,
    ToU64,
    Lui, // shifted left by 16, then a sign-extended 32-bit value
    Mask5,
    Mask6,
    ToInt32,
    NegateFloat,
    NegateDouble,
    AbsFloat,
    AbsDouble,
    SqrtFloat,
    SqrtDouble,
    ConvertSFromW,
    ConvertWFromS,
    ConvertDFromW,
    ConvertWFromD,
    ConvertDFromS,
    ConvertSFromD,
    ConvertDFromL,
    ConvertLFromD,
    ConvertSFromL,
    ConvertLFromS,
    TruncateWFromS,
    TruncateWFromD,
    TruncateLFromS,
    TruncateLFromD,
    RoundWFromS,
    RoundWFromD,
    RoundLFromS,
    RoundLFromD,
    CeilWFromS,
    CeilWFromD,
    CeilLFromS,
    CeilLFromD,
    FloorWFromS,
    FloorWFromD,
    FloorLFromS,
    FloorLFromD,
};

// The operation of a binary record (also the comparison of a branch record).
enum class BinaryOpType : uint32_t {
    Add32 = 0,
    Sub32,
    Add64,
    Sub64,
    AddFloat,
    AddDouble,
    SubFloat,
    SubDouble,
    MulFloat,
    MulDouble,
    DivFloat,
    DivDouble,
    And64,
    Or64,
    Nor64,
    Xor64,
    Sll32,
    Sll64,
    Srl32,
    Srl64,
    Sra32,
    Sra64,
    Equal,
    NotEqual,
    Less,
    LessEq,
    Greater,
    GreaterEq,
    EqualFloat,
    LessFloat,
    LessEqFloat,
    EqualDouble,
    LessDouble,
    LessEqDouble,
    LD,
    LW,
    LWU,
    LH,
    LHU,
    LB,
    LBU,
    LDL,
    LDR,
    LWL,
    LWR,
    True,
    False,
};

// The store of the instruction of that name.
enum class StoreOpType : uint32_t {
    SD = 0,
    SDL,
    SDR,
    SW,
    SWL,
    SWR,
    SH,
    SB,
    SDC1,
    SWC1,
};

struct BinaryOperands {
    // Input a is operands[0] converted by operand_operations[0], input b the second.
    std::array<UnaryOpType, 2> operand_operations;
    std::array<Operand, 2> operands;
};

struct UnaryOp {
    UnaryOpType operation;
    Operand output;
    Operand input;
    bool check_fr;
    bool check_nan;
};

struct BinaryOp {
    BinaryOpType type;
    Operand output;
    BinaryOperands operands;
    bool check_fr;
    bool check_nan;
};

struct ConditionalBranchOp {
    BinaryOpType comparison;
    BinaryOperands operands;
    bool link;   // also writes the return address (bgezal)
    bool likely; // the delay slot runs only when the branch is taken
};

struct StoreOp {
    StoreOpType type;
    Operand value_input;
};

extern const std::unordered_map<InstrId, UnaryOp> unary_ops;
extern const std::unordered_map<InstrId, BinaryOp> binary_ops;
extern const std::unordered_map<InstrId, ConditionalBranchOp> conditional_branch_ops;
extern const std::unordered_map<InstrId, StoreOp> store_ops;

} // namespace Strovac
