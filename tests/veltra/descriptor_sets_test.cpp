// The renderer's descriptor-set classes against their binding tables, built
// without a device (the description the shader library makes layouts from)
// and with one; the raster common set with and without ray tracing; the
// boundless texture set's capacity.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "pelvrin_fake/fake_render.h"
#include "veltra/box_filter_descriptor_set.hpp"
#include "veltra/framebuffer_clear_changes_descriptor_set.hpp"
#include "veltra/framebuffer_draw_changes_descriptor_set.hpp"
#include "veltra/framebuffer_read_changes_descriptor_buffer_set.hpp"
#include "veltra/framebuffer_read_changes_descriptor_changes_set.hpp"
#include "veltra/framebuffer_renderer_descriptor_common_set.hpp"
#include "veltra/framebuffer_renderer_descriptor_framebuffer_set.hpp"
#include "veltra/framebuffer_renderer_descriptor_texture_set.hpp"
#include "veltra/framebuffer_write_descriptor_buffer_set.hpp"
#include "veltra/framebuffer_write_descriptor_texture_set.hpp"
#include "veltra/image_filter_descriptor_set.hpp"
#include "veltra/post_process_descriptor_set.hpp"
#include "veltra/raytracing_compose_descriptor_set.hpp"
#include "veltra/reinterpret_descriptor_set.hpp"
#include "veltra/render_target_copy_descriptor_set.hpp"
#include "veltra/rsp_modify_descriptor_set.hpp"
#include "veltra/rsp_process_descriptor_set.hpp"
#include "veltra/rsp_smooth_normal_descriptor_set.hpp"
#include "veltra/rsp_vertex_test_z_descriptor_set.hpp"
#include "veltra/rsp_world_descriptor_set.hpp"
#include "veltra/sampler_library.hpp"
#include "veltra/texture_copy_descriptor_set.hpp"
#include "veltra/texture_decode_descriptor_set.hpp"
#include "veltra/video_interface_descriptor_set.hpp"

using namespace pelvrin;
using namespace pelvrin::fake;
using Veltra::SamplerLibrary;

namespace {

// One expected row of a descriptor set's layout. The tables build lists of these in the order the
// set should declare its ranges, and expectRanges compares them position by position, so the order
// of the rows matters as much as their contents.
struct Range {
    // The number the set declares for the range, which is not its place in the list: most tables
    // start at binding 1, so binding 3 often sits at index 2.
    uint32_t binding;
    RenderDescriptorRangeType type;
    // A borrowed pointer, which the sampler library keeps alive. Left null, it makes expectRanges
    // demand that the range has no immutable sampler at all, so a row of type S has to name its
    // sampler.
    const RenderSampler* sampler = nullptr; // the baked-in sampler of a sampler range
};
using Ranges = std::vector<Range>;
using Made = std::pair<std::unique_ptr<RenderDescriptorSetBase>, std::vector<uint32_t>>;

// Short names keep each table row down to a binding and a type. The RW prefix marks the read-write
// variant of the type it precedes.
constexpr RenderDescriptorRangeType CB = RenderDescriptorRangeType::CONSTANT_BUFFER;
constexpr RenderDescriptorRangeType FB = RenderDescriptorRangeType::FORMATTED_BUFFER;
constexpr RenderDescriptorRangeType RWFB = RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER;
constexpr RenderDescriptorRangeType T = RenderDescriptorRangeType::TEXTURE;
constexpr RenderDescriptorRangeType RWT = RenderDescriptorRangeType::READ_WRITE_TEXTURE;
constexpr RenderDescriptorRangeType S = RenderDescriptorRangeType::SAMPLER;
constexpr RenderDescriptorRangeType SB = RenderDescriptorRangeType::STRUCTURED_BUFFER;
constexpr RenderDescriptorRangeType RWSB = RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER;
constexpr RenderDescriptorRangeType BAB = RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER;
constexpr RenderDescriptorRangeType AS = RenderDescriptorRangeType::ACCELERATION_STRUCTURE;

// Every range of a description, one descriptor each and no boundless range,
// against the table.
void expectRanges(const RenderDescriptorSetDesc& desc, const Ranges& expected) {
    // The sizes must agree before the loop, which indexes both lists with the same i. A fatal
    // assertion leaves only this helper, so the calling test goes on to its index checks even
    // after a mismatch here.
    ASSERT_EQ(desc.descriptorRangesCount, expected.size());
    EXPECT_FALSE(desc.lastRangeIsBoundless);
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE(testing::Message() << "range " << i);
        const RenderDescriptorRange& range = desc.descriptorRanges[i];
        EXPECT_EQ(range.binding, expected[i].binding);
        EXPECT_EQ(range.type, expected[i].type);
        EXPECT_EQ(range.count, 1u);
        if (expected[i].sampler != nullptr) {
            // The pointer is checked first because the next line reads through it.
            // immutableSampler points to an array of samplers, and with a count of one only
            // element 0 is of interest.
            ASSERT_NE(range.immutableSampler, nullptr);
            // Samplers are compared by identity, not by their settings, so the set must hold the
            // very object of the library that was passed to it.
            EXPECT_EQ(range.immutableSampler[0], expected[i].sampler);
        } else {
            EXPECT_EQ(range.immutableSampler, nullptr);
        }
    }
}

