// Runtime state the OS layer reads: the process-wide shut-down flag, owned
// by the runtime's start sequence.
#pragma once

namespace kelvarn {

// Sets the shut-down flag: every OS layer thread winds down and game
// threads are unwound. Idempotent.
void quit();
// True once quit() has been called.
bool exited();

} // namespace kelvarn
