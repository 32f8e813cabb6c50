// The process entry of the program.
#include "rom_validation.hpp"
#include "startup.hpp"

int main(int argc, char** argv) { return drimzel::run(argc, argv, drimzel::expected_rom_digest); }
