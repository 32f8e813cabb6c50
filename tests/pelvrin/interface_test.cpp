/*
 * Pins down the binary layout of the render interface and the lifetime rules of the objects made
 * through it. The first half reads virtual table slots out of member function pointers and checks
 * sizes, destructors and return types at compile time. The second half creates objects through the
 * fake back end, destroys them in chosen orders and then reads the shared log for violations, live
 * objects and destruction order. The slot checks depend on how the ABI represents member pointers,
 * while the lifetime tests use only the interface and the fake.
 */
#include <gtest/gtest.h>

#include <bit>
#include <type_traits>

#include "pelvrin/render_interface.h"
#include "pelvrin_fake/fake_render.h"

using namespace pelvrin;

namespace {

// The slot of a virtual operation in its class's table of virtual functions,
// read from the member pointer (Itanium C++ ABI: 1 + byte offset in the table;
// slots 0 and 1 are the two destructor entries).
template <typename M>
int64_t slotOf(M member) {
    // Mirrors the two words of a member function pointer. The size assertion below stops the build
    // on an ABI where such pointers have another size.
    struct Raw {
        uintptr_t ptr;
        ptrdiff_t adj;
    };
    static_assert(sizeof(M) == sizeof(Raw));
    // bit_cast copies the representation without the undefined behaviour of a pointer cast. The
    // adj word shifts the object pointer and plays no part in finding the slot.
    const Raw raw = std::bit_cast<Raw>(member);
    // For a virtual function ptr holds an odd number, 1 plus a multiple of the pointer size. For a
    // plain function it holds the code address, whose low bit is expected to be clear.
    if ((raw.ptr & 1) == 0) {
        // Expected slots start at 2, so -1 can never match and an operation that stops being
        // virtual fails the test.
        return -1; // not virtual
    }
    // With 8-byte pointers a ptr of 17 gives 16 / 8 = slot 2, the first operation after the
    // destructor entries.
    return static_cast<int64_t>((raw.ptr - 1) / sizeof(void*));
}

// Each member pointer has a type of its own, hence the parameter pack. The names passed must not
// be overloaded, because the compiler could not deduce M from them.
template <typename... M>
std::vector<int64_t> slots(M... members) {
    return {slotOf(members)...};
}

// Slots run on from 2, after the two destructor entries: a count of 3 gives 2, 3, 4. This holds
// for classes that declare their destructor ahead of the operations.
std::vector<int64_t> expectedSlots(size_t count) {
    std::vector<int64_t> result;
    for (size_t i = 0; i < count; i++) {
        result.push_back(static_cast<int64_t>(i) + 2);
    }
    return result;
}

// A macro rather than a function, so a failure is reported at the line that lists the class. The
// expected length comes from the arguments, so a new operation has to be added to its list here to
// be checked.
#define EXPECT_TABLE_ORDER(...)                                                                                        \
    do {                                                                                                               \
        const std::vector<int64_t> actual = slots(__VA_ARGS__);                                                        \
        EXPECT_EQ(actual, expectedSlots(actual.size()));                                                               \
    } while (0)

} // namespace

