// The framebuffer renderer's raster scenes: a framebuffer pair's draw calls
// turned into instances (addFramebuffer) and recorded (submitRasterScene).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "drimzel/log.hpp"
#include "rsp_pass.hpp"
#include "veltra/color_converter.hpp"
#include "veltra/framebuffer_renderer.hpp"
#include "veltra/projection_processor.hpp"
#include "veltra/rect_conversions.hpp"

namespace Veltra {

using pelvrin::RenderRect;
using pelvrin::RenderTextureLayout;
using pelvrin::RenderBarrierStage::COMPUTE;
using pelvrin::RenderBarrierStage::GRAPHICS;

namespace {

// Value of testZInstance while no vertex test is open. Real values are positions in the instance
// list, so a negative number cannot be mistaken for one.
constexpr int32_t noTestZ = -1;

// Inverted rectangles count as empty too. Intersecting a scissor with a viewport that lies beside
// it can leave left at 200 and right at 100, and such a rectangle must draw nothing.
bool rectEmpty(const RenderRect& r) { return r.left >= r.right || r.top >= r.bottom; }

// Lets the recorder compare an instance's scissor with the one it set last.
bool operator!=(const RenderRect& a, const RenderRect& b) {
    return a.left != b.left || a.top != b.top || a.right != b.right || a.bottom != b.bottom;
}

// Vulkan refuses scissors and clear rectangles that leave the framebuffer:
// both are cut to it (an empty result then records nothing).
RenderRect clipped(RenderRect r, int32_t width, int32_t height) {
    // A rectangle wholly outside collapses onto an edge: with a width of 320, left 400 and right
    // 500 both become 320, which rectEmpty then reports. The width and height must not be
    // negative, because std::clamp needs its lower bound to be at most its upper one;
    // framebufferExtent keeps to that.
    r.left = std::clamp(r.left, 0, width);
    r.right = std::clamp(r.right, 0, width);
    r.top = std::clamp(r.top, 0, height);
    r.bottom = std::clamp(r.bottom, 0, height);
    return r;
}

// The area the storage's framebuffer covers: its targets' common size, the
// given size when it has none.
void framebufferExtent(const RenderFramebufferStorage* storage, uint32_t fallbackWidth, uint32_t fallbackHeight,
                       int32_t& width, int32_t& height) {
    // All ones stands for "no target seen yet" and is also the neutral start for the minimum. Both
    // values are lowered together, so testing w alone below is enough.
    uint32_t w = 0xFFFFFFFFu, h = 0xFFFFFFFFu;
    for (const RenderTarget* target : {storage->colorTarget, storage->depthTarget}) {
        if (target != nullptr && target->texture != nullptr) {
            // The smaller size wins on each axis: a 640x480 colour target with a 640x240 depth
            // target gives 640x240, so that a clipped rectangle fits both.
            w = std::min(w, target->width);
            h = std::min(h, target->height);
        }
    }
    if (w == 0xFFFFFFFFu) {
        w = fallbackWidth;
        h = fallbackHeight;
    }
    // Capped before the cast, since a larger unsigned value would turn negative as an int32_t and
    // break the clamping in clipped.
    width = int32_t(std::min<uint32_t>(w, 0x7FFFFFFF));
    height = int32_t(std::min<uint32_t>(h, 0x7FFFFFFF));
}

// A pipeline the back end could not make is never bound: its draw is
// skipped.
bool usable(const pelvrin::RenderPipeline* pipeline) { return pipeline != nullptr && !pipeline->isEmpty(); }

pelvrin::RenderColor toRenderColor(const math::float4& c) { return {c.x, c.y, c.z, c.w}; }

// Compares the horizontal edges alone, in the fixed-point units of the draw data and before any
// scaling. Touching edges count as covering; the height plays no part.
bool coversWidth(const FixedRect& rect, const FixedRect& drawn) {
    return rect.ulx <= drawn.ulx && rect.lrx >= drawn.lrx;
}

// True when at least one of the call's tiles is a tile copy. The end is summed in 64 bits so that
// a large index plus count cannot wrap, and it is cut to the tiles that exist; a call with no
// tiles gives false.
bool usesTileCopy(const DrawData& d, const DrawCall& call) {
    const uint64_t end = std::min<uint64_t>(uint64_t(call.tileIndex) + call.tileCount, d.callTiles.size());
    for (uint64_t t = call.tileIndex; t < end; t++) {
        if (d.callTiles[t].tileCopyUsed != 0) {
            return true;
        }
    }
    return false;
}

// The specialised shaders of one pair's descriptions, each looked up in the
// cache once: a lookup in the cache takes its lock and searches its table,
// and a pair draws many calls with few descriptions. Direct-mapped; a
// description that collides with another is looked up again.
class ShaderLookups {
public:
    // The cache may be null here, but find must not be called then; choosePipeline checks for it
    // first.
    explicit ShaderLookups(RasterShaderCache* cache) : cache(cache) {}

    // Compares the whole description byte by byte, because two descriptions can share a slot. On a
    // mismatch the entry is overwritten, so two colliding descriptions that alternate cost a cache
    // lookup at each change.
    RasterShader* find(const ShaderDescription& description) {
        Entry& entry = entries[slot(description)];
        if (!entry.filled || std::memcmp(&entry.description, &description, sizeof(description)) != 0) {
            // A null shader is remembered like any other result. That is why filled, and not the
            // pointer, tells whether the entry holds an answer.
            entry = {description, cache->getGPUShader(description), true};
        }
        return entry.shader;
    }

private:
    struct Entry {
        ShaderDescription description;
        RasterShader* shader = nullptr;
        bool filled = false;
    };
    // Six bits give 64 entries; the array size and the shift in slot both follow from this
    // constant.
    static constexpr uint32_t slotBits = 6;

    // Takes the top bits of the hash: a shift by 58 leaves a number from 0 to 63, which is always
    // a valid position in entries.
    static uint32_t slot(const ShaderDescription& d) { return uint32_t(d.hash() >> (64 - slotBits)); }

