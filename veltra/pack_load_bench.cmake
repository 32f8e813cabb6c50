# Benchmark of loading a deflate entry from a mapped zip pack (built, not
# run by CI).
if(DRIMZEL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
  add_executable(veltra_pack_load_bench ${CMAKE_SOURCE_DIR}/bench/veltra/pack_load_bench.cpp)
  target_link_libraries(veltra_pack_load_bench PRIVATE veltra dzl_zip PkgConfig::ZSTD benchmark::benchmark
                        benchmark::benchmark_main)
  target_include_directories(veltra_pack_load_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/kit/include)
  drimzel_warnings(veltra_pack_load_bench)
endif()
