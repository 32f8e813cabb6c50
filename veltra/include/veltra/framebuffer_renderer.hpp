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
//
// addFramebuffer turns one framebuffer pair's draw calls into one raster
// scene: a RasterInstance per call (its position in instances is its render
// index, and renderIndices holds the call's GPU record at the same place),
// with the pipeline, scissor and screen transform chosen. recordFramebuffer
// records the scenes with submitRasterScene, which switches the depth target
// to read-only for decal draws and vertex tests and back for the next draw
// that writes depth.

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
#include "veltra/preset.hpp"
#include "veltra/raster_shader_cache.hpp"
#include "veltra/render_framebuffer_manager.hpp"
#include "veltra/render_target.hpp"
#include "veltra/render_worker.hpp"
#include "veltra/rsp_processor.hpp"
#include "veltra/rsp_smooth_normal_descriptor_set.hpp"
#include "veltra/rsp_vertex_test_z_descriptor_set.hpp"
#include "veltra/shader_interop.hpp"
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

// One draw, clear or vertex depth test of a workload.
struct RasterInstance {
    enum class Type : uint32_t {
        None = 0, // records nothing
        RSPTriangles = 2,
        RawTriangles = 3,
        Rectangle = 4,
        Clear = 5,
        VertexTestZ = 6,
    };

    // Bits of flags.
    static constexpr uint8_t testZIndexed = 1u << 0;      // indices from the vertex test's output
    static constexpr uint8_t postBlendNoise = 1u << 1;    // drawn again with the dither-noise pipelines
    static constexpr uint8_t postBlendNegative = 1u << 2; // ... with the negative pass only

    Type type = Type::None;
    // Draws.
    ShaderDescription shaderDesc;
    pelvrin::RenderPipeline* pipeline = nullptr;
    // Clears: scaled pixels, clipped to the target; the colour, or the depth
    // in its first component when the pair has no colour target.
    pelvrin::RenderRect clearRect;
    pelvrin::RenderColor clearColor;
    // Vertex tests, pushed as they stand.
    interop::RSPVertexTestZCB vertexTestZ;
    interop::float2 screenScale{1.0f, 1.0f};
    interop::float2 screenOffset;
    pelvrin::RenderRect scissor; // scaled pixels, clipped to the target
    uint32_t first = 0;          // first index (RSP triangles) or vertex
    uint32_t triangleCount = 0;
    uint8_t flags = 0;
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

    // What addFramebuffer is given of one drawn pair. The recording reads
    // neither the framebuffer height nor the frame's values (scene preset,
    // extra upload, full-sync index, frame step); they travel with the
    // pair's record (Framebuffer::drawParams).
    struct DrawParams {
        RenderWorker* worker = nullptr;
        RenderFramebufferStorage* fbStorage = nullptr; // its colour target may be null
        Workload* workload = nullptr;
        uint32_t fbPairIndex = 0;
        uint32_t fbWidth = 0;  // of the emulated colour image, native pixels
        uint32_t fbHeight = 0; // of the drawn part of it (its drawn rectangle's bottom edge)
        uint32_t targetWidth = 0;
        uint32_t targetHeight = 0;
        RasterShaderCache* rasterShaderCache = nullptr;
        float2 resolutionScale{1.0f, 1.0f};
        float aspectRatioSource = 1.0f;
        float aspectRatioTarget = 1.0f;
        float extendedAspectWeight = 0.0f;        // how far anchored elements move toward the widened edges
        float horizontalMisalignment = 0.0f;      // whole pixels
        const PresetScene* presetScene = nullptr; // the game frame's; none when drawn outside a game frame
        bool extraUpload = false;
        uint64_t fullSyncIndex = 0; // of the workload
        float deltaTime = 0.0f;     // the frame step, seconds
        bool ubershadersOnly = false;
        bool postBlendNoise = false;
        bool postBlendNoiseNegative = false;
        uint32_t maxGameCallCount = 0xFFFFFFFFu;
    };

