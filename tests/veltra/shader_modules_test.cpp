// Every embedded module of the shader library checked by outside tools:
// spirv-val with scalar block layout (the records' packed offsets), and the
// interface that spirv-cross reflects (entry point, thread-group size,
// push-constant size, every resource by set, binding and kind) against a
// table written from the shader library's binding tables. Storage buffers
// reflect alike whether structured or byte-addressed: SB is a read-only one,
// RWSB a writable one. Then what the build states about images (spirv-dis
// and spirv-cross again): images reached through a per-invocation index are
// decorated NonUniform, and every storage image declares the format bound to
// it or none.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "veltra/native_target.hpp"
#include "veltra/render_target.hpp"

namespace {

// The output of a command and its exit status.
std::pair<std::string, int> run(const std::string& command) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return {"popen failed", -1};
    }
    std::array<char, 4096> buffer;
    size_t read;
    while ((read = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        output.append(buffer.data(), read);
    }
    return {output, pclose(pipe)};
}

std::string modulePath(const std::string& name) { return std::string(VELTRA_SHADER_DIR) + "/" + name + ".spv"; }

// The module's interface as spirv-cross reflects it; null after a failure.
nlohmann::json reflect(const std::string& name) {
    const auto [output, status] = run(std::string(SPIRV_CROSS) + " " + modulePath(name) + " --reflect");
    EXPECT_EQ(status, 0) << output;
    return status == 0 ? nlohmann::json::parse(output) : nlohmann::json();
}

// Entries joined by the separator, in their set's order.
template <class T>
std::string joined(const std::set<T>& entries, const char* separator) {
    std::ostringstream text;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        text << (it == entries.begin() ? "" : separator) << *it;
    }
    return text.str();
}

// The raster pixel modules' resources: set 0's frame parameters, records
// and eighteen samplers, the texture and TMEM arrays, the framebuffer
// parameters and the background depth; the generic ones also read
// DynamicRenderParams.
const char rasterSpecialisedSampled[] =
    "0.1 CB, 0.10 S, 0.11 S, 0.12 S, 0.13 S, 0.14 S, 0.15 S, 0.16 S, 0.17 S, 0.18 S, 0.19 S, "
    "0.2 SB, 0.20 S, 0.21 S, 0.22 S, 0.23 S, 0.24 S, 0.3 SB, 0.4 SB, 0.5 SB, 0.7 S, 0.8 S, 0.9 S, 1.0 T, 2.0 T, 3.0 "
    "CB, 3.2 T";
const char rasterSpecialisedMultisampled[] =
    "0.1 CB, 0.10 S, 0.11 S, 0.12 S, 0.13 S, 0.14 S, 0.15 S, 0.16 S, 0.17 S, 0.18 S, 0.19 S, "
    "0.2 SB, 0.20 S, 0.21 S, 0.22 S, 0.23 S, 0.24 S, 0.3 SB, 0.4 SB, 0.5 SB, 0.7 S, 0.8 S, 0.9 S, 1.0 T, 2.0 T, 3.0 "
    "CB, 3.2 TMS";
const char rasterGenericSampled[] =
    "0.1 CB, 0.10 S, 0.11 S, 0.12 S, 0.13 S, 0.14 S, 0.15 S, 0.16 S, 0.17 S, 0.18 S, 0.19 S, "
    "0.2 SB, 0.20 S, 0.21 S, 0.22 S, 0.23 S, 0.24 S, 0.3 SB, 0.4 SB, 0.5 SB, 0.6 SB, 0.7 S, 0.8 S, 0.9 S, 1.0 T, 2.0 "
    "T, 3.0 CB, 3.2 T";
const char rasterGenericMultisampled[] =
    "0.1 CB, 0.10 S, 0.11 S, 0.12 S, 0.13 S, 0.14 S, 0.15 S, 0.16 S, 0.17 S, 0.18 S, 0.19 S, "
    "0.2 SB, 0.20 S, 0.21 S, 0.22 S, 0.23 S, 0.24 S, 0.3 SB, 0.4 SB, 0.5 SB, 0.6 SB, 0.7 S, 0.8 S, 0.9 S, 1.0 T, 2.0 "
    "T, 3.0 CB, 3.2 TMS";