// Back ends and callers rely on the order of the virtual operations.
TEST(RenderInterfaceTest, OperationsSitInTheirTableInOrder) {
    EXPECT_TABLE_ORDER(&RenderInterface::createDevice, &RenderInterface::getDeviceNames,
                       &RenderInterface::getCapabilities);
    EXPECT_TABLE_ORDER(
        &RenderDevice::createDescriptorSet, &RenderDevice::createShader, &RenderDevice::createSampler,
        &RenderDevice::createComputePipeline, &RenderDevice::createGraphicsPipeline,
        &RenderDevice::createRaytracingPipeline, &RenderDevice::createCommandQueue, &RenderDevice::createBuffer,
        &RenderDevice::createTexture, &RenderDevice::createAccelerationStructure, &RenderDevice::createPool,
        &RenderDevice::createPipelineLayout, &RenderDevice::createCommandFence, &RenderDevice::createCommandSemaphore,
        &RenderDevice::createFramebuffer, &RenderDevice::createQueryPool, &RenderDevice::setBottomLevelASBuildInfo,
        &RenderDevice::setTopLevelASBuildInfo, &RenderDevice::setShaderBindingTableInfo, &RenderDevice::getCapabilities,
        &RenderDevice::getDescription, &RenderDevice::getSampleCountsSupported, &RenderDevice::beginCapture,
        &RenderDevice::endCapture, &RenderDevice::isLinearFilteringSupported);
    EXPECT_TABLE_ORDER(&RenderCommandQueue::createCommandList, &RenderCommandQueue::createSwapChain,
                       &RenderCommandQueue::executeCommandLists, &RenderCommandQueue::waitForCommandFence);
    using L = RenderCommandList;
    // An operation inserted in the middle shifts all those behind it. drawInstanced is sixth and
    // belongs in slot 7; one more operation ahead of it would move it to slot 8, and callers built
    // against the old order would reach the wrong function.
    EXPECT_TABLE_ORDER(
        &L::begin, &L::end, &L::barriers, &L::dispatch, &L::traceRays, &L::drawInstanced, &L::drawIndexedInstanced,
        &L::setPipeline, &L::setComputePipelineLayout, &L::setComputePushConstants, &L::setComputeDescriptorSet,
        &L::setGraphicsPipelineLayout, &L::setGraphicsPushConstants, &L::setGraphicsDescriptorSet,
        &L::setGraphicsRootDescriptor, &L::setRaytracingPipelineLayout, &L::setRaytracingPushConstants,
        &L::setRaytracingDescriptorSet, &L::setIndexBuffer, &L::setVertexBuffers, &L::setViewports, &L::setScissors,
        &L::setFramebuffer, &L::setDepthBias, &L::clearColor, &L::clearDepthStencil, &L::copyBufferRegion,
        &L::copyTextureRegion, &L::copyBuffer, &L::copyTexture, &L::resolveTexture, &L::resolveTextureRegion,
        &L::buildBottomLevelAS, &L::buildTopLevelAS, &L::discardTexture, &L::resetQueryPool, &L::writeTimestamp);
    using S = RenderSwapChain;
    EXPECT_TABLE_ORDER(&S::present, &S::wait, &S::resize, &S::needsResize, &S::setVsyncEnabled, &S::isVsyncEnabled,
                       &S::getWidth, &S::getHeight, &S::getTexture, &S::getTextureCount, &S::acquireTexture,
                       &S::getWindow, &S::isEmpty, &S::getRefreshRate, &S::getFormat);
    EXPECT_TABLE_ORDER(&RenderBuffer::map, &RenderBuffer::unmap, &RenderBuffer::createBufferFormattedView,
                       &RenderBuffer::setName, &RenderBuffer::getDeviceAddress, &RenderBuffer::isEmpty);
    EXPECT_TABLE_ORDER(&RenderTexture::createTextureView, &RenderTexture::setName, &RenderTexture::isEmpty);
    EXPECT_TABLE_ORDER(&RenderPool::createBuffer, &RenderPool::createTexture);
    // Even a single operation is worth checking, as slot 2 shows that the destructor still comes
    // first.
    EXPECT_TABLE_ORDER(&RenderShader::setName);
    EXPECT_TABLE_ORDER(&RenderPipeline::setName, &RenderPipeline::getProgram, &RenderPipeline::isEmpty);
    EXPECT_TABLE_ORDER(&RenderDescriptorSet::setBuffer, &RenderDescriptorSet::setTexture,
                       &RenderDescriptorSet::setSampler, &RenderDescriptorSet::setAccelerationStructure);
    EXPECT_TABLE_ORDER(&RenderFramebuffer::getWidth, &RenderFramebuffer::getHeight);
    EXPECT_TABLE_ORDER(&RenderQueryPool::queryResults, &RenderQueryPool::getResults, &RenderQueryPool::getCount);
}

// Classes with a destructor only, no data and no base; every class can be
// deleted through its abstract type.
template <typename T>
constexpr bool isBareInterface = std::is_abstract_v<T> || (std::is_polymorphic_v<T> && sizeof(T) == sizeof(void*));
// A type passes if it is abstract, or if it is polymorphic and exactly one pointer wide, which
// leaves room for the virtual table pointer and nothing else.
static_assert(isBareInterface<RenderBufferFormattedView> && isBareInterface<RenderTextureView> &&
              isBareInterface<RenderAccelerationStructure> && isBareInterface<RenderPipelineLayout> &&
              isBareInterface<RenderSampler> && isBareInterface<RenderCommandFence> &&
              isBareInterface<RenderCommandSemaphore>);