    RasterShaderCache* cache;
    std::array<Entry, 1u << slotBits> entries{};
};

// A view's size is a 32-bit number, so a larger byte count is capped instead of being cut down to
// its low bits. The view merely points at the buffer and does not keep it alive.
pelvrin::RenderVertexBufferView vertexView(const pelvrin::RenderBuffer* buffer, uint64_t bytes) {
    return {{buffer, 0}, uint32_t(std::min<uint64_t>(bytes, 0xFFFFFFFFu))};
}

// What the projections of one pair share; W and H are the viewport's size
// in scaled pixels.
struct PairValues {
    // Horizontal and vertical resolution scale; the two may differ when the picture is widened.
    float2 scale;
    int32_t fbWidth = 0;
    float W = 0.0f;
    float H = 0.0f;
    float2 half;
    float2 pixelOffset;
    float extra = 0.0f; // half the width gained when the horizontal scale exceeds the vertical one
    float ratio = 1.0f;
    float weight = 0.0f;
    int32_t misalignment = 0;
    FixedRect drawn;
    // Horizontal factor that keeps content made for the source aspect in proportion on the target;
    // 1 leaves it stretched over the full width.
    float squeeze = 1.0f;
    // Limits to which scissors and clear rectangles are cut, in target pixels.
    int32_t extentWidth = 0;
    int32_t extentHeight = 0;
};

PairValues pairValues(const FramebufferRenderer::DrawParams& p, const FramebufferPair& pair) {
    PairValues v;
    v.scale = p.resolutionScale;
    v.fbWidth = int32_t(p.fbWidth);
    // The width is scaled up from the framebuffer's own width, while the height is taken as it is
    // from the target. addFramebuffer builds the viewport from the same two expressions, and they
    // must stay equal for the screen offsets to fit it.
    v.W = v.scale.x * float(p.fbWidth);
    v.H = float(p.targetHeight);
    v.half = {v.W / 2.0f, v.H / 2.0f};
    // Half a pixel in clip space, where the viewport's W pixels span two units. The vertical part
    // is negative because clip space here points up, as placeRectangle's offset shows.
    v.pixelOffset = {1.0f / v.W, -1.0f / v.H};
    // With a width of 320 and scales of 4 across and 3 down, W is 1280 and extra is 640 - 480 =
    // 160 pixels on each side, while ratio is 0.75. Equal scales give 0 and 1, so nothing moves or
    // shrinks.
    v.extra = v.W / 2.0f - v.scale.y * float(p.fbWidth) / 2.0f;
    v.ratio = v.scale.y / v.scale.x;
    v.weight = p.extendedAspectWeight;
    v.misalignment = int32_t(p.horizontalMisalignment);
    v.drawn = pair.drawColorRect;
    const float drawnWidth = float(v.drawn.width(false, true));
    const float drawnHeight = float(v.drawn.height(false, true));
    // Squeezes only when the drawn area has roughly the source's shape, within a tenth. A drawn
    // area of 320x240 with a source of 4:3 and a target of 16:9 gives 0.75. A drawn height of zero
    // yields infinity or NaN, the comparison fails and squeeze stays 1.
    if (std::fabs((drawnWidth / drawnHeight) / p.aspectRatioSource - 1.0f) < 0.1f) {
        v.squeeze = p.aspectRatioSource / p.aspectRatioTarget;
    }
    framebufferExtent(p.fbStorage, p.targetWidth, p.targetHeight, v.extentWidth, v.extentHeight);
    return v;
}

// What one projection gives its draw calls.
struct ProjectionValues {
    // The defaults leave positions unscaled, which is what projections without a viewport need.
    float2 screenScale{1.0f, 1.0f};
    float2 screenOffset;
    float vpScale = 1.0f;
    // Holds a rectangle only when viewport is true; addDraw checks that flag before it reads it.
    RenderRect vpRect;
    bool viewport = false;
};

// False for a viewport the draw data does not hold: the projection is
// skipped.
bool projectionValues(const DrawData& d, const FramebufferPair& pair, const Projection& projection, const PairValues& v,
                      ProjectionValues& out) {
    const uint32_t t = projection.transformsIndex;
    // A transform without a recorded origin is treated as having none, so a short origin list does
    // not cause the projection to be skipped.
    const uint16_t origin = t < d.vpOrigins.size() ? d.vpOrigins[t] : noRectOrigin;
    out.screenOffset = v.pixelOffset;
    out.viewport = projection.usesViewport();
    // Projections without a viewport leave before the bounds check below, because they need
    // neither a viewport nor clip ratios.
    if (!out.viewport) {
        return true;
    }
    // Each transform owns four consecutive clip ratios, so transform 2 needs entries 8 to 11 and a
    // size of at least 12. The product is formed in 64 bits so that a large index cannot wrap and
    // pass the test.
    if (t >= d.rspViewportVector.size() || uint64_t(t) * 4 + 4 > d.clipRatios.size()) {
        return false;
    }
    const FixedRect clip = viewportClipRect(d.rspViewportVector[t], &d.clipRatios[uint64_t(t) * 4]);
    // A projection that spans the drawn width keeps the defaults and fills the widened screen.
    // Others are narrowed: their geometry by ratio, and their viewport and scissor by squeeze.
    if (!coversDrawnWidth(d, pair, projection)) {
        out.vpScale = v.squeeze;
        out.screenScale = {v.ratio, 1.0f};
        if (origin < noRectOrigin) {
            // Moves the narrowed picture towards its origin. With extra 160, half.x 640 and a
            // weight of 1, origin 0 gives (0 - 160) / 640 = -0.25, which is 160 pixels to the
            // left, while origin 512 cancels out and stays centred. A weight of 0 centres every
            // origin, since the bracket is then extra - extra.
            out.screenOffset.x =
                ((float(origin) * v.extra / 512.0f * v.weight + v.extra * (1.0f - v.weight)) - v.extra) / v.half.x +
                v.pixelOffset.x;
        }
    }
    const pelvrin::RenderViewport r =
        convertViewportRect(clip, v.scale, v.fbWidth, out.vpScale, v.weight, 0.0f, origin, origin);
    // Rounded outwards so that partly covered edge pixels stay inside: x 10.4 with a width of 20.2
    // becomes 10 to 31.
    out.vpRect = {int32_t(std::floor(r.x)), int32_t(std::floor(r.y)), int32_t(std::ceil(r.x + r.width)),
                  int32_t(std::ceil(r.y + r.height))};
    return true;
}

// A fill-mode call: a clear of its rectangle with the fill colour (the
// highlight colour when it has one), or of the depth target with the fill
// colour's low half as a depth.
void fillClear(RasterInstance& instance, const GameCall& gameCall, const FramebufferPair& pair, bool colorTarget,
               const PairValues& v) {
    const DrawCall& call = gameCall.callDesc;
    instance.type = RasterInstance::Type::Clear;
    // The red channel carries the depth value here. recordClear reads it back from there when the
    // pair has no colour target, so both must decide by the same condition.
    if (!colorTarget) {
        instance.clearColor.r = ColorConverter::D16::toF(uint16_t(call.fillColor & 0xFFFF));
    } else if (gameCall.highlightColor != 0) {
        // A highlight colour of zero means that the call has none.
        instance.clearColor = toRenderColor(ColorConverter::RGBA32::toRGBAF(gameCall.highlightColor));
    } else if (pair.colorImage.siz == 3) {
        // With size 3 the whole 32-bit fill colour is one pixel; for the other sizes its low 16
        // bits are used.
        instance.clearColor = toRenderColor(ColorConverter::RGBA32::toRGBAF(call.fillColor));
    } else {
        instance.clearColor = toRenderColor(ColorConverter::RGBA16::toRGBAF(uint16_t(call.fillColor & 0xFFFF)));
    }
    // A fill across the whole drawn width must reach both screen edges, so it is neither squeezed
    // nor shifted; a narrower one is placed like the squeezed content around it.
    const bool covers = coversWidth(call.rect, v.drawn);
    instance.clearRect =
        clipped(convertFixedRect(call.rect, v.scale, v.fbWidth, covers ? 1.0f : v.squeeze, v.weight,
                                 covers ? 0 : v.misalignment, call.rectLeftOrigin, call.rectRightOrigin),
                v.extentWidth, v.extentHeight);
}

// The instances of one pair's draw calls, in projection order up to the
// draw-call limit, and their indices in the pair's scene. An open vertex
// test collects the indices of the triangles drawn after it.
class PairInstances {
public:
    // Keeps references to the parameters, the pair and the output lists, so it must not outlive
    // them; addFramebuffer uses it as a temporary.
    PairInstances(const FramebufferRenderer::DrawParams& p, const FramebufferPair& pair, const PairValues& v,
                  const RasterShaderUber* uber, std::vector<RasterInstance>& instances,
                  std::vector<interop::RenderIndices>& renderIndices, RasterScene& scene)
        : p(p), pair(pair), v(v), uber(uber), instances(instances), renderIndices(renderIndices), scene(scene),
          shaders(p.rasterShaderCache) {}

