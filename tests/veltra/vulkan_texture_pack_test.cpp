// Texture packs end to end on the machine's Vulkan driver with the
// validation layers: folder packs made at test time (PNGs by ImageMagick,
// low-mip files by the test writer) are loaded into a texture cache whose
// TMEM textures they replace; the replacements are read back texel by texel
// by a small compute pass.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testkit/temp_dir.hpp"
#include "texture_pack_fixture.hpp"
#include "veltra/tmem_hasher.hpp"
#include "vulkan_texture_cache_fixture.hpp"

using namespace pelvrin;
using namespace pack_test;
using Veltra::ReplacementDirectory;

namespace {

constexpr uint64_t H1 = 0x0123456789abcdefull, H2 = 0x1111000011110000ull, H3 = 0x2222000022220000ull,
                   H4 = 0x3333000033330000ull;

// ImageMagick's colours as the readback gives them, red lowest.
constexpr uint32_t Red = 0xff0000ffu, Green = 0xff00ff00u, Blue = 0xffff0000u, Grey = 0xff808080u;

class VulkanTexturePackTest : public veltra_test::VulkanTextureCacheTest {
protected:
    void SetUp() override {
        VulkanTextureCacheTest::SetUp();
        if (!IsSkipped()) {
            cache->setReplacementPoolMaxSize(uint64_t(1) << 30);
        }
    }

    fs::path makePack(const std::string& name, const ReplacementDatabase& db,
                      const std::map<std::string, std::string>& files = {}) {
        return make_pack(dir.path / name, db, files);
    }

    // Every texel of the slot's replacement, read back from the GPU, is
    // colour.
    void expectReplacement(uint64_t hash, uint32_t width, uint32_t height, uint32_t colour) {
        const SlotView view = view_slot(*cache, hash);
        ASSERT_TRUE(view.replaced);
        ASSERT_EQ(view.width, width);
        ASSERT_EQ(view.height, height);
        const std::vector<uint32_t> texels =
            readback->read(readbackWorker.get(), view.replacement->texture.get(), width, height);
        ASSERT_EQ(texels.size(), size_t(width) * height);
        for (size_t t = 0; t < texels.size(); t++) {
            ASSERT_EQ(texels[t], colour) << "texel " << t;
        }
    }

    bool referenceCounted(uint64_t hash) {
        std::lock_guard lock(cache->textureMapMutex);
        return cache->textureMap.referenceCounted[cache->textureMap.hashMap.at(hash)];
    }

