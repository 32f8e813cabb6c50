# Benchmark of the display-list thread's share of a workload: reset, refill
# and the submit of its uploads (built, not run by CI), on the recording back end,
# which the tests build.
if(DRIMZEL_BUILD_BENCH AND DRIMZEL_BUILD_TESTS)
  find_package(benchmark REQUIRED)
  add_executable(veltra_workload_bench ${CMAKE_SOURCE_DIR}/bench/veltra/workload_bench.cpp)
  target_link_libraries(veltra_workload_bench PRIVATE veltra pelvrin_fake benchmark::benchmark
                                                             benchmark::benchmark_main)
  drimzel_warnings(veltra_workload_bench)
endif()
