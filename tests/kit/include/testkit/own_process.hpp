// Running one test in a fresh process of the test program, for tests whose
// code under test keeps process-wide state that no later test can undo (the
// runtime's game status and quit flag, an initialised GTK, the environment).
#pragma once

namespace testkit {

// At the start of a test's body:
//   if (testkit::ran_in_own_process()) return;
// The first call starts this program again with only the current test
// selected, waits for it, fails the test unless it passed and returns true.
// In that child it returns false and the body runs there, alone, so the
// whole program gives each such test the same fresh state as a run of that
// test by itself (under CTest, for instance).
bool ran_in_own_process();

} // namespace testkit
