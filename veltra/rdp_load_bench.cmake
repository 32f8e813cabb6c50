# Benchmark of the full sync's replay of RDP texture loads into TMEM (built,
# not run by CI).
if(DRIMZEL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
  add_executable(veltra_rdp_load_bench ${CMAKE_SOURCE_DIR}/bench/veltra/rdp_load_bench.cpp)
  target_link_libraries(veltra_rdp_load_bench PRIVATE veltra benchmark::benchmark benchmark::benchmark_main)
  drimzel_warnings(veltra_rdp_load_bench)
endif()
