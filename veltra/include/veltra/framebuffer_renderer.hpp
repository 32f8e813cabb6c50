#pragma once

// Records the draw calls of one workload into a render worker's command
// list. Per workload, in this order: updateTextureCache (the texture cache's
// slots for the workload's texture indices), resetFramebuffers, one
// framebuffer per drawn pair, the GPU tiles, endFramebuffers (the renderer's
// records sent up, the descriptor sets written), recordSetup (the uploaders'
// copies and the RSP passes), recordFramebuffer per framebuffer,
// waitForUploaders, then executing the list; advanceFrame once per rendered
// frame. Two instances exist (the workload queue's and the display-list
// state's); each is used by one thread at a time.
//
// Texture indices: the cache's slots come first, then the workload's extra
// textures (tile copies, render targets), which take the cache's free slots
// before new indices. The texture set's descriptors persist from workload
// to workload and are written only where a slot's version changed, for the
// extra textures, and in full after the set was replaced or the use of
// replacements toggled.

#include <cstdint>
#include <memory>
#include <vector>

#include "pelvrin/render_interface.h"
#include "veltra/buffer_pair.hpp"
#include "veltra/buffer_uploader.hpp"
#include "veltra/framebuffer_manager.hpp"
#include "veltra/framebuffer_renderer_descriptor_common_set.hpp"
#include "veltra/framebuffer_renderer_descriptor_framebuffer_set.hpp"
#include "veltra/framebuffer_renderer_descriptor_texture_set.hpp"
#include "veltra/interop_types.hpp"
#include "veltra/render_framebuffer_manager.hpp"
#include "veltra/render_target.hpp"
#include "veltra/render_worker.hpp"
#include "veltra/rsp_processor.hpp"
#include "veltra/rsp_smooth_normal_descriptor_set.hpp"
#include "veltra/rsp_vertex_test_z_descriptor_set.hpp"
#include "veltra/shader_library.hpp"
#include "veltra/texture.hpp"
#include "veltra/texture_cache.hpp"
#include "veltra/user_configuration.hpp"
#include "veltra/vertex_processor.hpp"
#include "veltra/workload.hpp"

namespace Veltra {

// The draws of one framebuffer pair, by index into the renderer's
// instances.
struct RasterScene {
    std::vector<uint32_t> instanceIndices;
};

class FramebufferRenderer {
public:
    struct ExtraTexture {
        pelvrin::RenderTexture* texture = nullptr;
        uint32_t index = 0;
        pelvrin::RenderTextureView* view = nullptr;
    };

    struct SmoothNormalRange {
        uint32_t indexStart = 0;
        uint32_t indexCount = 0;
    };

    // One framebuffer drawn this workload; reused by later workloads.
    struct Framebuffer {
        std::unique_ptr<pelvrin::RenderBuffer> paramsBuffer; // 256 bytes: FramebufferParams first
        std::unique_ptr<FramebufferRendererDescriptorFramebufferSet> depthReadSet;
        std::unique_ptr<FramebufferRendererDescriptorFramebufferSet> depthWriteSet;
        RenderFramebufferStorage* fbStorage = nullptr;
        std::vector<RasterScene> scenes;
        std::vector<uint64_t> sceneIndices;
        pelvrin::RenderViewport viewport;
    };

    // The bool and the graphics API are not used.
    FramebufferRenderer(RenderWorker* worker, bool, UserConfiguration::GraphicsAPI, const ShaderLibrary* library);
    ~FramebufferRenderer();
    FramebufferRenderer(const FramebufferRenderer&) = delete;
    FramebufferRenderer& operator=(const FramebufferRenderer&) = delete;

    // Copies the texture map's slots under the cache's textureMapMutex and
    // forgets the last workload's extra textures.
    void updateTextureCache(TextureCache* cache);
    // Starts a workload: lists emptied, the frame record's flags, the dummy
    // targets made when they do not exist.
    void resetFramebuffers(RenderWorker* worker, bool ubershadersVisible, float ditherNoiseStrength,
                           const pelvrin::RenderMultisampling& multisampling);
    // The record of the next framebuffer of the workload over storage,
    // appended (with its buffer and sets) when the workload has more than
    // any before it.
    Framebuffer& nextFramebuffer(RenderWorker* worker, RenderFramebufferStorage* storage);

    // The GPU tile of every valid call tile: a tile copy's texture, scales
    // and texel shift and mask, or a cache texture through useTexture.
    // Nothing outside the count is touched; an invalid tile, or a copy the
    // manager does not hold, leaves its GPU tile as it was. A cache texture
    // the cache does not hold, or a texture past the set's 8192 indices,
    // samples the blank texture (one line per workload for the second).
    void createGPUTiles(const DrawCallTile* callTiles, uint32_t count, interop::GPUTile* gpuTiles,
                        FramebufferManager* manager, TextureCache* cache, uint64_t submissionFrame);

