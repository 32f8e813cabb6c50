# The live generator's 64-bit rows run under qemu-mipsn32 (the same
# qemu-user package as qemu-mips).
find_program(STROVAC_QEMU_MIPSN32 qemu-mipsn32 REQUIRED)
target_compile_definitions(strovac_test PRIVATE STROVAC_QEMU_MIPSN32="${STROVAC_QEMU_MIPSN32}")