    testkit::TempDir dir{"vulkan-texture-pack"};
};

TEST_F(VulkanTexturePackTest, EveryOperationBindsItsFileScaledToTheTexture) {
    // The database's default is auto too, so the last file stays at auto.
    const fs::path pack = makePack("operations",
                                   database({entry(H1, "preload", ReplacementOperation::Preload),
                                             entry(H2, "stream", ReplacementOperation::Stream),
                                             entry(H3, "stall", ReplacementOperation::Stall), entry(H4, "auto")},
                                            ReplacementOperation::Auto),
                                   {{"preload.png", png_bytes(256, 128, "#ff0000")},
                                    {"stream.png", png_bytes(256, 128, "#00ff00")},
                                    {"stall.png", png_bytes(256, 128, "#0000ff")},
                                    {"auto.png", png_bytes(256, 128, "#808080")}});
    write_low_mips(pack, {"stream.png"}, 4);
    ASSERT_TRUE(cache->loadReplacementDirectory(pack));
    {
        // Loading returns once the preload is read and decoded; nothing else
        // was read.
        std::lock_guard lock(cache->streamPerformanceMutex);
        EXPECT_EQ(cache->streamLoadCount, 1u);
    }

    for (uint64_t hash : {H1, H2, H3, H4}) {
        upload(*cache, hash);
    }
    cache->waitForGPUUploads();
    settle(*cache);
    uint64_t used = 0, cached = 0, max = 0;
    cache->getReplacementPoolStats(used, cached, max);
    // The preloaded file and the low-mip texture are permanent and always
    // in use; the other three are held by their slots.
    EXPECT_EQ(used, 4 * (256u * 128 * 4) + 4 * 4 * 4);
    EXPECT_EQ(cached, used);

    struct Case {
        const char* name;
        uint64_t hash;
        uint32_t colour;
        bool counted;
    };
    const Case cases[] = {
        {"preload", H1, Red, false}, {"stream", H2, Green, true}, {"stall", H3, Blue, true}, {"auto", H4, Grey, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectReplacement(c.hash, 256, 128, c.colour);
        const SlotView view = view_slot(*cache, c.hash);
        EXPECT_FLOAT_EQ(view.scaleX, 4.0f);
        EXPECT_FLOAT_EQ(view.scaleY, 2.0f);
        EXPECT_EQ(referenceCounted(c.hash), c.counted);
    }
}

TEST_F(VulkanTexturePackTest, TheLaterOfTwoPacksWinsAHashAndTheFirstAloneShowsItsOwn) {
    // The first as a zip pack, as `zip` writes it.
    const fs::path first = dir.path / "first.vxp";
    zip_folder(makePack("first", database({entry(H1, "a")}), {{"a.png", png_bytes(256, 128, "#ff0000")}}), first);
    const fs::path second = makePack("second", database({entry(H1, "b")}), {{"b.png", png_bytes(128, 64, "#00ff00")}});
    // The texture is in the cache before the packs: loading finds it again.
    upload(*cache, H1);
    cache->waitForGPUUploads();

    ASSERT_TRUE(cache->loadReplacementDirectories({first, second}));
    settle(*cache);
    expectReplacement(H1, 128, 64, Green);

    ASSERT_TRUE(cache->loadReplacementDirectories({first}));
    settle(*cache);
    expectReplacement(H1, 256, 128, Red);
}

TEST_F(VulkanTexturePackTest, APackOfAnOlderHashVersionFindsADecodedTextureByItsOwnHash) {
    // A colour-indexed 4-bit tile: version 5 hashes only the palette
    // entries its texels use, version 2 the whole palette.
    std::vector<uint8_t> tmem(Veltra::TextureCache::TMEMBytes);
    for (size_t i = 0; i < tmem.size(); i++) {
        tmem[i] = uint8_t(i < 128 ? (i % 3) * 0x11 : i * 7 + 1);
    }
    Veltra::LoadTile tile;
    tile.fmt = 2;
    tile.siz = 0;
    tile.line = 1;
    tile.palette = 0;
    const uint32_t tlut = 0x8000;
    const uint64_t version5 = Veltra::TMEMHasher::hash(tmem.data(), tile, 16, 16, tlut, 5);
    const uint64_t version2 = Veltra::TMEMHasher::hash(tmem.data(), tile, 16, 16, tlut, 2);
    ASSERT_NE(version5, version2);

    const fs::path older = makePack("v2", database({entry(version2, "a")}, ReplacementOperation::Stall, 2),
                                    {{"a.png", png_bytes(64, 32, "#ff0000")}});
    const fs::path current = makePack("v5", database({entry(H2, "b")}), {{"b.png", png_bytes(32, 32, "#0000ff")}});
    ASSERT_TRUE(cache->loadReplacementDirectories({older, current}));
    upload(*cache, version5, 16, 16, tmem, true, tile, tlut);
    // Not decoded from TMEM: the same hash in every version.
    upload(*cache, H2);
    cache->waitForGPUUploads();
    settle(*cache);

    expectReplacement(version5, 64, 32, Red);
    expectReplacement(H2, 32, 32, Blue);
    // The lookup of the load-tile check takes the hash as given.
    EXPECT_FALSE(cache->hasReplacement(version5));
    EXPECT_TRUE(cache->hasReplacement(version2));
}

TEST_F(VulkanTexturePackTest, APackOfHashVersion6GivesNoReplacementsButLoadsItsLowMipCache) {
    const fs::path pack = makePack("v6", database({entry(H1, "a")}, ReplacementOperation::Stall, 6),
                                   {{"a.png", png_bytes(64, 64, "#ff0000")}});
    write_low_mips(pack, {"a.png"}, 4);
    ASSERT_TRUE(cache->loadReplacementDirectory(pack));
    EXPECT_FALSE(cache->hasReplacement(H1));
    uint64_t used = 0, cached = 0, max = 0;
    cache->getReplacementPoolStats(used, cached, max);
    EXPECT_EQ(cached, 4u * 4 * 4);
    {
        std::lock_guard lock(cache->textureMapMutex);
        EXPECT_EQ(cache->textureMap.replacementMap.lowMipCacheTextures.count("a.png"), 1u);
    }
    upload(*cache, H1);
    cache->waitForGPUUploads();
    settle(*cache);
    EXPECT_FALSE(view_slot(*cache, H1).replaced);
}

} // namespace
