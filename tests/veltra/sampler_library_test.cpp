// The renderer's twenty samplers on the recording back end: every
// description as a table, and a second set-up that destroys what it
// replaces.

#include <gtest/gtest.h>

#include <cfloat>

#include "pelvrin_fake/fake_render.h"
#include "veltra/sampler_library.hpp"

using namespace pelvrin;
using namespace pelvrin::fake;
using Veltra::SamplerLibrary;
using Veltra::SamplerSet;

namespace {

// Each test runs SamplerLibrary::setup on a fake device that writes what is created and destroyed
// to a shared log, then compares the log with the samplers reachable from the library's nearest
// and linear sets. The order in members() is the reference for all of it: the table of address
// modes, the creation order and, reversed, the destruction order are all matched against it by
// index. Samplers are identified by tracker id, because an id can still be looked up after the
// object is gone.
constexpr RenderTextureAddressMode W = RenderTextureAddressMode::WRAP;
constexpr RenderTextureAddressMode M = RenderTextureAddressMode::MIRROR;
constexpr RenderTextureAddressMode C = RenderTextureAddressMode::CLAMP;
constexpr RenderTextureAddressMode B = RenderTextureAddressMode::BORDER;

// The pointers are borrowed and dangle once the set is replaced or destroyed. The U mode varies
// slowest: index 5 is mirrorClamp, which has to line up with modes[5], {M, C}.
std::vector<const RenderSampler*> members(const SamplerSet& set) {
    return {set.wrapWrap.get(),     set.wrapMirror.get(),  set.wrapClamp.get(), set.mirrorWrap.get(),
            set.mirrorMirror.get(), set.mirrorClamp.get(), set.clampWrap.get(), set.clampMirror.get(),
            set.clampClamp.get(),   set.borderBorder.get()};
}

class SamplerLibraryTest : public ::testing::Test {
protected:
    // Declared before device, which is constructed from it; swapping the two would hand the device
    // a log that does not exist yet.
    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
    FakeDevice device{log, 0};
};

TEST_F(SamplerLibraryTest, TwentySamplersDifferOnlyInFilterAnisotropyAndAddressModes) {
    struct Expected {
        RenderTextureAddressMode u, v;
    };
    const Expected modes[10] = {{W, W}, {W, M}, {W, C}, {M, W}, {M, M}, {M, C}, {C, W}, {C, M}, {C, C}, {B, B}};
    SamplerLibrary library;
    library.setup(&device);

    // Creation order: the nearest set, then the linear one, each in member
    // order.
    std::vector<uint32_t> created;
    for (const FakeEvent& event : log->events()) {
        if (event.type == FakeEvent::Type::CREATED && event.kind == "RenderSampler") {
            created.push_back(event.id);
        }
    }
    // Fatal on purpose: created is indexed up to 19 below.
    ASSERT_EQ(created.size(), 20u);
    for (const bool linear : {false, true}) {
        const std::vector<const RenderSampler*> set = members(linear ? library.linear : library.nearest);
        for (int i = 0; i < 10; i++) {
            SCOPED_TRACE(testing::Message() << (linear ? "linear " : "nearest ") << i);
            const auto& sampler = dynamic_cast<const FakeSampler&>(*set[i]);
            // The linear set follows the ten nearest samplers, so linear index 3 is checked
            // against created[13].
            EXPECT_EQ(sampler.tracker.id(), created[(linear ? 10 : 0) + i]);
            const RenderSamplerDesc& d = sampler.desc;
            const RenderFilter filter = linear ? RenderFilter::LINEAR : RenderFilter::NEAREST;
            EXPECT_EQ(d.minFilter, filter);
            EXPECT_EQ(d.magFilter, filter);
            EXPECT_EQ(d.addressU, modes[i].u);
            EXPECT_EQ(d.addressV, modes[i].v);
            EXPECT_EQ(d.anisotropyEnabled, linear);
            // Stays 16 in the nearest set too, where anisotropy is switched off; only the enable
            // differs.
            EXPECT_EQ(d.maxAnisotropy, 16u);
            EXPECT_EQ(d.mipmapMode, RenderMipmapMode::LINEAR);
            EXPECT_EQ(d.addressW, C);
            EXPECT_EQ(d.mipLODBias, -0.25f);
            EXPECT_EQ(d.comparisonFunc, RenderComparisonFunction::NEVER);
            EXPECT_FALSE(d.comparisonEnabled);
            EXPECT_EQ(d.borderColor, RenderBorderColor::OPAQUE_BLACK);
            EXPECT_EQ(d.minLOD, 0.0f);
            // The largest finite float, so the level of detail has no practical upper limit.
            EXPECT_EQ(d.maxLOD, 3.4028235e38f);
            EXPECT_EQ(d.shaderVisibility, 1u);
        }
    }
    EXPECT_TRUE(log->violations().empty());
}

TEST_F(SamplerLibraryTest, SecondSetupDestroysTheSamplersItReplaces) {
    SamplerLibrary library;
    library.setup(&device);
    // The ids are taken before the second setup, since the samplers they are read from do not
    // survive it.
    std::vector<uint32_t> first;
    for (const SamplerSet* set : {&library.nearest, &library.linear}) {
        for (const RenderSampler* sampler : members(*set)) {
            first.push_back(dynamic_cast<const FakeSampler&>(*sampler).tracker.id());
        }
    }
    library.setup(&device);
    for (uint32_t id : first) {
        EXPECT_FALSE(log->isAlive(id)) << "sampler #" << id;
    }
    // A replaced sampler that stayed alive would push the count above 21.
    EXPECT_EQ(log->liveCount(), 1u + 20u) << "the device and the new samplers";
}

TEST_F(SamplerLibraryTest, DestroysNearestThenLinearEachFromBorderBorderBack) {
    std::vector<uint32_t> expected;
    {
        // The inner scope ends the library while the fixture's log and device live on, so its
        // destructor's events are in the log when it is read below.
        SamplerLibrary library;
        library.setup(&device);
        for (const SamplerSet* set : {&library.nearest, &library.linear}) {
            std::vector<const RenderSampler*> samplers = members(*set);
            for (auto it = samplers.rbegin(); it != samplers.rend(); ++it) {
                expected.push_back(dynamic_cast<const FakeSampler&>(**it).tracker.id());
            }
        }
    }
    std::vector<uint32_t> destroyed;
    for (const FakeEvent& event : log->events()) {
        if (event.type == FakeEvent::Type::DESTROYED) {
            destroyed.push_back(event.id);
        }
    }
    // Destructions of every kind were collected, so an extra one fails the comparison as well as a
    // wrong order.
    EXPECT_EQ(destroyed, expected);
}

} // namespace
