/*
 * Loads fixtures, splits modules into instructions, and runs the specialiser and spirv-val over
 * them. The lookups by name, by id and by opcode all go through instructionsOf, which reports a
 * malformed module and hands back what it had gathered so far. Problems are recorded as test
 * failures while the caller carries on with an empty or zero result; validate instead returns its
 * problems as text.
 */
#include "spirv_test_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace tivra_test {

std::vector<uint32_t> loadFixture(const std::string& name) {
    std::ifstream in(std::string(TIVRA_FIXTURE_DIR) + "/" + name + ".spv", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(bytes.empty()) << "missing fixture " << name;
    return toWords(bytes);
}

std::vector<uint32_t> toWords(const std::vector<uint8_t>& bytes) {
    // Bytes that don't fill a whole word are dropped: 22 bytes give 5 words. The copy keeps the
    // host's byte order.
    std::vector<uint32_t> words(bytes.size() / 4);
    memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

std::string validate(const std::vector<uint32_t>& words) {
    // mkstemp writes the chosen name over the X's, so this must be a writable array. The unique
    // name keeps tests running in parallel apart.
    char path[] = "/tmp/tivra_test_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return "cannot create a temporary file";
    }
    const ssize_t size = static_cast<ssize_t>(words.size() * 4);
    // Comparing with the full size catches a short write as well as the -1 of a failed one.
    const bool written = write(fd, words.data(), static_cast<size_t>(size)) == size;
    close(fd);
    std::string report;
    if (!written) {
        report = "cannot write the module";
    } else {
        const std::string command = std::string(SPIRV_VAL) + " --target-env vulkan1.2 " + path + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        char buffer[512];
        while (pipe && fgets(buffer, sizeof buffer, pipe)) {
            report += buffer;
        }
        // The exit status decides, not the text. Warnings printed on success are cleared, and a
        // failure that printed nothing gets a text of its own, because an empty report means
        // valid.
        const int status = pipe ? pclose(pipe) : -1;
        if (status == 0) {
            report.clear();
        } else if (report.empty()) {
            report = "spirv-val failed";
        }
    }
    unlink(path);
    return report;
}

std::vector<Inst> instructionsOf(const std::vector<uint32_t>& module) {
    std::vector<Inst> list;
    for (size_t w = 5; w < module.size();) {
        const uint32_t count = module[w] >> 16;
        // A count of 0 would loop forever, and one past the end would copy words beyond the
        // module.
        if (count == 0 || w + count > module.size()) {
            ADD_FAILURE() << "malformed module at word " << w;
            break;
        }
        list.push_back({module[w] & 0xFFFFu, std::vector<uint32_t>(module.begin() + w, module.begin() + w + count)});
        w += count;
    }
    return list;
}

uint32_t idNamed(const std::vector<uint32_t>& module, const std::string& name) {
    for (const Inst& inst : instructionsOf(module)) {
        // In OpName, word 1 is the target id and the name starts at word 2. SPIR-V strings end in
        // a zero byte, so the words can be read as a C string.
        if (inst.opcode == SpvOpName && std::string(reinterpret_cast<const char*>(inst.words.data() + 2)) == name) {
            return inst.words[1];
        }
    }
    ADD_FAILURE() << "no OpName " << name;
    return 0;
}

bool defines(const std::vector<uint32_t>& module, uint32_t id) {
    for (const Inst& inst : instructionsOf(module)) {
        bool hasResult = false;
        bool hasType = false;
        SpvHasResultAndType(static_cast<SpvOp>(inst.opcode), &hasResult, &hasType);
        // A type id, where there is one, comes before the result id: OpIAdd has its result in word
        // 2, OpTypeInt in word 1.
        if (hasResult && inst.words[hasType ? 2 : 1] == id) {
            return true;
        }
    }
    return false;
}

size_t countOpcode(const std::vector<uint32_t>& module, uint32_t opcode) {
    size_t n = 0;
    for (const Inst& inst : instructionsOf(module)) {
        n += inst.opcode == opcode;
    }
    return n;
}

std::vector<uint32_t> specialise(const std::vector<uint32_t>& module, const std::vector<tivra::SpecConstant>& constants,
                                 bool removeDeadCode) {
    tivra::Shader shader;
    // EXPECT and not ASSERT, because gtest's fatal assertions can't be used in a function that
    // returns a value.
    EXPECT_TRUE(shader.parse(module.data(), module.size() * 4));
    std::vector<uint8_t> output;
    tivra::Options options;
    options.removeDeadCode = removeDeadCode;
    EXPECT_TRUE(
        tivra::Optimizer::run(shader, constants.data(), static_cast<uint32_t>(constants.size()), output, options));
    return toWords(output);
}

} // namespace tivra_test