    // Both loops test the same counter, so the limit applies to the pair as a whole and can stop
    // in the middle of a projection. Calls of skipped projections are not counted.
    void addProjections() {
        const DrawData& d = p.workload->drawData;
        for (uint32_t j = 0; j < pair.projectionCount && callCount < p.maxGameCallCount; j++) {
            const Projection& projection = pair.projections[j];
            ProjectionValues values;
            // The values are worked out once per projection and shared by its calls. A null
            // scissor ends the test early, before the viewport is looked up.
            if (projection.scissorRect.isNull() || !projectionValues(d, pair, projection, v, values)) {
                continue;
            }
            for (uint32_t k = 0; k < projection.gameCallCount && callCount < p.maxGameCallCount; k++) {
                addCall(projection, values, projection.gameCalls[k]);
            }
        }
    }

private:
    void addCall(const Projection& projection, const ProjectionValues& values, const GameCall& gameCall) {
        const DrawCall& call = gameCall.callDesc;
        // One entry is pushed here for the one instance added below. The two lists must stay the
        // same length, because the instance's position is later pushed to the shaders as
        // renderIndex.
        renderIndices.push_back(
            {call.callIndex, gameCall.triIndexStart, call.tileIndex, call.tileCount, gameCall.highlightColor});
        // The reference holds until the list grows again. Nothing called below may add an instance
        // while it is in use.
        RasterInstance& instance = instances.emplace_back();
        instance.screenScale = values.screenScale;
        instance.screenOffset = values.screenOffset;
        const uint32_t renderIndex = uint32_t(instances.size() - 1);
        // The fill mode is tested first, so a fill call becomes a clear whatever its vertex test
        // phase says, and it leaves an open test open.
        if (cycleType(call.otherMode) == OtherMode::cycleFill) {
            fillClear(instance, gameCall, pair, p.fbStorage->colorTarget != nullptr, v);
        } else if (call.vertexTestZPhase == 2) {
            // Phase 2 closes the test: later triangles read the ordinary face indices again. The
            // instance records nothing but keeps its place in the lists.
            instance.type = RasterInstance::Type::None;
            testZInstance = noTestZ;
        } else if (call.vertexTestZPhase == 1) {
            // Phase 1 opens a test whose output starts at the cursor. Its count starts at zero and
            // grows in addDraw with the draws that follow. A second phase 1 without a phase 2
            // between them simply takes over as the open test.
            instance.type = RasterInstance::Type::VertexTestZ;
            instance.vertexTestZ = {v.scale, call.vertexTestZIndex, gameCall.triIndexStart + 3, testZCursor, 0};
            testZInstance = int32_t(renderIndex);
        } else {
            addDraw(instance, projection, values, gameCall);
        }
        // Instances of type None are listed and counted too, so they also use up the draw-call
        // limit.
        scene.instanceIndices.push_back(renderIndex);
        callCount++;
    }

