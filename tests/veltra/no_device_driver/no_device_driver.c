/* A Vulkan driver for the loader that makes instances with the window
   system's surface extensions but offers no physical device: what a machine
   whose only driver has no usable device looks like to the renderer. */
#include <stdlib.h>
#include <string.h>
#include <vulkan/vk_icd.h>
#include <vulkan/vulkan.h>

/* Two exported entry points lead the loader to everything else, which is static. The loader
   settles the interface version through vk_icdNegotiateLoaderICDInterfaceVersion, then asks
   vk_icdGetInstanceProcAddr for functions by name. An instance is one small heap block, made in
   createInstance and freed in destroyInstance; no other state changes between calls. Enumerating
   physical devices succeeds with a count of zero, so the device functions resolve to a stub that
   aborts. */
#define EXPORT __attribute__((visibility("default")))

struct NoDeviceInstance {
    /* The loader reads and overwrites the first word of every dispatchable handle, so no field may
       come before this one. */
    VK_LOADER_DATA loaderData; /* first: the loader's dispatch pointer */
};

static const VkExtensionProperties extensions[] = {
    {"VK_KHR_surface", 25},
    {"VK_KHR_xlib_surface", 6},
    {"VK_KHR_xcb_surface", 6},
    {"VK_KHR_wayland_surface", 6},
};

/* Follows Vulkan's two-call pattern: a null array asks for the count, a second call fills the
   array. */
static VKAPI_ATTR VkResult VKAPI_CALL enumerateInstanceExtensionProperties(const char* layer, uint32_t* count,
                                                                           VkExtensionProperties* properties) {
    const uint32_t total = sizeof(extensions) / sizeof(extensions[0]);
    /* The driver has no layers, so a named layer is refused before count is touched. */
    if (layer != NULL) return VK_ERROR_LAYER_NOT_PRESENT;
    if (properties == NULL) {
        *count = total;
        return VK_SUCCESS;
    }
    /* Clamps to the caller's capacity: with room for 2 of the 4 entries, the first 2 are copied,
       count stays 2 and the result is VK_INCOMPLETE. */
    const uint32_t copied = *count < total ? *count : total;
    memcpy(properties, extensions, copied * sizeof(extensions[0]));
    *count = copied;
    return copied < total ? VK_INCOMPLETE : VK_SUCCESS;
}

static VKAPI_ATTR VkResult VKAPI_CALL enumerateInstanceVersion(uint32_t* version) {
    *version = VK_API_VERSION_1_2;
    return VK_SUCCESS;
}

static VKAPI_ATTR VkResult VKAPI_CALL createInstance(const VkInstanceCreateInfo* info,
                                                     const VkAllocationCallbacks* allocator, VkInstance* instance) {
    (void)info;
    (void)allocator;
    struct NoDeviceInstance* made = calloc(1, sizeof(*made));
    if (made == NULL) return VK_ERROR_OUT_OF_HOST_MEMORY;
    /* The loader checks for this magic value in a new handle before it puts its dispatch table
       there. */
    set_loader_magic_value(made);
    *instance = (VkInstance)made;
    return VK_SUCCESS;
}

static VKAPI_ATTR void VKAPI_CALL destroyInstance(VkInstance instance, const VkAllocationCallbacks* allocator) {
    (void)allocator;
    /* Matches the calloc in createInstance; both ignore the caller's allocator, so they must
       change together. A null instance is harmless to free. */
    free(instance);
}

static VKAPI_ATTR VkResult VKAPI_CALL enumeratePhysicalDevices(VkInstance instance, uint32_t* count,
                                                               VkPhysicalDevice* devices) {
    (void)instance;
    (void)devices;
    *count = 0;
    /* Success with a zero count, not an error: the caller sees a working driver with an empty
       device list. */
    return VK_SUCCESS;
}

static VKAPI_ATTR void VKAPI_CALL destroySurface(VkInstance instance, VkSurfaceKHR surface,
                                                 const VkAllocationCallbacks* allocator) {
    (void)instance;
    (void)surface;
    (void)allocator;
}

/* The physical-device and device functions the loader insists on finding;
   without a physical device nothing can call them. */
static VKAPI_ATTR void VKAPI_CALL neverCalled(void) { abort(); }
static const char* const neverCalledNames[] = {
    "vkGetPhysicalDeviceFeatures",
    "vkGetPhysicalDeviceFormatProperties",
    "vkGetPhysicalDeviceImageFormatProperties",
    "vkGetPhysicalDeviceProperties",
    "vkGetPhysicalDeviceQueueFamilyProperties",
    "vkGetPhysicalDeviceMemoryProperties",
    "vkGetPhysicalDeviceSparseImageFormatProperties",
    "vkGetDeviceProcAddr",
    "vkCreateDevice",
    "vkEnumerateDeviceExtensionProperties",
    "vkEnumerateDeviceLayerProperties",
};

/* Ignores the instance, so global functions resolve with a null one too. Implemented functions are
   searched first, then the names that get the aborting stub. */
EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vk_icdGetInstanceProcAddr(VkInstance instance, const char* name) {
    (void)instance;
    static const struct {
        const char* name;
        PFN_vkVoidFunction function;
    } table[] = {
        {"vkEnumerateInstanceExtensionProperties", (PFN_vkVoidFunction)enumerateInstanceExtensionProperties},
        {"vkEnumerateInstanceVersion", (PFN_vkVoidFunction)enumerateInstanceVersion},
        {"vkCreateInstance", (PFN_vkVoidFunction)createInstance},
        {"vkDestroyInstance", (PFN_vkVoidFunction)destroyInstance},
        {"vkEnumeratePhysicalDevices", (PFN_vkVoidFunction)enumeratePhysicalDevices},
        {"vkDestroySurfaceKHR", (PFN_vkVoidFunction)destroySurface},
        {"vkGetInstanceProcAddr", (PFN_vkVoidFunction)vk_icdGetInstanceProcAddr},
    };
    for (size_t i = 0; i < sizeof(table) / sizeof(table[0]); i++) {
        if (strcmp(name, table[i].name) == 0) return table[i].function;
    }
    for (size_t i = 0; i < sizeof(neverCalledNames) / sizeof(neverCalledNames[0]); i++) {
        if (strcmp(name, neverCalledNames[i]) == 0) return neverCalled;
    }
    /* Null tells the loader that the function is not supported. */
    return NULL;
}

/* No physical device, so no physical-device functions. */
EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vk_icdGetPhysicalDeviceProcAddr(VkInstance instance, const char* name) {
    (void)instance;
    (void)name;
    return NULL;
}

/* Interface 5, which a driver of Vulkan 1.1 and later needs. */
EXPORT VKAPI_ATTR VkResult VKAPI_CALL vk_icdNegotiateLoaderICDInterfaceVersion(uint32_t* version) {
    /* On entry version holds the loader's highest supported interface: 4 is refused and left as it
       was, while 7 is lowered to 5. */
    if (*version < 5) return VK_ERROR_INCOMPATIBLE_DRIVER;
    *version = 5;
    return VK_SUCCESS;
}
