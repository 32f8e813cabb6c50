// The swap chain of a window: its surface, the Vulkan swap chain made on
// the first resize and remade from the old one on every later resize, and
// one texture per image.

#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>

#include <cmath>
#include <cstdio>

#include "drimzel/log.hpp"
#include "pelvrin/vulkan/vulkan_commands.h"
#include "pelvrin/vulkan/vulkan_rules.h"
#include "pelvrin/vulkan/vulkan_translate.h"

namespace pelvrin {

// Set-up runs in stages, and a stage that fails calls abandon() and returns, leaving an object
// whose status holds the error and whose surface is null. No Vulkan swap chain is made here:
// swapChain is filled by resize(), which refuses to run while status is not ok. The parameter desc
// hides the member of the same name, so corrections to the description must be written through
// this->desc.
VulkanSwapChain::VulkanSwapChain(VulkanCommandQueue* commandQueue, const RenderSwapChainDesc& desc)
    : desc(desc), commandQueue(commandQueue) {
    VulkanDevice* device = commandQueue->device;
    const VkInstance instance = device->renderInterface->instance;
    if (!SDL_Vulkan_CreateSurface(desc.window, instance, &surface)) {
        // Set to null so that abandon() does not try to destroy a surface that was not made.
        surface = VK_NULL_HANDLE;
        abandon(renderFailure(std::string("SDL_Vulkan_CreateSurface failed with error ") + SDL_GetError() + "."));
        return;
    }

    // Whether a queue family can present depends on the surface, so this can only be asked once
    // the surface exists.
    VkBool32 presentSupported = VK_FALSE;
    VkResult result = vkGetPhysicalDeviceSurfaceSupportKHR(device->physicalDevice, commandQueue->familyIndex, surface,
                                                           &presentSupported);
    if (result != VK_SUCCESS) {
        abandon(renderFailure(vulkanFailureText("vkGetPhysicalDeviceSurfaceSupportKHR", result)));
        return;
    }
    if (!presentSupported) {
        abandon(renderFailure("Command queue does not support present."));
        return;
    }

    VkSurfaceCapabilitiesKHR capabilities{};
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physicalDevice, surface, &capabilities);
    // Opaque is preferred, so the desktop ignores the alpha of the images. Inherit is the
    // fallback, and a surface that offers neither is refused.
    if (capabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR) {
        compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    } else if (capabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR) {
        compositeAlpha = VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
    } else {
        abandon(renderFailure("No known supported alpha compositing mode"));
        return;
    }
    // The asked count is fitted to the surface's limits, and resize() later passes the result as
    // minImageCount.
    this->desc.textureCount =
        vulkanSwapChainTextureCount(desc.textureCount, capabilities.minImageCount, capabilities.maxImageCount);

