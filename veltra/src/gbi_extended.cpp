// The extended command set: the control no-op, the dispatcher and the
// handlers of its 52 operations.
#include "veltra/gbi_extended.hpp"

#include <climits>
#include <cstring>
#include <mutex>

#include "gbi_fields.hpp"
#include "veltra/state.hpp"

namespace Veltra::GBI_EXTENDED {

// Indexed by the operation number that extendedOp takes from the command. Static initialization
// leaves each entry null, and extendedOp skips null entries, so extended commands do nothing until
// initialize has run.
std::array<GBIFunction, OperationCount> Map = {};

namespace {

// The narrowing to uint16_t drops the upper half, so callers can pass a whole word without masking
// it. The result is sign-extended: 0x0010FFFC gives -4.
int32_t s16(uint32_t value) { return int16_t(uint16_t(value)); }

// The commands after the first of a command of count commands: the cursor
// moves onto the last of them; null when they lie outside the memory (the
// command then does nothing, and the walk ends past it).
const DisplayList* followers(State* state, DisplayList** cursor, uint32_t count) {
    // Kept before the cursor moves, because the returned pointer and the range check both count
    // from the first command. With count 3 at address A the cursor ends on A + 2 and the result is
    // A + 1, so more[0] and more[1] can be read.
    const DisplayList* first = *cursor;
    *cursor += count - 1;
    return followersReadable(state, first, count - 1) ? first + 1 : nullptr;
}

// The corners of a rectangle in the second command: s16 fields, x high.
struct Corners {
    int32_t ulx, uly, lrx, lry;
};
// A w0 of 0x0010FFFC gives ulx 16 and uly -4; w1 holds the lower right corner in the same layout.
Corners cornersOf(const DisplayList& c) { return {s16(c.w0 >> 16), s16(c.w0), s16(c.w1 >> 16), s16(c.w1)}; }

// Builds an alignment with the two origins set and everything else neutral: zero offsets, and
// bounds at the ends of the int32_t range so that no coordinate falls outside them. Handlers that
// carry offsets or bounds overwrite those fields afterwards.
ExtendedAlignment alignment(uint32_t leftOrigin, uint32_t rightOrigin) {
    ExtendedAlignment a;
    a.leftOrigin = uint16_t(leftOrigin);
    a.rightOrigin = uint16_t(rightOrigin);
    a.leftOffset = a.topOffset = a.rightOffset = a.bottomOffset = 0;
    a.leftBound = a.topBound = INT32_MIN;
    a.rightBound = a.bottomBound = INT32_MAX;
    return a;
}

// Reads the same four signed halves as cornersOf, but into the offsets. Origins and bounds stay as
// they were. It has to follow alignment, which would set the offsets back to zero.
void offsetsOf(ExtendedAlignment& a, const DisplayList& c) {
    a.leftOffset = s16(c.w0 >> 16);
    a.topOffset = s16(c.w0);
    a.rightOffset = s16(c.w1 >> 16);
    a.bottomOffset = s16(c.w1);
}

} // namespace

// The no-op command doubles as the control channel of the extended set. Without Magic in the low
// 24 bits of w0 it stays a plain no-op. With it, the top four bits of w1 choose the control and
// the other 28 are its parameter: 0x30001234 is control 3 with parameter 0x1234. Unlisted controls
// are ignored.
void noOpHook(State* state, DisplayList** cursor) {
    const DisplayList& c = **cursor;
    if ((c.w0 & 0xFFFFFFu) != Magic) {
        return;
    }
    const uint32_t parameter = c.w1 & 0x0FFFFFFFu;
    switch (Control(c.w1 >> 28)) {
    case Control::Probe: {
        // Only a word inside the memory is written.
        const uint32_t one = 1;
        // The size goes along with the address so that the whole word, not just its first byte,
        // has to lie inside the memory. A null result skips the write.
        if (uint8_t* word = state->fromRDRAM(state->rsp->fromSegmentedMasked(parameter), sizeof(one));
            word != nullptr) {
            // A byte copy needs no alignment of the target, and it stores the 1 in the byte order
            // of the host.
            std::memcpy(word, &one, sizeof(one));
        }
        break;
    }
    case Control::Enable:
        // The low byte of the parameter is the opcode argument handed to the State; the higher
        // parameter bits are dropped.
        state->enableExtendedGBI(uint8_t(parameter & 0xFF));
        break;
    case Control::Disable:
        state->disableExtendedGBI();
        break;
    case Control::Call:
        // The address pushed is that of this command, so it must be saved before the branch below
        // replaces the cursor. Apart from this push, a call and a branch are the same.
        state->pushReturnAddress(*cursor);
        [[fallthrough]];
    // The target is stored less one command because the walk steps forward by one after the
    // handler returns; without that the first command of the new list would be skipped.
    case Control::Branch:
        *cursor = reinterpret_cast<DisplayList*>(state->fromRDRAM(state->rsp->fromSegmentedMasked(parameter))) - 1;
        break;
    default:
        break;
    }
}

// Looks up the handler by the low 24 bits of w0. The range test comes first, since the index is
// read from the list and may be far larger than the table. An unknown operation changes nothing
// and leaves the cursor on its first command.
void extendedOp(State* state, DisplayList** cursor) {
    const uint32_t index = (*cursor)->w0 & 0xFFFFFFu;
    if (index < OperationCount && Map[index] != nullptr) {
        Map[index](state, cursor);
    }
}

// Shared body of matrixGroupV1 and editGroupByAddressV1, which differ in the two flags alone. The
// id is the full w1 of the first command and has to be read before followers moves the cursor; the
// options are packed into w0 of the second.
void matrixGroupCommand(State* state, DisplayList** cursor, bool byAddress, bool editByAddress) {
    const uint32_t id = (*cursor)->w1;
    const DisplayList* more = followers(state, cursor, 2);
    if (more == nullptr) {
        return;
    }
    const DisplayList& f = more[0];
    auto u = [&](uint8_t position, uint8_t width) { return uint8_t(f.p0(position, width)); };
    // The arguments follow the parameter order of matrixId, not the bit order: position 22 comes
    // between 13 and 15, and 24 between 15 and 17. Together the fields fill bits 0 to 25 without
    // gaps, so widening one would run into its neighbour.
    state->rsp->matrixId(id, f.p0(0, 1) != 0, f.p0(1, 1) != 0, f.p0(2, 1) != 0, u(3, 2), u(5, 2), u(7, 2), u(9, 2),
                         u(11, 2), u(13, 2), u(22, 2), u(15, 2), u(24, 2), u(17, 2), u(20, 2), u(19, 1), byAddress,
                         editByAddress);
}

// This and print have no effect, yet they hold places 0 and 1 of the table, and the numbers of all
// later operations depend on them.
void noOp(State*, DisplayList**) {}
void print(State*, DisplayList**) {}

// Takes three commands: the options and origins, the corners, then four 16-bit values. The first
// is copied before followers moves the cursor off it.
void texrectV1(State* state, DisplayList** cursor) {
    const DisplayList c = **cursor;
    const DisplayList* more = followers(state, cursor, 3);
    if (more == nullptr) {
        return;
    }
    const Corners r = cornersOf(more[0]);
    // Both words of the third command are split into halves, high half first, and each half is
    // converted to int16_t, so values from 0x8000 up become negative.
    const DisplayList& values = more[1];
    state->rdp->drawTexRect(r.ulx, r.uly, r.lrx, r.lry, uint8_t(c.p1(0, 3)), int16_t(values.p0(16, 16)),
                            int16_t(values.p0(0, 16)), int16_t(values.p1(16, 16)), int16_t(values.p1(0, 16)),
                            c.p1(7, 1) != 0, alignment(c.p1(3, 12), c.p1(15, 12)));
}

// The first w1 holds the left origin in bits 0 to 11 and the right origin in bits 12 to 23; the
// corners come from the second command.
void fillrectV1(State* state, DisplayList** cursor) {
    const DisplayList c = **cursor;
    const DisplayList* more = followers(state, cursor, 2);
    if (more == nullptr) {
        return;
    }
    const Corners r = cornersOf(more[0]);
    state->rdp->fillRect(r.ulx, r.uly, r.lrx, r.lry, alignment(c.p1(0, 12), c.p1(12, 12)));
}

// A viewport has a single origin, the low 12 bits of w1. The second command supplies the address
// in its w1, and its w0 is not read.
void setViewportV1(State* state, DisplayList** cursor) {
    const DisplayList c = **cursor;
    const DisplayList* more = followers(state, cursor, 2);
    if (more == nullptr) {
        return;
    }
    state->rsp->setViewport(more[0].w1, uint16_t(c.p1(0, 12)), 0, 0);
}

// The mode takes the two lowest bits of w1, which moves the origins to bits 2 and 14, where
// fillrectV1 has them at 0 and 12.
void setScissorV1(State* state, DisplayList** cursor) {
    const DisplayList c = **cursor;
    const DisplayList* more = followers(state, cursor, 2);
    if (more == nullptr) {
        return;
    }
    const Corners r = cornersOf(more[0]);
    state->rdp->setScissor(uint8_t(c.p1(0, 2)), r.ulx, r.uly, r.lrx, r.lry, alignment(c.p1(2, 12), c.p1(14, 12)));
}

// Sets origins and offsets; the bounds stay at the open values that alignment gave them.
void setRectAlignV1(State* state, DisplayList** cursor) {
    const DisplayList c = **cursor;
    const DisplayList* more = followers(state, cursor, 2);
    if (more == nullptr) {
        return;
    }
    ExtendedAlignment a = alignment(c.p1(0, 12), c.p1(12, 12));
    offsetsOf(a, more[0]);
    state->rdp->setRectAlign(a);
}

// One origin and a signed pair of offsets, both from w0 of the second command, the high half
// first.
void setViewportAlignV1(State* state, DisplayList** cursor) {
    const DisplayList c = **cursor;
    const DisplayList* more = followers(state, cursor, 2);
    if (more == nullptr) {
        return;
    }
    state->rsp->setViewportAlign(uint16_t(c.p1(0, 12)), int16_t(more[0].p0(16, 16)), int16_t(more[0].p0(0, 16)));
}

// The three commands carry origins, offsets and bounds in that order. The bounds must be assigned
// after alignment, which opens them fully, or the values from the list would be lost.
void setScissorAlignV1(State* state, DisplayList** cursor) {
    const DisplayList c = **cursor;
    const DisplayList* more = followers(state, cursor, 3);
    if (more == nullptr) {
        return;
    }
    ExtendedAlignment a = alignment(c.p1(0, 12), c.p1(12, 12));
    offsetsOf(a, more[0]);
    const DisplayList& bounds = more[1];
    a.leftBound = int32_t(bounds.p0(16, 16));
    a.topBound = int32_t(bounds.p0(0, 16));
    a.rightBound = int32_t(bounds.p1(16, 16));
    a.bottomBound = int32_t(bounds.p1(0, 16));
    state->rdp->setScissorAlign(a);
}

void setRefreshRateV1(State* state, DisplayList** cursor) { state->setRefreshRate(uint16_t((*cursor)->p1(0, 16))); }
void vertexZTestV1(State* state, DisplayList** cursor) { state->rsp->vertexTestZ(uint8_t((*cursor)->p1(0, 8))); }
void endVertexZTestV1(State* state, DisplayList**) { state->rsp->endVertexTestZ(); }
void matrixGroupV1(State* state, DisplayList** cursor) { matrixGroupCommand(state, cursor, false, false); }

void popMatrixGroupV1(State* state, DisplayList** cursor) {
    const DisplayList& c = **cursor;
    state->rsp->popMatrixId(uint8_t(c.p1(0, 8)), c.p0(8, 1) != 0);
}

void forceUpscale2DV1(State* state, DisplayList** cursor) { state->rdp->forceUpscale2D((*cursor)->p1(0, 1) != 0); }
// Two bits, so a value from 0 to 3 goes through, where the force commands around it pass a flag.
void forceTrueBilerpV1(State* state, DisplayList** cursor) {
    state->rdp->forceTrueBilerp(uint8_t((*cursor)->p1(0, 2)));
}
void forceScaleLODV1(State* state, DisplayList** cursor) { state->rdp->forceScaleLOD((*cursor)->p1(0, 1) != 0); }
void forceBranchV1(State* state, DisplayList** cursor) { state->rsp->forceBranch((*cursor)->p1(0, 1) != 0); }
void setRenderToRAMV1(State* state, DisplayList** cursor) { state->setRenderToRAM(uint8_t((*cursor)->p1(0, 1))); }
void editGroupByAddressV1(State* state, DisplayList** cursor) { matrixGroupCommand(state, cursor, true, true); }

// Both counts are whole bytes passed on as stored: unlike the Fast3D vertex command, nothing is
// added and nothing is divided.
void vertexV1(State* state, DisplayList** cursor) {
    const DisplayList c = **cursor;
    const DisplayList* more = followers(state, cursor, 2);
    if (more == nullptr) {
        return;
    }
    state->rsp->setVertexEXV1(more[0].w1, c.p1(8, 8), c.p1(0, 8));
}

// The pushes and pops from here on have no operands and leave the cursor alone. Each forwards to
// the RSP or the RDP, and a pair has to name the same one, or the pop would not meet what its push
// saved.
void pushViewportV1(State* state, DisplayList**) { state->rsp->pushViewport(); }
void popViewportV1(State* state, DisplayList**) { state->rsp->popViewport(); }
void pushScissorV1(State* state, DisplayList**) { state->rdp->pushScissor(); }
void popScissorV1(State* state, DisplayList**) { state->rdp->popScissor(); }
void pushOtherModeV1(State* state, DisplayList**) { state->rsp->pushOtherMode(); }
void popOtherModeV1(State* state, DisplayList**) { state->rsp->popOtherMode(); }
void pushCombineV1(State* state, DisplayList**) { state->rdp->pushCombine(); }
void popCombineV1(State* state, DisplayList**) { state->rdp->popCombine(); }
void pushProjectionMatrixV1(State* state, DisplayList**) { state->rsp->pushProjectionMatrix(); }
void popProjectionMatrixV1(State* state, DisplayList**) { state->rsp->popProjectionMatrix(); }
void pushEnvColorV1(State* state, DisplayList**) { state->rdp->pushEnvColor(); }
void popEnvColorV1(State* state, DisplayList**) { state->rdp->popEnvColor(); }
void pushBlendColorV1(State* state, DisplayList**) { state->rdp->pushBlendColor(); }
void popBlendColorV1(State* state, DisplayList**) { state->rdp->popBlendColor(); }
void pushFogColorV1(State* state, DisplayList**) { state->rdp->pushFogColor(); }
void popFogColorV1(State* state, DisplayList**) { state->rdp->popFogColor(); }
void pushFillColorV1(State* state, DisplayList**) { state->rdp->pushFillColor(); }
void popFillColorV1(State* state, DisplayList**) { state->rdp->popFillColor(); }
void pushPrimColorV1(State* state, DisplayList**) { state->rdp->pushPrimColor(); }
void popPrimColorV1(State* state, DisplayList**) { state->rdp->popPrimColor(); }
void pushGeometryModeV1(State* state, DisplayList**) { state->rsp->pushGeometryMode(); }
void popGeometryModeV1(State* state, DisplayList**) { state->rsp->popGeometryMode(); }

// The strength is fixed point with ten fraction bits: 512 gives 0.5, 1024 gives 1.0, and the
// largest stored value, 65535, stays just below 64.
void setDitherNoiseStrengthV1(State* state, DisplayList** cursor) {
    state->setDitherNoiseStrength(float((*cursor)->p1(0, 16)) / 1024.0f);
}

void setRDRAMExtendedV1(State* state, DisplayList** cursor) { state->setExtendedRDRAM((*cursor)->p1(0, 1) != 0); }
void setProjectionMatrixFloatV1(State* state, DisplayList** cursor) {
    state->rsp->setProjectionMatrixFloat((*cursor)->w1);
}
void setViewMatrixFloatV1(State* state, DisplayList** cursor) { state->rsp->setViewMatrixFloat((*cursor)->w1); }
// Near clipping on means the NoN mode off.
void setNearClippingV1(State* state, DisplayList** cursor) { state->rsp->setNoN((*cursor)->p1(0, 1) == 0); }

// The flags are the low byte of the first w1 and the address is the second w1. The exclusive or
// flips exactly the bits of pushMask; with a mask of zero the flags pass unchanged.
void matrixFloatV1(State* state, DisplayList** cursor) {
    const DisplayList c = **cursor;
    const DisplayList* more = followers(state, cursor, 2);
    if (more == nullptr) {
        return;
    }
    // The push bit is stored as the family's matrix command stores it.
    state->rsp->matrixFloat(more[0].w1, uint8_t((c.w1 & 0xFF) ^ state->rsp->pushMask));
}

// Bit 0 is a flag and bits 1 to 4 a number from 0 to 15. Both words of the second command are
// passed whole.
void setVertexSegmentV1(State* state, DisplayList** cursor) {
    const DisplayList c = **cursor;
    const DisplayList* more = followers(state, cursor, 2);
    if (more == nullptr) {
        return;
    }
    state->rsp->setVertexSegmentV1(c.p1(0, 1) != 0, c.p1(1, 4), more[0].w0, more[0].w1);
}

// Two signed halves of w1, high half first: 0x0040FFC0 gives 64 and -64.
void setTexcoordWrapPointV1(State* state, DisplayList** cursor) {
    const DisplayList& c = **cursor;
    state->setTexcoordWrapPoint(int16_t(c.p1(16, 16)), int16_t(c.p1(0, 16)));
}

void setRectAspectV1(State* state, DisplayList** cursor) { state->rdp->setRectAspect(uint8_t((*cursor)->p1(0, 2))); }

namespace {

// The order is the numbering of the operations: extendedOp finds texrectV1 under 2, vertexV1 under
// 20 and setRectAspectV1 under 51. Inserting or swapping an entry renumbers commands in existing
// lists. A list that is too short still compiles and leaves null entries at the end.
void fill() {
    Map = {noOp,
           print,
           texrectV1,
           fillrectV1,
           setViewportV1,
           setScissorV1,
           setRectAlignV1,
           setViewportAlignV1,
           setScissorAlignV1,
           setRefreshRateV1,
           vertexZTestV1,
           endVertexZTestV1,
           matrixGroupV1,
           popMatrixGroupV1,
           forceUpscale2DV1,
           forceTrueBilerpV1,
           forceScaleLODV1,
           forceBranchV1,
           setRenderToRAMV1,
           editGroupByAddressV1,
           vertexV1,
           pushViewportV1,
           popViewportV1,
           pushScissorV1,
           popScissorV1,
           pushOtherModeV1,
           popOtherModeV1,
           pushCombineV1,
           popCombineV1,
           pushProjectionMatrixV1,
           popProjectionMatrixV1,
           pushEnvColorV1,
           popEnvColorV1,
           pushBlendColorV1,
           popBlendColorV1,
           pushFogColorV1,
           popFogColorV1,
           pushFillColorV1,
           popFillColorV1,
           pushPrimColorV1,
           popPrimColorV1,
           pushGeometryModeV1,
           popGeometryModeV1,
           setDitherNoiseStrengthV1,
           setRDRAMExtendedV1,
           setProjectionMatrixFloatV1,
           setViewMatrixFloatV1,
           setNearClippingV1,
           matrixFloatV1,
           setVertexSegmentV1,
           setTexcoordWrapPointV1,
           setRectAspectV1};
}

} // namespace

void initialize() {
    // Every microcode manager calls it; the map is filled once.
    static std::once_flag filled;
    // Callers arriving on other threads during the first call wait until the map is filled, so
    // none of them returns to a half-filled table.
    std::call_once(filled, [] { fill(); });
}

} // namespace Veltra::GBI_EXTENDED
