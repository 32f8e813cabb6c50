// The two back ends side by side on one machine state: a Context translated
// by the live generator into native code and by the C generator into C text
// built by the host compiler as a shared object; recording fakes of the
// runtime's calls that both reach; a game memory and a register context to
// run either on. The live tests and the differential harness share it.
#pragma once

#include <dlfcn.h>
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "captured_log.hpp"
#include "mips_toolchain.hpp"
#include "recomp.h"
#include "strovac/c_generator.hpp"
#include "strovac/live_generator.hpp"
#include "testkit/game_test.hpp"

namespace strovac_test {

// The runtime as the generated code sees it: every call is recorded as one
// line; get_function answers from `functions`; cop0_status_write follows the
// FR bit as the runtime does; the address tables are the fakes' own.
struct FakeRuntime {
    static inline std::vector<std::string> calls;
    static inline std::map<uint32_t, recomp_func_t> functions;
    static inline int32_t local_sections[16] = {};
    static inline int32_t reference_sections[16] = {};

    static void reset() {
        calls.clear();
        functions.clear();
        std::memset(local_sections, 0, sizeof local_sections);
        std::memset(reference_sections, 0, sizeof reference_sections);
    }

    static recomp_func_t get_function(int32_t address) {
        calls.push_back(fmt::format("lookup {:08X}", static_cast<uint32_t>(address)));
        auto found = functions.find(static_cast<uint32_t>(address));
        if (found == functions.end()) {
            std::fprintf(stderr, "Failed to find function at 0x%08X\n", static_cast<uint32_t>(address));
            std::_Exit(1);
        }
        return found->second;
    }
    static void switch_error(const char* function, uint32_t address, uint32_t table) {
        std::fprintf(stderr, "Switch-case out of bounds in %s at 0x%08X for jump table at 0x%08X\n", function, address,
                     table);
        std::_Exit(1);
    }
    static void do_break(uint32_t address) { calls.push_back(fmt::format("break {:08X}", address)); }
    static void syscall(uint8_t*, recomp_context*, int32_t address) {
        calls.push_back(fmt::format("syscall {:08X}", static_cast<uint32_t>(address)));
    }
    static void pause_self(uint8_t*) { calls.push_back("pause"); }
    static void trigger_event(uint8_t*, recomp_context*, uint32_t index) {
        calls.push_back(fmt::format("event {}", index));
    }
    static void run_hook(uint8_t*, recomp_context* ctx, size_t slot) {
        calls.push_back(fmt::format("hook {} r2={}", slot, static_cast<int64_t>(ctx->r2)));
    }
    static gpr cop0_status_read(recomp_context* ctx) { return static_cast<gpr>(static_cast<int32_t>(ctx->status)); }
    static void cop0_status_write(recomp_context* ctx, gpr value) {
        const uint32_t status = static_cast<uint32_t>(value);
        const bool fr = (status >> 26) & 1;
        ctx->fr = fr;
        ctx->f_odd = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(ctx) +
                                                 (fr ? RECOMP_F_ODD_OFFSET_FR1 : RECOMP_F_ODD_OFFSET_FR0));
        ctx->status = status;
        calls.push_back(fmt::format("status {:08X}", status));
    }

    static Strovac::LiveGeneratorInputs inputs() {
        Strovac::LiveGeneratorInputs in;
        in.cop0_status_write = &cop0_status_write;
        in.cop0_status_read = &cop0_status_read;
        in.switch_error = &switch_error;
        in.do_break = &do_break;
        in.get_function = &get_function;
        in.syscall_handler = &syscall;
        in.pause_self = &pause_self;
        in.trigger_event = &trigger_event;
        in.reference_section_addresses = reference_sections;
        in.local_section_addresses = local_sections;
        in.run_hook = &run_hook;
        return in;
    }
};

// A zeroed context with the odd-register pointer of FR 0, as a new thread's.
inline recomp_context fresh_context() {
    recomp_context ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.f_odd = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(&ctx) + RECOMP_F_ODD_OFFSET_FR0);
    return ctx;
}

// One game memory for the whole test binary (a 4 GiB reservation).
inline testkit::Rdram& shared_rdram() {
    static testkit::Rdram rdram;
    return rdram;
}

// The live side: every function of the context in index order into one
// batch, then finish. Not good when a function fails or finish does.
inline Strovac::LiveGeneratorOutput compile_live(const Strovac::Context& context,
                                                 const Strovac::LiveGeneratorInputs& inputs,
                                                 bool tag_reference_relocs = true) {
    Strovac::LiveGenerator generator(context.functions.size(), inputs);
    std::ostringstream unused;
    drimzel::log::Capture capture;
    for (size_t i = 0; i < context.functions.size(); ++i) {
        if (!Strovac::recompile_function_live(generator, context, i, unused, {}, tag_reference_relocs)) {
            return {};
        }
    }
    return generator.finish();
}

inline recomp_func_t live_function(const Strovac::LiveGeneratorOutput& output, const Strovac::Context& context,
                                   const std::string& name) {
    const size_t index = function_index(context, name);
    return index < output.function_entries.size() ? output.function_entries[index] : nullptr;
}

