/* Formats checked against the C library's printf: shared by the reference
   program built for MIPS (run under qemu) and by the engine's test. Only
   behaviour the game's engine shares with the C standard is listed here;
   the engine's own rules are tested on their own. */
#ifndef PRINTF_CASES_H
#define PRINTF_CASES_H

/* Pairs each format string with the arguments to print through it, as plain data that can be
   compiled as C or C++. The kind of a row tells the caller which fields to pass on, since a
   variadic call must be written out with the right argument types for each shape. The rows carry
   no expected text, so a result has to be compared with the output of another printf for the same
   row. A caller walks the table by index up to PRINTF_CASE_COUNT, and a new kind needs a matching
   branch in each such loop. */
enum { ARG_NONE, ARG_INT, ARG_INT2, ARG_LL, ARG_DBL, ARG_STR };

/* Rows are filled by position, so a field added or moved here shifts the values in the whole
   table. Fields that the kind does not select are zero, which leaves s null outside ARG_STR rows. */
struct PrintfCase {
    const char* format;
    int kind;
    /* Wide enough for ARG_INT values such as 0xDEADBEEF, which do not fit a 32-bit int and have to
       be narrowed when passed. */
    long long i; /* ARG_INT, ARG_LL; the first int of ARG_INT2 */
    long long j; /* the second int of ARG_INT2 */
    double d;
    const char* s;
};

/* Many rows sit on an edge of the standard's rules. A negative star width means left-justify, so
   -4 with 7 gives "7   |", and a negative star precision counts as none given. Rounding may carry
   into a new digit: 999.9996 at three places prints 1000.000. With %g the exponent picks the
   style: 100000 stays as it is, while 1000000 becomes 1e+06. */
