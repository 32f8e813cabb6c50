// Enumerations in the renderer's JSON files: a table of each value's
// string. The first entry is what an unknown string (or a value of another
// JSON type) reads as, and what a value outside the table writes as.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <string>
#include <utility>

namespace Veltra {

template <typename E, size_t N>
using EnumTable = std::array<std::pair<E, const char*>, N>;

template <typename E, size_t N>
const char* enumToString(const EnumTable<E, N>& table, E value) {
    for (const auto& [entry, name] : table) {
        if (entry == value) {
            return name;
        }
    }
    return table[0].second;
}

template <typename E, size_t N>
E enumFromJson(const EnumTable<E, N>& table, const nlohmann::json& value) {
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        for (const auto& [entry, name] : table) {
            if (text == name) {
                return entry;
            }
        }
    }
    return table[0].first;
}

} // namespace Veltra