    void addDraw(RasterInstance& instance, const Projection& projection, const ProjectionValues& values,
                 const GameCall& gameCall) {
        const DrawCall& call = gameCall.callDesc;
        // Must come first: choosePipeline and placeRectangle read the mode bits from the
        // instance's copy.
        instance.shaderDesc = gameCall.shaderDesc;
        choosePipeline(instance);
        instance.triangleCount = call.triangleCount;
        // The flag makes the recorder bind the tested index buffer for RSP triangles, and it
        // drives the counting at the end of this method.
        if (testZInstance != noTestZ) {
            instance.flags |= RasterInstance::testZIndexed;
        }
        float horizontalScale = 1.0f;
        int32_t scissorMisalignment = 0;
        switch (projection.type) {
        case Projection::Type::Perspective:
        case Projection::Type::Orthographic:
            instance.type = RasterInstance::Type::RSPTriangles;
            // While a test is open, the draw reads the indices which that test writes, from the
            // cursor on, and not its own face indices.
            instance.first = testZInstance != noTestZ ? testZCursor : gameCall.triIndexStart;
            horizontalScale = values.vpScale;
            break;
        case Projection::Type::Rectangle:
            placeRectangle(instance, gameCall, horizontalScale, scissorMisalignment);
            break;
        case Projection::Type::Triangle:
            instance.type = RasterInstance::Type::RawTriangles;
            // For raw triangles and rectangles first is a starting vertex, as they are drawn
            // without indices; for RSP triangles it is a starting index.
            instance.first = gameCall.rectIndexStart;
            horizontalScale = v.squeeze;
            break;
        default:
            instance.type = RasterInstance::Type::None;
            break;
        }
        // The scissor takes the same horizontal scale and misalignment as the geometry. With
        // different values it would cut off part of the squeezed picture or let through what lies
        // beside it.
        RenderRect scissor =
            convertFixedRect(call.scissorRect, v.scale, v.fbWidth, horizontalScale, v.weight, scissorMisalignment,
                             uint16_t(call.scissorLeftOrigin), uint16_t(call.scissorRightOrigin));
        // Narrows the scissor to the viewport. If the two do not meet, the result is inverted;
        // clipping keeps it empty and recordDraw drops the draw.
        if (values.viewport) {
            scissor.left = std::max(scissor.left, values.vpRect.left);
            scissor.top = std::max(scissor.top, values.vpRect.top);
            scissor.right = std::min(scissor.right, values.vpRect.right);
            scissor.bottom = std::min(scissor.bottom, values.vpRect.bottom);
        }
        instance.scissor = clipped(scissor, v.extentWidth, v.extentHeight);
        // Reserves room for the draw's indices. With the cursor at 0, draws of 10 and 4 triangles
        // start at 0 and 30, the test ends up with a count of 42, and the next test writes from 42
        // on.
        if ((instance.flags & RasterInstance::testZIndexed) != 0) {
            instances[uint32_t(testZInstance)].vertexTestZ.indexCount += 3 * call.triangleCount;
            testZCursor += 3 * call.triangleCount;
        }
    }

    // The specialised pipeline of the call's description when the cache
    // has compiled it, else the generic shader's for its depth state.
    void choosePipeline(RasterInstance& instance) {
        const uint32_t omL = instance.shaderDesc.omL;
        const uint32_t omH = instance.shaderDesc.omH;
        RasterShader* shader = nullptr;
        // The lookup object holds the cache pointer unchecked, hence the null test here.
        if (!p.ubershadersOnly && p.rasterShaderCache != nullptr) {
            shader = shaders.find(instance.shaderDesc);
        }
        // A shader may exist without a usable pipeline; the draw then falls back to the generic
        // one, and a later workload can pick up the specialised one.
        if (shader != nullptr && usable(shader->pipeline.get())) {
            instance.pipeline = shader->pipeline.get();
        } else if (uber != nullptr) {
            // Copy mode neither tests nor writes depth, whatever its mode bits say.
            const bool copy = ((omH >> OtherMode::cycleTypeShift) & 3) == OtherMode::cycleCopy;
            const bool decal = ((omL >> OtherMode::zModeShift) & 3) == OtherMode::zModeDecal;
            // Decals leave the pipeline's depth test off. recordDraw gives them the read-only
            // depth framebuffer instead, whose descriptor set holds the pair's depth texture for
            // the shader.
            const bool zCmp = !copy && (omL & OtherMode::zCompare) != 0 && !decal;
            const bool zUpd = !copy && (omL & OtherMode::zUpdate) != 0;
            instance.pipeline = uber->getPipeline(zCmp, zUpd, (omL & OtherMode::coverageAdd) != 0);
        }
    }

    // A rectangle's place on the screen, squeezed unless it stretches to
    // the full width, and its post-blend noise passes.
    void placeRectangle(RasterInstance& instance, const GameCall& gameCall, float& horizontalScale,
                        int32_t& scissorMisalignment) {
        const DrawCall& call = gameCall.callDesc;
        const uint32_t omL = instance.shaderDesc.omL;
        const uint32_t omH = instance.shaderDesc.omH;
        instance.type = RasterInstance::Type::Rectangle;
        instance.first = gameCall.rectIndexStart;
        // An edge tied to an origin is placed relative to it, so a rectangle counts as full width
        // only when neither edge has one.
        const bool fullWidth = coversWidth(call.rect, v.drawn) && call.rectLeftOrigin == noRectOrigin &&
                               call.rectRightOrigin == noRectOrigin;
        // An aspect setting of 1 forces the full stretch and 2 forces the squeeze. With other
        // values, tile copies and full-width rectangles stretch and the rest are squeezed.
        const bool unsqueezed =
            call.rectAspect == 1 || (call.rectAspect != 2 && (usesTileCopy(p.workload->drawData, call) || fullWidth));
        // Passed back through the references so that addDraw places the scissor with exactly the
        // values used for the rectangle.
        horizontalScale = unsqueezed ? 1.0f : v.squeeze;
        scissorMisalignment = unsqueezed ? 0 : v.misalignment;
        const pelvrin::RenderViewport r =
            convertViewportRect(call.rect, v.scale, v.fbWidth, horizontalScale, v.weight, float(scissorMisalignment),
                                call.rectLeftOrigin, call.rectRightOrigin);
        if (p.postBlendNoise) {
            const bool noise = ((omH >> 6) & 3) == 2;
            // Noise goes only to rectangles that neither compare nor update depth.
            if (noise && (omL & (OtherMode::zCompare | OtherMode::zUpdate)) == 0) {
                instance.flags |= RasterInstance::postBlendNoise;
            }
            // Set even without noise on this rectangle; the recorder looks at it only inside its
            // noise branch.
            if (p.postBlendNoiseNegative) {
                instance.flags |= RasterInstance::postBlendNegative;
            }
        }
        // Size as a share of the viewport, and the centre's distance from the middle in clip
        // space. In a 1280x720 viewport, a 640x360 rectangle at x 320, y 0 gets scale 0.5 by 0.5;
        // its centre (640, 180) gives offsets 0 and (360 - 180) / 360 = 0.5, upwards, plus the
        // half pixel.
        instance.screenScale = {r.width / v.W, r.height / v.H};
        instance.screenOffset = {(r.x + r.width / 2.0f - v.half.x) / v.half.x + v.pixelOffset.x,
                                 (v.half.y - (r.y + r.height / 2.0f)) / v.half.y + v.pixelOffset.y};
    }

