# Benchmark of the byte swap that brings a framebuffer's RDRAM into native
# order every frame (built, not run by CI).
if(DRIMZEL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
  add_executable(veltra_framebuffer_bench ${CMAKE_SOURCE_DIR}/bench/veltra/framebuffer_bench.cpp)
  target_link_libraries(veltra_framebuffer_bench PRIVATE veltra benchmark::benchmark benchmark::benchmark_main)
  drimzel_warnings(veltra_framebuffer_bench)
endif()
