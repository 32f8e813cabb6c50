# Benchmark of recording one pair's draw calls (addFramebuffer and the
# scene's recording) into a real command list on the machine's Vulkan
# driver, without execution (built, not run by CI).
if(DRIMZEL_BUILD_BENCH AND DRIMZEL_BUILD_TESTS)
  find_package(benchmark REQUIRED)
  add_executable(veltra_raster_scene_bench ${CMAKE_SOURCE_DIR}/bench/veltra/raster_scene_bench.cpp)
  target_link_libraries(veltra_raster_scene_bench PRIVATE veltra pelvrin_vulkan benchmark::benchmark
                                                          benchmark::benchmark_main)
  drimzel_warnings(veltra_raster_scene_bench)
endif()
