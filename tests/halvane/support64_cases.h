/* Operands of the 64-bit support routine tests, shared by the host test and
   the MIPS reference program built with the cross compiler. */
#ifndef SUPPORT64_CASES_H
#define SUPPORT64_CASES_H

static const unsigned long long support64_pairs[][2] = {
    {0xFFFFFFFFFFFFFFF9ull, 0x0000000000000002ull}, /* -7, 2 */
    {0x0000000000000007ull, 0xFFFFFFFFFFFFFFFEull}, /* 7, -2 */
    {0xFFFFFFFFFFFFFFF9ull, 0xFFFFFFFFFFFFFFFEull}, /* -7, -2 */
    {0x8000000000000000ull, 0x000000000000003Full},
    {0x8000000000000000ull, 0x0000000000000040ull}, /* shift count wraps to 0 */
    {0x0123456789ABCDEFull, 0x00000000FEDCBA98ull},
    {0x00000000FFFFFFFFull, 0x00000000FFFFFFFFull},
    {0xFFFFFFFFFFFFFFFFull, 0x0000000100000000ull},
    {0x7FFFFFFFFFFFFFFFull, 0x0000000000000003ull},
    {0x8000000000000001ull, 0x0000000000000010ull},
    {0x0000000000000000ull, 0x0000000000000005ull},
    {0x00000001FFFFFFFFull, 0x0000000000000021ull},
    {0xDEADBEEFCAFEBABEull, 0x123456789ull},
    {0x0000000000000001ull, 0xFFFFFFFFFFFFFFFFull},
    {0x001FFFFFFFFFFFFFull, 0x0000000000000007ull}, /* exact in a double */
    {0x0020000000000001ull, 0x0000000000000001ull}, /* rounds in a double */
    {0xFFFFFFFFFFFFFC00ull, 0x0000000000000400ull},
};

static const float support64_floats[] = {
    0.0f,        -0.0f,   1.5f,     -1.5f,   2.75f,          -3.99f, 16777216.0f,
    -8388607.5f, 1.0e15f, -1.0e15f, 9.0e18f, -9.2233720e18f, 0.999f, 4294967296.0f,
};

#endif
