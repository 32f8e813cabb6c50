# Benchmark of the tracker's RAM check, which runs at the first display list
# of every frame (built, not run by CI).
if(DRIMZEL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
  add_executable(veltra_framebuffer_manager_bench ${CMAKE_SOURCE_DIR}/bench/veltra/framebuffer_manager_bench.cpp)
  target_link_libraries(veltra_framebuffer_manager_bench PRIVATE veltra benchmark::benchmark
                        benchmark::benchmark_main)
  drimzel_warnings(veltra_framebuffer_manager_bench)
endif()
