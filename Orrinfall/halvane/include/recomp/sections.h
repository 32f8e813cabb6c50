/* Records of the generated section table: which ROM bytes hold which code
   section, where it runs, and which host function implements each of its
   MIPS functions. */
#ifndef DRIMZEL_RECOMP_SECTIONS_H
#define DRIMZEL_RECOMP_SECTIONS_H

#include <stddef.h>
#include <stdint.h>

#include "recomp.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FuncEntry {
    recomp_func_t func;
    uint32_t offset; /* from the section's ram_addr */
    uint32_t size;   /* MIPS byte size; 0 for a runtime replacement */
} FuncEntry;

typedef struct RelocEntry {
    uint32_t offset;
    uint32_t target_section_offset;
    uint16_t target_section;
    uint8_t type;
} RelocEntry;

typedef struct SectionTableEntry {
    uint32_t rom_addr;
    uint32_t ram_addr;
    uint32_t size;
    FuncEntry* funcs;
    size_t num_funcs;
    RelocEntry* relocs;
    size_t num_relocs;
    size_t index;
} SectionTableEntry;

typedef struct overlay_section_table_data_t {
    SectionTableEntry* code_sections;
    size_t num_code_sections;
    size_t total_num_sections;
} overlay_section_table_data_t;

typedef struct overlays_by_index_t {
    int32_t* table;
    size_t len;
} overlays_by_index_t;

typedef struct FunctionExport {
    const char* name;
    uint32_t ram_addr;
} FunctionExport;

typedef struct ManualPatchSymbol {
    uint32_t ram_addr;
    recomp_func_t func;
} ManualPatchSymbol;

/* A function that lives at an address outside the game's code image (host
   hooks, support routines the game never linked). */
typedef struct HostFunctionEntry {
    uint32_t vram;
    recomp_func_t func;
    const char* name;
} HostFunctionEntry;

/* The name of a registered function, for the fatal messages. */
typedef struct FunctionName {
    recomp_func_t func;
    const char* name;
} FunctionName;

/* Places every section whose ROM range lies inside [rom, rom + size]. */
void load_overlays(uint32_t rom, int32_t ram, size_t size);

#ifdef __cplusplus
}
#endif

#endif
