// What the recompiler logged while a capture lived, split the way a terminal
// showed it: information lines (once standard output) apart from warnings and
// errors (once standard error), each line followed by its newline.
#pragma once

#include <string>

#include "drimzel/log.hpp"

namespace strovac_test {

inline std::string info_lines(const drimzel::log::Capture& capture) {
    std::string text;
    for (const auto& line : capture.lines()) {
        if (line.level == drimzel::log::Level::Info || line.level == drimzel::log::Level::Debug) {
            text += line.text + "\n";
        }
    }
    return text;
}

inline std::string error_lines(const drimzel::log::Capture& capture) {
    std::string text;
    for (const auto& line : capture.lines()) {
        if (line.level == drimzel::log::Level::Warning || line.level == drimzel::log::Level::Error) {
            text += line.text + "\n";
        }
    }
    return text;
}

} // namespace strovac_test
