// The program's start-up as the shipped executable runs it, except that the
// ROM digest comes from DZL_TEST_ROM_DIGEST (hexadecimal) so that tests can
// start a synthetic ROM. Built for the tests only.
#include <cstdlib>

#include "rom_validation.hpp"
#include "startup.hpp"

int main(int argc, char** argv) {
    const char* digest = std::getenv("DZL_TEST_ROM_DIGEST");
    return drimzel::run(argc, argv, digest ? std::strtoull(digest, nullptr, 16) : drimzel::expected_rom_digest);
}
