# Benchmark of the display-list state's per-draw-call work: loadDrawState and
# flush (built, not run by CI).
if(DRIMZEL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
  add_executable(veltra_draw_call_bench ${CMAKE_SOURCE_DIR}/bench/veltra/draw_call_bench.cpp)
  target_link_libraries(veltra_draw_call_bench PRIVATE veltra benchmark::benchmark benchmark::benchmark_main)
  drimzel_warnings(veltra_draw_call_bench)
endif()