static const struct PrintfCase printf_cases[] = {
    {"plain text", ARG_NONE, 0, 0, 0, 0},
    {"abc%%def", ARG_NONE, 0, 0, 0, 0},
    {"%d", ARG_INT, 0, 0, 0, 0},
    {"%d", ARG_INT, -42, 0, 0, 0},
    {"%i|%d", ARG_INT2, -2147483647 - 1, 2147483647, 0, 0},
    {"%05d", ARG_INT, -42, 0, 0, 0},
    {"%-5d|", ARG_INT, 42, 0, 0, 0},
    {"%+d % d", ARG_INT2, 5, 5, 0, 0},
    {"% +d", ARG_INT, 5, 0, 0, 0},
    {"[%.0d]", ARG_INT, 0, 0, 0, 0},
    {"%.3d", ARG_INT, 7, 0, 0, 0},
    {"%8.3d|", ARG_INT, -7, 0, 0, 0},
    {"%010d", ARG_INT, 123, 0, 0, 0},
    {"%-010d|", ARG_INT, 123, 0, 0, 0},
    {"%010.3d", ARG_INT, 123, 0, 0, 0},
    {"%+05d", ARG_INT, 9, 0, 0, 0},
    {"%x", ARG_INT, 255, 0, 0, 0},
    {"%X", ARG_INT, 0xDEADBEEF, 0, 0, 0},
    {"%#x %#X", ARG_INT2, 255, 255, 0, 0},
    {"%#06x", ARG_INT, 255, 0, 0, 0},
    {"%#o %o", ARG_INT2, 8, 8, 0, 0},
    {"%u", ARG_INT, -1, 0, 0, 0},
    {"%hd", ARG_INT, 65535, 0, 0, 0},
    {"%hu", ARG_INT, 70000, 0, 0, 0},
    {"%hx", ARG_INT, 0x12345, 0, 0, 0},
    {"%lx %ld", ARG_INT2, 0x80000000LL, -5, 0, 0},
    {"%lu", ARG_INT, 0xFFFFFFFFLL, 0, 0, 0},
    {"%lld", ARG_LL, -9000000000000000000LL, 0, 0, 0},
    {"%Ld", ARG_LL, 1234567890123LL, 0, 0, 0},
    {"%llx", ARG_LL, 0x123456789ABCDEF0LL, 0, 0, 0},
    {"%llu", ARG_LL, -1, 0, 0, 0},
    {"%llo", ARG_LL, 0777777777777777777777LL, 0, 0, 0},
    {"%*d|", ARG_INT2, 6, 42, 0, 0},
    {"%-*d|", ARG_INT2, -6, 42, 0, 0},
    {"%*d|", ARG_INT2, -4, 7, 0, 0},
    {"%.*d", ARG_INT2, 3, 5, 0, 0},
    {"%.*d", ARG_INT2, -1, 5, 0, 0},
    {"%c%c", ARG_INT2, 'A', 0x142, 0, 0},
    {"%3c|", ARG_INT, 'z', 0, 0, 0},
    {"%s", ARG_STR, 0, 0, 0, "hello"},
    {"%5s|", ARG_STR, 0, 0, 0, "seven77"},
    {"%.3s|", ARG_STR, 0, 0, 0, "seven77"},
    {"%.0s|", ARG_STR, 0, 0, 0, "seven77"},
    {"%-8s|", ARG_STR, 0, 0, 0, "ab"},
    {"%8s|", ARG_STR, 0, 0, 0, "ab"},
    {"%f", ARG_DBL, 0, 0, 3.14159, 0},
    {"%f", ARG_DBL, 0, 0, 0.0, 0},
    {"%f", ARG_DBL, 0, 0, -0.0, 0},
    {"%.2f", ARG_DBL, 0, 0, 2.665, 0},
    {"%.0f", ARG_DBL, 0, 0, 0.6, 0},
    {"%.2f", ARG_DBL, 0, 0, 0.006, 0},
    {"%.2f", ARG_DBL, 0, 0, 0.0004, 0},
    {"%.1f", ARG_DBL, 0, 0, 0.96, 0},
    {"%.3f", ARG_DBL, 0, 0, 999.9996, 0},
    {"%10.3f|", ARG_DBL, 0, 0, -1.5, 0},
    {"%-10.1f|", ARG_DBL, 0, 0, 2.25e3, 0},
    {"%010.2f", ARG_DBL, 0, 0, -3.26, 0},
    {"%+.3f", ARG_DBL, 0, 0, 0.0125, 0},
    {"%f", ARG_DBL, 0, 0, 1e15, 0},
    {"%.10f", ARG_DBL, 0, 0, 1.0 / 3.0, 0},
    {"%.3f", ARG_DBL, 0, 0, 0.00049, 0},
    {"%.0f", ARG_DBL, 0, 0, 7.7, 0},
    {"%#.0f", ARG_DBL, 0, 0, 3.0, 0},
    {"%f", ARG_DBL, 0, 0, 123456.0, 0},
    {"%e", ARG_DBL, 0, 0, 12345.678, 0},
    {"%E", ARG_DBL, 0, 0, 1e-10, 0},
    {"%.0e", ARG_DBL, 0, 0, 7.7e7, 0},
    {"%#.0e", ARG_DBL, 0, 0, 3.0, 0},
    {"%.3e", ARG_DBL, 0, 0, 9.9996, 0},
    {"%e", ARG_DBL, 0, 0, 1e300, 0},
    {"%e", ARG_DBL, 0, 0, 2.5e-300, 0},
    {"%e", ARG_DBL, 0, 0, 1.7976931348623157e308, 0},
    {"%+.3e", ARG_DBL, 0, 0, 0.0, 0},
    {"%-12.2e|", ARG_DBL, 0, 0, 1234.5678, 0},
    {"%g", ARG_DBL, 0, 0, 0.0001, 0},
    {"%g", ARG_DBL, 0, 0, 0.00001234, 0},
    {"%g", ARG_DBL, 0, 0, 123456789.0, 0},
    {"%g", ARG_DBL, 0, 0, 100000.0, 0},
    {"%g", ARG_DBL, 0, 0, 1000000.0, 0},
    {"%g", ARG_DBL, 0, 0, 0.0, 0},
    {"%g", ARG_DBL, 0, 0, 2.5, 0},
    {"%.0g", ARG_DBL, 0, 0, 7.7, 0},
    {"%.3g", ARG_DBL, 0, 0, 3.14159, 0},
    {"%G", ARG_DBL, 0, 0, 1e20, 0},
    {"%G", ARG_DBL, 0, 0, 1.5e-7, 0},
    {"%#g", ARG_DBL, 0, 0, 1.0, 0},
    {"%10.4g|", ARG_DBL, 0, 0, -0.000123456, 0},
    {"%Lf", ARG_DBL, 0, 0, 42.125, 0},
    {"%lf", ARG_DBL, 0, 0, 6.5, 0},
    {"%08.3e", ARG_DBL, 0, 0, 5.0, 0},
};

/* Follows the table as rows are added. It needs the array itself, as a pointer to the rows would
   give a wrong size. */
#define PRINTF_CASE_COUNT (sizeof printf_cases / sizeof printf_cases[0])

#endif
