// A microcode family's command table as the identification fills it,
// current in an interpreter over the RSP fixture's State, and lists put into
// RDRAM and walked through it. The commands come from the test encoders.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "gbi_encoder.hpp"
#include "rsp_fixture.hpp"
#include "veltra/gbi_manager.hpp"
#include "veltra/interpreter.hpp"

namespace veltra_test {

using Veltra::DisplayList;
using Veltra::DrawCall;
using Veltra::F3DENUM;
using Veltra::FramebufferPair;
using Veltra::GBI;
using Veltra::GBIDatabase;
using Veltra::GBIUCode;
using Veltra::Interpreter;
using Veltra::Projection;

// The families of the renumbered F3DEX2 opcodes.
inline bool f3dexTwo(GBIUCode family) {
    return family == GBIUCode::F3DEX2 || family == GBIUCode::F3DZEX2 || family == GBIUCode::L3DEX2 ||
           family == GBIUCode::S2DEX2;
}

inline std::string familyName(const ::testing::TestParamInfo<GBIUCode>& info) {
    static const char* const names[] = {"Unsupported", "RDP",    "F3D",     "F3DGOLDEN", "F3DPD",  "F3DWAVE",
                                        "F3DEX",       "F3DEX2", "F3DZEX2", "S2DEX",     "S2DEX2", "L3DEX2"};
    return names[uint32_t(info.param)];
}

// A family's table as the identification fills it, current in the
// interpreter and handed to the RSP.
class DecoderTest : public veltra_test::RSPTest {
protected:
    explicit DecoderTest(GBIUCode family, uint64_t rdramSize = recomp::rdram_writable_size)
        : RSPTest(rdramSize), interpreter(&database), family(family) {
        external.interpreter = &interpreter;
        state->setup(external);
        interpreter.setup(state.get());
        table.type = family;
        Veltra::gbiSetups().rdp(&table, true);
        if (Veltra::gbiSetups().families[uint32_t(family)] != nullptr)
            Veltra::gbiSetups().families[uint32_t(family)](&table);
        interpreter.currentGBI = &table;
        rsp().setGBI(&table);
        rdp().setColorImage(0, 2, 320, 0x100000);
        rdp().setScissor(0, 0, 0, 320 * 4, 240 * 4);
    }

    // The list at physical p, ended by the family's end-of-list command.
    void put(uint32_t p, Commands commands, bool end = true) {
        if (end) commands.push_back(f3dexTwo(family) ? f3dex2::gSPEndDisplayList() : f3d::gSPEndDisplayList());
        for (const Command& c : commands) {
            rdram.w32(at(p), c.w0);
            rdram.w32(at(p + 4), c.w1);
            p += 8;
        }
    }
    void walk(uint32_t p) { interpreter.processDisplayLists(p, reinterpret_cast<DisplayList*>(state->rdram + p)); }
    void run(const Commands& commands) {
        put(ListAddress, commands);
        walk(ListAddress);
    }

    const DrawCall& lastCall() {
        state->flush();
        const FramebufferPair& pair = state->currentFramebufferPair();
        const Projection& projection = pair.projections[pair.projectionCount - 1];
        return projection.gameCalls[projection.gameCallCount - 1].callDesc;
    }
    // The fixture's standard view with the matrix flags of the family.
    void setUpView() {
        rdp().setDepthImage(0x200000);
        putMatrix(MatrixAddress, veltra_test::identityMatrix());
        const uint32_t projection = table.constants.at(F3DENUM::G_MTX_PROJECTION);
        const uint32_t load = table.constants.at(F3DENUM::G_MTX_LOAD);
        rsp().matrix(MatrixAddress, uint8_t(projection | load));
        rsp().matrix(MatrixAddress, uint8_t(load));
        putViewport(ViewportAddress, {640, 480, 511, 0}, {640, 480, 511, 0});
        rsp().setViewport(ViewportAddress);
    }
    static interop::float4 color(float r, float g, float b, float a) {
        return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
    }

    static constexpr uint32_t ListAddress = 0x1000;
    GBIDatabase database;
    Interpreter interpreter;
    GBIUCode family;
    GBI table;
};

} // namespace veltra_test
