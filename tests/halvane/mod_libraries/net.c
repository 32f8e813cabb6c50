/* A native library a manifest names: version 1 and one export, "a". */
#include <stdint.h>

/* General register n is the context's 64-bit word n. */
typedef uint64_t gpr;
typedef struct recomp_context {
    gpr r[32];
} recomp_context;
typedef void (*recomp_func_t)(uint8_t* rdram, recomp_context* ctx);

const uint32_t recomp_api_version = 1;

void a(uint8_t* rdram, recomp_context* ctx) {
    (void)rdram;
    ctx->r[2] = (gpr)(int64_t)((int32_t)ctx->r[4] + 100);
}
