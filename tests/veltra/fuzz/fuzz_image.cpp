// libFuzzer over the replacement image readers on the recording back end:
// the input is read as an image file (DDS or PNG by its first bytes) and as
// a pack's low-mip cache file. Whatever they make must be sound on the back
// end (no copy outside a buffer or texture, nothing left alive), and a
// low-mip file that fails adds nothing.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "pelvrin_fake/fake_render.h"
#include "veltra/texture_cache.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto log = std::make_shared<pelvrin::fake::FakeLog>();
    {
        pelvrin::fake::FakeDevice device{log, 0};
        std::unique_ptr<pelvrin::RenderCommandQueue> queue =
            device.createCommandQueue(pelvrin::RenderCommandListType::COPY);
        std::unique_ptr<pelvrin::RenderCommandList> list = queue->createCommandList();
        std::unique_ptr<pelvrin::RenderBuffer> owner;
        const std::vector<uint8_t> bytes(data, data + size);

        list->begin();
        std::unique_ptr<Veltra::Texture> texture =
            Veltra::TextureCache::loadTextureFromBytes(&device, list.get(), bytes, owner, nullptr, nullptr);
        list->end();
        texture.reset();

        std::unordered_map<std::string, Veltra::LowMipCacheTexture> lowMips;
        uint64_t total = 0;
        list->begin();
        const bool read = Veltra::TextureCache::setLowMipCache(&device, list.get(), data, size, owner, lowMips, total);
        list->end();
        if (!read && (!lowMips.empty() || total != 0)) {
            abort();
        }
        uint64_t sum = 0;
        for (auto& [path, lowMip] : lowMips) {
            sum += lowMip.texture->memorySize;
            delete lowMip.texture;
        }
        if (sum != total) {
            abort();
        }
        owner.reset();
    }
    if (!log->violations().empty() || log->liveCount() != 0) {
        abort();
    }
    return 0;
}
