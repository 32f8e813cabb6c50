# Benchmark of the raster shader cache's lookup, which the draw recording
# makes per draw call (built, not run by CI). Its shaders are built on the
# recording back end, which the tests build.
if(DRIMZEL_BUILD_BENCH AND DRIMZEL_BUILD_TESTS)
  find_package(benchmark REQUIRED)
  add_executable(veltra_raster_shader_cache_bench ${CMAKE_SOURCE_DIR}/bench/veltra/raster_shader_cache_bench.cpp)
  target_link_libraries(veltra_raster_shader_cache_bench PRIVATE veltra pelvrin_fake benchmark::benchmark
                                                                 benchmark::benchmark_main)
  drimzel_warnings(veltra_raster_shader_cache_bench)
endif()