    // A free texture index: the last free cache slot, else a new index.
    uint32_t getDestinationIndex();
    uint32_t getTextureIndex(const FramebufferManager::TileCopy& copy);
    uint32_t getTextureIndex(RenderTarget* target);

    // Sets 0, 1 and 2; the output buffers and the bool are not used.
    void updateShaderDescriptorSet(RenderWorker* worker, DrawBuffers* drawBuffers, OutputBuffers* outputBuffers, bool);
    void updateRSPVertexTestZSet(RenderWorker* worker, DrawBuffers* drawBuffers, OutputBuffers* outputBuffers);
    void updateShaderViews(RenderWorker* worker, DrawBuffers* drawBuffers, OutputBuffers* outputBuffers, bool);
    void updateRSPSmoothNormalSet(RenderWorker* worker, DrawBuffers* drawBuffers, OutputBuffers* outputBuffers);
    void submitRSPSmoothNormalCompute(RenderWorker* worker, OutputBuffers* outputBuffers);

    // The renderer's records sent up, then the descriptor sets written; the
    // bool is not used.
    void endFramebuffers(RenderWorker* worker, DrawBuffers* drawBuffers, OutputBuffers* outputBuffers, bool);
    // The dummies' first transitions, the uploaders' phases around the RSP
    // passes, the extra textures' transitions. Either processor may be null.
    void recordSetup(RenderWorker* worker, const std::vector<BufferUploader*>& uploaders, RSPProcessor* rspProcessor,
                     VertexProcessor* vertexProcessor, OutputBuffers* outputBuffers, bool);
    // The targets' transitions and the framebuffer, then its scenes.
    void recordFramebuffer(RenderWorker* worker, uint32_t framebufferIndex);
    void waitForUploaders();
    void advanceFrame(bool);
    // Drops the dummies; the next resetFramebuffers makes them with the new
    // sample count.
    void updateMultisampling();

    std::vector<uint32_t> textureVersions;
    std::vector<Texture*> cacheTextures;
    std::vector<Texture*> cacheReplacements;
    std::vector<uint32_t> freeTextureIndices;
    uint32_t textureCount = 0;
    uint32_t cacheVersion = 0;
    bool useReplacements = false;
    std::vector<interop::RenderIndices> renderIndices;
    std::vector<ExtraTexture> extraTextures;
    std::vector<pelvrin::RenderTextureBarrier> extraTextureBarriers;
    std::unique_ptr<BufferUploader> uploader;
    std::vector<SmoothNormalRange> smoothNormalRanges;
    BufferPair renderIndicesBuffers;
    BufferPair frameParamsBuffers;
    std::unique_ptr<FramebufferRendererDescriptorCommonSet> commonSet;
    std::unique_ptr<FramebufferRendererDescriptorTextureSet> textureSet;
    std::unique_ptr<pelvrin::RenderTexture> dummyColorTexture;
    std::unique_ptr<pelvrin::RenderTexture> dummyDepthTexture;
    std::unique_ptr<pelvrin::RenderTextureView> dummyColorView;
    std::unique_ptr<pelvrin::RenderTextureView> dummyDepthView;
    bool dummyColorReady = false;
    bool dummyDepthReady = false;
    std::vector<uint32_t> boundTextureVersions;
    uint32_t boundCacheVersion = 0;
    bool boundUseReplacements = false;
    std::unique_ptr<RSPSmoothNormalDescriptorSet> smoothNormalSet;
    std::unique_ptr<RSPVertexTestZDescriptorSet> vertexTestZSet;
    interop::FrameParams frameParams;
    const ShaderLibrary* shaderLibrary = nullptr;
    std::vector<Framebuffer> framebuffers;
    std::vector<BufferUploader*> workloadUploaders;
    uint32_t framebufferCount = 0;

    // A single-sample texture of transparent black that tiles without a
    // texture sample (made by resetFramebuffers, filled by the first
    // recordSetup after), and its index this workload (none before a tile
    // needs it).
    std::unique_ptr<pelvrin::RenderTexture> blankTexture;
    std::unique_ptr<pelvrin::RenderBuffer> blankUpload;
    bool blankReady = false;
    static constexpr uint32_t noIndex = 0xFFFFFFFFu;
    uint32_t blankIndex = noIndex;
    bool capWarned = false;

    // The layout's size of the texture array: no set is made larger.
    static constexpr uint32_t maxTextureCount = 8192;

private:
    uint32_t blankTextureIndex();
};

} // namespace Veltra
