/*
 * Builds the view and projection matrices of a frame by blending each matched camera between the
 * previous and current game frames and correcting it for the output aspect ratio. process first
 * resets the interpolated sets to the game's own matrices, then processScene overwrites the
 * entries it can resolve. upload sends only the combined view-projection matrices, so it has to
 * follow process. The game's matrices are read and never written here, so running process again
 * with other weights starts from the same input.
 */
#include "veltra/projection_processor.hpp"

#include <algorithm>
#include <cmath>

namespace Veltra {

namespace {

// The one vpOrigins value with which coversDrawnWidth can return true.
constexpr uint16_t noOrigin = 0x800;

// A viewport edge in quarter pixels, rounded to nearest; far-off values are
// held inside the 10.2 range and NaN reads as 0.
int32_t quarterPixels(float pixels) {
    // 10.3 pixels become 41.2 quarters and round to 41. NaN has to be caught before the clamp,
    // which would let it through to lround. The limits are plus and minus 2^30, which a float
    // holds exactly and an int32_t can contain.
    const float quarters = pixels * 4.0f;
    if (!(quarters == quarters)) {
        return 0;
    }
    return int32_t(std::lround(std::clamp(quarters, -1073741824.0f, 1073741824.0f)));
}

void scaleColumn0(float4x4& m, float factor) {
    for (int i = 0; i < 4; i++) {
        m[i][0] *= factor;
    }
}

} // namespace

// Takes four clip ratios in the order x, y, x, y, one pair for each of two opposite corners. With
// translate.x and scale.x both 160, ratios of 1 and -1 give edges at 0 and 320 pixels, or 0 and
// 1280 quarters. The signs of ratio and scale decide which edge comes out smaller, hence the min
// and max.
FixedRect viewportClipRect(const RSPViewport& viewport, const int16_t* ratios) {
    const int32_t x0 = quarterPixels(viewport.translate.x - float(ratios[0]) * viewport.scale.x);
    const int32_t y0 = quarterPixels(viewport.translate.y - float(ratios[1]) * viewport.scale.y);
    const int32_t x1 = quarterPixels(viewport.translate.x - float(ratios[2]) * viewport.scale.x);
    const int32_t y1 = quarterPixels(viewport.translate.y - float(ratios[3]) * viewport.scale.y);
    return {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

// Tells whether a projection spans the drawn area from left to right. Its scissor is cut down to
// the viewport's clip rectangle when it uses one, and the result must reach both side edges of the
// drawn rectangle. Top and bottom edges are not compared, but the region must be strictly wider
// than tall, so a square one fails.
bool coversDrawnWidth(const DrawData& d, const FramebufferPair& pair, const Projection& projection) {
    const uint32_t t = projection.transformsIndex;
    FixedRect rect = projection.scissorRect;
    if (projection.usesViewport()) {
        // A viewport the draw data does not hold cannot be measured: the
        // projection is taken as partial.
        if (t >= d.rspViewportVector.size() || uint64_t(t) * 4 + 4 > d.clipRatios.size()) {
            return false;
        }
        // Each transform owns four consecutive ratios: index 2 uses entries 8 to 11 and needs at
        // least 12 in the list. The 64-bit product cannot wrap for a large index.
        rect = rect.intersection(viewportClipRect(d.rspViewportVector[t], &d.clipRatios[uint64_t(t) * 4]));
    }
    if (rect.isEmpty() || t >= d.vpOrigins.size() || d.vpOrigins[t] != noOrigin) {
        return false;
    }
    const FixedRect& drawn = pair.drawColorRect;
    return rect.ulx <= drawn.ulx && rect.lrx >= drawn.lrx && rect.width(true, true) > rect.height(true, true);
}

// The destructor body runs before members are destroyed, so the uploader goes ahead of everything
// else the object holds.
ProjectionProcessor::~ProjectionProcessor() { uploader.reset(); }

// Gives the factor for the projection's first column. Group aspect 0 decides by coverage, 2 always
// corrects and other values leave the projection alone. An aspectRatioScale of 1.5 gives about
// 0.667, and the scale must not be zero.
float ProjectionProcessor::aspectFactor(const DrawData& d, const FramebufferPair& pair, const Projection& projection,
                                        float aspectRatioScale) {
    switch (viewProjTransformGroup(d, projection.transformsIndex).aspect) {
    case 0:
        return coversDrawnWidth(d, pair, projection) ? 1.0f / aspectRatioScale : 1.0f;
    case 2:
        return 1.0f / aspectRatioScale;
    default:
        return 1.0f;
    }
}

void ProjectionProcessor::process(const ProcessParams& params) {
    // Gives every entry a valid value before any scene is handled, because processScene skips
    // projections it cannot resolve. Current and previous sets start equal, so a skipped entry
    // shows no motion between them.
    forEachWorkload(params, [](uint32_t, Workload& workload, const GameFrameMap::WorkloadMap&) {
        DrawData& d = workload.drawData;
        d.viewTransformsInterp = d.viewTransforms;
        d.projTransformsInterp = d.projTransforms;
        d.viewProjTransformsInterp = d.viewProjTransforms;
        d.prevViewTransformsInterp = d.viewTransforms;
        d.prevProjTransformsInterp = d.projTransforms;
        d.prevViewProjTransformsInterp = d.viewProjTransforms;
    });
    for (uint64_t i = 0; i < params.curFrame->perspectiveScenes.size(); i++) {
        processScene(params, params.curFrame->perspectiveScenes[i], i);
    }
    // The index starts again from zero here; processScene compares it with the debugger camera's
    // scene only for Perspective projections.
    for (uint64_t i = 0; i < params.curFrame->orthographicScenes.size(); i++) {
        processScene(params, params.curFrame->orthographicScenes[i], i);
    }
}

void ProjectionProcessor::processScene(const ProcessParams& params, const GameScene& scene, uint64_t sceneIndex) {
    for (const GameIndices::Projection& entry : scene.projections) {
        if (entry.workloadIndex >= params.ring.size()) {
            continue;
        }
        Workload& workload = params.ring[entry.workloadIndex];
        // Both the count and the container's size bound the index, as either may be the smaller.
        // The same holds for projections below.
        if (entry.fbPairIndex >= std::min<size_t>(workload.fbPairCount, workload.fbPairs.size())) {
            continue;
        }
        const FramebufferPair& pair = workload.fbPairs[entry.fbPairIndex];
        if (entry.projectionIndex >= std::min<size_t>(pair.projectionCount, pair.projections.size())) {
            continue;
        }
        const Projection& projection = pair.projections[entry.projectionIndex];
        if (projection.scissorRect.isNull()) {
            continue;
        }
        DrawData& d = workload.drawData;
        const uint32_t t = projection.transformsIndex;
        // process made every set a copy of the game's lists, of their lengths.
        if (t >= d.viewTransforms.size() || t >= d.projTransforms.size() || t >= d.viewProjTransforms.size() ||
            t >= d.viewTransformsInterp.size() || t >= d.projTransformsInterp.size() ||
            t >= d.prevViewTransformsInterp.size() || t >= d.prevProjTransformsInterp.size() ||
            t >= d.viewProjTransformsInterp.size() || t >= d.prevViewProjTransformsInterp.size()) {
            continue;
        }

        // The previous frame's camera, when the matching paired this one.
        const DebuggerCamera& camera = workload.debuggerCamera;
        const RigidBody* body = nullptr;
        const float4x4* prevView = nullptr;
        const float4x4* prevProj = nullptr;
        const GameFrameMap::WorkloadMap* map = entry.workloadIndex < params.curFrame->workloadMaps.size()
                                                   ? &params.curFrame->workloadMaps[entry.workloadIndex]
                                                   : nullptr;
        // An enabled debugger camera turns off blending for the whole workload. Without a match,
        // body stays null and the current matrices serve as both the new and the prior result.
        if (params.prevFrame != nullptr && map != nullptr && map->mapped && !camera.enabled &&
            t < map->viewProjections.size() && map->viewProjections[t].matched) {
            const GameFrameMap::ViewProjectionMap& record = map->viewProjections[t];
            const Workload* previous = previousWorkload(params, *map);
            if (previous != nullptr && record.prevIndex < previous->drawData.viewTransforms.size() &&
                record.prevIndex < previous->drawData.projTransforms.size()) {
                // body, prevView and prevProj are set together, so testing body alone is enough
                // later on.
                body = &record.rigidBody;
                prevView = &previous->drawData.viewTransforms[record.prevIndex];
                prevProj = &previous->drawData.projTransforms[record.prevIndex];
            }
        }

        const float a = aspectFactor(d, pair, projection, params.aspectRatioScale);
        // Starting from the game's matrices and not the interpolated ones keeps the aspect factor
        // from being applied twice when two projections share a transform.
        float4x4 view = d.viewTransforms[t];
        float4x4 proj = d.projTransforms[t];
        if (camera.enabled && projection.type == Projection::Type::Perspective && camera.sceneIndex == sceneIndex) {
            view = camera.viewMatrix;
            proj = camera.projMatrix;
        }
        scaleColumn0(proj, a);

        float4x4 priorView = view;
        float4x4 priorProj = proj;
        if (body != nullptr) {
            // Kept aside because view is overwritten by the first lerp while the second still
            // needs the unblended matrix.
            const float4x4 current = view;
            view = body->lerp(params.curFrameWeight, *prevView, current, true);
            priorView = body->lerp(params.prevFrameWeight, *prevView, current, true);
            if (body->interpolateLinear || body->interpolateAngular) {
                float4x4 start = *prevProj;
                // The previous matrix is still unscaled, so it needs the same factor as the
                // current one. With a factor of 0.75 and 2.0 in both frames, both ends become 1.5;
                // otherwise the blend would drift from 2.0 to 1.5. Scaling a copy leaves the
                // previous workload intact.
                scaleColumn0(start, a);
                const float4x4 target = proj;
                proj = lerpMatrix(start, target, params.curFrameWeight);
                priorProj = lerpMatrix(start, target, params.prevFrameWeight);
            }
        }

        d.viewTransformsInterp[t] = view;
        d.projTransformsInterp[t] = proj;
        // Combined only after both parts are final, so that the product agrees with the separate
        // matrices stored beside it.
        d.viewProjTransformsInterp[t] = mul(view, proj);
        d.prevViewTransformsInterp[t] = priorView;
        d.prevProjTransformsInterp[t] = priorProj;
        d.prevViewProjTransformsInterp[t] = mul(priorView, priorProj);
    }
}

void ProjectionProcessor::upload(const ProcessParams& params) {
    beginUploads();
    forEachWorkload(params, [this](uint32_t, Workload& workload, const GameFrameMap::WorkloadMap&) {
        const DrawData& d = workload.drawData;
        // The shorter of the two lengths is used, so the upload cannot read past the end of the
        // interpolated list.
        addUpload(workload.drawBuffers.viewProjTransformsBuffer, d.viewProjTransformsInterp.data(),
                  std::min(d.viewProjTransforms.size(), d.viewProjTransformsInterp.size()), sizeof(float4x4));
    });
    submitUploads(params.worker, true);
}

} // namespace Veltra