// A named recipe for one set class. make builds the set, with or without a device, and returns it
// as its base type together with the index members that only the concrete class has; ranges gives
// the layout it should describe.
struct SetCase {
    const char* name;
    std::function<Made(const SamplerLibrary&, RenderDevice*)> make;
    // A function rather than a stored list, because the sampler pointers exist only once a fixture
    // has set up its library, while the table of cases is initialized before any fixture is
    // created.
    std::function<Ranges(const SamplerLibrary&)> ranges;
};

// To cover another set class, add a row whose index list and range list follow the same order,
// since the test expects the index at place i to equal i. The unused-parameter marks let all rows
// share one signature although many sets need no sampler.
const SetCase setCases[] = {
    {"BicubicScalingDescriptorSet",
     []([[maybe_unused]] const SamplerLibrary& samplers, RenderDevice* device) -> Made {
         auto set = std::make_unique<Veltra::BicubicScalingDescriptorSet>(samplers, device);
         // The indices are copied out while the concrete type is still at hand. After the move in
         // the return statement the local pointer is empty, and the base type it becomes no longer
         // shows these members.
         std::vector<uint32_t> indices{set->inputIndex, set->outputIndex, set->samplerIndex};
         return {std::move(set), indices};
     },
     []([[maybe_unused]] const SamplerLibrary& s) -> Ranges {
         // The bindings begin at 1 while the kept indices begin at 0: the input is binding 1 at
         // index 0 and the sampler is binding 3 at index 2.
         return {{1, T}, {2, RWT}, {3, S, s.nearest.clampClamp.get()}};
     }},
    {"RaytracingComposeDescriptorSet",
     []([[maybe_unused]] const SamplerLibrary& samplers, RenderDevice* device) -> Made {
         auto set = std::make_unique<Veltra::RaytracingComposeDescriptorSet>(samplers, device);
         std::vector<uint32_t> indices{set->samplerIndex,     set->reservedIndex,      set->diffuseIndex,
                                       set->directLightIndex, set->indirectLightIndex, set->reflectionIndex,
                                       set->refractionIndex,  set->transparentIndex};
         return {std::move(set), indices};
     },
     []([[maybe_unused]] const SamplerLibrary& s) -> Ranges {
         // Here the sampler comes first and the bindings start at 0, so binding and index coincide
         // for all eight ranges.
         return {{0, S, s.linear.clampClamp.get()}, {1, T}, {2, T}, {3, T}, {4, T}, {5, T}, {6, T}, {7, T}};
     }},
    {"FramebufferReadChangesDescriptorChangesSet",
     []([[maybe_unused]] const SamplerLibrary& samplers, RenderDevice* device) -> Made {
         auto set = std::make_unique<Veltra::FramebufferReadChangesDescriptorChangesSet>(device);
         std::vector<uint32_t> indices{set->outputChangeColorIndex, set->outputChangeDepthIndex,
                                       set->outputChangeBooleanIndex};
         return {std::move(set), indices};
     },
     []([[maybe_unused]] const SamplerLibrary& s) -> Ranges {
         return {{0, RWT}, {1, RWT}, {2, RWT}};
     }},
    {"GaussianFilterDescriptorSet",
     []([[maybe_unused]] const SamplerLibrary& samplers, RenderDevice* device) -> Made {
         auto set = std::make_unique<Veltra::GaussianFilterDescriptorSet>(samplers, device);
         std::vector<uint32_t> indices{set->inputIndex, set->outputIndex, set->samplerIndex};
         return {std::move(set), indices};
     },
     []([[maybe_unused]] const SamplerLibrary& s) -> Ranges {
         return {{1, T}, {2, RWT}, {3, S, s.nearest.clampClamp.get()}};
     }},
    {"RSPWorldDescriptorSet",
     []([[maybe_unused]] const SamplerLibrary& samplers, RenderDevice* device) -> Made {
         auto set = std::make_unique<Veltra::RSPWorldDescriptorSet>(device);
         // The two groups of vertex data are not in the same order: the sources go position,
         // velocity, normal, but the destinations go position, normal, velocity. Hence dstVelIndex
         // is last, at index 9 for binding 10.
         std::vector<uint32_t> indices{set->srcPosIndex,        set->srcVelIndex,    set->srcNormIndex,
                                       set->srcIndicesIndex,    set->worldMatsIndex, set->invTWorldMatsIndex,
                                       set->prevWorldMatsIndex, set->dstPosIndex,    set->dstNormIndex,
                                       set->dstVelIndex};
         return {std::move(set), indices};
     },
     []([[maybe_unused]] const SamplerLibrary& s) -> Ranges {
         return {{1, FB}, {2, FB}, {3, FB}, {4, FB}, {5, SB}, {6, SB}, {7, SB}, {8, RWSB}, {9, RWSB}, {10, RWSB}};
     }},
    {"VideoInterfaceDescriptorSet",
     []([[maybe_unused]] const SamplerLibrary& samplers, RenderDevice* device) -> Made {
         // This set takes one sampler instead of the whole library, so the caller chooses the
         // filter and addressing. The expected range below has to name the same borderBorder
         // sampler as is passed here.
         auto set = std::make_unique<Veltra::VideoInterfaceDescriptorSet>(samplers.linear.borderBorder.get(), device);
         std::vector<uint32_t> indices{set->inputIndex, set->samplerIndex};
         return {std::move(set), indices};
     },
     []([[maybe_unused]] const SamplerLibrary& s) -> Ranges {
         return {{1, T}, {2, S, s.linear.borderBorder.get()}};
     }},
    {"FramebufferDrawChangesDescriptorSet",
     []([[maybe_unused]] const SamplerLibrary& samplers, RenderDevice* device) -> Made {
         auto set = std::make_unique<Veltra::FramebufferDrawChangesDescriptorSet>(device);
         std::vector<uint32_t> indices{set->colorIndex, set->depthIndex, set->booleanIndex};
         return {std::move(set), indices};
     },
     []([[maybe_unused]] const SamplerLibrary& s) -> Ranges {
         return {{1, T}, {2, T}, {3, T}};
     }},
    {"PostProcessDescriptorSet",
     []([[maybe_unused]] const SamplerLibrary& samplers, RenderDevice* device) -> Made {
         auto set = std::make_unique<Veltra::PostProcessDescriptorSet>(samplers, device);
         std::vector<uint32_t> indices{set->rtParamsIndex, set->inputIndex, set->flowIndex, set->lumaAvgIndex,
                                       set->samplerIndex};
         return {std::move(set), indices};
     },
     []([[maybe_unused]] const SamplerLibrary& s) -> Ranges {
         // The constant buffer takes binding 0 and the sampler closes the list at binding 4, so
         // the five indices equal their bindings.
         return {{0, CB}, {1, T}, {2, T}, {3, T}, {4, S, s.linear.clampClamp.get()}};
     }},
    {"FramebufferRendererDescriptorFramebufferSet",
     []([[maybe_unused]] const SamplerLibrary& samplers, RenderDevice* device) -> Made {
         auto set = std::make_unique<Veltra::FramebufferRendererDescriptorFramebufferSet>(device);
         std::vector<uint32_t> indices{set->fbParamsIndex, set->colorIndex, set->backgroundDepthIndex};
         return {std::move(set), indices};
     },
     []([[maybe_unused]] const SamplerLibrary& s) -> Ranges {
         return {{0, CB}, {1, T}, {2, T}};
     }},
    {"RSPVertexTestZDescriptorSet",
     []([[maybe_unused]] const SamplerLibrary& samplers, RenderDevice* device) -> Made {
         auto set = std::make_unique<Veltra::RSPVertexTestZDescriptorSet>(device);
         std::vector<uint32_t> indices{set->screenPosIndex, set->srcFaceIndicesIndex, set->dstFaceIndicesIndex};
         return {std::move(set), indices};
     },
     []([[maybe_unused]] const SamplerLibrary& s) -> Ranges {
         return {{1, SB}, {2, SB}, {3, RWSB}};
     }},
    {"RSPSmoothNormalDescriptorSet",
     []([[maybe_unused]] const SamplerLibrary& samplers, RenderDevice* device) -> Made {
         auto set = std::make_unique<Veltra::RSPSmoothNormalDescriptorSet>(device);
         std::vector<uint32_t> indices{set->srcWorldPosIndex, set->srcColIndex, set->srcFaceIndicesIndex,
                                       set->dstWorldNormIndex};
         return {std::move(set), indices};
     },
     []([[maybe_unused]] const SamplerLibrary& s) -> Ranges {
         return {{1, SB}, {2, SB}, {3, SB}, {4, RWSB}};
     }},
    {"TextureCopyDescriptorSet",
     []([[maybe_unused]] const SamplerLibrary& samplers, RenderDevice* device) -> Made {
         auto set = std::make_unique<Veltra::TextureCopyDescriptorSet>(device);
         std::vector<uint32_t> indices{set->inputIndex};
         return {std::move(set), indices};
     },
     []([[maybe_unused]] const SamplerLibrary& s) -> Ranges {
         return {{1, T}};
     }},
    {"ReinterpretDescriptorSet",
     []([[maybe_unused]] const SamplerLibrary& samplers, RenderDevice* device) -> Made {
         auto set = std::make_unique<Veltra::ReinterpretDescriptorSet>(device);
         std::vector<uint32_t> indices{set->inputColorIndex, set->inputTLUTIndex, set->outputIndex};
         return {std::move(set), indices};
     },
     []([[maybe_unused]] const SamplerLibrary& s) -> Ranges {
         return {{1, T}, {2, T}, {3, RWT}};
     }},
    {"FramebufferClearChangesDescriptorSet",
     []([[maybe_unused]] const SamplerLibrary& samplers, RenderDevice* device) -> Made {
         auto set = std::make_unique<Veltra::FramebufferClearChangesDescriptorSet>(device);
         std::vector<uint32_t> indices{set->outputCountIndex};
         return {std::move(set), indices};
     },
     []([[maybe_unused]] const SamplerLibrary& s) -> Ranges {
         // A lone read-write buffer at binding 0, unlike the read-changes buffer set, whose count
         // output comes after two inputs at binding 3.
         return {{0, RWSB}};
     }},
    {"FramebufferReadChangesDescriptorBufferSet",
     []([[maybe_unused]] const SamplerLibrary& samplers, RenderDevice* device) -> Made {
         auto set = std::make_unique<Veltra::FramebufferReadChangesDescriptorBufferSet>(device);
         std::vector<uint32_t> indices{set->newInputIndex, set->curInputIndex, set->outputCountIndex};
         return {std::move(set), indices};
     },
     []([[maybe_unused]] const SamplerLibrary& s) -> Ranges {
         return {{1, FB}, {2, FB}, {3, RWSB}};
     }},
    {"FramebufferWriteDescriptorBufferSet",
     []([[maybe_unused]] const SamplerLibrary& samplers, RenderDevice* device) -> Made {
         auto set = std::make_unique<Veltra::FramebufferWriteDescriptorBufferSet>(device);
         std::vector<uint32_t> indices{set->outputIndex};
         return {std::move(set), indices};
     },
     []([[maybe_unused]] const SamplerLibrary& s) -> Ranges {
         return {{1, RWFB}};
     }},
    {"FramebufferWriteDescriptorTextureSet",
     []([[maybe_unused]] const SamplerLibrary& samplers, RenderDevice* device) -> Made {
         auto set = std::make_unique<Veltra::FramebufferWriteDescriptorTextureSet>(device);
         std::vector<uint32_t> indices{set->inputIndex};
         return {std::move(set), indices};
     },
     []([[maybe_unused]] const SamplerLibrary& s) -> Ranges {
         // The texture variant of the framebuffer write sits at binding 0, whereas the buffer
         // variant above uses binding 1. The kept index is 0 in both cases.
         return {{0, T}};
     }},
    {"RenderTargetCopyDescriptorSet",
     []([[maybe_unused]] const SamplerLibrary& samplers, RenderDevice* device) -> Made {
         auto set = std::make_unique<Veltra::RenderTargetCopyDescriptorSet>(device);
         std::vector<uint32_t> indices{set->inputIndex};
         return {std::move(set), indices};
     },
     []([[maybe_unused]] const SamplerLibrary& s) -> Ranges {
         return {{1, T}};
     }},
    {"BoxFilterDescriptorSet",
     []([[maybe_unused]] const SamplerLibrary& samplers, RenderDevice* device) -> Made {
         auto set = std::make_unique<Veltra::BoxFilterDescriptorSet>(device);
         std::vector<uint32_t> indices{set->inputIndex, set->outputIndex};
         return {std::move(set), indices};
     },
     []([[maybe_unused]] const SamplerLibrary& s) -> Ranges {
         return {{1, T}, {2, RWT}};
     }},
    {"RSPProcessDescriptorSet",
     []([[maybe_unused]] const SamplerLibrary& samplers, RenderDevice* device) -> Made {
         auto set = std::make_unique<Veltra::RSPProcessDescriptorSet>(device);
         // The 21 indices fall into three runs that match the types below: twelve formatted source
         // buffers, six structured buffers from the viewport vector to the world transforms, then
         // three writable outputs. dstPosIndex, for example, follows 18 entries and so must be 18,
         // at binding 19.
         std::vector<uint32_t> indices{set->srcPosIndex,
                                       set->srcVelIndex,
                                       set->srcTcIndex,
                                       set->srcTcVelIndex,
                                       set->srcColIndex,
                                       set->srcNormIndex,
                                       set->srcViewProjIndicesIndex,
                                       set->srcWorldIndicesIndex,
                                       set->srcFogIndicesIndex,
                                       set->srcLightIndicesIndex,
                                       set->srcLightCountsIndex,
                                       set->srcLookAtIndicesIndex,
                                       set->rspViewportVectorIndex,
                                       set->rspFogVectorIndex,
                                       set->rspLightVectorIndex,
                                       set->rspLookAtVectorIndex,
                                       set->viewProjTransformsIndex,
                                       set->worldTransformsIndex,
                                       set->dstPosIndex,
                                       set->dstTcIndex,
                                       set->dstColIndex};
         return {std::move(set), indices};
     },
     []([[maybe_unused]] const SamplerLibrary& s) -> Ranges {
         return {{1, FB},  {2, FB},  {3, FB},  {4, FB},  {5, FB},    {6, FB},    {7, FB},
                 {8, FB},  {9, FB},  {10, FB}, {11, FB}, {12, FB},   {13, SB},   {14, SB},
                 {15, SB}, {16, SB}, {17, SB}, {18, SB}, {19, RWSB}, {20, RWSB}, {21, RWSB}};
     }},
    {"RSPModifyDescriptorSet",
     []([[maybe_unused]] const SamplerLibrary& samplers, RenderDevice* device) -> Made {
         auto set = std::make_unique<Veltra::RSPModifyDescriptorSet>(device);
         std::vector<uint32_t> indices{set->srcModifyPosIndex, set->screenPosIndex};
         return {std::move(set), indices};
     },
     []([[maybe_unused]] const SamplerLibrary& s) -> Ranges {
         return {{1, FB}, {2, RWSB}};
     }},
    {"TextureDecodeDescriptorSet",
     []([[maybe_unused]] const SamplerLibrary& samplers, RenderDevice* device) -> Made {
         auto set = std::make_unique<Veltra::TextureDecodeDescriptorSet>(device);
         std::vector<uint32_t> indices{set->tmemIndex, set->rgba32Index};
         return {std::move(set), indices};
     },
     []([[maybe_unused]] const SamplerLibrary& s) -> Ranges {
         return {{1, T}, {2, RWT}};
     }},
};

