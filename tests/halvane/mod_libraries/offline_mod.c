/* A native mod library as an offline mod ships it: the code of its one
   function (it has no name in the symbol file, so it is mod_func_0: a * 3)
   and the variables through which the loader links it. Built in
   several forms: FIXTURE_API_VERSION sets recomp_api_version (absent when not
   defined), FIXTURE_WITHOUT_SECTIONS leaves out section_addresses. */
#include <stdint.h>

/* The runtime's names are this library's own variables here, so recomp.h
   (which declares them as functions) stays out: general register n is the
   context's 64-bit word n. */
typedef uint64_t gpr;
typedef struct recomp_context {
    gpr r[32];
} recomp_context;
typedef void (*recomp_func_t)(uint8_t* rdram, recomp_context* ctx);

#ifdef FIXTURE_API_VERSION
const uint32_t recomp_api_version = FIXTURE_API_VERSION;
#endif

recomp_func_t imported_funcs[1];
recomp_func_t reference_symbol_funcs[1];
uint32_t base_event_index;
void (*recomp_trigger_event)(uint8_t*, recomp_context*, uint32_t);
recomp_func_t (*get_function)(int32_t);
void (*cop0_status_write)(recomp_context*, gpr);
gpr (*cop0_status_read)(recomp_context*);
void (*switch_error)(const char*, uint32_t, uint32_t);
void (*do_break)(uint32_t);
const int32_t* reference_section_addresses;
#ifndef FIXTURE_WITHOUT_SECTIONS
int32_t section_addresses[4];
#endif

void mod_func_0(uint8_t* rdram, recomp_context* ctx) {
    (void)rdram;
    ctx->r[2] = (gpr)(int64_t)((int32_t)ctx->r[4] * 3);
}
