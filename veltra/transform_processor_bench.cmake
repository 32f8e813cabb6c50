# Benchmark of the transform processor's work per drawn picture (built, not
# run by CI).
if(DRIMZEL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
  add_executable(veltra_transform_processor_bench ${CMAKE_SOURCE_DIR}/bench/veltra/transform_processor_bench.cpp)
  target_link_libraries(veltra_transform_processor_bench PRIVATE veltra benchmark::benchmark_main)
  drimzel_warnings(veltra_transform_processor_bench)
endif()
