# Benchmark of the display-list interpretation of one synthetic frame (built,
# not run by CI).
if(DRIMZEL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
  add_executable(veltra_display_list_bench ${CMAKE_SOURCE_DIR}/bench/veltra/display_list_bench.cpp)
  target_link_libraries(veltra_display_list_bench PRIVATE veltra benchmark::benchmark benchmark::benchmark_main)
  drimzel_warnings(veltra_display_list_bench)
endif()
