# The developer overlay (inspector.cpp) draws with Dear ImGui's Vulkan back
# end. Debian's library holds a copy of it that calls Vulkan directly, while
# the project loads Vulkan through volk; so the back end is compiled from the
# source the package ships among its examples, without prototypes, and gets
# its entry points from ImGui_ImplVulkan_LoadFunctions. Its archive comes
# before Debian's library on every link line (it links drimzel_imgui), so the
# library's copy is never pulled in.
set(DRIMZEL_IMGUI_VULKAN_SOURCE ${DRIMZEL_IMGUI_BACKENDS}/imgui_impl_vulkan.cpp)
if(NOT EXISTS "${DRIMZEL_IMGUI_VULKAN_SOURCE}")
  message(FATAL_ERROR "Dear ImGui's Vulkan back end is missing: ${DRIMZEL_IMGUI_VULKAN_SOURCE} (run scripts/install-deps.sh)")
endif()
find_package(Vulkan REQUIRED)
add_library(drimzel_imgui_vulkan STATIC ${DRIMZEL_IMGUI_VULKAN_SOURCE})
target_compile_definitions(drimzel_imgui_vulkan PRIVATE VK_NO_PROTOTYPES)
target_link_libraries(drimzel_imgui_vulkan PUBLIC drimzel_imgui Vulkan::Headers)
# Debian's source, built as it comes: its warnings are not ours.
target_compile_options(drimzel_imgui_vulkan PRIVATE -w)

# The overlay, its file dialogs and its SDL input.
find_package(SDL2 REQUIRED CONFIG)
target_link_libraries(veltra PUBLIC pelvrin_vulkan drimzel_imgui_vulkan drimzel_imgui drimzel_file_dialog SDL2::SDL2)
