# Benchmark of the display-list thread's full sync of a 2,000-call workload
# (built, not run by CI), on the recording back end, which the tests build.
if(DRIMZEL_BUILD_BENCH AND DRIMZEL_BUILD_TESTS)
  find_package(benchmark REQUIRED)
  add_executable(veltra_full_sync_bench ${CMAKE_SOURCE_DIR}/bench/veltra/full_sync_bench.cpp)
  target_link_libraries(veltra_full_sync_bench PRIVATE veltra pelvrin_fake benchmark::benchmark
                                                              benchmark::benchmark_main)
  drimzel_warnings(veltra_full_sync_bench)
endif()