struct ModuleCase {
    const char* name;
    const char* entryPoint;
    std::array<int, 3> localSize; // compute modules only
    uint32_t pushConstantSize;
    const char* resources; // "set.binding KIND" entries, sorted
};

// CB constant buffer, FB formatted buffer, RWFB read-write formatted buffer,
// T texture, TMS multisampled texture, RWT read-write texture, S sampler.
const ModuleCase moduleCases[] = {
    {"BicubicScalingCS", "CSMain", {8, 8, 1}, 16, "0.1 T, 0.2 RWT, 0.3 S"},
    {"BoxFilterCS", "CSMain", {8, 8, 1}, 24, "0.1 T, 0.2 RWT"},
    {"IdleCS", "CSMain", {1, 1, 1}, 0, ""},
    {"FbChangesClearCS", "CSMain", {1, 1, 1}, 0, "0.0 RWSB"},
    {"FbReadAnyChangesCS", "CSMain", {8, 8, 1}, 36, "0.1 FB, 0.2 FB, 0.3 RWSB, 1.0 RWT, 1.1 RWT, 1.2 RWT"},
    {"FbReadAnyFullCS", "CSMain", {8, 8, 1}, 36, "0.1 FB, 1.0 RWT, 1.1 RWT, 1.2 RWT"},
    {"FbReinterpretCS", "CSMain", {8, 8, 1}, 52, "0.1 T, 0.2 T, 0.3 RWT"},
    {"FbWriteColorCS", "CSMain", {8, 8, 1}, 36, "0.1 RWFB, 1.0 T"},
    {"FbWriteDepthCS", "CSMain", {8, 8, 1}, 36, "0.1 RWFB, 1.0 T"},
    {"FbWriteDepthCSMS", "CSMain", {8, 8, 1}, 36, "0.1 RWFB, 1.0 TMS"},
    {"GaussianFilterRGB3x3CS", "CSMain", {8, 8, 1}, 16, "0.1 T, 0.2 RWT, 0.3 S"},
    {"HistogramAverageCS", "CSMain", {8, 8, 1}, 20, "0.1 SB, 0.2 RWT"},
    {"HistogramClearCS", "CSMain", {8, 8, 1}, 0, "0.0 RWSB"},
    {"HistogramSetCS", "CSMain", {1, 1, 1}, 4, "0.1 RWT"},
    {"LuminanceHistogramCS", "CSMain", {8, 8, 1}, 16, "0.1 T, 0.2 RWSB"},
    {"RSPModifyCS", "CSMain", {64, 1, 1}, 4, "0.1 FB, 0.2 RWSB"},
    {"RSPProcessCS",
     "CSMain",
     {64, 1, 1},
     16,
     "0.1 FB, 0.10 FB, 0.11 FB, 0.12 FB, 0.13 SB, 0.14 SB, 0.15 SB, 0.16 SB, 0.17 SB, 0.18 SB, 0.19 RWSB, "
     "0.2 FB, 0.20 RWSB, 0.21 RWSB, 0.3 FB, 0.4 FB, 0.5 FB, 0.6 FB, 0.7 FB, 0.8 FB, 0.9 FB"},
    {"RSPSmoothNormalCS", "CSMain", {64, 1, 1}, 8, "0.1 SB, 0.2 SB, 0.3 SB, 0.4 RWSB"},
    {"RSPWorldCS",
     "CSMain",
     {64, 1, 1},
     16,
     "0.1 FB, 0.10 RWSB, 0.2 FB, 0.3 FB, 0.4 FB, 0.5 SB, 0.6 SB, 0.7 SB, 0.8 RWSB, 0.9 RWSB"},
    {"RSPVertexTestZCS", "CSMain", {1, 1, 1}, 24, "0.1 SB, 0.2 SB, 0.3 RWSB, 1.2 T"},
    {"RSPVertexTestZCSMS", "CSMain", {1, 1, 1}, 24, "0.1 SB, 0.2 SB, 0.3 RWSB, 1.2 TMS"},
    {"TextureDecodeCS", "CSMain", {8, 8, 1}, 32, "0.1 T, 0.2 RWT"},
    {"FullScreenVS", "VSMain", {}, 0, ""},
    {"ComposePS", "PSMain", {}, 0, "0.0 S, 0.2 T, 0.3 T, 0.4 T, 0.5 T, 0.6 T, 0.7 T"},
    {"TextureCopyPS", "PSMain", {}, 16, "0.1 T"},
    {"VideoInterfacePSRegular", "PSMain", {}, 20, "0.1 T, 0.2 S"},
    {"VideoInterfacePSPixel", "PSMain", {}, 20, "0.1 T, 0.2 S"},
    {"FbChangesDrawColorPS", "PSMain", {}, 8, "0.1 T, 0.3 T"},
    {"FbChangesDrawDepthPS", "PSMain", {}, 8, "0.2 T, 0.3 T"},
    // The depth-to-colour copies have no use for usesHDR: their modules
    // declare no block, while their layouts keep the 4-byte range.
    {"RtCopyDepthToColorPS", "PSMain", {}, 0, "0.1 T"},
    {"RtCopyDepthToColor2XPS", "PSMain", {}, 0, "0.1 TMS"},
    {"RtCopyDepthToColor4XPS", "PSMain", {}, 0, "0.1 TMS"},
    {"RtCopyDepthToColor8XPS", "PSMain", {}, 0, "0.1 TMS"},
    {"RtCopyColorToDepthPS", "PSMain", {}, 4, "0.1 T"},
    {"RtCopyColorToDepth2XPS", "PSMain", {}, 4, "0.1 TMS"},
    {"RtCopyColorToDepth4XPS", "PSMain", {}, 4, "0.1 TMS"},
    {"RtCopyColorToDepth8XPS", "PSMain", {}, 4, "0.1 TMS"},
    {"TextureResolveSamples2XPS", "PSMain", {}, 16, "0.1 TMS"},
    {"TextureResolveSamples4XPS", "PSMain", {}, 16, "0.1 TMS"},
    {"TextureResolveSamples8XPS", "PSMain", {}, 16, "0.1 TMS"},
    {"PostProcessPS", "PSMain", {}, 0, "0.0 CB, 0.1 T, 0.2 T, 0.3 T, 0.4 S"},
    {"DebugPS", "PSMain", {}, 0, "0.24 S, 1.0 T, 3.2 T"},
    // The raster modules: 32 bytes of RasterParams; the records of set 0
    // that glslc cannot lay out are read as words (SB).
    {"RasterVSSpecConstant", "VSMain", {}, 32, "0.2 SB, 0.5 SB, 3.0 CB"},
    {"RasterVSSpecConstantFlat", "VSMain", {}, 32, "0.2 SB, 0.5 SB, 3.0 CB"},
    {"RasterVSDynamic", "VSMain", {}, 32, "0.2 SB, 0.5 SB, 0.6 SB, 3.0 CB"},
    {"RasterPSSpecConstant", "PSMain", {}, 32, rasterSpecialisedSampled},
    {"RasterPSSpecConstantMS", "PSMain", {}, 32, rasterSpecialisedMultisampled},
    {"RasterPSSpecConstantFlat", "PSMain", {}, 32, rasterSpecialisedSampled},
    {"RasterPSSpecConstantFlatMS", "PSMain", {}, 32, rasterSpecialisedMultisampled},
    {"RasterPSDynamic", "PSMain", {}, 32, rasterGenericSampled},
    {"RasterPSDynamicMS", "PSMain", {}, 32, rasterGenericMultisampled},
    {"PostBlendDitherNoiseAddPS", "PSMain", {}, 32, "0.1 CB"},
    {"PostBlendDitherNoiseSubPS", "PSMain", {}, 32, "0.1 CB"},
    {"PostBlendDitherNoiseSubNegativePS", "PSMain", {}, 32, "0.1 CB"},
};

