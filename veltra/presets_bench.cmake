# Benchmark of the per-draw-call material lookup of the full sync (built,
# not run by CI).
if(DRIMZEL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
  add_executable(veltra_presets_bench ${CMAKE_SOURCE_DIR}/bench/veltra/presets_bench.cpp)
  target_link_libraries(veltra_presets_bench PRIVATE veltra benchmark::benchmark benchmark::benchmark_main)
  drimzel_warnings(veltra_presets_bench)
endif()
