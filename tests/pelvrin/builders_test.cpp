// The descriptor-set and pipeline-layout builders: descriptor indices,
// empty descriptions, pointers that stay valid after the vectors grew or the
// source set is gone, and the boundless last range. Built a second time
// under AddressSanitizer (pelvrin_asan_test), which catches any pointer the
// builders leave dangling.

#include <gtest/gtest.h>

#include <memory>

#include "pelvrin/render_descriptor_set_builder.h"
#include "pelvrin/render_pipeline_layout_builder.h"
#include "pelvrin_fake/fake_render.h"

using namespace pelvrin;
using namespace pelvrin::fake;

namespace {

// The null last member means no immutable sampler; ranges that need one go through
// addImmutableSampler.
RenderDescriptorRange range(RenderDescriptorRangeType type, uint32_t count, uint32_t binding) {
    return {type, count, binding, nullptr};
}

// A descriptor-set class as the renderer writes them: one index member per
// binding, in the order of its binding table.
struct SampledTextureSet : RenderDescriptorSetBase {
    // The calls keep to a fixed order: ranges go between begin and end, and create needs the
    // finished description. The indices come out as 0, 1 and 2, and the eight textures bring the
    // total to 10 descriptors. With a null device only the description is made.
    SampledTextureSet(RenderDevice* device, const RenderSampler* sampler) {
        begin();
        constants = addRange(range(RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0));
        linearSampler = addImmutableSampler(1, sampler);
        textures = addRange(range(RenderDescriptorRangeType::TEXTURE, 8, 2));
        end();
        create(device);
    }

    uint32_t constants;
    uint32_t linearSampler;
    uint32_t textures;
};

class BuildersTest : public ::testing::Test {
protected:
    // Tests keep the result in a local variable, so the sampler is destroyed before the fixture's
    // device.
    std::unique_ptr<RenderSampler> sampler() { return device.createSampler({}); }

