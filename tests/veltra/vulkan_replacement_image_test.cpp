// Replacement images on the machine's Vulkan driver with the validation
// layers: files made by ImageMagick and nvcompress are loaded into textures
// as a pack's images are, and a small compute pass reads the texels back.
// They must be ImageMagick's own reading of the same file (its `rgba:`
// output): exact for an 8-bit PNG, within 1 for a 16-bit one (read as 8 bits),
// and within the decoders' rounding of the interpolated colours for BC1 to
// BC3.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "testkit/temp_dir.hpp"
#include "texture_readback_fixture.hpp"
#include "veltra/render_worker.hpp"
#include "veltra/texture_cache.hpp"

using namespace pelvrin;

namespace {

class VulkanReplacementImageTest : public pelvrin_test::VulkanDeviceTest {
protected:
    void SetUp() override {
        VulkanDeviceTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        worker = std::make_unique<Veltra::RenderWorker>(device.get(), "Replacement", RenderCommandListType::DIRECT);
        readback = std::make_unique<veltra_test::TextureReadbackPass>(device.get());
    }

    void TearDown() override {
        readback.reset();
        worker.reset();
        VulkanDeviceTest::TearDown();
    }

    // Runs an outside tool in the test's folder.
    void run(const std::string& command) {
        const std::string line = "cd '" + dir.path.string() + "' && " + command + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(line.c_str()), 0) << line;
    }

    // ImageMagick's 8-bit RGBA reading of a file, red lowest.
    std::vector<uint32_t> magickTexels(const std::string& file) {
        run(std::string(DRIMZEL_CONVERT) + " '" + file + "[0]' -depth 8 rgba:expected.rgba");
        const std::vector<uint8_t> bytes = testkit::read_file(dir.path / "expected.rgba");
        std::vector<uint32_t> texels(bytes.size() / 4);
        std::memcpy(texels.data(), bytes.data(), texels.size() * 4);
        return texels;
    }

    // The file loaded as a replacement, then read back from the GPU.
    std::vector<uint32_t> gpuTexels(const std::string& file, uint32_t& width, uint32_t& height) {
        const std::vector<uint8_t> bytes = testkit::read_file(dir.path / file);
        std::unique_ptr<RenderBuffer> owner;
        std::unique_ptr<Veltra::Texture> texture;
        {
            Veltra::RenderWorkerExecution execution(worker.get());
            texture = Veltra::TextureCache::loadTextureFromBytes(device.get(), worker->commandList.get(), bytes, owner,
                                                                 nullptr, nullptr);
            if (texture != nullptr) {
                const RenderTextureBarrier toRead{texture->texture.get(), RenderTextureLayout::SHADER_READ};
                worker->commandList->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &toRead, 1);
            }
        }
        if (texture == nullptr) {
            ADD_FAILURE() << file << " did not load";
            return {};
        }
        width = texture->width;
        height = texture->height;
        return readback->read(worker.get(), texture->texture.get(), width, height);
    }

    std::unique_ptr<Veltra::RenderWorker> worker;
    std::unique_ptr<veltra_test::TextureReadbackPass> readback;
    testkit::TempDir dir{"vulkan-replacement-image"};
};

TEST_F(VulkanReplacementImageTest, TexelsReadBackAsImageMagickReadsTheFile) {
    // A picture with hard edges and smooth ramps in every channel, alpha too.
    run(std::string(DRIMZEL_CONVERT) +
        " -size 24x16 gradient:'#ff000080'-'#00ffff' -alpha set \\( -size 24x16 plasma:fractal -seed 7 \\)"
        " -compose blend -define compose:args=50 -composite -fill '#2040c0c0' -draw 'rectangle 4,4 11,9'"
        " -depth 8 source.png");
    run(std::string(DRIMZEL_CONVERT) + " source.png -depth 16 deep.png");
    struct Case {
        const char* name;
        std::string make; // empty: the file is made above
        std::string file;
        uint32_t tolerance;
    };
    const std::string nvcompress = DRIMZEL_NVCOMPRESS;
    const Case cases[] = {
        {"8-bit PNG", "", "source.png", 0},
        {"16-bit PNG", "", "deep.png", 1},
        {"BC1", nvcompress + " -bc1a source.png bc1.dds", "bc1.dds", 3},
        {"BC2", nvcompress + " -bc2 source.png bc2.dds", "bc2.dds", 3},
        {"BC3", nvcompress + " -bc3 source.png bc3.dds", "bc3.dds", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.make.empty()) {
            run(c.make);
        }
        const std::vector<uint32_t> expected = magickTexels(c.file);
        uint32_t width = 0, height = 0;
        const std::vector<uint32_t> texels = gpuTexels(c.file, width, height);
        ASSERT_EQ(width, 24u);
        ASSERT_EQ(height, 16u);
        ASSERT_EQ(texels.size(), expected.size());
        for (size_t t = 0; t < texels.size(); t++) {
            for (uint32_t shift = 0; shift < 32; shift += 8) {
                const int got = int((texels[t] >> shift) & 255), want = int((expected[t] >> shift) & 255);
                ASSERT_LE(uint32_t(std::abs(got - want)), c.tolerance)
                    << "texel (" << t % width << ", " << t / width << "), channel " << shift / 8 << ": " << got
                    << " against " << want;
            }
        }
    }
}

} // namespace