    const FramebufferRenderer::DrawParams& p;
    const FramebufferPair& pair;
    const PairValues& v;
    const RasterShaderUber* uber;
    std::vector<RasterInstance>& instances;
    std::vector<interop::RenderIndices>& renderIndices;
    RasterScene& scene;
    ShaderLookups shaders;
    uint32_t callCount = 0;
    // Position in instances of the open test, kept as an index because growth of the list would
    // invalidate a pointer.
    int32_t testZInstance = noTestZ;
    // Next free position in the vertex tests' index buffer. It starts at 0 for each pair and grows
    // across all of the pair's tests, so their outputs do not overlap.
    uint32_t testZCursor = 0;
};

} // namespace

// Prepares everything submitRasterScene later reads: descriptor sets, pipelines, buffer views and
// instances. The shared parts are set before the early returns, so a pair without projections
// still leaves a usable framebuffer record.
void FramebufferRenderer::addFramebuffer(const DrawParams& p) {
    Framebuffer& framebuffer = nextFramebuffer(p.worker, p.fbStorage);
    framebuffer.drawParams = p;
    writeFramebufferSets(framebuffer, p);
    const RasterShaderUber* uber = takeUberPipelines(p.rasterShaderCache);
    setWorkloadViews(*p.workload);
    framebuffer.viewport = {0.0f, 0.0f, p.resolutionScale.x * float(p.fbWidth), float(p.targetHeight), 0.0f, 1.0f};

    const Workload& workload = *p.workload;
    // The list may be longer than the number of pairs in use, so the index is checked against
    // both.
    if (p.fbPairIndex >= workload.fbPairCount || p.fbPairIndex >= workload.fbPairs.size()) {
        return;
    }
    const FramebufferPair& pair = workload.fbPairs[p.fbPairIndex];
    if (pair.projectionCount == 0) {
        return;
    }
    const PairValues values = pairValues(p, pair);
    // The pair's scene: the record's first, reused from workload to workload.
    const uint64_t sceneIndex = framebuffer.sceneIndices.size();
    if (framebuffer.scenes.size() <= sceneIndex) {
        framebuffer.scenes.emplace_back();
    }
    RasterScene& scene = framebuffer.scenes[sceneIndex];
    // Empties the reused scene's list, which would otherwise still name instances of an earlier
    // workload.
    scene.instanceIndices.clear();
    PairInstances(p, pair, values, uber, instances, renderIndices, scene).addProjections();
    // A scene without instances is not listed, and its slot is taken again by the next pair added
    // to the same record.
    if (!scene.instanceIndices.empty()) {
        framebuffer.sceneIndices.push_back(sceneIndex);
    }
}

void FramebufferRenderer::writeFramebufferSets(Framebuffer& framebuffer, const DrawParams& p) {
    const float2 scale = p.resolutionScale;
    // The target's size is divided back to unscaled pixels: 1280x720 with scales of 4 and 3 gives
    // 320x240.
    const interop::FramebufferParams params{
        {float(p.targetWidth) / scale.x, float(p.targetHeight) / scale.y}, scale, p.horizontalMisalignment};
    // The buffer keeps what was written into it, and the GPU is done with
    // it before the next workload is recorded.
    const bool written =
        framebuffer.paramsWritten && std::memcmp(&framebuffer.writtenParams, &params, sizeof(params)) == 0;
    // The record of what was written changes only after a successful copy. If mapping fails, the
    // next call still sees a difference and tries again.
    if (!written && rsp_pass::usable(framebuffer.paramsBuffer.get())) {
        void* mapped = framebuffer.paramsBuffer->map(0, nullptr);
        if (mapped != nullptr) {
            std::memcpy(mapped, &params, sizeof(params));
            framebuffer.paramsBuffer->unmap(0, nullptr);
            framebuffer.writtenParams = params;
            framebuffer.paramsWritten = true;
        }
    }
    RenderTarget* colorTarget = p.fbStorage->colorTarget;
    RenderTarget* depthTarget = p.fbStorage->depthTarget;
    // The dummies fill the colour slot of a pair without a colour target, so that the slot is
    // bound to a valid texture.
    pelvrin::RenderTexture* colorTexture = dummyColorTexture.get();
    pelvrin::RenderTextureView* colorView = dummyColorView.get();
    if (colorTarget != nullptr) {
        colorTexture = colorTarget->getResolvedTexture();
        colorView = colorTarget->getResolvedTextureView();
    }
    // The two sets share parameters and colour and differ in depth. The read set gets the real
    // depth texture; the write set gets a dummy, since a texture being written as the depth
    // attachment cannot be read in the DEPTH_READ layout at the same time.
    for (FramebufferRendererDescriptorFramebufferSet* set :
         {framebuffer.depthReadSet.get(), framebuffer.depthWriteSet.get()}) {
        pelvrin::RenderDescriptorSet& s = *set->descriptorSet;
        if (rsp_pass::usable(framebuffer.paramsBuffer.get())) {
            s.setBuffer(set->fbParamsIndex, framebuffer.paramsBuffer.get(), sizeof(params), nullptr, nullptr);
        }
        s.setTexture(set->colorIndex, colorTexture, RenderTextureLayout::SHADER_READ, colorView);
        if (set == framebuffer.depthReadSet.get()) {
            if (depthTarget != nullptr) {
                s.setTexture(set->backgroundDepthIndex, depthTarget->texture.get(), RenderTextureLayout::DEPTH_READ,
                             depthTarget->textureView.get());
            }
        } else {
            s.setTexture(set->backgroundDepthIndex, dummyDepthTexture.get(), RenderTextureLayout::DEPTH_READ,
                         dummyDepthView.get());
        }
    }
}

// Copies borrowed pointers out of the generic shader, which must live until the scenes are
// recorded. When there is none, it returns null and the members keep their values.
const RasterShaderUber* FramebufferRenderer::takeUberPipelines(RasterShaderCache* cache) {
    const RasterShaderUber* uber = cache != nullptr ? cache->getGPUShaderUber() : nullptr;
    if (uber != nullptr) {
        rasterPipelineLayout = uber->pipelineLayout.get();
        postBlendAddPipeline = uber->postBlendDitherNoiseAddPipeline.get();
        postBlendSubPipeline = uber->postBlendDitherNoiseSubPipeline.get();
        postBlendSubNegativePipeline = uber->postBlendDitherNoiseSubNegativePipeline.get();
    }
    return uber;
}

// Points the shared views at one workload's buffers. Scenes must be recorded while these views
// still describe their own workload, as the recorder reads them from the renderer.
void FramebufferRenderer::setWorkloadViews(const Workload& workload) {
    const DrawData& d = workload.drawData;
    const DrawBuffers& draw = workload.drawBuffers;
    const OutputBuffers& out = workload.outputBuffers;
    const uint64_t rspVertices = d.worldIndices.size();
    // Four floats make one raw position, hence the division. The byte counts below are per vertex:
    // 16 for a position or colour, 8 for a texture coordinate.
    const uint64_t rawVertices = d.rdpPositions.size() / 4;
    rspVertexViews[0] = vertexView(out.screenPosBuffer.buffer.get(), 16 * rspVertices);
    rspVertexViews[1] = vertexView(out.genTexCoordBuffer.buffer.get(), 8 * rspVertices);
    rspVertexViews[2] = vertexView(out.shadedColBuffer.buffer.get(), 16 * rspVertices);
    // Same slot order as the RSP views: position, texture coordinate, colour. Both kinds are bound
    // with the same inputSlots, so the order and the strides must agree.
    rawVertexViews[0] = vertexView(draw.rdpPositionBuffer.defaultBuffer.get(), 16 * rawVertices);
    rawVertexViews[1] = vertexView(draw.rdpTexcoordBuffer.defaultBuffer.get(), 8 * rawVertices);
    rawVertexViews[2] = vertexView(draw.rdpColorBuffer.defaultBuffer.get(), 16 * rawVertices);
    faceIndexView = {{draw.faceIndicesBuffer.defaultBuffer.get(), 0},
                     uint32_t(std::min<uint64_t>(4 * d.faceIndices.size(), 0xFFFFFFFFu)),
                     pelvrin::RenderFormat::R32_UINT};
    // The plain pointer is kept beside the view for the recorder's barriers and for its check that
    // vertex tests can run at all.
    testZIndexBuffer = out.testZIndexBuffer.buffer.get();
    // Sized by the allocation, because these indices are written on the GPU by the vertex tests
    // and have no list on the CPU side to measure.
    testZIndexView = {{testZIndexBuffer, 0},
                      uint32_t(std::min<uint64_t>(out.testZIndexBuffer.allocatedSize, 0xFFFFFFFFu)),
                      pelvrin::RenderFormat::R32_UINT};
}

// Returns true when it switched, and the caller must then bind the matching framebuffer set again.
// currentDepthRead must describe what the command list really has bound, or a needed barrier is
// left out.
bool FramebufferRenderer::submitDepthAccess(RenderWorker* worker, RenderFramebufferStorage* storage, bool depthRead,
                                            bool& currentDepthRead) {
    if (depthRead == currentDepthRead) {
        return false;
    }
    pelvrin::RenderCommandList& list = *worker->commandList;
    if (storage->depthTarget != nullptr && storage->depthTarget->texture != nullptr) {
        const pelvrin::RenderTextureBarrier barrier{storage->depthTarget->texture.get(),
                                                    depthRead ? RenderTextureLayout::DEPTH_READ
                                                              : RenderTextureLayout::DEPTH_WRITE};
        // A read-only depth target is also read by the vertex tests' compute
        // program.
        list.barriers(depthRead ? GRAPHICS | COMPUTE : GRAPHICS, nullptr, 0, &barrier, 1);
    }
    // Follows the barrier, so that the depth texture is already in the layout this framebuffer
    // expects. Without a depth target the barrier is skipped, but the framebuffer still changes.
    list.setFramebuffer(depthRead ? storage->readOnlyDepthFramebuffer.get() : storage->framebuffer.get());
    currentDepthRead = depthRead;
    return true;
}

namespace {

// The recording of one raster scene into one framebuffer: what was bound
// last, so that unchanged state is not recorded again, and the counts of
// what it skipped.
class SceneRecorder {
public:
    // The depth access is held by reference: a switch made in this scene is seen by the caller and
    // carries over to the next scene.
    SceneRecorder(FramebufferRenderer& renderer, RenderWorker* worker, FramebufferRenderer::Framebuffer& framebuffer,
                  RenderFramebufferStorage* storage, bool& depthRead)
        : renderer(renderer), worker(worker), list(*worker->commandList), framebuffer(framebuffer), storage(storage),
          colorTarget(storage->colorTarget), depthRead(depthRead),
          // Draws need a colour attachment for the pipelines made with one
          // (a depth-only pair's is its storage's stand-in), and the generic
          // shader's layout (none without shader code).
          colorAttached(colorTarget != nullptr || storage->standInColor != nullptr),
          drawing(colorAttached && renderer.rasterPipelineLayout != nullptr) {}