// Gives each test its own fake device, log and sampler library, so violations recorded in one test
// cannot show up in the next.
class DescriptorSetsTest : public ::testing::Test {
protected:
    // The library must be filled before any set is built or any expected table is made, since both
    // take sampler pointers from it.
    void SetUp() override { samplers.setup(&device); }

    // Shared with the device, which is constructed from it, so it is declared first. The tests
    // read the recorded violations from here.
    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
    FakeDevice device{log, 0};
    // Declared after the device it is set up with, so it is destroyed before the device.
    SamplerLibrary samplers;
};

TEST_F(DescriptorSetsTest, EverySetFollowsItsBindingTable) {
    for (const SetCase& c : setCases) {
        SCOPED_TRACE(c.name);
        // The casts give both elements one type; a bare nullptr beside a FakeDevice pointer would
        // leave the element type of the braced list undeducible.
        for (RenderDevice* on : {static_cast<RenderDevice*>(nullptr), static_cast<RenderDevice*>(&device)}) {
            SCOPED_TRACE(on == nullptr ? "without a device" : "with a device");
            auto [set, indices] = c.make(samplers, on);
            // The description must be the same in both rounds, because layouts made without a
            // device have to fit the sets later created with one.
            expectRanges(set->descriptorSetDesc, c.ranges(samplers));
            for (uint32_t i = 0; i < indices.size(); i++) {
                // These are places in the range list, not binding numbers. A class that kept
                // bindings instead would give 1, 2, 3 for the bicubic set, where 0, 1, 2 is
                // expected.
                EXPECT_EQ(indices[i], i) << "the index kept for range " << i;
            }
            if (on == nullptr) {
                EXPECT_EQ(set->descriptorSet, nullptr);
            } else {
                // Checked fatally because the next line dereferences it. This assertion is in the
                // test body, so a failure ends the whole test and the remaining cases do not run.
                ASSERT_NE(set->descriptorSet, nullptr);
                const auto& made = dynamic_cast<const FakeDescriptorSet&>(*set->descriptorSet);
                // Ties the number of indices to the number of ranges in the created layout. An
                // index left out at the end of a row's list would pass the loop above and be
                // noticed only here.
                EXPECT_EQ(made.layout.ranges.size(), indices.size());
            }
        }
    }
    // The log gathers over all cases and is read once at the end, so a failure here does not tell
    // which set caused it.
    EXPECT_TRUE(log->violations().empty());
}

