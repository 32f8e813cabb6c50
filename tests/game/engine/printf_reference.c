/* Runs every case of printf_cases.h through the C library's sprintf and
   prints "count<TAB>text" for each, one line per case. */
#include <stdio.h>

#include "printf_cases.h"

int main(void) {
    for (unsigned k = 0; k < PRINTF_CASE_COUNT; k++) {
        const struct PrintfCase* c = &printf_cases[k];
        char buf[512];
        int n = 0;
        switch (c->kind) {
        case ARG_NONE:
            n = sprintf(buf, c->format);
            break;
        case ARG_INT:
            n = sprintf(buf, c->format, (int)c->i);
            break;
        case ARG_INT2:
            n = sprintf(buf, c->format, (int)c->i, (int)c->j);
            break;
        case ARG_LL:
            n = sprintf(buf, c->format, c->i);
            break;
        case ARG_DBL:
            n = sprintf(buf, c->format, c->d);
            break;
        case ARG_STR:
            n = sprintf(buf, c->format, c->s);
            break;
        }
        printf("%d\t%s\n", n, buf);
    }
    return 0;
}
