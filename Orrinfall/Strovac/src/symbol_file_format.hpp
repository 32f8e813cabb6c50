// The layout of the mod symbol file, shared by its reader and its writer.
//
// All integers are little-endian u32 unless noted: a 52-byte header, the
// string data, then the records in order: per section its record, function
// records and relocation records; dependencies, imports, dependency events,
// replacements, exports, callbacks, provided events, hooks. The file ends
// exactly after the last hook record.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

namespace Strovac::symbol_file {

constexpr char symbol_file_magic[8] = {'S', 'T', 'R', 'V', 'S', 'Y', 'M', 'S'};
constexpr uint32_t symbol_file_version = 1;

constexpr uint64_t header_size = 52;
constexpr uint64_t section_record_size = 28;
constexpr uint64_t function_record_size = 8;
constexpr uint64_t reloc_record_size = 16;
constexpr uint64_t dependency_record_size = 12;
constexpr uint64_t import_record_size = 12;
constexpr uint64_t dependency_event_record_size = 12;
constexpr uint64_t replacement_record_size = 16;
constexpr uint64_t export_record_size = 12;
constexpr uint64_t callback_record_size = 8;
constexpr uint64_t event_record_size = 8;
constexpr uint64_t hook_record_size = 16;

// target_section_vrom of a relocation record.
constexpr uint32_t event_target_vrom = 0xFFFFFFFD;
constexpr uint32_t import_target_vrom = 0xFFFFFFFE;
constexpr uint32_t local_target_vrom = 0x80000000; // plus the section index

constexpr uint32_t section_flag_fixed_address = 1;
constexpr uint32_t section_flag_globally_loaded = 2;

// The words of what the reader or the writer refuses, printf-formatted.
inline std::string vmessage(const char* format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    const int size = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0) {
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    return text;
}

__attribute__((format(printf, 1, 2))) inline std::string message(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vmessage(format, args);
    va_end(args);
    return text;
}

} // namespace Strovac::symbol_file
