// Process-wide set-up of the live recompiler.
#pragma once

namespace Strovac {

// Runs once per process, before any live recompilation; later calls do
// nothing. The mod system's start calls it first.
void live_recompiler_init();

} // namespace Strovac
