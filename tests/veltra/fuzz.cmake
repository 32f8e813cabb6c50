# Short libFuzzer runs over the zip pack reader (on mapped bytes), the pack
# database reader, the replacement image readers (on the recording back
# end) and the display-list walks, under ASan and UBSan. The main build uses GCC, so the fuzzers are
# compiled with clang directly from the readers' sources.
find_program(VELTRA_FUZZ_CXX NAMES clang++-14)
if(NOT VELTRA_FUZZ_CXX)
  message(WARNING "clang++-14 not found: the texture-pack fuzz runs are left out (scripts/install-deps.sh installs it)")
  return()
endif()

set(VELTRA_FUZZ_READER_SOURCES
  ${CMAKE_SOURCE_DIR}/veltra/src/file_system.cpp
  ${CMAKE_SOURCE_DIR}/veltra/src/veltra_replacement_database.cpp
  ${CMAKE_SOURCE_DIR}/Orrinfall/halvane/src/zip.cpp
  ${CMAKE_SOURCE_DIR}/base/src/log.cpp)
set(VELTRA_FUZZ_HEADERS
  ${CMAKE_SOURCE_DIR}/veltra/include/veltra/file_system.hpp
  ${CMAKE_SOURCE_DIR}/veltra/include/veltra/veltra_replacement_database.hpp
  ${CMAKE_SOURCE_DIR}/veltra/src/json_enum.hpp
  ${CMAKE_SOURCE_DIR}/Orrinfall/halvane/include/recomp/zip.hpp)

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