// Bindings 1 to 24 of the raster common set, then the layout-only ones.
Ranges commonRanges(const SamplerLibrary& s, bool rayTracing) {
    Ranges ranges = {{1, CB}, {2, SB}, {3, SB}, {4, SB}, {5, SB}, {6, SB}};
    // The linear samplers take bindings 7 to 15 and the nearest ones 16 to 24; swapping the two
    // sets would keep the types right but fail the sampler comparison.
    for (const Veltra::SamplerSet* set : {&s.linear, &s.nearest}) {
        const RenderSampler* nine[] = {set->wrapWrap.get(),   set->wrapMirror.get(),   set->wrapClamp.get(),
                                       set->mirrorWrap.get(), set->mirrorMirror.get(), set->mirrorClamp.get(),
                                       set->clampWrap.get(),  set->clampMirror.get(),  set->clampClamp.get()};
        for (const RenderSampler* sampler : nine) {
            // The next binding is the list size plus one, which holds only while the bindings so
            // far run from 1 without a gap. With the six buffer ranges in place the first sampler
            // gets 7, and with 23 entries the last one gets 24.
            ranges.push_back({static_cast<uint32_t>(ranges.size() + 1), S, sampler});
        }
    }
    ranges.push_back({25, CB});
    // Without ray tracing, binding 26 is left as a gap and later bindings keep their numbers, but
    // their indices move down by one: binding 27 is at index 26 with ray tracing and at 25
    // without.
    if (rayTracing) {
        ranges.push_back({26, AS});
    }
    for (uint32_t b = 27; b <= 35; b++) ranges.push_back({b, BAB});
    for (uint32_t b = 36; b <= 40; b++) ranges.push_back({b, SB});
    for (uint32_t b = 41; b <= 44; b++) ranges.push_back({b, RWFB});
    for (uint32_t b = 45; b <= 66; b++) ranges.push_back({b, RWT});
    // The list ends with 67 ranges when ray tracing is on, and with 66 when it is off.
    ranges.push_back({67, T});
    return ranges;
}