// The C side: the C text of every function built into a shared object whose
// runtime calls reach FakeRuntime. RELOC_HI16/RELOC_LO16 (and REF_) read the
// fakes' address tables at run time, as the live code does.
class CBatch {
public:
    // extra_text: definitions the functions need (the symbols their calls
    // name), placed after the runtime's.
    explicit CBatch(const Strovac::Context& context, bool tag_reference_relocs = true,
                    const std::string& extra_text = "", const char* optimisation = "-O1") {
        std::ostringstream text;
        text << R"(#include "recomp.h"
#include <stdlib.h>
struct fake_runtime {
    recomp_func_t (*get_function)(int32_t);
    void (*switch_error)(const char*, uint32_t, uint32_t);
    void (*do_break)(uint32_t);
    void (*syscall)(uint8_t*, recomp_context*, int32_t);
    void (*pause_self)(uint8_t*);
    void (*trigger_event)(uint8_t*, recomp_context*, uint32_t);
    gpr (*cop0_status_read)(recomp_context*);
    void (*cop0_status_write)(recomp_context*, gpr);
    const int32_t* local_sections;
    const int32_t* reference_sections;
} fake;
uint32_t base_event_index;
#define RELOC_ADDR(t, i, off) ((uint32_t)(t)[i] + (uint32_t)(off))
#define RELOC_HI16(i, off) (((RELOC_ADDR(fake.local_sections, i, off) + 0x8000u) >> 16) & 0xFFFFu)
#define RELOC_LO16(i, off) (RELOC_ADDR(fake.local_sections, i, off) & 0xFFFFu)
#define REF_RELOC_HI16(i, off) (((RELOC_ADDR(fake.reference_sections, i, off) + 0x8000u) >> 16) & 0xFFFFu)
#define REF_RELOC_LO16(i, off) (RELOC_ADDR(fake.reference_sections, i, off) & 0xFFFFu)
recomp_func_t get_function(int32_t a) { return fake.get_function(a); }
void switch_error(const char* f, uint32_t a, uint32_t t) { fake.switch_error(f, a, t); abort(); }
void do_break(uint32_t a) { fake.do_break(a); abort(); }
void pause_self(uint8_t* r) { fake.pause_self(r); abort(); }
gpr cop0_status_read(recomp_context* c) { return fake.cop0_status_read(c); }
void cop0_status_write(recomp_context* c, gpr v) { fake.cop0_status_write(c, v); }
uint32_t get_cop1_cs(void) { return recomp_fcsr_from_host(); }
void set_cop1_cs(uint32_t v) { recomp_fcsr_to_host(v); }
void recomp_trigger_event(uint8_t* r, recomp_context* c, uint32_t i) { fake.trigger_event(r, c, i); }
void recomp_syscall_handler(uint8_t* r, recomp_context* c, int32_t a) { fake.syscall(r, c, a); }
)";
        text << extra_text;
        for (size_t i = 0; i < context.functions.size(); ++i) {
            names_.emplace_back(context.functions[i].name, Strovac::c_function_name(context, i));
            text << "RECOMP_FUNC void " << names_.back().second << "(uint8_t* rdram, recomp_context* ctx);\n";
        }
        std::vector<std::vector<uint32_t>> statics(context.sections.size());
        for (size_t i = 0; i < context.functions.size(); ++i) {
            drimzel::log::Capture capture;
            if (!Strovac::recompile_function(context, i, text, statics, tag_reference_relocs)) {
                ADD_FAILURE() << "the C generator refused " << context.functions[i].name << "\n"
                              << error_lines(capture);
                return;
            }
        }
        static int counter = 0;
        const std::string base = scratch_dir() + "/cbatch" + std::to_string(counter++);
        { std::ofstream(base + ".c") << text.str(); }
        if (!run(std::string(STROVAC_HOST_CC) + " -std=c11 " + optimisation +
                 " -w -shared -fPIC -I" STROVAC_RUNTIME_INCLUDE " " + base + ".c -o " + base + ".so -lm")) {
            ADD_FAILURE() << "the host compiler refused " << base << ".c";
            return;
        }
        handle_ = dlopen((base + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            ADD_FAILURE() << dlerror();
            return;
        }
        struct Table {
            recomp_func_t (*get_function)(int32_t);
            void (*switch_error)(const char*, uint32_t, uint32_t);
            void (*do_break)(uint32_t);
            void (*syscall)(uint8_t*, recomp_context*, int32_t);
            void (*pause_self)(uint8_t*);
            void (*trigger_event)(uint8_t*, recomp_context*, uint32_t);
            gpr (*cop0_status_read)(recomp_context*);
            void (*cop0_status_write)(recomp_context*, gpr);
            const int32_t* local_sections;
            const int32_t* reference_sections;
        };
        auto* table = static_cast<Table*>(dlsym(handle_, "fake"));
        *table = {&FakeRuntime::get_function,     &FakeRuntime::switch_error,      &FakeRuntime::do_break,
                  &FakeRuntime::syscall,          &FakeRuntime::pause_self,        &FakeRuntime::trigger_event,
                  &FakeRuntime::cop0_status_read, &FakeRuntime::cop0_status_write, FakeRuntime::local_sections,
                  FakeRuntime::reference_sections};
        base_event_index_ = static_cast<uint32_t*>(dlsym(handle_, "base_event_index"));
    }
    ~CBatch() {
        if (handle_ != nullptr) {
            dlclose(handle_);
        }
    }
    CBatch(const CBatch&) = delete;
    CBatch& operator=(const CBatch&) = delete;

    bool ok() const { return handle_ != nullptr; }
    // A function of the context by its name in the context.
    recomp_func_t function(const std::string& name) const {
        for (const auto& [real, identifier] : names_) {
            if (real == name) {
                return reinterpret_cast<recomp_func_t>(symbol(identifier));
            }
        }
        return nullptr;
    }
    void set_base_event_index(uint32_t value) const { *base_event_index_ = value; }
    void* symbol(const std::string& name) const { return handle_ ? dlsym(handle_, name.c_str()) : nullptr; }

private:
    void* handle_ = nullptr;
    uint32_t* base_event_index_ = nullptr;
    std::vector<std::pair<std::string, std::string>> names_; // each function's name, its C identifier
};

} // namespace strovac_test
