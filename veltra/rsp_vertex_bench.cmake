# Benchmark of the emulated RSP's vertex load, the display-list thread's
# heaviest work per command (built, not run by CI).
if(DRIMZEL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
  add_executable(veltra_rsp_vertex_bench ${CMAKE_SOURCE_DIR}/bench/veltra/rsp_vertex_bench.cpp)
  target_link_libraries(veltra_rsp_vertex_bench PRIVATE veltra benchmark::benchmark benchmark::benchmark_main)
  drimzel_warnings(veltra_rsp_vertex_bench)
endif()