// A unique_ptr to the abstract type deletes through that type, which is undefined behaviour unless
// the destructor is virtual.
static_assert(std::has_virtual_destructor_v<RenderInterface> && std::has_virtual_destructor_v<RenderDevice> &&
              std::has_virtual_destructor_v<RenderCommandList> && std::has_virtual_destructor_v<RenderTextureView>);
// One pointer in size means that no data member has been added to the abstract class.
static_assert(sizeof(RenderDevice) == sizeof(void*) && sizeof(RenderCommandList) == sizeof(void*));

// Factories hand out unique ownership.
static_assert(
    std::is_same_v<decltype(std::declval<RenderInterface&>().createDevice("")), std::unique_ptr<RenderDevice>>);
// declval and decltype look only at types, so nothing is called or created here.
static_assert(std::is_same_v<decltype(std::declval<RenderDevice&>().createBuffer({})), std::unique_ptr<RenderBuffer>>);
// The const reference also requires that a view can be made from a const texture.
static_assert(std::is_same_v<decltype(std::declval<const RenderTexture&>().createTextureView({})),
                             std::unique_ptr<RenderTextureView>>);
static_assert(std::is_same_v<decltype(std::declval<RenderCommandQueue&>().createSwapChain({})),
                             std::unique_ptr<RenderSwapChain>>);
// Compares the whole signature, parameter included. The function is named only in an unevaluated
// operand, so this line needs no definition to link against.
static_assert(std::is_same_v<decltype(&CreateVulkanInterface), std::unique_ptr<RenderInterface> (*)(SDL_Window*)>);

// Enumerations are 32-bit, swizzles and write masks 8-bit.
static_assert(sizeof(RenderFormat) == 4 && sizeof(RenderTextureLayout) == 4 && sizeof(RenderBlend) == 4);
// Four one-byte swizzles for r, g, b and a add up to 4 bytes without padding.
static_assert(sizeof(RenderComponentMapping) == 4);

TEST(RenderRecordsTest, TextureViewDescDefaultsCoverTheWholeTexture) {
    // A const object without an initialiser compiles only while the type supplies defaults for its
    // members.
    const RenderTextureViewDesc desc;
    EXPECT_EQ(desc.format, RenderFormat::UNKNOWN);
    EXPECT_EQ(desc.dimension, RenderTextureViewDimension::UNKNOWN);
    EXPECT_EQ(desc.mipSlice, 0u);
    EXPECT_EQ(desc.mipLevels, 0xFFFFFFFFu);
    EXPECT_EQ(desc.arrayIndex, 0u);
    EXPECT_EQ(desc.arraySize, 0xFFFFFFFFu);
    for (RenderSwizzle s :
         {desc.componentMapping.r, desc.componentMapping.g, desc.componentMapping.b, desc.componentMapping.a}) {
        EXPECT_EQ(s, RenderSwizzle::IDENTITY);
    }
}

TEST(RenderRecordsTest, DeviceDescriptionIsUnknownUntilChosen) { EXPECT_EQ(RenderDeviceDescription{}.name, "Unknown"); }

// ---------------------------------------------------------------------------
// Ownership and destruction order, through the recording fake.
// ---------------------------------------------------------------------------

namespace {

// The fixture holds the interface through a unique_ptr to its abstract type, so a test can destroy
// it early and go on reading the log, which the fixture keeps alive by its own shared_ptr.
class OwnershipTest : public ::testing::Test {
protected:
    std::shared_ptr<fake::FakeLog> log = std::make_shared<fake::FakeLog>();
    std::unique_ptr<RenderInterface> renderInterface = std::make_unique<fake::FakeInterface>(log);
};

} // namespace

