# Benchmark of the texture manager's per-tile cost at a full sync (built,
# not run by CI).
if(DRIMZEL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
  add_executable(veltra_texture_manager_bench ${CMAKE_SOURCE_DIR}/bench/veltra/texture_manager_bench.cpp)
  target_link_libraries(veltra_texture_manager_bench PRIVATE veltra benchmark::benchmark benchmark::benchmark_main)
  drimzel_warnings(veltra_texture_manager_bench)
endif()