// The reflected resources in the table's notation, sorted as strings.
std::string reflectedResources(const nlohmann::json& reflection) {
    std::set<std::string> entries;
    auto add = [&](const char* section, const std::function<std::string(const nlohmann::json&)>& kind) {
        if (!reflection.contains(section)) {
            return;
        }
        for (const nlohmann::json& resource : reflection[section]) {
            entries.insert(std::to_string(resource["set"].get<int>()) + "." +
                           std::to_string(resource["binding"].get<int>()) + " " + kind(resource));
        }
    };
    auto type = [](const nlohmann::json& resource) { return resource["type"].get<std::string>(); };
    add("ubos", [](const nlohmann::json&) { return "CB"; });
    add("ssbos", [](const nlohmann::json& r) { return r.value("readonly", false) ? "SB" : "RWSB"; });
    add("separate_samplers", [](const nlohmann::json&) { return "S"; });
    add("separate_images", [&](const nlohmann::json& r) {
        const std::string t = type(r);
        return t.ends_with("Buffer") ? std::string("FB") : t.ends_with("MS") ? std::string("TMS") : std::string("T");
    });
    add("images", [&](const nlohmann::json& r) { return type(r).ends_with("Buffer") ? "RWFB" : "RWT"; });
    return joined(entries, ", ");
}

