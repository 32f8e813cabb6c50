#include "strovac/code_memory.hpp"

#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

namespace Strovac::jit {

namespace {

size_t page_size() {
    static const size_t size = (size_t)sysconf(_SC_PAGESIZE);
    return size;
}
size_t round_up(size_t v, size_t a) { return (v + a - 1) / a * a; }

struct Block {
    size_t map_size;
    bool sealed;
};

// The registry and its lock are never destroyed: code is freed into them by
// its holders' destructors, and some holders (the process's mod context) are
// static objects made before the registry's first use, so destroyed after it
// at exit.
std::mutex& registry_mutex() {
    static std::mutex* const m = new std::mutex;
    return *m;
}
std::map<uintptr_t, Block>& registry() {
    static std::map<uintptr_t, Block>* const r = new std::map<uintptr_t, Block>;
    return *r;
}

// The block holding [addr, addr + size), or end().
std::map<uintptr_t, Block>::iterator find_block(uintptr_t addr, size_t size) {
    auto& r = registry();
    auto it = r.upper_bound(addr);
    if (it == r.begin()) return r.end();
    --it;
    if (addr < it->first + code_start_offset || addr + size > it->first + it->second.map_size) return r.end();
    return it;
}

drimzel::Error errno_error(const char* what) {
    return drimzel::fail(fmt::format("{}: {}", what, std::strerror(errno)));
}

} // namespace

drimzel::Result<uint8_t*> reserve_code() {
    void* map =
        mmap(nullptr, code_reservation, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (map == MAP_FAILED) return errno_error("cannot reserve code memory");
    return static_cast<uint8_t*>(map);
}

void release_reservation(uint8_t* map) { munmap(map, code_reservation); }

void commit_code(uint8_t* map, size_t code_size) {
    size_t map_size = round_up(code_start_offset + code_size, page_size());
    if (map_size < code_reservation) munmap(map + map_size, code_reservation - map_size);
    std::lock_guard lock(registry_mutex());
    registry()[reinterpret_cast<uintptr_t>(map)] = Block{map_size, false};
}

drimzel::Status set_jump_addr(uintptr_t addr, uintptr_t new_target, intptr_t executable_offset) {
    uintptr_t write_addr = addr - (uintptr_t)executable_offset;
    std::lock_guard lock(registry_mutex());
    auto it = find_block(write_addr, sizeof(uint64_t));
    if (it == registry().end()) {
        return drimzel::fail(fmt::format("0x{:X} does not lie in live code", write_addr));
    }
    uint64_t value = new_target;
    if (!it->second.sealed) {
        std::memcpy(reinterpret_cast<void*>(write_addr), &value, sizeof(value));
        return {};
    }
    // Sealed code may be running on another thread: its pages never stop
    // being executable. The store goes into a writable copy of the pages it
    // touches, the copy becomes read-and-execute, and mremap puts it in
    // their place in one step (a thread that fetches meanwhile waits for it).
    uintptr_t first = write_addr / page_size() * page_size();
    size_t length = round_up(write_addr + sizeof(value), page_size()) - first;
    void* copy = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (copy == MAP_FAILED) return errno_error("cannot copy a call site's pages");
    std::memcpy(copy, reinterpret_cast<void*>(first), length);
    std::memcpy(static_cast<uint8_t*>(copy) + (write_addr - first), &value, sizeof(value));
    if (mprotect(copy, length, PROT_READ | PROT_EXEC) != 0) {
        drimzel::Error error = errno_error("cannot make a call site's copy executable");
        munmap(copy, length);
        return error;
    }
    if (mremap(copy, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, reinterpret_cast<void*>(first)) == MAP_FAILED) {
        drimzel::Error error = errno_error("cannot put a call site's pages in place");
        munmap(copy, length);
        return error;
    }
    return {};
}

drimzel::Status seal_code(void* code) {
    std::lock_guard lock(registry_mutex());
    auto it = find_block(reinterpret_cast<uintptr_t>(code), 1);
    if (it == registry().end() || it->first + code_start_offset != reinterpret_cast<uintptr_t>(code)) {
        return drimzel::fail(fmt::format("{} is not the start of generated code", fmt::ptr(code)));
    }
    if (mprotect(reinterpret_cast<void*>(it->first), it->second.map_size, PROT_READ | PROT_EXEC) != 0) {
        return errno_error("cannot make generated code read-and-execute");
    }
    it->second.sealed = true;
    return {};
}

void free_code(void* code) {
    if (code == nullptr) return;
    std::lock_guard lock(registry_mutex());
    auto it = find_block(reinterpret_cast<uintptr_t>(code), 1);
    if (it == registry().end()) return;
    munmap(reinterpret_cast<void*>(it->first), it->second.map_size);
    registry().erase(it);
}

} // namespace Strovac::jit
