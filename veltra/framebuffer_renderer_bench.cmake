# Benchmark of the framebuffer renderer's GPU tiles and texture-set writes
# per workload (built, not run by CI), on the recording back end, which the
# tests build.
if(DRIMZEL_BUILD_BENCH AND DRIMZEL_BUILD_TESTS)
  find_package(benchmark REQUIRED)
  add_executable(veltra_framebuffer_renderer_bench ${CMAKE_SOURCE_DIR}/bench/veltra/framebuffer_renderer_bench.cpp)
  target_link_libraries(veltra_framebuffer_renderer_bench PRIVATE veltra pelvrin_fake benchmark::benchmark
                                                                 benchmark::benchmark_main)
  drimzel_warnings(veltra_framebuffer_renderer_bench)
endif()
