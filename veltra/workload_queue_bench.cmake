# Benchmark of one drawn frame of a 2,000-call workload (the workload
# thread's frame rendering) on the machine's Vulkan driver: the CPU time of
# recording and submitting it, without the GPU's execution (built, not run by
# CI).
if(DRIMZEL_BUILD_BENCH AND DRIMZEL_BUILD_TESTS)
  find_package(benchmark REQUIRED)
  add_executable(veltra_workload_queue_bench ${CMAKE_SOURCE_DIR}/bench/veltra/workload_queue_bench.cpp)
  target_link_libraries(veltra_workload_queue_bench PRIVATE veltra pelvrin_vulkan benchmark::benchmark
                                                            benchmark::benchmark_main)
  drimzel_warnings(veltra_workload_queue_bench)
endif()