set(VELTRA_FUZZERS)
foreach(fuzzer pack database)
  set(binary ${CMAKE_CURRENT_BINARY_DIR}/fuzz_${fuzzer})
  add_custom_command(
    OUTPUT ${binary}
    COMMAND ${VELTRA_FUZZ_CXX} -std=c++20 -O1 -g -fno-omit-frame-pointer
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
            -Wall -Wextra -Werror
            -I${CMAKE_SOURCE_DIR}/veltra/include -I${CMAKE_SOURCE_DIR}/veltra/src
            -I${CMAKE_SOURCE_DIR}/Orrinfall/halvane/include -I${CMAKE_SOURCE_DIR}/base/include
            ${VELTRA_FUZZ_READER_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_${fuzzer}.cpp
            -lzstd -lz -o ${binary}
    DEPENDS ${VELTRA_FUZZ_READER_SOURCES} ${VELTRA_FUZZ_HEADERS} ${CMAKE_CURRENT_SOURCE_DIR}/zip_reads.hpp
            ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_${fuzzer}.cpp
    COMMENT "Building the texture-pack ${fuzzer} fuzzer with clang")
  list(APPEND VELTRA_FUZZERS ${binary})
endforeach()

# The image readers with the recording back end's textures and buffers. The
# readers silence GCC's own warnings around stb_image, which clang does not
# know.
set(VELTRA_FUZZ_IMAGE_SOURCES
  ${CMAKE_SOURCE_DIR}/veltra/src/texture_cache_images.cpp
  ${CMAKE_SOURCE_DIR}/veltra/src/dds_header.cpp
  ${CMAKE_SOURCE_DIR}/pelvrin/src/render_format.cpp
  ${CMAKE_SOURCE_DIR}/tests/pelvrin/fake/src/fake_render.cpp
  ${CMAKE_SOURCE_DIR}/base/src/log.cpp)
set(binary ${CMAKE_CURRENT_BINARY_DIR}/fuzz_image)
set(VELTRA_FUZZ_IMAGE_INCLUDES)
foreach(dir ${VELTRA_STB_INCLUDE_DIRS})
  list(APPEND VELTRA_FUZZ_IMAGE_INCLUDES -I${dir})
endforeach()
add_custom_command(
  OUTPUT ${binary}
  COMMAND ${VELTRA_FUZZ_CXX} -std=c++20 -O1 -g -fno-omit-frame-pointer
          -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
          -Wall -Wextra -Werror -Wno-unknown-warning-option
          -I${CMAKE_SOURCE_DIR}/veltra/include -I${CMAKE_SOURCE_DIR}/veltra/src
          -I${CMAKE_SOURCE_DIR}/pelvrin/include -I${CMAKE_SOURCE_DIR}/tests/pelvrin/fake/include
          -I${CMAKE_SOURCE_DIR}/base/include ${VELTRA_FUZZ_IMAGE_INCLUDES}
          ${VELTRA_FUZZ_IMAGE_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_image.cpp -o ${binary}
  DEPENDS ${VELTRA_FUZZ_IMAGE_SOURCES} ${CMAKE_SOURCE_DIR}/veltra/include/veltra/texture_cache.hpp
          ${CMAKE_SOURCE_DIR}/veltra/src/dds_header.hpp ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_image.cpp
  COMMENT "Building the replacement image fuzzer with clang")
list(APPEND VELTRA_FUZZERS ${binary})
add_custom_target(veltra_fuzz ALL DEPENDS ${VELTRA_FUZZERS} ${VELTRA_FUZZ_SEEDS}/zip/pack)

# The display-list walks: the harness, the interpreter, the decoders and the
# emulated RSP and RDP are compiled by clang with the instrumentation (a
# launcher swaps the compiler and the linker); the rest of the renderer comes
# uninstrumented from veltra.
set(VELTRA_FUZZ_LAUNCHER sh ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/clang_launcher.sh ${VELTRA_FUZZ_CXX})
add_executable(fuzz_display_lists fuzz/fuzz_display_lists.cpp
  ${CMAKE_SOURCE_DIR}/veltra/src/interpreter.cpp ${CMAKE_SOURCE_DIR}/veltra/src/gbi_manager.cpp
  ${CMAKE_SOURCE_DIR}/veltra/src/gbi_f3d.cpp ${CMAKE_SOURCE_DIR}/veltra/src/gbi_f3dex.cpp
  ${CMAKE_SOURCE_DIR}/veltra/src/gbi_rdp.cpp ${CMAKE_SOURCE_DIR}/veltra/src/gbi_s2dex.cpp
  ${CMAKE_SOURCE_DIR}/veltra/src/gbi_extended.cpp ${CMAKE_SOURCE_DIR}/veltra/src/rsp.cpp
  ${CMAKE_SOURCE_DIR}/veltra/src/rsp_modes.cpp ${CMAKE_SOURCE_DIR}/veltra/src/rsp_triangles.cpp
  ${CMAKE_SOURCE_DIR}/veltra/src/rsp_vertices.cpp ${CMAKE_SOURCE_DIR}/veltra/src/rdp.cpp
  ${CMAKE_SOURCE_DIR}/veltra/src/rdp_loads.cpp ${CMAKE_SOURCE_DIR}/veltra/src/rdp_rectangles.cpp
  ${CMAKE_SOURCE_DIR}/veltra/src/rdp_registers.cpp ${CMAKE_SOURCE_DIR}/veltra/src/rdp_triangles.cpp
  ${CMAKE_SOURCE_DIR}/veltra/src/state_full_sync.cpp)
target_include_directories(fuzz_display_lists PRIVATE ${CMAKE_SOURCE_DIR}/veltra/src)
target_link_libraries(fuzz_display_lists PRIVATE veltra)
target_compile_options(fuzz_display_lists PRIVATE -O1 -Wall -Wextra -Werror)
set_target_properties(fuzz_display_lists PROPERTIES CXX_COMPILER_LAUNCHER "${VELTRA_FUZZ_LAUNCHER}"
                      CXX_LINKER_LAUNCHER "${VELTRA_FUZZ_LAUNCHER}")
add_dependencies(veltra_fuzz fuzz_display_lists)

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
            ${CMAKE_CURRENT_BINARY_DIR}/fuzz_${fuzzer} ${scratch} ${seeds} ${quiet})
  set_tests_properties(veltra.fuzz_${fuzzer} PROPERTIES TIMEOUT 120)
endforeach()