    void record(const RasterScene& scene) {
        // Clears need no pipeline or descriptor set, so they are still recorded when drawing is
        // false.
        if (drawing) {
            bindGraphicsState();
        }
        for (const uint32_t renderIndex : scene.instanceIndices) {
            const RasterInstance& instance = renderer.instances[renderIndex];
            switch (instance.type) {
            case RasterInstance::Type::RSPTriangles:
            case RasterInstance::Type::RawTriangles:
            case RasterInstance::Type::Rectangle:
                recordDraw(instance, renderIndex);
                break;
            case RasterInstance::Type::Clear:
                recordClear(instance);
                break;
            case RasterInstance::Type::VertexTestZ:
                recordVertexTestZ(instance);
                break;
            case RasterInstance::Type::None:
                break;
            }
        }
        reportSkips();
        // Marked after every scene, even when its draws were skipped.
        if (colorTarget != nullptr) {
            colorTarget->markForResolve();
        }
        if (storage->depthTarget != nullptr) {
            storage->depthTarget->markForResolve();
        }
    }

private:
    // Set 3 follows the depth access, so this must run after each switch.
    void bindFramebufferSet() {
        list.setGraphicsDescriptorSet(depthRead ? framebuffer.depthReadSet->descriptorSet.get()
                                                : framebuffer.depthWriteSet->descriptorSet.get(),
                                      3);
    }

