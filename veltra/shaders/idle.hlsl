// idle: the idle thread's work, which does nothing.
[numthreads(1, 1, 1)]
void CSMain() {}