    // Vulkan's lists are read in two calls: with a null pointer the first returns the count, and
    // the second fills a vector of that size.
    uint32_t formatCount = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(device->physicalDevice, surface, &formatCount, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(formatCount);
    vkGetPhysicalDeviceSurfaceFormatsKHR(device->physicalDevice, surface, &formatCount, formats.data());
    uint32_t modeCount = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(device->physicalDevice, surface, &modeCount, nullptr);
    std::vector<VkPresentModeKHR> modes(modeCount);
    vkGetPhysicalDeviceSurfacePresentModesKHR(device->physicalDevice, surface, &modeCount, modes.data());
    // Must come before setVsyncEnabled() below, which reads immediateSupported to choose the mode.
    for (VkPresentModeKHR mode : modes) {
        immediateSupported |= mode == VK_PRESENT_MODE_IMMEDIATE_KHR;
        mailboxSupported |= mode == VK_PRESENT_MODE_MAILBOX_KHR;
    }

    // The asked format when offered, else one the renderer's output can
    // use (a 10-bit screen may offer no 8-bit format).
    const VulkanSurfaceFormatChoice choice = chooseVulkanSurfaceFormat(formats, desc.format);
    if (choice.index < 0) {
        abandon(renderFailure("No compatible surface formats were found."));
        return;
    }
    // The two formats belong together: surfaceFormat goes into the swap chain and the image views,
    // and desc.format is what each texture's description reports. The latter may differ from the
    // format the caller asked for.
    surfaceFormat = choice.surfaceFormat;
    this->desc.format = choice.format;
    // Only tested here, so that an unusable surface fails at set-up. resize() works the usage out
    // again from fresh capabilities.
    if (vulkanSwapChainUsage(capabilities.supportedUsageFlags) == 0) {
        abandon(renderFailure("The surface's images cannot be drawn into."));
        return;
    }

    // Starts with FIFO, the present mode that Vulkan requires of every surface that can be
    // presented to.
    setVsyncEnabled(true);
    // Reached only when every stage succeeded, so an abandoned swap chain is not registered with
    // the queue.
    commandQueue->swapChains.insert(this);
}

// The order matters: the views look at images that vkDestroySwapchainKHR frees, and Vulkan wants a
// surface to outlive the swap chains made on it. The surface is null here if set-up was abandoned.
VulkanSwapChain::~VulkanSwapChain() {
    releaseImageViews();
    releaseSwapChain();
    if (surface != VK_NULL_HANDLE) {
        vkDestroySurfaceKHR(commandQueue->device->renderInterface->instance, surface, nullptr);
    }
    commandQueue->swapChains.erase(this);
    textures.clear();
}

// Sizes are in pixels, not window units, which differ on high-density screens. Negative values
// become 0 first, since a plain cast would turn -1 into 4294967295.
void VulkanSwapChain::getWindowSize(uint32_t& windowWidthOut, uint32_t& windowHeightOut) const {
    int w = 0;
    int h = 0;
    SDL_GetWindowSizeInPixels(desc.window, &w, &h);
    windowWidthOut = uint32_t(std::max(w, 0));
    windowHeightOut = uint32_t(std::max(h, 0));
}

// Only the views go. The texture objects stay in the vector, so resize() can point them at new
// images.
void VulkanSwapChain::releaseImageViews() {
    for (auto& texture : textures) {
        texture->releaseImageView();
    }
}

// Clearing the handle after destroying it keeps the destructor from destroying the surface a
// second time.
void VulkanSwapChain::abandon(drimzel::Error reason) {
    status = std::move(reason);
    if (surface != VK_NULL_HANDLE) {
        vkDestroySurfaceKHR(commandQueue->device->renderInterface->instance, surface, nullptr);
        surface = VK_NULL_HANDLE;
    }
}

// Can be called repeatedly, because the handle is nulled after use. That null is also what the
// other methods test to learn that there is nothing to acquire, present or wait on. The images go
// with the swap chain, so their views must be released first.
void VulkanSwapChain::releaseSwapChain() {
    if (swapChain != VK_NULL_HANDLE) {
        vkDestroySwapchainKHR(commandQueue->device->vk, swapChain, nullptr);
        swapChain = VK_NULL_HANDLE;
    }
}

// Records a wish only: the live swap chain keeps its mode until resize() makes another, and
// needsResize() returns true while the two modes differ. Turning vsync off on a surface without
// immediate mode still gives FIFO.
void VulkanSwapChain::setVsyncEnabled(bool vsyncEnabled) {
    requestedPresentMode =
        (vsyncEnabled || !immediateSupported) ? VK_PRESENT_MODE_FIFO_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
}

// Answers for the swap chain in use, so it lags behind setVsyncEnabled() until the next successful
// resize(). Mailbox counts as vsync because it also changes images at the vertical blank.
bool VulkanSwapChain::isVsyncEnabled() const {
    return createdPresentMode == VK_PRESENT_MODE_FIFO_KHR || createdPresentMode == VK_PRESENT_MODE_MAILBOX_KHR;
}

// If a 5000-pixel window is clamped to a 4096-pixel extent, windowWidth holds 5000 and the sizes
// still match. Comparing with width would ask for a rebuild every time.
bool VulkanSwapChain::needsResize() const {
    if (swapChain == VK_NULL_HANDLE) {
        return true;
    }
    uint32_t w = 0;
    uint32_t h = 0;
    getWindowSize(w, h);
    // Compared with the size asked for, not the clamped extent.
    return w != windowWidth || h != windowHeight || requestedPresentMode != createdPresentMode || rebuildAsked;
}

// A swap chain that resize() kept for a window without pixels still counts as empty, because
// resize() has by then written the zero size into width or height.
bool VulkanSwapChain::isEmpty() const { return swapChain == VK_NULL_HANDLE || width == 0 || height == 0; }

// Returns true only when a new swap chain and its textures are ready. Nothing here waits for the
// GPU, and Vulkan requires that work using the old images has finished before their swap chain is
// destroyed, so the caller must see to that first.
bool VulkanSwapChain::resize() {
    getWindowSize(width, height);
    if (width == 0 || height == 0) {
        return false;
    }
    if (!status.ok()) {
        // Set-up stopped: there is nothing to make a swap chain on.
        return false;
    }
    VulkanDevice* device = commandQueue->device;
    VkSurfaceCapabilitiesKHR capabilities{};
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physicalDevice, surface, &capabilities);
    if (capabilities.maxImageExtent.width == 0 || capabilities.maxImageExtent.height == 0) {
        // How some platforms report a minimised window: as with a window of
        // no pixels, the old swap chain and its textures stay.
        width = 0;
        height = 0;
        return false;
    }
    // From here on the old textures cannot be drawn into, so the early returns that keep the old
    // swap chain must stay above this line.
    releaseImageViews();
    // Put aside because width and height are about to be overwritten by the clamped extent.
    // needsResize() compares against these unclamped values.
    const uint32_t askedWidth = width;
    const uint32_t askedHeight = height;
    const VkExtent2D extent =
        vulkanSwapChainExtent(width, height, capabilities.minImageExtent, capabilities.maxImageExtent);
    width = extent.width;
    height = extent.height;

    createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    createInfo.surface = surface;
    // A lower bound: the driver may make more images, which is handled after creation.
    createInfo.minImageCount = desc.textureCount;
    createInfo.imageFormat = surfaceFormat.format;
    createInfo.imageColorSpace = surfaceFormat.colorSpace;
    createInfo.imageExtent = extent;
    createInfo.imageArrayLayers = 1;
    createInfo.imageUsage = vulkanSwapChainUsage(capabilities.supportedUsageFlags);
    createInfo.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    createInfo.preTransform = vulkanSwapChainTransform(capabilities);
    createInfo.compositeAlpha = compositeAlpha;
    createInfo.presentMode = requestedPresentMode;
    createInfo.clipped = VK_TRUE;
    // Lets the driver take over resources from the old swap chain. The call retires the old one
    // but does not destroy it. On the first resize this is null.
    createInfo.oldSwapchain = swapChain;

    // Held in a local because swapChain must keep the old handle until releaseSwapChain() has
    // destroyed it.
    VkSwapchainKHR created = VK_NULL_HANDLE;
    VkResult result = vkCreateSwapchainKHR(device->vk, &createInfo, nullptr, &created);
    if (!vulkanCreated("vkCreateSwapchainKHR", result, created)) {
        // The old swap chain is retired even so, and its textures have no
        // views left: drop it, so that the swap chain reads as empty and
        // nothing draws into or presents it until a resize succeeds.
        releaseSwapChain();
        return false;
    }
    createdPresentMode = requestedPresentMode;
    releaseSwapChain();
    swapChain = created;
    windowWidth = askedWidth;
    windowHeight = askedHeight;
    rebuildAsked = false;
    // Present ids keep counting across swap chains. With presentCount at 120, the first id this
    // one can carry is 121, and wait() passes that limit on because lower ids were never presented
    // to it.
    firstPresentId = presentCount + 1;

    uint32_t imageCount = 0;
    vkGetSwapchainImagesKHR(device->vk, swapChain, &imageCount, nullptr);
    // Fewer images than asked for counts as failure. Releasing the swap chain makes needsResize()
    // return true, so another attempt follows from the usual check.
    if (imageCount < desc.textureCount) {
        releaseSwapChain();
        drimzel::log::error(drimzel::log::render, "Image count differs from the texture count.\n");
        return false;
    }
    // Extra images are accepted. If 2 were asked for and 3 made, the count becomes 3, and the next
    // resize asks for at least 3.
    desc.textureCount = imageCount;
    std::vector<VkImage> images(imageCount);
    result = vkGetSwapchainImagesKHR(device->vk, swapChain, &imageCount, images.data());
    if (!vulkanSucceeded("vkGetSwapchainImagesKHR", result)) {
        releaseSwapChain();
        return false;
    }

