// x86-64 machine code through objdump: the disassembly of a few bytes and
// its instruction texts.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace strovac_test {

inline std::string disassemble(const void* code, size_t size) {
    char path[] = "/tmp/dzl-jit-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, code, size), (ssize_t)size);
    close(fd);
    std::string cmd = std::string("objdump -D -b binary -m i386:x86-64 ") + path;
    FILE* p = popen(cmd.c_str(), "r");
    std::string text;
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) text += buf;
    if (p) pclose(p);
    unlink(path);
    return text;
}

// Instruction texts of a disassembly, in order, without addresses and bytes.
inline std::vector<std::string> instructions(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream lines(text);
    std::string line;
    std::regex insn(R"(^\s*[0-9a-f]+:\t(?:[0-9a-f]{2} )+\s*\t(.*)$)");
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_match(line, m, insn)) out.push_back(std::regex_replace(m[1].str(), std::regex(R"(\s+)"), " "));
    }
    return out;
}

} // namespace strovac_test
