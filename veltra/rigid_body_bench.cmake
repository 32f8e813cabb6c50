# Benchmark of the per-frame interpolation of rigid bodies (built, not run by CI).
if(DRIMZEL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
  add_executable(veltra_rigid_body_bench ${CMAKE_SOURCE_DIR}/bench/veltra/rigid_body_bench.cpp)
  target_link_libraries(veltra_rigid_body_bench PRIVATE veltra benchmark::benchmark_main)
  drimzel_warnings(veltra_rigid_body_bench)
endif()
