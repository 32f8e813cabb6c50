# Benchmark of the workload thread's frame matching (built, not run by CI), on
# the recording back end, which the tests build.
if(DRIMZEL_BUILD_BENCH AND DRIMZEL_BUILD_TESTS)
  find_package(benchmark REQUIRED)
  add_executable(veltra_game_frame_bench ${CMAKE_SOURCE_DIR}/bench/veltra/game_frame_bench.cpp)
  target_link_libraries(veltra_game_frame_bench PRIVATE veltra pelvrin_fake benchmark::benchmark
                                                               benchmark::benchmark_main)
  drimzel_warnings(veltra_game_frame_bench)
endif()
