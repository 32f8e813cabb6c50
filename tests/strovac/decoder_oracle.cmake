# Reference disassembly of the decoder test: the cross binutils' objdump
# over every opcode, function and format field with random operands.
find_program(MIPS_OBJDUMP mips-linux-gnu-objdump REQUIRED)
set(STROVAC_DECODER_ORACLE ${CMAKE_CURRENT_BINARY_DIR}/decoder_oracle.tsv)
add_custom_command(
  OUTPUT ${STROVAC_DECODER_ORACLE}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/decoder_oracle.py
          ${MIPS_OBJDUMP} ${STROVAC_DECODER_ORACLE}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/decoder_oracle.py
  COMMENT "Disassembling the decoder's reference words with mips-linux-gnu-objdump")
add_custom_target(strovac_decoder_oracle DEPENDS ${STROVAC_DECODER_ORACLE})
add_dependencies(strovac_test strovac_decoder_oracle)
target_compile_definitions(strovac_test PRIVATE STROVAC_DECODER_ORACLE="${STROVAC_DECODER_ORACLE}")
