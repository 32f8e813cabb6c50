# Benchmark of one whole synthetic frame through the renderer application on
# the machine's Vulkan driver (built, not run by CI; run it under xvfb-run).
if(DRIMZEL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
  add_executable(veltra_application_frame_bench ${CMAKE_SOURCE_DIR}/bench/veltra/application_frame_bench.cpp)
  target_link_libraries(veltra_application_frame_bench PRIVATE veltra pelvrin_vulkan benchmark::benchmark
                                                                benchmark::benchmark_main)
  # The VI registers of the picture come from the application tests' header.
  target_include_directories(veltra_application_frame_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/veltra)
  drimzel_warnings(veltra_application_frame_bench)
endif()
