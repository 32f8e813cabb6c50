// The shader library on the recording back end: the blob rule of the shader
// format, distinct layouts for records of one interface, what a second
// common set-up replaces, which records a set-up at 1, 4 and 16 samples
// builds and the multisampling their descriptions carry, and the order of
// destruction.

#include <gtest/gtest.h>

#include "pelvrin_fake/fake_render.h"
#include "veltra/shader_library.hpp"

using namespace pelvrin;
using namespace pelvrin::fake;
using Veltra::ShaderLibrary;
using Veltra::ShaderRecord;

namespace {

// Each test gets a fresh fixture, so its log starts without events from other tests. A library
// made in a test body is destroyed before the fixture, which leaves the device alive for as long
// as the library's objects need it.
class ShaderLibraryTest : public ::testing::Test {
protected:
    // The reference cast throws std::bad_cast if the layout is not a fake one. The result is a
    // plain number, so a caller can keep it and ask the log about the layout after the object is
    // gone.
    uint32_t idOf(const RenderPipelineLayout& layout) {
        return dynamic_cast<const FakePipelineLayout&>(layout).tracker.id();
    }

    // Dereferences the record's pipeline, so call it only for a record that has been built; the
    // multisampled records hold null at some sample counts.
    const FakePipeline& fake(const ShaderRecord& record) { return dynamic_cast<const FakePipeline&>(*record.pipeline); }

