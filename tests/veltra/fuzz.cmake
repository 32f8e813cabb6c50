# Short libFuzzer runs over the zip pack reader (on mapped bytes), the pack
# database reader, the replacement image readers (on the recording back
# end) and the display-list walks, under ASan and UBSan (drimzel_add_fuzzer:
# clang with the instrumentation).
if(NOT DRIMZEL_FUZZ_CXX)
  return()
endif()

set(VELTRA_FUZZ_READER_SOURCES
  ${CMAKE_SOURCE_DIR}/veltra/src/file_system.cpp
  ${CMAKE_SOURCE_DIR}/veltra/src/veltra_replacement_database.cpp
  ${CMAKE_SOURCE_DIR}/Orrinfall/halvane/src/zip.cpp
  ${CMAKE_SOURCE_DIR}/base/src/log.cpp)
set(VELTRA_FUZZ_READER_INCLUDES
  ${CMAKE_SOURCE_DIR}/veltra/include ${CMAKE_SOURCE_DIR}/veltra/src
  ${CMAKE_SOURCE_DIR}/Orrinfall/halvane/include ${CMAKE_SOURCE_DIR}/base/include)

add_executable(veltra_fuzz_seeds fuzz/fuzz_seeds.cpp)
target_link_libraries(veltra_fuzz_seeds PRIVATE PkgConfig::ZSTD ZLIB::ZLIB)
target_include_directories(veltra_fuzz_seeds PRIVATE ${CMAKE_SOURCE_DIR}/tests/kit/include ${VELTRA_STB_INCLUDE_DIRS})
drimzel_warnings(veltra_fuzz_seeds)
set(VELTRA_FUZZ_SEEDS ${CMAKE_CURRENT_BINARY_DIR}/fuzz_seeds)
add_custom_command(
  OUTPUT ${VELTRA_FUZZ_SEEDS}/zip/pack ${VELTRA_FUZZ_SEEDS}/database/database ${VELTRA_FUZZ_SEEDS}/image/png
         ${VELTRA_FUZZ_SEEDS}/display_lists/f3d
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VELTRA_FUZZ_SEEDS}/zip ${VELTRA_FUZZ_SEEDS}/database
          ${VELTRA_FUZZ_SEEDS}/image ${VELTRA_FUZZ_SEEDS}/display_lists
  COMMAND veltra_fuzz_seeds ${VELTRA_FUZZ_SEEDS}/zip ${VELTRA_FUZZ_SEEDS}/database ${VELTRA_FUZZ_SEEDS}/image
          ${VELTRA_FUZZ_SEEDS}/display_lists
  DEPENDS veltra_fuzz_seeds
  COMMENT "Writing the texture-pack fuzzers' seeds")
add_custom_target(veltra_fuzz ALL DEPENDS ${VELTRA_FUZZ_SEEDS}/zip/pack)

foreach(fuzzer pack database)
  drimzel_add_fuzzer(fuzz_${fuzzer} SOURCES ${VELTRA_FUZZ_READER_SOURCES} fuzz/fuzz_${fuzzer}.cpp
    INCLUDES ${VELTRA_FUZZ_READER_INCLUDES} LIBS PkgConfig::ZSTD ZLIB::ZLIB)
endforeach()

# The image readers with the recording back end's textures and buffers. The
# readers silence GCC's own warnings around stb_image, which clang does not
# know.
drimzel_add_fuzzer(fuzz_image
  SOURCES ${CMAKE_SOURCE_DIR}/veltra/src/texture_cache_images.cpp ${CMAKE_SOURCE_DIR}/veltra/src/dds_header.cpp
    ${CMAKE_SOURCE_DIR}/pelvrin/src/render_format.cpp ${CMAKE_SOURCE_DIR}/tests/pelvrin/fake/src/fake_render.cpp
    ${CMAKE_SOURCE_DIR}/base/src/log.cpp fuzz/fuzz_image.cpp
  INCLUDES ${CMAKE_SOURCE_DIR}/veltra/include ${CMAKE_SOURCE_DIR}/veltra/src ${CMAKE_SOURCE_DIR}/pelvrin/include
    ${CMAKE_SOURCE_DIR}/tests/pelvrin/fake/include ${CMAKE_SOURCE_DIR}/base/include ${VELTRA_STB_INCLUDE_DIRS}
  OPTIONS -Wno-unknown-warning-option)

# The display-list walks: the harness, the interpreter, the decoders and the
# emulated RSP and RDP are instrumented; the rest of the renderer comes
# uninstrumented from veltra.
drimzel_add_fuzzer(fuzz_display_lists
  SOURCES fuzz/fuzz_display_lists.cpp
    ${CMAKE_SOURCE_DIR}/veltra/src/interpreter.cpp ${CMAKE_SOURCE_DIR}/veltra/src/gbi_manager.cpp
    ${CMAKE_SOURCE_DIR}/veltra/src/gbi_f3d.cpp ${CMAKE_SOURCE_DIR}/veltra/src/gbi_f3dex.cpp
    ${CMAKE_SOURCE_DIR}/veltra/src/gbi_rdp.cpp ${CMAKE_SOURCE_DIR}/veltra/src/gbi_s2dex.cpp
    ${CMAKE_SOURCE_DIR}/veltra/src/gbi_extended.cpp ${CMAKE_SOURCE_DIR}/veltra/src/rsp.cpp
    ${CMAKE_SOURCE_DIR}/veltra/src/rsp_modes.cpp ${CMAKE_SOURCE_DIR}/veltra/src/rsp_triangles.cpp
    ${CMAKE_SOURCE_DIR}/veltra/src/rsp_vertices.cpp ${CMAKE_SOURCE_DIR}/veltra/src/rdp.cpp
    ${CMAKE_SOURCE_DIR}/veltra/src/rdp_loads.cpp ${CMAKE_SOURCE_DIR}/veltra/src/rdp_rectangles.cpp
    ${CMAKE_SOURCE_DIR}/veltra/src/rdp_registers.cpp ${CMAKE_SOURCE_DIR}/veltra/src/rdp_triangles.cpp
    ${CMAKE_SOURCE_DIR}/veltra/src/state_full_sync.cpp
  INCLUDES ${CMAKE_SOURCE_DIR}/veltra/src
  LIBS veltra)
add_dependencies(veltra_fuzz fuzz_pack fuzz_database fuzz_image fuzz_display_lists)

# Time-bounded: five seconds each from the seeds, in a fresh scratch corpus.
# The malloc limit turns any large allocation a reader makes into a failure.
foreach(fuzzer pack database image display_lists)
  if(fuzzer STREQUAL "pack")
    set(seeds ${VELTRA_FUZZ_SEEDS}/zip)
  else()
    set(seeds ${VELTRA_FUZZ_SEEDS}/${fuzzer})
  endif()
  set(scratch ${CMAKE_CURRENT_BINARY_DIR}/fuzz_corpus_${fuzzer})
  # The walks warn on standard error for lists without an end: closed.
  set(quiet "")
  if(fuzzer STREQUAL "display_lists")
    set(quiet "-close_fd_mask=3")
  endif()
  add_test(NAME veltra.fuzz_${fuzzer}
    COMMAND sh -c "rm -rf \"$1\" && mkdir -p \"$1\" && exec \"$0\" -max_total_time=5 -timeout=10 -max_len=4096 -malloc_limit_mb=64 -print_final_stats=1 $3 \"$1\" \"$2\""
            $<TARGET_FILE:fuzz_${fuzzer}> ${scratch} ${seeds} ${quiet})
  set_tests_properties(veltra.fuzz_${fuzzer} PROPERTIES TIMEOUT 120)
endforeach()
