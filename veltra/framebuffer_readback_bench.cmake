# Benchmark of the read-back of an encoded framebuffer into RDRAM (built,
# not run by CI), on the recording back end, which the tests build.
if(DRIMZEL_BUILD_BENCH AND DRIMZEL_BUILD_TESTS)
  find_package(benchmark REQUIRED)
  add_executable(veltra_framebuffer_readback_bench ${CMAKE_SOURCE_DIR}/bench/veltra/framebuffer_readback_bench.cpp)
  target_link_libraries(veltra_framebuffer_readback_bench PRIVATE veltra pelvrin_fake benchmark::benchmark
                                                                  benchmark::benchmark_main)
  drimzel_warnings(veltra_framebuffer_readback_bench)
endif()