TEST_F(DescriptorSetsTest, CommonSetHasTheAccelerationStructureOnlyWithRayTracing) {
    for (const bool rayTracing : {false, true}) {
        SCOPED_TRACE(rayTracing ? "ray tracing" : "no ray tracing");
        // A null device is enough here, since the test looks only at the description and the kept
        // indices.
        Veltra::FramebufferRendererDescriptorCommonSet set(samplers, rayTracing, nullptr);
        expectRanges(set.descriptorSetDesc, commonRanges(samplers, rayTracing));
        EXPECT_EQ(set.descriptorSet, nullptr);
        // Listed in the order of commonRanges: six buffers, nine linear samplers, nine nearest
        // samplers. All of them come before the optional range, so the same 24 values hold in both
        // rounds.
        const uint32_t kept[] = {set.frParamsIndex,
                                 set.instanceRDPParamsIndex,
                                 set.rdpTilesIndex,
                                 set.gpuTilesIndex,
                                 set.instanceRenderIndicesIndex,
                                 set.dynamicRenderParamsIndex,
                                 set.linearWrapWrapSamplerIndex,
                                 set.linearWrapMirrorSamplerIndex,
                                 set.linearWrapClampSamplerIndex,
                                 set.linearMirrorWrapSamplerIndex,
                                 set.linearMirrorMirrorSamplerIndex,
                                 set.linearMirrorClampSamplerIndex,
                                 set.linearClampWrapSamplerIndex,
                                 set.linearClampMirrorSamplerIndex,
                                 set.linearClampClampSamplerIndex,
                                 set.nearestWrapWrapSamplerIndex,
                                 set.nearestWrapMirrorSamplerIndex,
                                 set.nearestWrapClampSamplerIndex,
                                 set.nearestMirrorWrapSamplerIndex,
                                 set.nearestMirrorMirrorSamplerIndex,
                                 set.nearestMirrorClampSamplerIndex,
                                 set.nearestClampWrapSamplerIndex,
                                 set.nearestClampMirrorSamplerIndex,
                                 set.nearestClampClampSamplerIndex};
        for (uint32_t i = 0; i < std::size(kept); i++) {
            EXPECT_EQ(kept[i], i);
        }
        // Binding 26 is the 26th range, hence index 25. The 0 expected without ray tracing is also
        // the value of frParamsIndex, so the number alone does not say whether the range exists.
        EXPECT_EQ(set.accelerationStructureIndex, rayTracing ? 25u : 0u);
    }
}

