# Benchmark of the precise sleep: how late it wakes, and what the final
# spin costs.
if(DRIMZEL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
  add_executable(veltra_timer_bench ${CMAKE_SOURCE_DIR}/bench/veltra/timer_bench.cpp)
  target_link_libraries(veltra_timer_bench PRIVATE veltra benchmark::benchmark benchmark::benchmark_main)
  drimzel_warnings(veltra_timer_bench)
endif()