    // Must stay the first member: the initialisers of the interface and the device below use it,
    // and members are initialised in the order of declaration.
    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
    FakeInterface renderInterface{log};
    FakeDevice device{log, 0};
};

size_t shadersCreated(const FakeLog& log) {
    size_t count = 0;
    for (const FakeEvent& event : log.events()) {
        // The comparison adds 0 or 1. Creations are counted rather than live objects, so modules
        // already destroyed still count.
        count += event.type == FakeEvent::Type::CREATED && event.kind == "RenderShader";
    }
    return count;
}

// Another shader format is single-sampled whatever the sample count: no MS
// copies and no resolve (the fake's shaders are gone with their set-up, so
// the count of modules tells).
TEST_F(ShaderLibraryTest, AnotherShaderFormatCountsAsSingleSampled) {
    for (const RenderShaderFormat format : {RenderShaderFormat::SPIRV, RenderShaderFormat::UNKNOWN}) {
        SCOPED_TRACE(format == RenderShaderFormat::SPIRV ? "SPIR-V" : "another format");
        // A log of its own for each format makes the count start from zero; with the fixture's log
        // the second round would include the first round's modules.
        auto formatLog = std::make_shared<FakeLog>();
        FakeInterface anInterface{formatLog};
        FakeDevice aDevice{formatLog, 0};
        // Set before the first set-up so that both set-up calls see the same format.
        anInterface.capabilities.shaderFormat = format;
        ShaderLibrary library(false, false);
        library.setupCommonShaders(&anInterface, &aDevice);
        EXPECT_EQ(shadersCreated(*formatLog), 1u + 25u) << "the full-screen module and one per record";
        RenderMultisampling multisampling;
        multisampling.sampleCount = 4;
        library.setupMultisamplingShaders(&anInterface, &aDevice, multisampling);
        const bool spirv = format == RenderShaderFormat::SPIRV;
        // The count runs on from the common set-up: 26 + 12 = 38 modules for SPIR-V, 26 + 9 = 35
        // otherwise. The three left out are the two multisampled copies and the resolve.
        EXPECT_EQ(shadersCreated(*formatLog), 26u + (spirv ? 12u : 9u));
        EXPECT_EQ(library.textureResolve.pipeline != nullptr, spirv);
        EXPECT_EQ(library.rtCopyColorToDepthMS.pipeline != nullptr, spirv);
    }
}

TEST_F(ShaderLibraryTest, RecordsOfOneInterfaceOwnDistinctEqualLayouts) {
    ShaderLibrary library(false, false);
    library.setupCommonShaders(&renderInterface, &device);
    const std::vector<std::vector<const ShaderRecord*>> groups = {
        {&library.fbReadAnyChanges, &library.fbReadAnyFull},
        {&library.fbWriteColor, &library.fbWriteDepth, &library.fbWriteDepthMS},
        {&library.videoInterfaceLinear, &library.videoInterfacePixel}};
    // Each later record is compared with the first of its group, so a group of three gives two
    // comparisons.
    for (const auto& group : groups) {
        const auto& first = dynamic_cast<const FakePipelineLayout&>(*group[0]->pipelineLayout);
        for (size_t i = 1; i < group.size(); i++) {
            const auto& other = dynamic_cast<const FakePipelineLayout&>(*group[i]->pipelineLayout);
            // Addresses show that the layouts are separate objects; the loops below compare their
            // contents.
            EXPECT_NE(&first, &other);
            // Fatal on a mismatch, because the loops index both layouts by the first one's sizes
            // and would otherwise run past the end of the other.
            ASSERT_EQ(other.setLayouts.size(), first.setLayouts.size());
            for (size_t s = 0; s < first.setLayouts.size(); s++) {
                ASSERT_EQ(other.setLayouts[s].ranges.size(), first.setLayouts[s].ranges.size());
                for (size_t r = 0; r < first.setLayouts[s].ranges.size(); r++) {
                    EXPECT_EQ(other.setLayouts[s].ranges[r].binding, first.setLayouts[s].ranges[r].binding);
                    EXPECT_EQ(other.setLayouts[s].ranges[r].type, first.setLayouts[s].ranges[r].type);
                }
            }
            EXPECT_EQ(other.pushConstantRanges.size(), first.pushConstantRanges.size());
        }
    }
    // Read while the library is still alive, so this covers the set-up and not the destruction.
    EXPECT_TRUE(log->violations().empty());
}

TEST_F(ShaderLibraryTest, SecondCommonSetupDestroysWhatItReplaces) {
    ShaderLibrary library(true, false);
    library.setupCommonShaders(&renderInterface, &device);
    // Baseline after one complete set-up. Anything the second set-up failed to release would raise
    // the later count above it.
    const size_t live = log->liveCount();
    // Identifiers are taken now because the second set-up destroys both objects, and the records
    // then refer to their replacements.
    const uint32_t oldLayout = idOf(*library.boxFilter.pipelineLayout);
    const uint32_t oldSampler = dynamic_cast<const FakeSampler&>(*library.samplerLibrary.linear.wrapWrap).tracker.id();
    library.setupCommonShaders(&renderInterface, &device);
    EXPECT_FALSE(log->isAlive(oldLayout));
    EXPECT_FALSE(log->isAlive(oldSampler));
    EXPECT_EQ(log->liveCount(), live) << "no module outlives its set-up";
    EXPECT_EQ(fake(library.textureCopy).graphicsDesc.renderTargetFormat[0], RenderFormat::R16G16B16A16_UNORM);
}

TEST_F(ShaderLibraryTest, MultisamplingDecidesTheVariantsAndTheirDescriptions) {
    struct Case {
        uint32_t samples;
        bool multisampled;
    };
    // One sample needs no multisampled variant, and 16 gets none either, although the shared draws
    // below still carry 16. Only the case of 4 builds all three optional pipelines.
    for (const Case c : {Case{1, false}, Case{4, true}, Case{16, false}}) {
        SCOPED_TRACE(testing::Message() << c.samples << " samples");
        ShaderLibrary library(false, false);
        library.setupCommonShaders(&renderInterface, &device);
        RenderMultisampling multisampling;
        multisampling.sampleCount = c.samples;
        multisampling.sampleLocationsEnabled = true;
        // A distinctive location shows that the descriptions receive the sample positions as well
        // as the count.
        multisampling.sampleLocations[0] = {-3, 5};
        library.setupMultisamplingShaders(&renderInterface, &device, multisampling);
        EXPECT_EQ(library.rtCopyDepthToColorMS.pipeline != nullptr, c.multisampled);
        EXPECT_EQ(library.rtCopyColorToDepthMS.pipeline != nullptr, c.multisampled);
        EXPECT_EQ(library.textureResolve.pipeline != nullptr, c.multisampled);
        // The layout exists in all three cases, even where the pipeline is null.
        EXPECT_NE(library.rtCopyDepthToColorMS.pipelineLayout, nullptr);
        for (const ShaderRecord* record :
             {&library.fbChangesDrawColor, &library.fbChangesDrawDepth, &library.postProcess, &library.debug}) {
            const RenderMultisampling& given = fake(*record).graphicsDesc.multisampling;
            EXPECT_EQ(given.sampleCount, c.samples);
            EXPECT_TRUE(given.sampleLocationsEnabled);
            EXPECT_EQ(given.sampleLocations[0].x, -3);
        }
        // The plain copies stay at one sample whatever count the caller passes.
        for (const ShaderRecord* record : {&library.rtCopyDepthToColor, &library.rtCopyColorToDepth}) {
            EXPECT_EQ(fake(*record).graphicsDesc.multisampling.sampleCount, 1u);
        }
        // The guard is needed because fake() would dereference a null pipeline at 1 and 16
        // samples.
        if (c.multisampled) {
            EXPECT_EQ(fake(library.rtCopyColorToDepthMS).graphicsDesc.multisampling.sampleCount, c.samples);
            EXPECT_EQ(fake(library.rtCopyColorToDepthMS).graphicsDesc.depthTargetFormat, RenderFormat::D32_FLOAT);
            // The resolve reads a multisampled texture but draws to a single-sampled target, so
            // its own count is 1 even when the source has 4.
            EXPECT_EQ(fake(library.textureResolve).graphicsDesc.multisampling.sampleCount, 1u);
        }
        EXPECT_EQ(fake(library.fbChangesDrawDepth).graphicsDesc.depthFunction, RenderComparisonFunction::ALWAYS);
    }
}

TEST_F(ShaderLibraryTest, SingleSampledCallKeepsTheEarlierMultisampledPipelines) {
    ShaderLibrary library(false, false);
    library.setupCommonShaders(&renderInterface, &device);
    RenderMultisampling multisampling;
    multisampling.sampleCount = 8;
    library.setupMultisamplingShaders(&renderInterface, &device, multisampling);
    const RenderPipeline* resolve = library.textureResolve.pipeline.get();
    const RenderPipeline* copy = library.rtCopyColorToDepthMS.pipeline.get();
    // The second call replaces this pipeline, so the pointer serves only for comparing addresses
    // and must not be dereferenced afterwards.
    const RenderPipeline* drawColor = library.fbChangesDrawColor.pipeline.get();
    multisampling.sampleCount = 1;
    library.setupMultisamplingShaders(&renderInterface, &device, multisampling);
    EXPECT_EQ(library.textureResolve.pipeline.get(), resolve);
    EXPECT_EQ(library.rtCopyColorToDepthMS.pipeline.get(), copy);
    EXPECT_NE(library.fbChangesDrawColor.pipeline.get(), drawColor) << "rebuilt";
}

TEST_F(ShaderLibraryTest, DestroysRecordsBackwardsLayoutFirstThenTheSamplers) {
    {
        // The inner scope ends the library's life before the log is read, so its destructions are
        // the latest entries.
        ShaderLibrary library(false, false);
        library.setupCommonShaders(&renderInterface, &device);
        RenderMultisampling multisampling;
        // A count above one that has multisampled variants, so the optional records hold pipelines
        // too and take part in the order.
        multisampling.sampleCount = 2;
        library.setupMultisamplingShaders(&renderInterface, &device, multisampling);
    }
    const std::vector<std::string> order = log->destructionOrder();
    // The last 36 x 2 + 20 destructions: layouts before pipelines, record by
    // record, then the twenty samplers.
    ASSERT_GE(order.size(), 92u);
    // Counting from the end skips what the set-ups themselves destroyed earlier, such as shader
    // modules. The size check above keeps the subtraction within the vector.
    const auto tail = std::vector<std::string>(order.end() - 92, order.end());
    // Even places hold layouts and odd ones pipelines, ending with the pair 70 and 71. Only kinds
    // are compared, so this does not tell which record a pair belongs to.
    for (size_t i = 0; i < 72; i += 2) {
        EXPECT_EQ(tail[i], "RenderPipelineLayout") << i;
        EXPECT_EQ(tail[i + 1], "RenderPipeline") << i;
    }
    // Places 72 to 91 are the twenty samplers, which must outlast every record.
    for (size_t i = 72; i < 92; i++) {
        EXPECT_EQ(tail[i], "RenderSampler") << i;
    }
}

} // namespace
