#pragma once

// The views, projections and view-projections the drawn picture uses, per
// workload of the game frame: the game's, with column 0 of the projection
// widened for a display wider than the game's picture, the debugger camera
// in place of its scene's perspective camera, and interpolated between the
// previous and the current game frame. The current-weight set
// (viewTransformsInterp, projTransformsInterp, viewProjTransformsInterp) and
// the previous-weight set (prevViewTransformsInterp and kin) stay in the
// draw data; the current view-projections go up as viewProjTransforms.

#include "veltra/interpolating_processor.hpp"

namespace Veltra {

// The rectangle a viewport clips to, in quarter pixels: translate - ratio x
// scale per corner, each axis ordered; far-off values are held inside the
// 10.2 range and NaN reads as 0.
FixedRect viewportClipRect(const RSPViewport& viewport, const int16_t* ratios);

// Whether a projection of the pair is drawn full screen: its rectangle (cut
// by its viewport's clip rectangle when it uses one) covers the pair's drawn
// width and is wider than tall, and its viewport has no origin. A viewport
// the draw data does not hold counts as partial.
bool coversDrawnWidth(const DrawData& d, const FramebufferPair& pair, const Projection& projection);

class ProjectionProcessor : public InterpolatingProcessor {
public:
    struct ProcessParams : InterpolatingProcessor::ProcessParams {
        // Target aspect ratio over the game's native aspect ratio.
        float aspectRatioScale = 1.0f;
    };

    ~ProjectionProcessor();

    // Both sets copied from the game's lists for every workload of the
    // frame, then every perspective scene (indices 0, 1, ...) and every
    // orthographic scene (again from 0).
    void process(const ProcessParams& params);
    // The projections of one scene in order: a projection without a call
    // rectangle, or one naming what its workload does not hold, is skipped;
    // a later entry of the same matrices overwrites an earlier one.
    void processScene(const ProcessParams& params, const GameScene& scene, uint64_t sceneIndex);
    // One upload of viewProjTransformsInterp per workload; always submitted.
    void upload(const ProcessParams& params);

    // The factor of column 0 of projection's matrices in pair (view-projection
    // index t of draw data d), from its group's ASPECT value: 0 automatic (a
    // projection covering the pair's drawn width, wider than tall, with no
    // viewport origin), 2 always, any other never.
    static float aspectFactor(const DrawData& d, const FramebufferPair& pair, const Projection& projection,
                              float aspectRatioScale);
};

} // namespace Veltra