TEST_F(OwnershipTest, ObjectsDroppedBeforeTheirCreatorsLeaveNothingBehind) {
    {
        // The device lives in an inner scope and is destroyed at the closing brace, after the
        // explicit resets and before the interface is reset.
        std::unique_ptr<RenderDevice> device = renderInterface->createDevice("");
        ASSERT_NE(device, nullptr);
        auto queue = device->createCommandQueue(RenderCommandListType::DIRECT);
        auto list = queue->createCommandList();
        auto swapChain = queue->createSwapChain({nullptr, RenderFormat::B8G8R8A8_UNORM, 3, false, 1});
        auto buffer = device->createBuffer({256, RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT, false});
        auto bufferView = buffer->createBufferFormattedView(RenderFormat::R32_UINT);
        auto texture = device->createTexture({});
        auto textureView = texture->createTextureView({});
        auto pool = device->createPool({});
        auto pooled = pool->createBuffer({});
        auto fence = device->createCommandFence();

        // Reverse order of making: views, resources, lists, queue, device.
        fence.reset();
        // A buffer made from a pool counts the pool as its creator, so it has to go first, just as
        // a view goes before its texture or buffer.
        pooled.reset();
        pool.reset();
        textureView.reset();
        texture.reset();
        bufferView.reset();
        buffer.reset();
        list.reset();
        // The swap chain and the list both came from the queue, so both must be gone before it is
        // reset.
        swapChain.reset();
        queue.reset();
    }
    renderInterface.reset();
    EXPECT_EQ(log->violations(), std::vector<std::string>{});
    EXPECT_EQ(log->liveCount(), 0u);
    // Only the last two entries are compared. The order among the earlier objects is covered by
    // the absence of violations.
    const std::vector<std::string> order = log->destructionOrder();
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.back(), "RenderInterface");
    EXPECT_EQ(order[order.size() - 2], "RenderDevice");
}

TEST_F(OwnershipTest, DestroyingACreatorFirstIsReported) {
    auto device = renderInterface->createDevice("");
    auto buffer = device->createBuffer({16, RenderHeapType::DEFAULT, RenderBufferFlag::VERTEX, false});
    auto texture = device->createTexture({});
    auto view = texture->createTextureView({});
    // The violation is logged when the creator is destroyed, not when the view is, so this line
    // produces entry 0 and the device reset produces entry 1.
    texture.reset(); // its view is still alive
    device.reset();  // its buffer is still alive
    // Dropping the children after their creators must still work and adds no entry of its own,
    // which keeps the count at 2.
    view.reset();
    buffer.reset();
    const auto violations = log->violations();
    ASSERT_EQ(violations.size(), 2u);
    // A message has to name both the creator that was destroyed and the child that was still
    // alive.
    EXPECT_NE(violations[0].find("RenderTexture"), std::string::npos);
    EXPECT_NE(violations[0].find("RenderTextureView"), std::string::npos);
    EXPECT_NE(violations[1].find("RenderDevice"), std::string::npos);
    EXPECT_NE(violations[1].find("RenderBuffer"), std::string::npos);
}

TEST_F(OwnershipTest, SwapChainOwnsItsTextures) {
    auto device = renderInterface->createDevice("");
    auto queue = device->createCommandQueue(RenderCommandListType::DIRECT);
    auto swapChain = queue->createSwapChain({nullptr, RenderFormat::B8G8R8A8_UNORM, 2, false, 1});
    ASSERT_EQ(swapChain->getTextureCount(), 2u);
    ASSERT_NE(swapChain->getTexture(1), nullptr);
    // With two textures the valid indices are 0 and 1. One past the end gives null.
    EXPECT_EQ(swapChain->getTexture(2), nullptr);
    // Taken as a baseline so that the check does not depend on how many other objects the log
    // counts.
    const size_t liveWithSwapChain = log->liveCount();
    swapChain.reset();
    // Textures got from the chain are plain pointers that the caller does not own, so they die
    // with it: 1 chain + 2 textures = 3 fewer live objects.
    EXPECT_EQ(log->liveCount(), liveWithSwapChain - 3); // the chain and its two textures
    EXPECT_EQ(log->violations(), std::vector<std::string>{});
}

TEST_F(OwnershipTest, FailedDeviceCreationIsNull) {
    // The switch exists only on the fake, hence the cast from the abstract interface.
    static_cast<fake::FakeInterface&>(*renderInterface).failDeviceCreation = true;
    // Failure is reported by a null pointer, so callers have to test the result before using it.
    EXPECT_EQ(renderInterface->createDevice("Some GPU"), nullptr);
    // The requested name is recorded even though no device was made.
    EXPECT_EQ(static_cast<fake::FakeInterface&>(*renderInterface).preferredDeviceNames,
              std::vector<std::string>{"Some GPU"});
}