    void bindGraphicsState() {
        list.setGraphicsPipelineLayout(renderer.rasterPipelineLayout);
        list.setGraphicsDescriptorSet(renderer.commonSet->descriptorSet.get(), 0);
        if (renderer.textureSet != nullptr) {
            list.setGraphicsDescriptorSet(renderer.textureSet->descriptorSet.get(), 1);
            // The one texture set is bound at both indices, 1 and 2.
            list.setGraphicsDescriptorSet(renderer.textureSet->descriptorSet.get(), 2);
        }
        bindFramebufferSet();
        list.setViewports(&framebuffer.viewport, 1);
    }

    // Resets the memory to values no real draw can match. None is not a drawn type, and the zero
    // scissor is empty, which recordDraw rejects before it compares. The next draw therefore sets
    // everything again.
    void forgetBoundState() {
        lastType = RasterInstance::Type::None;
        lastIndexed = 0;
        lastPipeline = nullptr;
        lastScissor = {0, 0, 0, 0};
    }

    // Switches to the read-only or the written depth framebuffer, its set
    // bound again when it switched.
    void useDepthAccess(bool read) {
        if (FramebufferRenderer::submitDepthAccess(worker, storage, read, depthRead)) {
            bindFramebufferSet();
        }
    }

    // The vertex buffers of the instance's kind (and for RSP triangles the
    // index buffer, vertex-tested or not), when they changed.
    void bindVertexInput(const RasterInstance& instance, bool rsp, uint8_t indexed) {
        // The index buffer matters to RSP triangles alone, so raw kinds ignore the indexed flag.
        // Changing between raw triangles and rectangles binds the same buffers again, which costs
        // a call but changes nothing.
        if (instance.type == lastType && (!rsp || indexed == lastIndexed)) {
            return;
        }
        if (rsp) {
            list.setVertexBuffers(0, renderer.rspVertexViews, 3, renderer.inputSlots);
            list.setIndexBuffer(indexed != 0 ? &renderer.testZIndexView : &renderer.faceIndexView);
            lastIndexed = indexed;
        } else {
            list.setVertexBuffers(0, renderer.rawVertexViews, 3, renderer.inputSlots);
        }
        lastType = instance.type;
    }

    void recordDraw(const RasterInstance& instance, uint32_t renderIndex);
    void recordClear(const RasterInstance& instance);
    void recordVertexTestZ(const RasterInstance& instance);

    // Reports totals once per scene, so a pair with many skipped draws gives one line and not
    // hundreds.
    void reportSkips() const {
        if (skipped > 0) {
            drimzel::log::warning(drimzel::log::render,
                                  "Framebuffer pair without a colour attachment: %u draws and vertex tests skipped.",
                                  skipped);
        }
        if (untestedDraws > 0) {
            drimzel::log::warning(drimzel::log::render,
                                  "Workload without vertex-tested indices: %u vertex-tested draws skipped.",
                                  untestedDraws);
        }
    }

