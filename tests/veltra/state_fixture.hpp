// A display-list State over the test kit's game memory, filling a workload
// of the test's own, with the configurations its operations read. Physical
// address p of the State is game address 0x80000000 + p of the fixture.
// StateOver builds the same over memory a game-code fixture owns.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "testkit/game_test.hpp"
#include "veltra/options.hpp"
#include "veltra/state.hpp"
#include "veltra/user_configuration.hpp"
#include "veltra/workload.hpp"

namespace veltra_test {

inline uint32_t interruptChecks = 0;
inline void countInterruptCheck() { interruptChecks++; }

// A State over memory the caller owns, with the configurations and the
// workload its operations read.
struct StateOver {
    StateOver(uint8_t* memory, uint64_t memorySize)
        : state(std::make_unique<Veltra::State>(memory, &miIntr, countInterruptCheck, memorySize)) {
        interruptChecks = 0;
        workload.reset();
        state->setWorkload(&workload);
        external.userConfig = &userConfig;
        external.emulatorConfig = &emulatorConfig;
        external.enhancementConfig = &enhancementConfig;
        state->setup(external);
    }

    uint32_t miIntr = 0;
    Veltra::UserConfiguration userConfig;
    Veltra::EmulatorConfiguration emulatorConfig;
    Veltra::EnhancementConfiguration enhancementConfig;
    Veltra::State::External external;
    Veltra::Workload workload;
    std::unique_ptr<Veltra::State> state;
};

// The test kit's game memory, constructed before the State over it.
struct GameMemory {
    testkit::Rdram rdram;
};

class StateTest : public ::testing::Test, protected GameMemory, protected StateOver {
protected:
    explicit StateTest(uint64_t rdramSize = recomp::rdram_writable_size) : StateOver(rdram.get(), rdramSize) {}

    // Game address of physical address p.
    static recomp::GameAddr at(uint32_t p) { return recomp::GameAddr(0x80000000u + p); }

    // Opens a pair on a 320-pixel 16-bit colour image with a projection of
    // the type, as the RDP's pair check and a primitive do.
    Veltra::FramebufferPair& openPair(uint32_t colorAddress = 0x100000, uint32_t depthAddress = 0x200000,
                                      Veltra::Projection::Type type = Veltra::Projection::Type::Rectangle) {
        workload.addFramebufferPair(colorAddress, 0, 2, 320, depthAddress);
        Veltra::FramebufferPair& pair = state->currentFramebufferPair();
        pair.changeProjection(0, type);
        return pair;
    }

    // What every primitive does with the open call: close and load it when
    // something changed, then add its triangles.
    void primitive(uint32_t triangles = 2) {
        if (state->checkDrawState()) {
            state->loadDrawState();
        }
        state->drawCall.triangleCount += triangles;
    }
};

} // namespace veltra_test