// End of the push-constant block's last member.
uint32_t pushConstantSize(const nlohmann::json& reflection) {
    if (!reflection.contains("push_constants")) {
        return 0;
    }
    static const std::map<std::string, uint32_t> sizes = {{"uint", 4},  {"int", 4},   {"float", 4},
                                                          {"uvec2", 8}, {"ivec2", 8}, {"vec2", 8}};
    const std::string type = reflection["push_constants"][0]["type"].get<std::string>();
    uint32_t end = 0;
    for (const nlohmann::json& member : reflection["types"][type]["members"]) {
        end = std::max(end, member["offset"].get<uint32_t>() + sizes.at(member["type"].get<std::string>()));
    }
    return end;
}

TEST(ShaderModulesTest, EveryModuleValidatesWithScalarBlockLayout) {
    for (const ModuleCase& c : moduleCases) {
        const auto [output, status] =
            run(std::string(SPIRV_VAL) + " --target-env vulkan1.0 --scalar-block-layout " + modulePath(c.name));
        EXPECT_EQ(status, 0) << c.name << ": " << output;
    }
}

TEST(ShaderModulesTest, EveryModuleHasTheInterfaceOfItsTable) {
    for (const ModuleCase& c : moduleCases) {
        SCOPED_TRACE(c.name);
        const nlohmann::json reflection = reflect(c.name);
        ASSERT_FALSE(reflection.is_null());
        ASSERT_EQ(reflection["entryPoints"].size(), 1u);
        const nlohmann::json& entry = reflection["entryPoints"][0];
        EXPECT_EQ(entry["name"], c.entryPoint);
        if (entry["mode"] == "comp") {
            const std::array<int, 3> localSize = entry["workgroup_size"].get<std::array<int, 3>>();
            EXPECT_EQ(localSize, c.localSize);
        }
        EXPECT_EQ(pushConstantSize(reflection), c.pushConstantSize);
        EXPECT_EQ(reflectedResources(reflection), c.resources);
    }
}

// The raster modules' stage interface as the pipelines need it: the vertex
// input (POSITION, TEXCOORD, COLOR at 0 to 2), TEXCOORD, COLOR0 and the flat
// COLOR1 between the stages, both colour outputs on location 0 for
// dual-source blending, and the specialisation constants by id.
struct RasterInterfaceCase {
    const char* name;
    const char* specIds;
    const char* inputs;  // "location type"
    const char* outputs; // "location[.index] type"
};