    // Textures kept from the last swap chain stay where they are and wrap
    // the new images.
    textures.resize(imageCount);
    for (uint32_t i = 0; i < imageCount; i++) {
        // Slots added by the vector's growth hold null and need an object, while kept ones only
        // get the new handle and description below.
        if (textures[i] == nullptr) {
            textures[i] = std::make_unique<VulkanTexture>(device, images[i]);
        }
        VulkanTexture& texture = *textures[i];
        texture.vk = images[i];
        texture.desc = RenderTextureDesc();
        // The presentation engine hands an image over at colour-attachment
        // output, where the present waits for the acquire: the first
        // barrier names that stage as its source, so its layout change is
        // chained to the wait.
        texture.barrierStages = RenderBarrierStage::GRAPHICS;
        texture.desc.dimension = RenderTextureDimension::TEXTURE_2D;
        texture.desc.width = width;
        texture.desc.height = height;
        texture.desc.depth = 1;
        texture.desc.mipLevels = 1;
        texture.desc.arraySize = 1;
        texture.desc.multisampling.sampleCount = RenderSampleCount::COUNT_1;
        texture.desc.format = desc.format;
        texture.desc.flags = RenderTextureFlag::RENDER_TARGET;
        // The images of a new swap chain start in an undefined layout, so a layout remembered from
        // the old image would make the first barrier name the wrong source.
        texture.textureLayout = RenderTextureLayout::UNKNOWN;
        texture.imageFormat = surfaceFormat.format;
        texture.fillSubresourceRange();
        texture.createImageView(surfaceFormat.format);
    }
    return true;
}

// On true, the image index is valid and the semaphore will be signalled. On false there is no
// image, and nothing may wait on the semaphore. It must be a VulkanCommandSemaphore, as the cast
// is unchecked.
bool VulkanSwapChain::acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) {
    if (swapChain == VK_NULL_HANDLE) {
        return false;
    }
    auto* semaphore = static_cast<VulkanCommandSemaphore*>(signalSemaphore);
    const VkResult result = vkAcquireNextImageKHR(commandQueue->device->vk, swapChain, VulkanAcquireTimeout,
                                                  semaphore->semaphore, VK_NULL_HANDLE, textureIndex);
    switch (vulkanAcquireOutcome(result)) {
    case VulkanAcquireOutcome::WAIT:
        // The semaphore was not signalled. The swap chain stays (a new one
        // would hand out no image sooner): the next present tries again.
        if (!acquireStalled) {
            drimzel::log::warning(drimzel::log::render,
                                  "No swap-chain image became available within %u ms; the next frames try again.",
                                  unsigned(VulkanAcquireTimeout / 1000000));
            acquireStalled = true;
        }
        return false;
    case VulkanAcquireOutcome::ACQUIRED:
        acquireStalled = false;
        semaphore->signalledByAcquire = true;
        // Suboptimal is still a success: the image has been acquired and must be used. Only the
        // question of a rebuild is passed on.
        if (result == VK_SUBOPTIMAL_KHR) {
            takeSuboptimal();
        }
        return true;
    case VulkanAcquireOutcome::REBUILD:
        break;
    }
    checkVulkanDeviceLost(result, "vkAcquireNextImageKHR");
    // needsResize() now returns true, so the request is met by the next resize(), not here.
    rebuildAsked = true;
    return false;
}

// Decides whether a suboptimal answer deserves a new swap chain. Some drivers repeat that answer
// even after a rebuild, so suboptimalState is carried between calls and judged with the surface's
// present capabilities, which avoids remaking the swap chain every frame.
void VulkanSwapChain::takeSuboptimal() {
    if (rebuildAsked) {
        // The acquire of this frame asked already; the present's answer
        // comes from the same swap chain.
        return;
    }
    VkSurfaceCapabilitiesKHR report{};
    const VkResult result =
        vkGetPhysicalDeviceSurfaceCapabilitiesKHR(commandQueue->device->physicalDevice, surface, &report);
    if (result != VK_SUCCESS) {
        // Nothing to compare with: a new swap chain, as for any change.
        rebuildAsked = true;
        return;
    }
    switch (vulkanSuboptimalAction(suboptimalState, report)) {
    case VulkanSuboptimalAction::REBUILD:
        rebuildAsked = true;
        break;
    case VulkanSuboptimalAction::KEEP_AND_TELL:
        drimzel::log::warning(drimzel::log::render,
                              "The driver still answers VK_SUBOPTIMAL_KHR after the swap chain was made again for "
                              "the surface as it stands (%ux%u): the swap chain is kept until the surface changes.",
                              report.currentExtent.width, report.currentExtent.height);
        break;
    case VulkanSuboptimalAction::KEEP:
        break;
    }
}

