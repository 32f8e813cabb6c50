# Benchmarks of the texture cache (built, not run by CI): useTexture of a
# known hash and hasReplacement on the recording back end, and one batch of 64 TMEM uploads on
# the machine's Vulkan driver.
if(DRIMZEL_BUILD_BENCH AND DRIMZEL_BUILD_TESTS)
  find_package(benchmark REQUIRED)
  add_executable(veltra_texture_cache_bench ${CMAKE_SOURCE_DIR}/bench/veltra/texture_cache_bench.cpp)
  target_link_libraries(veltra_texture_cache_bench PRIVATE veltra pelvrin_fake pelvrin_vulkan benchmark::benchmark
                                                           benchmark::benchmark_main)
  drimzel_warnings(veltra_texture_cache_bench)
endif()
