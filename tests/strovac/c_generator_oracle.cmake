# The C generator's end-to-end test compiles generated text with the host C
# compiler against the runtime header and runs MIPS builds under qemu-mips.
find_program(STROVAC_HOST_CC NAMES gcc cc REQUIRED)
find_program(STROVAC_QEMU_MIPS qemu-mips REQUIRED)
target_compile_definitions(strovac_test PRIVATE
  STROVAC_RUNTIME_INCLUDE="${CMAKE_SOURCE_DIR}/base/include"
  STROVAC_HOST_CC="${STROVAC_HOST_CC}"
  STROVAC_QEMU_MIPS="${STROVAC_QEMU_MIPS}")