TEST_F(DescriptorSetsTest, TextureSetTakesWritesUpToItsCapacity) {
    constexpr uint32_t capacity = 5;
    Veltra::FramebufferRendererDescriptorTextureSet set(&device, capacity);
    EXPECT_EQ(set.textureCount, capacity);
    const RenderDescriptorSetDesc& desc = set.descriptorSetDesc;
    // The single range is checked by hand because expectRanges demands a count of one and no
    // boundless range. The assertion guards the reads of element 0 that follow.
    ASSERT_EQ(desc.descriptorRangesCount, 1u);
    EXPECT_EQ(desc.descriptorRanges[0].binding, 0u);
    EXPECT_EQ(desc.descriptorRanges[0].type, T);
    // The range's own count stays at 8192 whatever capacity is asked for; the requested 5 appears
    // in boundlessRangeSize instead.
    EXPECT_EQ(desc.descriptorRanges[0].count, 8192u);
    EXPECT_TRUE(desc.lastRangeIsBoundless);
    EXPECT_EQ(desc.boundlessRangeSize, capacity);

    for (uint32_t i = 0; i < capacity; i++) {
        // Fills places 0 to 4 counted from texturesIndex. Null textures will do, as only the index
        // is under test.
        set.descriptorSet->setTexture(set.texturesIndex + i, nullptr, RenderTextureLayout::SHADER_READ, nullptr);
    }
    // Confirming an empty log before the write past the end means the single violation expected
    // afterwards can come only from that write.
    EXPECT_TRUE(log->violations().empty());
    // The offset of 5 is the first place outside a capacity of 5. The fake device records the bad
    // write in the log, so the test can count it.
    set.descriptorSet->setTexture(set.texturesIndex + capacity, nullptr, RenderTextureLayout::SHADER_READ, nullptr);
    EXPECT_EQ(log->violations().size(), 1u) << "one past the capacity";

    // Without a device the constructor yields only the description, and a capacity of 0 is
    // accepted and carried through as the boundless size.
    Veltra::FramebufferRendererDescriptorTextureSet layoutOnly(nullptr, 0);
    EXPECT_EQ(layoutOnly.descriptorSet, nullptr);
    EXPECT_EQ(layoutOnly.descriptorSetDesc.boundlessRangeSize, 0u);
}

} // namespace