    FramebufferRenderer& renderer;
    RenderWorker* worker;
    pelvrin::RenderCommandList& list;
    FramebufferRenderer::Framebuffer& framebuffer;
    RenderFramebufferStorage* storage;
    RenderTarget* colorTarget;
    bool& depthRead;
    // Must stay declared before drawing: members are initialised in declaration order, and drawing
    // is computed from this one.
    const bool colorAttached;
    const bool drawing;
    RasterInstance::Type lastType = RasterInstance::Type::None;
    uint8_t lastIndexed = 0;
    const pelvrin::RenderPipeline* lastPipeline = nullptr;
    RenderRect lastScissor{0, 0, 0, 0};
    uint32_t skipped = 0;
    uint32_t untestedDraws = 0;
};

// Triangles or a rectangle: the depth access its Z mode needs, scissor,
// pipeline and push constants, the draw, and the post-blend noise draws.
void SceneRecorder::recordDraw(const RasterInstance& instance, uint32_t renderIndex) {
    if (!drawing) {
        // Adds one only when the colour attachment is missing. Draws skipped for want of a
        // pipeline layout are not counted, since the warning speaks of the attachment.
        skipped += !colorAttached;
        return;
    }
    const bool rsp = instance.type == RasterInstance::Type::RSPTriangles;
    const uint8_t indexed = instance.flags & RasterInstance::testZIndexed;
    if (rsp && indexed != 0 && !rsp_pass::usable(renderer.testZIndexBuffer)) {
        untestedDraws++; // their vertex test was skipped: no buffer for its indices
        return;
    }
    bindVertexInput(instance, rsp, indexed);
    // Checked before the depth access changes, so a draw that records nothing causes no barrier or
    // framebuffer switch.
    if (rectEmpty(instance.scissor) || !usable(instance.pipeline)) {
        return;
    }
    const uint32_t omL = instance.shaderDesc.omL;
    // Decals need depth as a texture, and depth updates need it writable. The update is tested
    // last and so wins for a draw with both. A draw with neither keeps the current access, which
    // saves switches.
    if (((omL >> OtherMode::zModeShift) & 3) == OtherMode::zModeDecal) {
        useDepthAccess(true);
    }
    if ((omL & OtherMode::zUpdate) != 0) {
        useDepthAccess(false);
    }
    if (instance.scissor != lastScissor) {
        list.setScissors(&instance.scissor, 1);
        lastScissor = instance.scissor;
    }
    if (instance.pipeline != lastPipeline) {
        list.setPipeline(instance.pipeline);
        lastPipeline = instance.pipeline;
    }
    // Pushed for each draw, since renderIndex differs every time. The shaders use it to find the
    // draw's entry in the render indices.
    interop::RasterParams constants;
    constants.renderIndex = renderIndex;
    constants.screenScale = instance.screenScale;
    constants.screenOffset = instance.screenOffset;
    list.setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
    // Three vertices or indices per triangle: a count of 2 draws 6. The noise passes reuse this,
    // so they cover exactly the same geometry.
    const auto drawOnce = [&] {
        if (rsp) {
            list.drawIndexedInstanced(3 * instance.triangleCount, 1, instance.first, 0, 0);
        } else {
            list.drawInstanced(3 * instance.triangleCount, 1, instance.first, 0);
        }
    };
    drawOnce();
    if ((instance.flags & RasterInstance::postBlendNoise) != 0) {
        const auto drawWith = [&](pelvrin::RenderPipeline* pipeline) {
            if (usable(pipeline)) {
                list.setPipeline(pipeline);
                drawOnce();
            }
        };
        // The negative variant is one pass that takes the place of the add and subtract pair.
        if ((instance.flags & RasterInstance::postBlendNegative) != 0) {
            drawWith(renderer.postBlendSubNegativePipeline);
        } else {
            drawWith(renderer.postBlendAddPipeline);
            drawWith(renderer.postBlendSubPipeline);
        }
        // A noise pipeline may be bound now, so the next draw must set its own even if it equals
        // the last one remembered.
        lastPipeline = nullptr;
    }
}

// A clear of the colour target, or of the depth target of a pair without
// one; the whole target without a rectangle.
void SceneRecorder::recordClear(const RasterInstance& instance) {
    // Same choice as in fillClear: with a colour target the clear value is a colour, without one
    // its red channel is a depth.
    const RenderTarget* clearTarget = colorTarget != nullptr ? colorTarget : storage->depthTarget;
    const RenderRect& rect = instance.clearRect;
    if (rectEmpty(rect) || clearTarget == nullptr) {
        return;
    }
    // A rectangle of 0, 0, 1280, 720 on a 1280x720 target becomes a clear without rectangles,
    // which covers the whole target.
    const bool whole = rect.left == 0 && rect.top == 0 && rect.right == int32_t(clearTarget->width) &&
                       rect.bottom == int32_t(clearTarget->height);
    const RenderRect* rects = whole ? nullptr : &rect;
    const uint32_t count = whole ? 0 : 1;
    if (colorTarget != nullptr) {
        list.clearColor(0, instance.clearColor, rects, count);
    } else {
        list.clearDepthStencil(true, false, instance.clearColor.r, 0, rects, count);
    }
}

// The vertex test's compute dispatch against the read-only depth target,
// between the barriers of its index buffer; the graphics state is bound
// again after it.
void SceneRecorder::recordVertexTestZ(const RasterInstance& instance) {
    if (!drawing) {
        skipped += !colorAttached;
        return;
    }
    // The depth target the test reads has the sample count of the pair's
    // targets.
    const RenderTarget* sampled = colorTarget != nullptr ? colorTarget : storage->depthTarget;
    const ShaderRecord& record = sampled != nullptr && sampled->multisampling.sampleCount > 1
                                     ? renderer.shaderLibrary->rspVertexTestZMS
                                     : renderer.shaderLibrary->rspVertexTestZ;
    pelvrin::RenderBuffer* indexBuffer = renderer.testZIndexBuffer;
    if (!rsp_pass::usable(indexBuffer) || renderer.vertexTestZSet == nullptr || !usable(record.pipeline.get())) {
        return; // no index buffer for vertex tests, or no program
    }
    // Comes before the dispatch: it puts the depth target into its readable layout with a barrier
    // that includes the compute stage.
    useDepthAccess(true);
    const pelvrin::RenderBufferBarrier toWrite{indexBuffer, 2};
    // Makes the dispatch wait for earlier use of the index buffer, which preceding draws may still
    // be reading.
    list.barriers(COMPUTE, &toWrite, 1, nullptr, 0);
    list.setPipeline(record.pipeline.get());
    list.setComputePipelineLayout(record.pipelineLayout.get());
    // The index count in here is already final, because all the pair's draws were added before
    // recording began.
    list.setComputePushConstants(0, &instance.vertexTestZ, 0, sizeof(instance.vertexTestZ));
    list.setComputeDescriptorSet(renderer.vertexTestZSet->descriptorSet.get(), 0);
    list.setComputeDescriptorSet(framebuffer.depthReadSet->descriptorSet.get(), 1);
    list.dispatch(1, 1, 1);
    const pelvrin::RenderBufferBarrier toRead{indexBuffer, 1};
    // Without this barrier the following draws could fetch indices before the dispatch has written
    // them.
    list.barriers(GRAPHICS, &toRead, 1, nullptr, 0);
    // Binding first and forgetting after leaves the next draw to set its pipeline, scissor and
    // vertex input itself, as the compute pipeline has replaced the last one.
    bindGraphicsState();
    forgetBoundState();
}

} // namespace

// The recorder lives for a single scene, so each scene binds its state afresh; only depthRead
// passes from one to the next. The instances and views must have been set up by addFramebuffer
// before.
void FramebufferRenderer::submitRasterScene(RenderWorker* worker, Framebuffer& framebuffer,
                                            RenderFramebufferStorage* storage, const RasterScene& scene,
                                            bool& depthRead) {
    SceneRecorder(*this, worker, framebuffer, storage, depthRead).record(scene);
}

} // namespace Veltra