const RasterInterfaceCase rasterInterfaceCases[] = {
    {"RasterVSSpecConstant", "0 1 4", "0 vec4, 1 vec2, 2 vec4", "0 vec2, 1 vec4"},
    {"RasterVSSpecConstantFlat", "0 1 4", "0 vec4, 1 vec2, 2 vec4", "0 vec2, 1 vec4, 2 vec4"},
    {"RasterVSDynamic", "", "0 vec4, 1 vec2, 2 vec4", "0 vec2, 1 vec4, 2 vec4"},
    {"RasterPSSpecConstant", "0 1 2 3 4", "0 vec2, 1 vec4", "0 vec4, 0.1 vec4"},
    {"RasterPSSpecConstantMS", "0 1 2 3 4", "0 vec2, 1 vec4", "0 vec4, 0.1 vec4"},
    {"RasterPSSpecConstantFlat", "0 1 2 3 4", "0 vec2, 1 vec4, 2 vec4", "0 vec4, 0.1 vec4"},
    {"RasterPSSpecConstantFlatMS", "0 1 2 3 4", "0 vec2, 1 vec4, 2 vec4", "0 vec4, 0.1 vec4"},
    {"RasterPSDynamic", "", "0 vec2, 1 vec4, 2 vec4", "0 vec4, 0.1 vec4"},
    {"RasterPSDynamicMS", "", "0 vec2, 1 vec4, 2 vec4", "0 vec4, 0.1 vec4"},
    {"PostBlendDitherNoiseAddPS", "", "", "0 vec4"},
};

std::string stageVariables(const nlohmann::json& reflection, const char* section) {
    std::set<std::string> entries;
    if (reflection.contains(section)) {
        for (const nlohmann::json& variable : reflection[section]) {
            std::string location = std::to_string(variable["location"].get<int>());
            if (variable.contains("index")) {
                location += "." + std::to_string(variable["index"].get<int>());
            }
            entries.insert(location + " " + variable["type"].get<std::string>());
        }
    }
    return joined(entries, ", ");
}

TEST(ShaderModulesTest, RasterModulesHaveTheStageInterfaceAndConstantsOfTheirTable) {
    for (const RasterInterfaceCase& c : rasterInterfaceCases) {
        SCOPED_TRACE(c.name);
        const nlohmann::json reflection = reflect(c.name);
        ASSERT_FALSE(reflection.is_null());
        std::set<int> ids;
        for (const nlohmann::json& constant : reflection.value("specialization_constants", nlohmann::json::array())) {
            ids.insert(constant["id"].get<int>());
            EXPECT_EQ(constant["type"], "uint");
        }
        EXPECT_EQ(joined(ids, " "), c.specIds);
        EXPECT_EQ(stageVariables(reflection, "inputs"), c.inputs);
        EXPECT_EQ(stageVariables(reflection, "outputs"), c.outputs);
    }
}

// ---------------------------------------------------------------------------
// Image accesses the HLSL front end cannot state.
// ---------------------------------------------------------------------------

// One disassembled instruction: its result id (empty without one), opcode
// and operands.
struct Instruction {
    std::string result;
    std::string opcode;
    std::vector<std::string> operands;
};

std::vector<Instruction> disassemble(const std::string& name) {
    const auto [output, status] = run(std::string(SPIRV_DIS) + " --raw-id " + modulePath(name));
    EXPECT_EQ(status, 0) << output;
    std::vector<Instruction> instructions;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word;
        Instruction instruction;
        if (!(words >> word) || word[0] == ';') {
            continue;
        }
        if (word[0] == '%') {
            instruction.result = word;
            words >> word; // "="
            words >> word;
        }
        instruction.opcode = word;
        while (words >> word) {
            instruction.operands.push_back(word);
        }
        instructions.push_back(std::move(instruction));
    }
    return instructions;
}

