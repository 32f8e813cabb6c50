// The start-up probe with one game function that never returns: the audio
// thread's first alAudioFrame says so on standard error ("Stuck probe:
// alAudioFrame never returns") and spins there without a wait, as game or
// mod code caught in an endless loop does. Tests ask this program to end in
// every way the player or a run can. Built for the tests only.
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "game/audio/synthesis.hpp"
#include "recomp/gamecode.hpp"
#include "rom_validation.hpp"
#include "startup.hpp"

namespace {

std::atomic<bool> never{false};

void never_returns(uint8_t*, recomp_context*) {
    static constexpr char line[] = "Stuck probe: alAudioFrame never returns\n";
    [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, line, sizeof line - 1);
    // An atomic load each time round: the loop may not be taken away.
    while (!never.load(std::memory_order_relaxed)) {}
}

} // namespace

int main(int argc, char** argv) {
    recomp::set_call_substitute(alAudioFrame, never_returns);
    const char* digest = std::getenv("DZL_TEST_ROM_DIGEST");
    return drimzel::run(argc, argv, digest ? std::strtoull(digest, nullptr, 16) : drimzel::expected_rom_digest);
}