    // One framebuffer drawn this workload; reused by later workloads.
    struct Framebuffer {
        std::unique_ptr<pelvrin::RenderBuffer> paramsBuffer; // 256 bytes: FramebufferParams first
        // What paramsBuffer holds, once written: the same parameters are not
        // written again.
        interop::FramebufferParams writtenParams;
        bool paramsWritten = false;
        std::unique_ptr<FramebufferRendererDescriptorFramebufferSet> depthReadSet;
        std::unique_ptr<FramebufferRendererDescriptorFramebufferSet> depthWriteSet;
        RenderFramebufferStorage* fbStorage = nullptr;
        std::vector<RasterScene> scenes;
        std::vector<uint64_t> sceneIndices;
        pelvrin::RenderViewport viewport;
        DrawParams drawParams; // what the pair was added with; its pointers as long as the workload is recorded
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
    // The instances and render indices of one pair, in projection order, up
    // to the draw-call limit, and one scene of them when any were added; the
    // pair's framebuffer record gets its parameters, sets and viewport in
    // any case.
    void addFramebuffer(const DrawParams& params);
    // The pair's record: its parameters and the two variants of set 3
    // (the depth target read, or the dummy depth in its place).
    void writeFramebufferSets(Framebuffer& framebuffer, const DrawParams& params);
    // The raster layout and the noise pipelines of the cache's generic
    // shader, kept when it has none; the generic shader or null.
    const RasterShaderUber* takeUberPipelines(RasterShaderCache* cache);
    // The vertex and index views of the workload's buffers.
    void setWorkloadViews(const Workload& workload);
    // Records one scene; depthRead says whether the read-only depth
    // framebuffer is bound, and is updated. A pair without a colour target
    // clears its depth target and draws into it through its storage's
    // stand-in colour attachment; without one (it could not be made) it
    // records only its clears, with one line when it skips draws.
    void submitRasterScene(RenderWorker* worker, Framebuffer& framebuffer, RenderFramebufferStorage* storage,
                           const RasterScene& scene, bool& depthRead);
    // Switches the depth target between written and read-only when
    // depthRead differs from currentDepthRead; true when it did.
    static bool submitDepthAccess(RenderWorker* worker, RenderFramebufferStorage* storage, bool depthRead,
                                  bool& currentDepthRead);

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
    std::vector<RasterInstance> instances;
    std::vector<interop::RenderIndices> renderIndices;
    std::vector<ExtraTexture> extraTextures;
    std::vector<pelvrin::RenderTextureBarrier> extraTextureBarriers;
    std::unique_ptr<BufferUploader> uploader;
    std::vector<SmoothNormalRange> smoothNormalRanges;
    // The raster pipelines' three vertex slots: positions, texture
    // coordinates, colours.
    const pelvrin::RenderInputSlot* inputSlots = RasterInputSlots;
    pelvrin::RenderVertexBufferView rspVertexViews[3] = {};
    pelvrin::RenderVertexBufferView rawVertexViews[3] = {};
    pelvrin::RenderIndexBufferView faceIndexView;
    pelvrin::RenderBuffer* testZIndexBuffer = nullptr;
    pelvrin::RenderIndexBufferView testZIndexView;
    BufferPair renderIndicesBuffers;
    BufferPair frameParamsBuffers;
    const pelvrin::RenderPipelineLayout* rasterPipelineLayout = nullptr;
    pelvrin::RenderPipeline* postBlendAddPipeline = nullptr;
    pelvrin::RenderPipeline* postBlendSubPipeline = nullptr;
    pelvrin::RenderPipeline* postBlendSubNegativePipeline = nullptr;
    std::unique_ptr<FramebufferRendererDescriptorCommonSet> commonSet;
    std::unique_ptr<FramebufferRendererDescriptorTextureSet> textureSet;
    std::unique_ptr<pelvrin::RenderTexture> dummyColorTexture;
    std::unique_ptr<pelvrin::RenderTexture> dummyDepthTexture;
    std::unique_ptr<pelvrin::RenderTextureView> dummyColorView;
    std::unique_ptr<pelvrin::RenderTextureView> dummyDepthView;
    // Both dummies as the attachments of one framebuffer: the first setup
    // after they are made clears them (transparent black, depth 1) before
    // they go to their read-only layouts, so nothing samples undefined
    // contents.
    std::unique_ptr<pelvrin::RenderFramebuffer> dummyFramebuffer;
    bool dummiesReady = false;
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
    // The texture itself when it can be sampled, else the blank (null when
    // the blank could not be made either).
    const pelvrin::RenderTexture* sampleable(const pelvrin::RenderTexture* texture) const;
};

} // namespace Veltra