    // Must stay above device, whose initialiser uses it; members are constructed in the order of
    // their declaration.
    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
    FakeDevice device{log, 0};
};

// The index returned is the sum of the counts added before. The 8192 textures start at 3, so the
// next range starts at 3 + 8192 = 8195, and its one descriptor makes the total 8196.
TEST_F(BuildersTest, DescriptorIndicesCountDescriptorsNotBindings) {
    RenderDescriptorSetBuilder builder;
    builder.begin();
    EXPECT_EQ(builder.addRange(range(RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0)), 0u);
    EXPECT_EQ(builder.addRange(range(RenderDescriptorRangeType::SAMPLER, 1, 1)), 1u);
    EXPECT_EQ(builder.addRange(range(RenderDescriptorRangeType::STRUCTURED_BUFFER, 1, 2)), 2u);
    EXPECT_EQ(builder.addRange(range(RenderDescriptorRangeType::TEXTURE, 8192, 3)), 3u);
    EXPECT_EQ(builder.addRange(range(RenderDescriptorRangeType::READ_WRITE_TEXTURE, 1, 4)), 8195u);
    EXPECT_EQ(builder.descriptorIndexCount, 8196u);
    const RenderDescriptorSetDesc desc = builder.end();
    ASSERT_EQ(desc.descriptorRangesCount, 5u);
    EXPECT_EQ(desc.descriptorRanges[3].count, 8192u);
    EXPECT_EQ(desc.descriptorRanges[4].binding, 4u);
    EXPECT_FALSE(desc.lastRangeIsBoundless);

    // begin starts over.
    builder.begin();
    // An index of 0 shows that the count was reset; without that it would be 8196.
    EXPECT_EQ(builder.addRange(range(RenderDescriptorRangeType::TEXTURE, 4, 0)), 0u);
    EXPECT_EQ(builder.end().descriptorRangesCount, 1u);
}

// Nothing is added between begin and end, so callers can rely on a null pointer going with a zero
// count.
TEST_F(BuildersTest, EmptyBuildersGiveNullPointersAndZeroCounts) {
    RenderDescriptorSetBuilder setBuilder;
    setBuilder.begin();
    const RenderDescriptorSetDesc set = setBuilder.end();
    EXPECT_EQ(set.descriptorRanges, nullptr);
    EXPECT_EQ(set.descriptorRangesCount, 0u);

    RenderPipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin();
    const RenderPipelineLayoutDesc layout = layoutBuilder.end();
    EXPECT_EQ(layout.pushConstantRanges, nullptr);
    EXPECT_EQ(layout.pushConstantRangesCount, 0u);
    EXPECT_EQ(layout.descriptorSetDescs, nullptr);
    EXPECT_EQ(layout.descriptorSetDescsCount, 0u);
}

TEST_F(BuildersTest, EveryPointerIsValidAfterTheVectorsGrew) {
    RenderPipelineLayoutBuilder builder;
    builder.begin();
    builder.addPushConstant(0, 64, RenderShaderStageFlag::VERTEX | RenderShaderStageFlag::PIXEL);
    // Sets of 1, 2, 3 and 4 ranges: the range vector grows along the way.
    std::vector<std::vector<RenderDescriptorRange>> sets;
    // The ranges builder dies at the end of each pass, so the layout builder must have taken
    // copies by then. Ten ranges are added in all, enough for early pointers to go stale if they
    // were kept while the vector grew.
    for (uint32_t set = 0; set < 4; set++) {
        RenderDescriptorSetBuilder ranges;
        ranges.begin();
        for (uint32_t binding = 0; binding <= set; binding++) {
            // The counts differ in every range, for example 21, 22 and 23 in set 2, so a pointer
            // to the wrong set or range shows up as a wrong number.
            ranges.addRange(range(RenderDescriptorRangeType::TEXTURE, set * 10 + binding + 1, binding));
        }
        // A copy of the expected values that does not depend on either builder.
        sets.push_back(ranges.descriptorRanges);
        EXPECT_EQ(builder.addDescriptorSet(ranges.end()), set);
    }
    const RenderPipelineLayoutDesc desc = builder.end();

    ASSERT_EQ(desc.pushConstantRangesCount, 1u);
    EXPECT_EQ(desc.pushConstantRanges[0].offset, 0u);
    EXPECT_EQ(desc.pushConstantRanges[0].size, 64u);
    EXPECT_EQ(desc.pushConstantRanges[0].stageFlags,
              uint32_t(RenderShaderStageFlag::VERTEX | RenderShaderStageFlag::PIXEL));
    ASSERT_EQ(desc.descriptorSetDescsCount, 4u);
    for (uint32_t set = 0; set < 4; set++) {
        const RenderDescriptorSetDesc& copied = desc.descriptorSetDescs[set];
        // ASSERT and not EXPECT, because the loop below would read past the ranges if the count
        // were too small.
        ASSERT_EQ(copied.descriptorRangesCount, set + 1);
        for (uint32_t i = 0; i <= set; i++) {
            EXPECT_EQ(copied.descriptorRanges[i].count, sets[set][i].count) << "set " << set << " range " << i;
            EXPECT_EQ(copied.descriptorRanges[i].binding, i);
        }
    }
}

// The layout keeps copies of the set's ranges and sampler arrays, so the
// device-less set object that supplied them may go at once.
TEST_F(BuildersTest, ALayoutOutlivesTheSetItWasBuiltFrom) {
    auto linear = sampler();
    RenderPipelineLayoutBuilder builder;
    builder.begin();
    // Kept only to compare addresses; it is not dereferenced once the set is gone.
    const RenderSampler* const* setSamplers = nullptr;
    {
        auto set = std::make_unique<SampledTextureSet>(nullptr, linear.get());
        EXPECT_EQ(set->descriptorSet, nullptr) << "no device, no set";
        EXPECT_EQ(set->constants, 0u);
        EXPECT_EQ(set->linearSampler, 1u);
        EXPECT_EQ(set->textures, 2u);
        setSamplers = set->descriptorSetDesc.descriptorRanges[1].immutableSampler;
        builder.addDescriptorSet(set->descriptorSetDesc);
    }
    const RenderPipelineLayoutDesc desc = builder.end();

    const RenderDescriptorRange* ranges = desc.descriptorSetDescs[0].descriptorRanges;
    ASSERT_NE(ranges[1].immutableSampler, nullptr);
    // Equal addresses would mean that the layout still points into the destroyed set.
    EXPECT_NE(ranges[1].immutableSampler, setSamplers) << "a copy of its own";
    EXPECT_EQ(ranges[1].immutableSampler[0], linear.get());
    EXPECT_EQ(ranges[0].immutableSampler, nullptr);
    EXPECT_EQ(ranges[2].count, 8u);

    auto layout = device.createPipelineLayout(desc);
    // A dynamic_cast to a reference throws on the wrong type, so the test fails there and does not
    // read a foreign object.
    const auto& made = dynamic_cast<const FakePipelineLayout&>(*layout);
    ASSERT_EQ(made.setLayouts.size(), 1u);
    ASSERT_EQ(made.setLayouts[0].ranges.size(), 3u);
    EXPECT_EQ(made.setLayouts[0].ranges[1].type, RenderDescriptorRangeType::SAMPLER);
    // 1 constant buffer, 1 sampler and 8 textures.
    EXPECT_EQ(made.setLayouts[0].descriptorCount(), 10u);
}

TEST_F(BuildersTest, ABoundlessEndMarksOnlyTheLastRange) {
    RenderDescriptorSetBuilder builder;
    builder.begin();
    builder.addRange(range(RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0));
    builder.addRange(range(RenderDescriptorRangeType::TEXTURE, 8192, 1));
    // The size given to end takes the place of the 8192 from addRange when the set's descriptors
    // are counted.
    const RenderDescriptorSetDesc desc = builder.end(true, 1500);
    EXPECT_TRUE(desc.lastRangeIsBoundless);
    EXPECT_EQ(desc.boundlessRangeSize, 1500u);

    // The set made from it holds the first range's one descriptor and the
    // boundless range's 1500.
    auto set = device.createDescriptorSet(desc);
    EXPECT_EQ(dynamic_cast<const FakeDescriptorSet&>(*set).layout.descriptorCount(), 1501u);
}

TEST_F(BuildersTest, ASetMadeOnADeviceOwnsItsDescriptorSet) {
    auto linear = sampler();
    {
        // linear is declared outside this block and so outlives the set that points to it.
        SampledTextureSet set(&device, linear.get());
        ASSERT_NE(set.descriptorSet, nullptr);
        const auto& made = dynamic_cast<const FakeDescriptorSet&>(*set.descriptorSet);
        EXPECT_EQ(made.layout.descriptorCount(), 10u);
        EXPECT_EQ(made.layout.ranges[1].immutableSampler[0], linear.get());
    }
    // Checked after the block, so that violations logged while the set is destroyed count too.
    EXPECT_TRUE(log->violations().empty());
}

} // namespace