// Every image that an image instruction uses and that comes from an array
// of images through an index that is not a constant is decorated
// NonUniform: the raster programs' tile textures and TMEM bytes, indexed per
// pixel. Returns the uses that are not, "<opcode> <image id>"; counts the
// uses that are in `nonUniformUses`.
std::vector<std::string> unmarkedNonUniformImages(const std::vector<Instruction>& instructions, int& nonUniformUses) {
    std::map<std::string, const Instruction*> definitions;
    std::set<std::string> nonUniform;
    for (const Instruction& instruction : instructions) {
        if (!instruction.result.empty()) {
            definitions[instruction.result] = &instruction;
        }
        if (instruction.opcode == "OpDecorate" && instruction.operands.size() == 2 &&
            instruction.operands[1] == "NonUniform") {
            nonUniform.insert(instruction.operands[0]);
        }
    }
    auto definition = [&](const std::string& id) {
        const auto it = definitions.find(id);
        return it != definitions.end() ? it->second : nullptr;
    };
    // Whether an image or sampled image comes through an access chain with
    // an index that is not a constant.
    auto dynamicallyIndexed = [&](std::string id) {
        for (const Instruction* at = definition(id); at != nullptr; at = definition(id)) {
            if (at->opcode == "OpAccessChain" || at->opcode == "OpInBoundsAccessChain") {
                const Instruction* index = at->operands.size() >= 3 ? definition(at->operands[2]) : nullptr;
                return index == nullptr || index->opcode != "OpConstant";
            }
            if ((at->opcode == "OpLoad" || at->opcode == "OpSampledImage" || at->opcode == "OpImage" ||
                 at->opcode == "OpCopyObject") &&
                at->operands.size() >= 2) {
                id = at->operands[1];
                continue;
            }
            return false;
        }
        return false;
    };
    std::vector<std::string> unmarked;
    for (const Instruction& instruction : instructions) {
        if (!instruction.opcode.starts_with("OpImage") || instruction.opcode == "OpImage" ||
            instruction.opcode == "OpImageTexelPointer") {
            continue;
        }
        // OpImageWrite has no result: its image is the first operand.
        const size_t at = instruction.result.empty() ? 0 : 1;
        if (instruction.operands.size() <= at) {
            continue;
        }
        const std::string& image = instruction.operands[at];
        if (!dynamicallyIndexed(image)) {
            continue;
        }
        if (nonUniform.contains(image)) {
            nonUniformUses++;
        } else {
            unmarked.push_back(instruction.opcode + " " + image);
        }
    }
    return unmarked;
}

TEST(ShaderModulesTest, ImagesIndexedPerInvocationAreNonUniform) {
    for (const ModuleCase& c : moduleCases) {
        SCOPED_TRACE(c.name);
        const std::vector<Instruction> instructions = disassemble(c.name);
        ASSERT_FALSE(instructions.empty());
        int uses = 0;
        EXPECT_EQ(unmarkedNonUniformImages(instructions, uses), std::vector<std::string>{});
        const bool rasterPixel = std::string(c.name).starts_with("RasterPS");
        if (rasterPixel) {
            // The tile textures and the TMEM bytes are read through a
            // per-pixel index, and the module says what that needs.
            EXPECT_GT(uses, 0);
            std::set<std::string> capabilities;
            bool extension = false;
            for (const Instruction& instruction : instructions) {
                if (instruction.opcode == "OpCapability") {
                    capabilities.insert(instruction.operands[0]);
                }
                extension |=
                    instruction.opcode == "OpExtension" && instruction.operands[0] == "\"SPV_EXT_descriptor_indexing\"";
            }
            EXPECT_TRUE(capabilities.contains("ShaderNonUniform"));
            EXPECT_TRUE(capabilities.contains("SampledImageArrayNonUniformIndexing"));
            EXPECT_TRUE(extension);
        }
    }
}

// The format a storage image or texel buffer of the module is bound with,
// by "set.binding": every format the C++ side binds there.
struct StorageBinding {
    const char* module;
    const char* binding;
    std::vector<pelvrin::RenderFormat> formats;
};

