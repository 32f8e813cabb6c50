# Dear ImGui 1.90 and the Vulkan Memory Allocator come from Debian 13:
# scripts/install-deps.sh unpacks its packages into .deps/debian13 unless
# the machine has them installed itself. The unpacked copy is looked in
# first, then the system. Sets DRIMZEL_IMGUI_INCLUDE_DIR, DRIMZEL_IMGUI_BACKENDS
# (the folder of the back ends' sources the package ships among its
# examples) and the imported targets DrimzelDeps::imgui and
# GPUOpen::VulkanMemoryAllocator.
set(DRIMZEL_DEBIAN13_DIR ${CMAKE_SOURCE_DIR}/.deps/debian13
    CACHE PATH "Where scripts/install-deps.sh unpacks the Debian 13 packages")
set(drimzel_prefixes ${DRIMZEL_DEBIAN13_DIR}/usr /usr)
set(drimzel_missing_hint "run scripts/install-deps.sh")

find_path(DRIMZEL_IMGUI_INCLUDE_DIR imgui.h PATHS ${drimzel_prefixes} PATH_SUFFIXES include/imgui NO_DEFAULT_PATH)
if(NOT DRIMZEL_IMGUI_INCLUDE_DIR)
  message(FATAL_ERROR "Dear ImGui is missing (${drimzel_missing_hint})")
endif()
file(STRINGS ${DRIMZEL_IMGUI_INCLUDE_DIR}/imgui.h drimzel_imgui_version REGEX "^#define IMGUI_VERSION +\"")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" drimzel_imgui_version "${drimzel_imgui_version}")
if(drimzel_imgui_version VERSION_LESS 1.90)
  message(FATAL_ERROR "Dear ImGui ${drimzel_imgui_version} in ${DRIMZEL_IMGUI_INCLUDE_DIR} is older than 1.90 (${drimzel_missing_hint})")
endif()
# The library, the back ends' sources and the headers come from one package.
get_filename_component(drimzel_imgui_prefix ${DRIMZEL_IMGUI_INCLUDE_DIR}/../.. ABSOLUTE)
find_library(DRIMZEL_IMGUI_LIBRARY NAMES libimgui.a PATHS ${drimzel_imgui_prefix}/lib/${CMAKE_LIBRARY_ARCHITECTURE}
             NO_DEFAULT_PATH)
set(DRIMZEL_IMGUI_BACKENDS ${drimzel_imgui_prefix}/share/doc/libimgui-dev/examples/backends)
if(NOT DRIMZEL_IMGUI_LIBRARY OR NOT EXISTS ${DRIMZEL_IMGUI_BACKENDS})
  message(FATAL_ERROR "Dear ImGui's library or back ends are missing under ${drimzel_imgui_prefix} (${drimzel_missing_hint})")
endif()
message(STATUS "Dear ImGui ${drimzel_imgui_version}: ${drimzel_imgui_prefix}")
find_package(SDL2 REQUIRED CONFIG)
add_library(DrimzelDeps::imgui STATIC IMPORTED GLOBAL)
set_target_properties(DrimzelDeps::imgui PROPERTIES IMPORTED_LOCATION ${DRIMZEL_IMGUI_LIBRARY})
target_include_directories(DrimzelDeps::imgui SYSTEM INTERFACE ${DRIMZEL_IMGUI_INCLUDE_DIR}
                                                               ${DRIMZEL_IMGUI_INCLUDE_DIR}/backends)
# Debian's library uses Debian's stb in place of the copies ImGui bundles.
find_library(DRIMZEL_STB_LIBRARY stb REQUIRED)
target_link_libraries(DrimzelDeps::imgui INTERFACE SDL2::SDL2 ${DRIMZEL_STB_LIBRARY} m)

find_package(VulkanMemoryAllocator 3 REQUIRED CONFIG PATHS ${drimzel_prefixes} NO_DEFAULT_PATH)
message(STATUS "Vulkan Memory Allocator ${VulkanMemoryAllocator_VERSION}: ${VulkanMemoryAllocator_DIR}")
