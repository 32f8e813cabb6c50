/* Reference results of the 64-bit support routines, computed by the MIPS
   compiler's own routines under qemu. One line per case:
   udiv sdiv urem mul shr shl ull_to_d ull_to_f ll_to_f, then the f_to_ll lines. */
#include <stdio.h>
#include <string.h>

#include "support64_cases.h"

static unsigned long long dbits(double d) {
    unsigned long long u;
    memcpy(&u, &d, 8);
    return u;
}
static unsigned int fbits(float f) {
    unsigned int u;
    memcpy(&u, &f, 4);
    return u;
}

int main(void) {
    unsigned n = sizeof(support64_pairs) / sizeof(support64_pairs[0]);
    for (unsigned i = 0; i < n; i++) {
        volatile unsigned long long a = support64_pairs[i][0], b = support64_pairs[i][1];
        long long sa = (long long)a, sb = (long long)b;
        printf("%016llx %016llx %016llx %016llx %016llx %016llx %016llx %08x %08x\n", a / b,
               (unsigned long long)(sa / sb), a % b, a * b, a >> (b & 63), a << (b & 63), dbits((double)a),
               fbits((float)a), fbits((float)sa));
    }
    unsigned m = sizeof(support64_floats) / sizeof(support64_floats[0]);
    for (unsigned i = 0; i < m; i++) {
        volatile float f = support64_floats[i];
        printf("%016llx\n", (unsigned long long)(long long)f);
    }
    return 0;
}