std::vector<StorageBinding> storageBindings() {
    using pelvrin::RenderFormat;
    const std::vector<RenderFormat> colorTargets = {Veltra::RenderTarget::colorBufferFormat(false),
                                                    Veltra::RenderTarget::colorBufferFormat(true)};
    // A change texture holds colour or depth; both outputs get it.
    std::vector<RenderFormat> changePixels = colorTargets;
    changePixels.push_back(RenderFormat::R32_FLOAT);
    const Veltra::NativeTarget nativeTarget;
    const std::vector<RenderFormat> nativeBuffers = {nativeTarget.getBufferFormat(1), nativeTarget.getBufferFormat(2),
                                                     nativeTarget.getBufferFormat(3)};
    return {
        {"BoxFilterCS", "0.2", colorTargets},
        {"FbReadAnyChangesCS", "1.0", changePixels},
        {"FbReadAnyChangesCS", "1.1", changePixels},
        {"FbReadAnyChangesCS", "1.2", {RenderFormat::R8_UINT}},
        {"FbReadAnyFullCS", "1.0", changePixels},
        {"FbReadAnyFullCS", "1.1", changePixels},
        {"FbReadAnyFullCS", "1.2", {RenderFormat::R8_UINT}},
        {"FbReinterpretCS", "0.3", colorTargets},
        {"FbWriteColorCS", "0.1", nativeBuffers},
        {"FbWriteDepthCS", "0.1", nativeBuffers},
        {"FbWriteDepthCSMS", "0.1", nativeBuffers},
        // The texture cache's decoded textures.
        {"TextureDecodeCS", "0.2", {RenderFormat::R8G8B8A8_UNORM}},
        // Programs nothing runs yet: nothing is bound, so what they only
        // write must take any format; the histogram's average reads the R32
        // float luminance it keeps.
        {"BicubicScalingCS", "0.2", {}},
        {"GaussianFilterRGB3x3CS", "0.2", {}},
        {"HistogramAverageCS", "0.2", {RenderFormat::R32_FLOAT}},
        {"HistogramSetCS", "0.1", {}},
    };
}

// spirv-cross's name of the storage format of a RenderFormat.
std::string storageFormatName(pelvrin::RenderFormat format) {
    using pelvrin::RenderFormat;
    switch (format) {
    case RenderFormat::R8G8B8A8_UNORM:
        return "rgba8";
    case RenderFormat::R16G16B16A16_UNORM:
        return "rgba16";
    case RenderFormat::R32G32B32A32_FLOAT:
        return "rgba32f";
    case RenderFormat::R32_FLOAT:
        return "r32f";
    case RenderFormat::R8_UINT:
        return "r8ui";
    case RenderFormat::R16_UINT:
        return "r16ui";
    case RenderFormat::R32_UINT:
        return "r32ui";
    default:
        return "format " + std::to_string(static_cast<uint32_t>(format));
    }
}

// Every storage image and storage texel buffer of every module is declared
// with the one format bound to it, or without a format (the module only
// writes it, and the device writes without a format); a new storage binding
// needs its entry here.
TEST(ShaderModulesTest, StorageImagesDeclareTheFormatsBoundToThem) {
    const std::vector<StorageBinding> bindings = storageBindings();
    int declared = 0;
    for (const ModuleCase& c : moduleCases) {
        SCOPED_TRACE(c.name);
        const nlohmann::json reflection = reflect(c.name);
        ASSERT_FALSE(reflection.is_null());
        for (const nlohmann::json& image : reflection.value("images", nlohmann::json::array())) {
            declared++;
            const std::string binding =
                std::to_string(image["set"].get<int>()) + "." + std::to_string(image["binding"].get<int>());
            SCOPED_TRACE(binding);
            const auto entry = std::find_if(bindings.begin(), bindings.end(), [&](const StorageBinding& b) {
                return c.name == std::string(b.module) && binding == b.binding;
            });
            ASSERT_NE(entry, bindings.end()) << "a storage binding the table does not know";
            // spirv-cross names no format for one declared without.
            const std::string format = image.value("format", std::string("unknown"));
            if (format == "unknown") {
                // Only written (spirv-val refuses a read of an image without
                // a format in a module without StorageImageReadWithoutFormat).
                continue;
            }
            ASSERT_FALSE(entry->formats.empty()) << "declared " << format << ", nothing bound";
            for (pelvrin::RenderFormat bound : entry->formats) {
                EXPECT_EQ(format, storageFormatName(bound));
            }
        }
    }
    EXPECT_EQ(size_t(declared), bindings.size()) << "an entry of the table matches no storage binding";
}

} // namespace