// Returns true when the image was queued, also for a suboptimal result. The index must come from a
// successful acquireTexture() on this same swap chain.
bool VulkanSwapChain::present(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores,
                              uint32_t waitSemaphoreCount) {
    if (swapChain == VK_NULL_HANDLE) {
        return false;
    }
    // Kept between calls to spare an allocation per frame, and cleared each time because it still
    // holds the last call's handles. Vulkan reads the array only during the present call.
    thread_local std::vector<VkSemaphore> waitSemaphoresVector;
    waitSemaphoresVector.clear();
    for (uint32_t i = 0; i < waitSemaphoreCount; i++) {
        waitSemaphoresVector.push_back(static_cast<VulkanCommandSemaphore*>(waitSemaphores[i])->semaphore);
    }
    VkPresentInfoKHR info{};
    info.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    info.waitSemaphoreCount = waitSemaphoreCount;
    info.pWaitSemaphores = waitSemaphoreCount > 0 ? waitSemaphoresVector.data() : nullptr;
    info.swapchainCount = 1;
    info.pSwapchains = &swapChain;
    info.pImageIndices = &textureIndex;

    // Present ids need the device's present-wait support.
    VkPresentIdKHR presentId{};
    if (desc.enablePresentWait && commandQueue->device->capabilities.presentWait) {
        // Counted up before use, because Vulkan wants each non-zero id to be larger than the one
        // before on the same swap chain.
        presentCount++;
        presentId.sType = VK_STRUCTURE_TYPE_PRESENT_ID_KHR;
        presentId.swapchainCount = 1;
        presentId.pPresentIds = &presentCount;
        info.pNext = &presentId;
    }
    VkResult result;
    {
        // Vulkan requires a queue to be used by one thread at a time. The lock covers just the
        // present call and is released before the result is handled.
        std::lock_guard<std::mutex> lock(*commandQueue->queue->mutex);
        result = vkQueuePresentKHR(commandQueue->queue->queue, &info);
    }
    checkVulkanDeviceLost(result, "vkQueuePresentKHR");
    if (result == VK_SUBOPTIMAL_KHR) {
        takeSuboptimal();
    }
    // Or-ed in, so a request already made by the acquire or by takeSuboptimal() is not lost.
    rebuildAsked |= result == VK_ERROR_OUT_OF_DATE_KHR;
    VulkanDevice& device = *commandQueue->device;
    // Running totals that serve only the log line, so relaxed loads are enough.
    const uint64_t entries = device.barrierEntries.load(std::memory_order_relaxed);
    const uint64_t calls = device.barrierCalls.load(std::memory_order_relaxed);
    if (++framesPresented % VulkanDiagnosticsPeriod == 0) {
        drimzel::log::debug(drimzel::log::render, "Frame %llu: %s", static_cast<unsigned long long>(framesPresented),
                            vulkanDiagnosticsText(device.allocator->statistics(), entries - lastBarrierEntries,
                                                  calls - lastBarrierCalls)
                                .c_str());
    }
    // Stored on every present, not only when logging, so the logged figures cover a single frame.
    // A total of 5000 after 4980 is reported as 20.
    lastBarrierEntries = entries;
    lastBarrierCalls = calls;
    return result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR;
}

// An id of 0 means there is nothing to wait for. The wait lasts at most 100 ms (100000000 ns), and
// its result is not looked at, so after a timeout the frame simply goes on.
void VulkanSwapChain::wait() {
    const uint64_t id = vulkanPresentWaitId(presentCount, desc.maxFrameLatency, firstPresentId);
    if (id != 0 && swapChain != VK_NULL_HANDLE) {
        vkWaitForPresentKHR(commandQueue->device->vk, swapChain, id, 100000000);
    }
}

// Returns 0 when the rate cannot be told: no display timing support, no swap chain yet, or a
// failed query.
uint32_t VulkanSwapChain::getRefreshRate() const {
    if (!commandQueue->device->capabilities.displayTiming || swapChain == VK_NULL_HANDLE) {
        return 0;
    }
    VkRefreshCycleDurationGOOGLE duration{};
    const VkResult result = vkGetRefreshCycleDurationGOOGLE(commandQueue->device->vk, swapChain, &duration);
    if (!vulkanSucceeded("vkGetRefreshCycleDurationGOOGLE", result)) {
        return 0;
    }
    // The duration is in nanoseconds. 16666667 gives 59.9999988, which rounds to 60, where a plain
    // cast would cut it to 59.
    return uint32_t(std::lround(1000000000.0 / double(duration.refreshDuration)));
}

} // namespace pelvrin
