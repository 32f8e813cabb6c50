# Benchmark of one frame's draw data through a buffer uploader: staged bytes
# per second (built, not run by CI). It stages into the recording back end,
# which the tests build.
if(DRIMZEL_BUILD_BENCH AND DRIMZEL_BUILD_TESTS)
  find_package(benchmark REQUIRED)
  add_executable(veltra_buffer_uploader_bench ${CMAKE_SOURCE_DIR}/bench/veltra/buffer_uploader_bench.cpp)
  target_link_libraries(veltra_buffer_uploader_bench PRIVATE veltra pelvrin_fake benchmark::benchmark
                                                             benchmark::benchmark_main)
  drimzel_warnings(veltra_buffer_uploader_bench)
endif()
