# A short libFuzzer run over the symbol-file reader under ASan and UBSan.
# The main build uses GCC, so the fuzzer is compiled with clang directly from
# the reader's sources.
find_program(STROVAC_FUZZ_CXX NAMES clang++-14)
if(NOT STROVAC_FUZZ_CXX)
  message(WARNING "clang++-14 not found: the symbol-file fuzz run is left out (scripts/install-deps.sh installs it)")
  return()
endif()

set(STROVAC_ROOT ${CMAKE_SOURCE_DIR}/Orrinfall/Strovac)
set(STROVAC_FUZZ_SOURCES
  ${STROVAC_ROOT}/src/context.cpp
  ${STROVAC_ROOT}/src/symbol_file_reader.cpp
  ${STROVAC_ROOT}/src/symbol_file_writer.cpp
  ${CMAKE_SOURCE_DIR}/base/src/log.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_symbol_file.cpp)
set(STROVAC_FUZZER ${CMAKE_CURRENT_BINARY_DIR}/fuzz_symbol_file)
add_custom_command(
  OUTPUT ${STROVAC_FUZZER}
  COMMAND ${STROVAC_FUZZ_CXX} -std=c++20 -O1 -g -fno-omit-frame-pointer
          -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
          -Wall -Wextra -Werror -I${STROVAC_ROOT}/include -I${STROVAC_ROOT}/src
          -I${CMAKE_SOURCE_DIR}/base/include
          ${STROVAC_FUZZ_SOURCES} -o ${STROVAC_FUZZER}
  DEPENDS ${STROVAC_FUZZ_SOURCES}
          ${STROVAC_ROOT}/include/strovac/context.hpp
          ${STROVAC_ROOT}/include/strovac/symbol_file.hpp
          ${STROVAC_ROOT}/src/symbol_file_format.hpp
          ${CMAKE_SOURCE_DIR}/base/include/drimzel/log.hpp
          ${CMAKE_SOURCE_DIR}/base/include/drimzel/result.hpp
  COMMENT "Building the symbol-file fuzzer with clang")

add_executable(strovac_fuzz_seeds fuzz_seeds.cpp)
drimzel_warnings(strovac_fuzz_seeds)
set(STROVAC_FUZZ_SEEDS ${CMAKE_CURRENT_BINARY_DIR}/fuzz_seeds)
add_custom_command(
  OUTPUT ${STROVAC_FUZZ_SEEDS}/sample
  COMMAND ${CMAKE_COMMAND} -E make_directory ${STROVAC_FUZZ_SEEDS}
  COMMAND strovac_fuzz_seeds ${STROVAC_FUZZ_SEEDS}
  DEPENDS strovac_fuzz_seeds
  COMMENT "Writing the symbol-file fuzzer's seeds")
add_custom_target(strovac_fuzz ALL DEPENDS ${STROVAC_FUZZER} ${STROVAC_FUZZ_SEEDS}/sample)

# Time-bounded: five seconds from the seeds, in a fresh scratch corpus.
# The malloc limit turns any large allocation the reader makes into a failure.
set(STROVAC_FUZZ_SCRATCH ${CMAKE_CURRENT_BINARY_DIR}/fuzz_corpus)
add_test(NAME strovac.fuzz_symbol_file
  COMMAND sh -c "rm -rf \"$1\" && mkdir -p \"$1\" && exec \"$0\" -max_total_time=5 -timeout=10 -max_len=4096 -malloc_limit_mb=64 -print_final_stats=1 \"$1\" \"$2\""
          ${STROVAC_FUZZER} ${STROVAC_FUZZ_SCRATCH} ${STROVAC_FUZZ_SEEDS})
set_tests_properties(strovac.fuzz_symbol_file PROPERTIES TIMEOUT 120)
