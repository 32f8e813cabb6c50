# A short libFuzzer run over the symbol-file reader under ASan and UBSan
# (drimzel_add_fuzzer: clang with the instrumentation).
if(NOT DRIMZEL_FUZZ_CXX)
  return()
endif()

set(STROVAC_ROOT ${CMAKE_SOURCE_DIR}/Orrinfall/Strovac)
drimzel_add_fuzzer(fuzz_symbol_file
  SOURCES ${STROVAC_ROOT}/src/context.cpp ${STROVAC_ROOT}/src/symbol_file_reader.cpp
    ${STROVAC_ROOT}/src/symbol_file_writer.cpp ${CMAKE_SOURCE_DIR}/base/src/log.cpp fuzz_symbol_file.cpp
  INCLUDES ${STROVAC_ROOT}/include ${STROVAC_ROOT}/src ${CMAKE_SOURCE_DIR}/base/include)

add_executable(strovac_fuzz_seeds fuzz_seeds.cpp)
drimzel_warnings(strovac_fuzz_seeds)
set(STROVAC_FUZZ_SEEDS ${CMAKE_CURRENT_BINARY_DIR}/fuzz_seeds)
add_custom_command(
  OUTPUT ${STROVAC_FUZZ_SEEDS}/sample
  COMMAND ${CMAKE_COMMAND} -E make_directory ${STROVAC_FUZZ_SEEDS}
  COMMAND strovac_fuzz_seeds ${STROVAC_FUZZ_SEEDS}
  DEPENDS strovac_fuzz_seeds
  COMMENT "Writing the symbol-file fuzzer's seeds")
add_custom_target(strovac_fuzz ALL DEPENDS ${STROVAC_FUZZ_SEEDS}/sample)
add_dependencies(strovac_fuzz fuzz_symbol_file)

# Time-bounded: five seconds from the seeds, in a fresh scratch corpus.
# The malloc limit turns any large allocation the reader makes into a failure.
set(STROVAC_FUZZ_SCRATCH ${CMAKE_CURRENT_BINARY_DIR}/fuzz_corpus)
add_test(NAME strovac.fuzz_symbol_file
  COMMAND sh -c "rm -rf \"$1\" && mkdir -p \"$1\" && exec \"$0\" -max_total_time=5 -timeout=10 -max_len=4096 -malloc_limit_mb=64 -print_final_stats=1 \"$1\" \"$2\""
          $<TARGET_FILE:fuzz_symbol_file> ${STROVAC_FUZZ_SCRATCH} ${STROVAC_FUZZ_SEEDS})
set_tests_properties(strovac.fuzz_symbol_file PROPERTIES TIMEOUT 120)
