// The interpolating processors (tiles, look-ats, world transforms,
// projections) over synthetic game frames built straight into workloads and
// frame maps. What they upload is captured by the recording back end: the
// batch is recorded and waited for as the framebuffer renderer does, and the
// staged bytes are read from the upload buffers. Matrices are checked
// against double-precision products and inverses written here.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "double_matrix.hpp"
#include "pelvrin_fake/fake_render.h"
#include "veltra/look_at_processor.hpp"
#include "veltra/projection_processor.hpp"
#include "veltra/tile_processor.hpp"
#include "veltra/transform_processor.hpp"

using namespace pelvrin;
using namespace pelvrin::fake;
using namespace Veltra;

namespace {

using veltra_test::Matrix;
using veltra_test::product;
using veltra_test::toDouble;

// Gauss-Jordan elimination with partial pivoting, then the transpose.
Matrix inverseTransposed(const Matrix& m) {
    Matrix a = m;
    Matrix inv{};
    for (int i = 0; i < 4; i++) {
        inv[i][i] = 1.0;
    }
    for (int c = 0; c < 4; c++) {
        int pivot = c;
        for (int r = c + 1; r < 4; r++) {
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) {
                pivot = r;
            }
        }
        // Swapping the same rows in both matrices keeps the invariant that inv times m equals a.
        // Once a has become the identity, inv therefore holds the inverse, with no swaps to undo.
        std::swap(a[c], a[pivot]);
        std::swap(inv[c], inv[pivot]);
        // The pivot is copied because the loop overwrites a[c][c] with 1 at j == c; dividing by
        // the element itself would leave the later columns unscaled. A zero pivot, from a singular
        // matrix, gives infinities or NaNs here, so callers pass matrices that can be inverted.
        const double p = a[c][c];
        for (int j = 0; j < 4; j++) {
            a[c][j] /= p;
            inv[c][j] /= p;
        }
        for (int r = 0; r < 4; r++) {
            if (r != c) {
                // Copied for the same reason as the pivot: a[r][c] becomes 0 at j == c, and the
                // remaining columns still need the old factor.
                const double f = a[r][c];
                for (int j = 0; j < 4; j++) {
                    a[r][j] -= f * a[c][j];
                    inv[r][j] -= f * inv[c][j];
                }
            }
        }
    }
    Matrix t;
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            t[i][j] = inv[j][i];
        }
    }
    return t;
}

void expectNear(const float4x4& actual, const Matrix& expected, const std::string& what, double tolerance = 1e-5) {
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            EXPECT_NEAR(actual[i][j], expected[i][j], tolerance * std::max(1.0, std::fabs(expected[i][j])))
                << what << " (" << i << ", " << j << ")";
        }
    }
}

// Vectors are rows here, so the offset sits in row 3 and a product reads left to right, view
// before projection.
float4x4 translation(float x, float y, float z) {
    float4x4 m = float4x4::identity();
    m[3] = float4(x, y, z, 1.0f);
    return m;
}

// A rotation about z and a scale, moved: nothing an inverse transpose keeps.
float4x4 skewedWorld(float x) {
    // The first three rows are perpendicular with lengths 1, 2 and 3, so the inverse transpose
    // divides each by its squared length: row 1 becomes (-0.3, 0.4, 0). A processor that uploaded
    // the matrix itself as its inverse transpose would be caught.
    float4x4 m = {
        {0.8f, 0.6f, 0.0f, 0.0f}, {-1.2f, 1.6f, 0.0f, 0.0f}, {0.0f, 0.0f, 3.0f, 0.0f}, {x, 2.0f, -7.0f, 1.0f}};
    return m;
}

// The argument reaches element [3][2] alone, so two of these matrices differ in one place. The
// 0.25 in row 3 gives column 0 a second non-zero entry, which shows whether an aspect factor
// scales the whole column or just [0][0].
float4x4 perspective(float near) { return {{1, 0, 0, 0}, {0, 1.5f, 0, 0}, {0, 0, -1, -1}, {0.25f, 0, -near, 0}}; }

// A rigid body that interpolates the translation row only, as the matching
// leaves it for a transform that moves along a line.
RigidBody movingBody() {
    RigidBody body;
    body.decompose = false;
    body.interpolateLinear = true;
    return body;
}

// Copies the first count items from the start of the upload buffer, so count must not exceed what
// was staged. Without an upload buffer the result is empty, which is why callers assert the size
// before they index it.
template <typename T>
std::vector<T> staged(const BufferPair& pair, size_t count) {
    std::vector<T> items(count);
    if (pair.uploadBuffer == nullptr) {
        return {};
    }
    const auto& memory = dynamic_cast<const FakeBuffer&>(*pair.uploadBuffer).memory;
    std::memcpy(items.data(), memory.data(), count * sizeof(T));
    return items;
}

// The ring, a worker on the recording back end, and the two frames: the
// current one holds the slots it is given, the previous one slot 0.
struct Frames {
    // Members are built in declaration order: the device takes the log and the worker takes the
    // device's address, so these three must stay in this order. Destruction runs backwards and
    // drops the worker first.
    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
    FakeDevice device{log, 0};
    RenderWorker worker{&device, "Workload Graphics", RenderCommandListType::DIRECT};
    std::array<Workload, 4> ring;
    GameFrame previous;
    GameFrame current;

    Frames() {
        // The tests count on reset leaving an identity at index 0 of the transform lists. The
        // first matrix a test pushes is therefore number 1, and a list with one pushed matrix has
        // two entries.
        for (Workload& w : ring) {
            w.reset();
        }
        previous.workloads = {0};
    }

    // Slot w of the current frame, mapped to slot 0 of the previous one.
    GameFrameMap::WorkloadMap& map(uint32_t w) {
        // A test leaves a slot without a partner by not calling this for it. The caller still has
        // to size the per-item lists and fill their records.
        GameFrameMap::WorkloadMap& m = current.workloadMaps[w];
        m.mapped = true;
        m.prevWorkloadIndex = 0;
        return m;
    }

    // The result points into this object, so it must not outlive the Frames it came from. Passing
    // false gives a null previous frame, the state in which there is nothing to interpolate from.
    InterpolatingProcessor::ProcessParams params(bool withPrevious, float cur, float prev) {
        return {&worker, WorkloadRing(ring), &current, withPrevious ? &previous : nullptr, cur, prev};
    }

    // Records the uploader's last batch and waits for its copies, as the
    // framebuffer renderer does.
    void record(InterpolatingProcessor& processor) {
        // Must follow the processor's upload call, and must come before any read of staged bytes.
        // The copies are recorded between the two sets of barriers on an open list, and the wait
        // comes last.
        FakeCommandList& list = dynamic_cast<FakeCommandList&>(*worker.commandList);
        list.begin();
        processor.uploader->commandListBeforeBarriers(&worker);
        processor.uploader->commandListCopyResources(&worker);
        processor.uploader->commandListAfterBarriers(&worker);
        list.end();
        processor.uploader->wait();
    }
};

// The lower right corner follows from the upper left one, so tile(100, 40) ends at (224, 100). The
// masks value takes no part in the interpolation and shows that other fields are carried over.
interop::RDPTile tile(float uls, float ult) {
    interop::RDPTile t;
    t.uls = uls;
    t.ult = ult;
    t.lrs = uls + 124.0f;
    t.lrt = ult + 60.0f;
    t.masks = 5;
    return t;
}

TEST(InterpolatingProcessorsTest, WithoutAPreviousFrameOnlyTransformsAreUploadedAsTheGames) {
    Frames f;
    f.current.workloads = {1};
    DrawData& d = f.ring[1].drawData;
    d.rdpTiles.push_back(tile(100, 40));
    d.rspLookAtVector.push_back({{1, 0, 0}, {0, 1, 0}});
    d.worldTransforms.push_back(skewedWorld(4.0f));
    // The map is filled with matched records on purpose: what keeps tiles and look-ats from being
    // interpolated is then the null previous frame, not a missing match.
    GameFrameMap::WorkloadMap& map = f.map(1);
    map.tiles.resize(1);
    map.tiles[0].matched = true;
    map.lookAts.resize(1);
    map.lookAts[0].matched = true;
    map.lookAts[0].deltaX = float4(1, 0, 0, 0);

    TileProcessor tiles;
    LookAtProcessor lookAts;
    TransformProcessor transforms;
    tiles.setup(&f.worker);
    lookAts.setup(&f.worker);
    transforms.setup(&f.worker);
    const auto params = f.params(false, 1.0f, 0.0f);
    tiles.process(params);
    tiles.upload(params);
    lookAts.process(params);
    lookAts.upload(params);
    // Checked at three levels: no interpolated list was built, no upload was queued and no buffer
    // was created.
    EXPECT_TRUE(d.rdpTilesInterp.empty());
    EXPECT_TRUE(d.rspLookAtVectorInterp.empty());
    EXPECT_TRUE(tiles.uploads.empty());
    EXPECT_TRUE(lookAts.uploads.empty());
    EXPECT_EQ(f.ring[1].drawBuffers.rdpTilesBuffer.defaultBuffer, nullptr);
    EXPECT_EQ(f.ring[1].drawBuffers.rspLookAtBuffer.defaultBuffer, nullptr);

    transforms.process(params);
    transforms.upload(params);
    f.record(transforms);
    // With no interpolated lists, the game's matrices feed both the current and the previous
    // buffer. The inverse transposes have no counterpart from the game, so they are computed in
    // this case too.
    EXPECT_TRUE(d.worldTransformsInterp.empty());
    EXPECT_TRUE(d.prevWorldTransformsInterp.empty());
    ASSERT_EQ(d.invTWorldTransforms.size(), 2u);
    // One upload each for the current matrices, the previous ones and the inverse transposes. Each
    // covers the identity at index 0 and the pushed matrix, at 16 floats or 64 bytes apiece.
    ASSERT_EQ(transforms.uploads.size(), 3u);
    for (const BufferUploader::Upload& upload : transforms.uploads) {
        EXPECT_EQ(upload.rangeStart, 0u);
        EXPECT_EQ(upload.rangeEnd, 2u);
        EXPECT_EQ(upload.stride, 64u);
        EXPECT_EQ(upload.bufferFlags, RenderBufferFlag::STORAGE);
        EXPECT_TRUE(upload.formats.empty());
    }
    const DrawBuffers& b = f.ring[1].drawBuffers;
    const auto current = staged<float4x4>(b.worldTransformsBuffer, 2);
    const auto prior = staged<float4x4>(b.prevWorldTransformsBuffer, 2);
    const auto inverses = staged<float4x4>(b.invTWorldTransformsBuffer, 2);
    ASSERT_EQ(current.size(), 2u);
    for (uint32_t i = 0; i < 2; i++) {
        EXPECT_EQ(current[i], d.worldTransforms[i]) << i;
        EXPECT_EQ(prior[i], d.worldTransforms[i]) << i;
        expectNear(inverses[i], inverseTransposed(toDouble(d.worldTransforms[i])), "inverse transpose");
    }
}

// World transform 1 of slot 1 is translated to x = 8 against x = 0 in the
// previous workload; the map's record 1 pairs them unless a row says
// otherwise.
struct TransformCase {
    const char* name;
    float cur, prev;
    // The x offsets expected at the two weights. A matched transform gives 8 times the weight, an
    // unmatched one stays at 8 for both.
    float expectedCurrentX, expectedPreviousX;
    // Changes the finished record so that a row spoils one thing at a time; null leaves it as it
    // is. The lambdas capture nothing, so they convert to a plain function pointer.
    void (*edit)(GameFrameMap::WorkloadMap& map);
    bool mapped = true;
};

// For the first row, 0 + (8 - 0) * 0.75 = 6 and 0 + (8 - 0) * 0.25 = 2. Both are exact in float,
// which lets the test compare whole matrices for equality.
const TransformCase transformCases[] = {
    {"matched, between frames", 0.75f, 0.25f, 6.0f, 2.0f, nullptr},
    {"matched, weights 1 and 0", 1.0f, 0.0f, 8.0f, 0.0f, nullptr},
    {"not matched: the current matrix at both weights", 0.75f, 0.25f, 8.0f, 8.0f,
     [](GameFrameMap::WorkloadMap& m) { m.transforms[1].matched = false; }},
    {"a previous index past the previous list counts as not matched", 0.75f, 0.25f, 8.0f, 8.0f,
     [](GameFrameMap::WorkloadMap& m) { m.transforms[1].prevIndex = 9; }},
    {"a map shorter than the list counts as not matched", 0.75f, 0.25f, 8.0f, 8.0f,
     [](GameFrameMap::WorkloadMap& m) { m.transforms.resize(1); }},
    {"an unmapped workload (more workloads than before) uploads the game's", 0.75f, 0.25f, 8.0f, 8.0f, nullptr, false},
};

TEST(InterpolatingProcessorsTest, TransformsAtBothWeights) {
    for (const TransformCase& c : transformCases) {
        // Names the row in any failure message, since all rows run inside one test.
        SCOPED_TRACE(c.name);
        Frames f;
        f.current.workloads = {1};
        // The previous list then has two entries, so index 1 is its last valid one and the 9 in
        // the table lies past it.
        f.ring[0].drawData.worldTransforms.push_back(translation(0, 1, 0));
        DrawData& d = f.ring[1].drawData;
        d.worldTransforms.push_back(translation(8, 1, 0));
        if (c.mapped) {
            GameFrameMap::WorkloadMap& map = f.map(1);
            map.transforms.resize(2);
            // The fields are the body, the index in the previous list and the matched flag. Record
            // 0, for the identity, keeps its defaults.
            map.transforms[1] = {movingBody(), 1, true};
            if (c.edit != nullptr) {
                c.edit(map);
            }
        }
        TransformProcessor transforms;
        transforms.setup(&f.worker);
        const auto params = f.params(true, c.cur, c.prev);
        transforms.process(params);
        transforms.upload(params);
        f.record(transforms);

        const DrawBuffers& b = f.ring[1].drawBuffers;
        const auto current = staged<float4x4>(b.worldTransformsBuffer, 2);
        const auto prior = staged<float4x4>(b.prevWorldTransformsBuffer, 2);
        const auto inverses = staged<float4x4>(b.invTWorldTransformsBuffer, 2);
        ASSERT_EQ(current.size(), 2u);
        EXPECT_EQ(current[1], translation(c.expectedCurrentX, 1, 0));
        EXPECT_EQ(prior[1], translation(c.expectedPreviousX, 1, 0));
        // The inverse belongs to the matrix that is uploaded, not to the game's. In the first row
        // it is that of x = 6, with -6 at [0][3] after the transpose.
        expectNear(inverses[1], inverseTransposed(toDouble(translation(c.expectedCurrentX, 1, 0))), "inverse");
        EXPECT_EQ(current[0], float4x4::identity());
        // A mapped workload gets an interpolated list even when the transform itself is unmatched;
        // an unmapped one gets none and the game's list goes up instead.
        EXPECT_EQ(d.worldTransformsInterp.size(), c.mapped ? 2u : 0u);
    }
}

TEST(InterpolatingProcessorsTest, ASingularTransformGoesUpWithANonFiniteInverse) {
    Frames f;
    f.current.workloads = {1};
    float4x4 flat = float4x4::identity();
    // A zero z row makes the determinant zero, so no inverse exists. The test fixes the behaviour
    // that such a matrix passes through without being replaced by a substitute.
    flat[2] = float4(0, 0, 0, 0);
    f.ring[1].drawData.worldTransforms.push_back(flat);
    TransformProcessor transforms;
    transforms.setup(&f.worker);
    transforms.process(f.params(false, 1.0f, 0.0f));
    // The inverse is there as soon as process returns, so neither upload nor record is needed to
    // look at it.
    const float4x4& inverse = f.ring[1].drawData.invTWorldTransforms[1];
    bool finite = true;
    for (int n = 0; n < 16; n++) {
        finite = finite && std::isfinite(inverse.element(n));
    }
    // One infinite or NaN element is enough; the others may be finite.
    EXPECT_FALSE(finite);
}

// Tile 0 and look-at 0 are matched, tile 1 is not, tile 2 lies past the map.
struct WeightCase {
    float weight;
    float uls, ult, lrs, lrt; // of tile 0
    float lookAtX;            // x of look-at 0's x vector
};

TEST(InterpolatingProcessorsTest, TilesAndLookAtsBetweenTheBaseAndTheGamesValues) {
    // Weight 0 gives the base, weight 1 the game's tile. At 0.25, uls is 20 + (100 - 20) * 0.25 =
    // 40 and lrt is 70 + (100 - 70) * 0.25 = 77.5. The look-at goes back from the current vector
    // by the rest of its delta: 1 - 0.5 * 0.75 = 0.625.
    const WeightCase cases[] = {
        {0.0f, 20.0f, 10.0f, 144.0f, 70.0f, 0.5f},
        {1.0f, 100.0f, 40.0f, 224.0f, 100.0f, 1.0f},
        {0.25f, 40.0f, 17.5f, 164.0f, 77.5f, 0.625f},
    };
    for (const WeightCase& c : cases) {
        SCOPED_TRACE(c.weight);
        Frames f;
        f.current.workloads = {1, 2}; // slot 2 has no partner
        DrawData& d = f.ring[1].drawData;
        d.rdpTiles.push_back(tile(100, 40));
        d.rdpTiles.push_back(tile(300, 0));
        d.rdpTiles.push_back(tile(500, 8));
        d.rspLookAtVector.push_back({{1, 0, 0}, {0, 1, 0}});
        f.ring[2].drawData.rdpTiles.push_back(tile(7, 7));
        f.ring[2].drawData.rspLookAtVector.push_back({{0, 0, 1}, {0, 1, 0}});
        GameFrameMap::WorkloadMap& map = f.map(1);
        // Two records for three tiles: the last tile has no record at all, which must count the
        // same as an unmatched one.
        map.tiles.resize(2);
        map.tiles[0].matched = true;
        // The base holds the previous uls, ult, lrs and lrt in this order. All four differ from
        // the current tile, so a swapped component would show.
        map.tiles[0].base = float4(20, 10, 144, 70);
        map.tiles[1].base = float4(1, 1, 1, 1); // not matched: never read
        map.lookAts.resize(1);
        map.lookAts[0].matched = true;
        map.lookAts[0].deltaX = float4(0.5f, 0, 0, 0);
        map.lookAts[0].deltaY = float4(0, -2, 0, 0);

        TileProcessor tiles;
        LookAtProcessor lookAts;
        tiles.setup(&f.worker);
        lookAts.setup(&f.worker);
        // Just the current weight varies; tiles and look-ats have one upload each and no second
        // set for the previous weight.
        const auto params = f.params(true, c.weight, 0.0f);
        tiles.process(params);
        tiles.upload(params);
        f.record(tiles);
        lookAts.process(params);
        lookAts.upload(params);
        f.record(lookAts);

        const auto uploaded = staged<interop::RDPTile>(f.ring[1].drawBuffers.rdpTilesBuffer, 3);
        ASSERT_EQ(uploaded.size(), 3u);
        EXPECT_EQ(uploaded[0].uls, c.uls);
        EXPECT_EQ(uploaded[0].ult, c.ult);
        EXPECT_EQ(uploaded[0].lrs, c.lrs);
        EXPECT_EQ(uploaded[0].lrt, c.lrt);
        EXPECT_EQ(uploaded[0].masks, 5u);
        // Comparing all bytes catches a change in any field of the unmatched tiles, not just in
        // the four that are interpolated.
        EXPECT_EQ(std::memcmp(&uploaded[1], &d.rdpTiles[1], sizeof(interop::RDPTile)), 0);
        EXPECT_EQ(std::memcmp(&uploaded[2], &d.rdpTiles[2], sizeof(interop::RDPTile)), 0);
        const auto vectors = staged<interop::RSPLookAt>(f.ring[1].drawBuffers.rspLookAtBuffer, 1);
        ASSERT_EQ(vectors.size(), 1u);
        EXPECT_EQ(vectors[0].x, interop::float3(c.lookAtX, 0, 0));
        // The delta is current minus previous, so y was 1 - (-2) = 3 a frame ago. At weight 0.25
        // it is 1 + 2 * 0.75 = 2.5: the vector is not brought back to unit length.
        EXPECT_FLOAT_EQ(vectors[0].y.y, 1.0f + 2.0f * (1.0f - c.weight));

        // The unmapped slot is neither processed nor uploaded.
        ASSERT_EQ(tiles.uploads.size(), 1u);
        ASSERT_EQ(lookAts.uploads.size(), 1u);
        EXPECT_EQ(tiles.uploads[0].rangeEnd, 3u);
        EXPECT_EQ(tiles.uploads[0].stride, 64u);
        EXPECT_EQ(lookAts.uploads[0].stride, 24u);
        EXPECT_TRUE(f.ring[2].drawData.rdpTilesInterp.empty());
        EXPECT_EQ(f.ring[2].drawBuffers.rdpTilesBuffer.defaultBuffer, nullptr);
    }
}

// One perspective projection over view-projection transform 1 of slot 1,
// drawn into a 320 x 240 pair: its viewport covers the picture, its calls'
// rectangle is the whole picture, no viewport origin.
struct ProjectionShot {
    // Rectangles count quarter pixels: 1280 x 960 is 320 x 240. The viewport scale is half a width
    // in whole pixels, so 160 covers the picture and 80 covers half of it.
    FixedRect drawn{0, 0, 1280, 960};
    FixedRect calls{0, 0, 1280, 960};
    float viewportScaleX = 160.0f;
    uint16_t origin = 0x800;
    uint8_t aspect = 0;
    Projection::Type type = Projection::Type::Perspective;
};

// The index of the first projection a test adds, after the identity that reset leaves at 0.
constexpr uint32_t t1 = 1;

// Adds the projection to slot w (its first pair) with its own view, its
// projection and their product as the game computed it.
uint32_t addProjection(Workload& w, const ProjectionShot& shot, const float4x4& view, const float4x4& proj) {
    DrawData& d = w.drawData;
    // Taken before the pushes, while it is still the index the new matrices will get. The lists
    // must grow together, because this one index is used for view, projection and product alike.
    const uint32_t t = uint32_t(d.viewTransforms.size());
    d.viewTransforms.push_back(view);
    d.projTransforms.push_back(proj);
    // This is the product before any aspect factor or interpolation, so a processor that merely
    // passed it on would fail the view-projection checks.
    d.viewProjTransforms.push_back(mul(view, proj));
    d.rspViewportVector.push_back(RSPViewport{{shot.viewportScaleX, 120, 511}, {160, 120, 511}});
    for (int16_t r : {1, 1, -1, -1}) {
        d.clipRatios.push_back(r);
    }
    d.vpOrigins.push_back(shot.origin);
    TransformGroup group;
    group.aspect = shot.aspect;
    d.transformGroups.push_back(group);
    d.viewProjTransformGroups.push_back(uint32_t(d.transformGroups.size() - 1));
    // Later calls for the same workload add to the first pair instead of opening another. They
    // also overwrite its drawn rectangle, so projections that share a workload should agree on it.
    if (w.fbPairCount == 0) {
        w.addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
    }
    FramebufferPair& pair = w.fbPairs[0];
    pair.drawColorRect = shot.drawn;
    const uint32_t index = pair.changeProjection(t, shot.type);
    pair.projections[index].scissorRect = shot.calls;
    // The position in the pair's projection list, not the transform index t. Scene entries need
    // this one, as the third number after the workload slot and the pair.
    return index;
}

const float4x4 gameView = translation(1, -2, -30);
const float4x4 gameProj = perspective(2.0f);

struct AspectCase {
    const char* name;
    ProjectionShot shot;
    float factor;
};

// With a scale of 4/3 the factor is its inverse, 0.75, and 1.0 means column 0 is untouched. Each
// row up to the viewport origin breaks one condition of the first. The last row asks for ASPECT 2,
// which would give 0.75 if the empty rectangle did not make the entry be skipped.
const AspectCase aspectCases[] = {
    {"full width, wider than tall", {}, 0.75f},
    {"calls over half the width", {.calls = {0, 0, 640, 960}}, 1.0f},
    {"a viewport over half the width", {.viewportScaleX = 80.0f}, 1.0f},
    {"taller than wide", {.drawn = {0, 0, 400, 960}, .calls = {0, 0, 400, 960}}, 1.0f},
    {"a viewport origin", {.origin = 0}, 1.0f},
    {"ASPECT 2 over half the width", {.calls = {0, 0, 640, 960}, .aspect = 2}, 0.75f},
    {"ASPECT 1, full width", {.aspect = 1}, 1.0f},
    {"ASPECT 3, full width", {.aspect = 3}, 1.0f},
    {"no call rectangle: skipped", {.calls = FixedRect(), .aspect = 2}, 1.0f},
};

TEST(InterpolatingProcessorsTest, AspectFactorOnColumn0) {
    for (const AspectCase& c : aspectCases) {
        SCOPED_TRACE(c.name);
        Frames f;
        f.current.workloads = {1};
        const uint32_t p = addProjection(f.ring[1], c.shot, gameView, gameProj);
        f.current.perspectiveScenes = {GameScene{{{1, 0, p}}}};
        ProjectionProcessor projections;
        projections.setup(&f.worker);
        const ProjectionProcessor::ProcessParams params{f.params(false, 1.0f, 0.0f), (16.0f / 9.0f) / (4.0f / 3.0f)};
        projections.process(params);
        projections.upload(params);
        f.record(projections);

        // The whole column is scaled: [0][0] goes from 1 to 0.75 and [3][0] from 0.25 to 0.1875.
        Matrix expected = toDouble(gameProj);
        for (int i = 0; i < 4; i++) {
            expected[i][0] *= c.factor;
        }
        const DrawData& d = f.ring[1].drawData;
        expectNear(d.projTransformsInterp[t1], expected, "projection");
        // With no previous frame the previous projection is the current one, factor included.
        // Without the factor the two would differ though nothing moved.
        expectNear(d.prevProjTransformsInterp[t1], expected, "previous projection");
        // Built from the scaled projection, so the processor has to multiply again after applying
        // the factor.
        const Matrix viewProj = product(toDouble(gameView), expected);
        expectNear(d.viewProjTransformsInterp[t1], viewProj, "view-projection");
        EXPECT_EQ(d.viewTransformsInterp[t1], gameView);
        ASSERT_EQ(projections.uploads.size(), 1u);
        EXPECT_EQ(projections.uploads[0].rangeEnd, 2u);
        const auto uploaded = staged<float4x4>(f.ring[1].drawBuffers.viewProjTransformsBuffer, 2);
        ASSERT_EQ(uploaded.size(), 2u);
        expectNear(uploaded[t1], viewProj, "uploaded view-projection");
        EXPECT_EQ(uploaded[0], float4x4::identity());
    }
}

TEST(InterpolatingProcessorsTest, ForASharedIndexTheLastEntryWins) {
    // Two projections of one pair over the same matrices: one full width,
    // one over half of it.
    for (const bool fullLast : {false, true}) {
        SCOPED_TRACE(fullLast ? "full width last" : "half width last");
        Frames f;
        f.current.workloads = {1};
        const uint32_t full = addProjection(f.ring[1], {}, gameView, gameProj);
        // A second projection over the same matrices, added with the other type. It is still
        // listed in a perspective scene below, and the rectangle over half the width keeps the
        // factor from it.
        const uint32_t half = f.ring[1].fbPairs[0].changeProjection(t1, Projection::Type::Orthographic);
        f.ring[1].fbPairs[0].projections[half].scissorRect = FixedRect(0, 0, 640, 960);
        f.current.perspectiveScenes = {GameScene{{{1, 0, fullLast ? half : full}, {1, 0, fullLast ? full : half}}}};
        ProjectionProcessor projections;
        projections.setup(&f.worker);
        projections.process({f.params(false, 1.0f, 0.0f), 4.0f / 3.0f});
        // The last entry starts again from the game's matrix. If it built on the earlier result,
        // half width last would give 0.75 instead of 1.
        EXPECT_FLOAT_EQ(f.ring[1].drawData.projTransformsInterp[t1][0][0], fullLast ? 0.75f : 1.0f);
    }
}

TEST(InterpolatingProcessorsTest, TheDebuggerCameraReplacesOnlyItsScenesPerspectiveProjections) {
    Frames f;
    f.current.workloads = {1};
    Workload& w = f.ring[1];
    const float4x4 view2 = translation(0, 0, -50);
    const uint32_t a = addProjection(w, {}, gameView, gameProj);
    const uint32_t b = addProjection(w, {}, view2, gameProj);
    const uint32_t c = addProjection(w, {.type = Projection::Type::Orthographic}, gameView, float4x4::identity());
    f.current.perspectiveScenes = {GameScene{{{1, 0, a}}}, GameScene{{{1, 0, b}}}};
    // The orthographic projection sits at scene index 1 as well, the index the camera names, to
    // show that the index selects among the perspective scenes.
    f.current.orthographicScenes = {GameScene{}, GameScene{{{1, 0, c}}}};
    w.debuggerCamera.enabled = true;
    w.debuggerCamera.sceneIndex = 1;
    w.debuggerCamera.viewMatrix = translation(5, 5, 5);
    w.debuggerCamera.projMatrix = perspective(0.5f);
    // Transform 1 is matched with a moving camera; with the debugger camera
    // on nothing of the workload is interpolated.
    f.ring[0].drawData.viewTransforms.push_back(translation(9, 9, 9));
    f.ring[0].drawData.projTransforms.push_back(perspective(1.0f));
    GameFrameMap::WorkloadMap& map = f.map(1);
    map.viewProjections.resize(4);
    map.viewProjections[1] = {movingBody(), 1, true};

    ProjectionProcessor projections;
    projections.setup(&f.worker);
    // A scale of 1 makes the aspect factor 1, so the projections can be compared exactly.
    projections.process({f.params(true, 0.5f, 0.25f), 1.0f});
    const DrawData& d = w.drawData;
    EXPECT_EQ(d.viewTransformsInterp[1], gameView);
    EXPECT_EQ(d.projTransformsInterp[1], gameProj);
    EXPECT_EQ(d.prevViewTransformsInterp[1], gameView);
    EXPECT_EQ(d.viewTransformsInterp[2], w.debuggerCamera.viewMatrix);
    EXPECT_EQ(d.projTransformsInterp[2], w.debuggerCamera.projMatrix);
    expectNear(d.viewProjTransformsInterp[2],
               product(toDouble(w.debuggerCamera.viewMatrix), toDouble(w.debuggerCamera.projMatrix)), "camera");
    // Transform 3 is the orthographic one, and it keeps the game's matrices.
    EXPECT_EQ(d.viewTransformsInterp[3], gameView);
    EXPECT_EQ(d.projTransformsInterp[3], float4x4::identity());
}

// The camera of transform 1 moves from x = 0 to x = 8 and its projection's
// near plane from 1 to 2.
struct MotionCase {
    const char* name;
    RigidBody body;
    bool projectionInterpolated;
};

TEST(InterpolatingProcessorsTest, AMatchedCameraBetweenFrames) {
    RigidBody motionless;
    motionless.decompose = false;
    motionless.interpolatePerspective = true; // the view's column 3 moves, no linear or angular motion
    const MotionCase cases[] = {
        {"moving: view and projection interpolated", movingBody(), true},
        {"no linear or angular motion: only the view", motionless, false},
    };
    for (const MotionCase& c : cases) {
        SCOPED_TRACE(c.name);
        Frames f;
        f.current.workloads = {1};
        float4x4 view = translation(8, 0, -10);
        // The previous view has 0 here. This difference in column 3 is what the second case
        // interpolates; without it EXPECT_NE below could not tell an interpolated view from a
        // copy.
        view[0].w = 0.5f;
        float4x4 prevView = translation(0, 0, -10);
        const uint32_t p = addProjection(f.ring[1], {}, view, perspective(2.0f));
        f.current.perspectiveScenes = {GameScene{{{1, 0, p}}}};
        f.ring[0].drawData.viewTransforms.push_back(prevView);
        f.ring[0].drawData.projTransforms.push_back(perspective(1.0f));
        GameFrameMap::WorkloadMap& map = f.map(1);
        map.viewProjections.resize(2);
        map.viewProjections[1] = {c.body, 1, true};

        ProjectionProcessor projections;
        projections.setup(&f.worker);
        const float scale = 4.0f / 3.0f; // full width: column 0 x 0.75 in both frames
        projections.process({f.params(true, 0.75f, 0.25f), scale});
        const DrawData& d = f.ring[1].drawData;

        // The expected views come from the body's own lerp, so this checks which matrices and
        // weights the processor hands over, not the arithmetic of lerp.
        const float4x4 expectedView = c.body.lerp(0.75f, prevView, view, true);
        const float4x4 expectedPrevView = c.body.lerp(0.25f, prevView, view, true);
        EXPECT_NE(expectedView, view);
        EXPECT_EQ(d.viewTransformsInterp[1], expectedView);
        EXPECT_EQ(d.prevViewTransformsInterp[1], expectedPrevView);
        // Both projections take the aspect factor before they are blended, so column 0 is equal in
        // the two and stays constant through the motion.
        Matrix current = toDouble(perspective(2.0f));
        Matrix start = toDouble(perspective(1.0f));
        for (int i = 0; i < 4; i++) {
            current[i][0] *= 0.75;
            start[i][0] *= 0.75;
        }
        // Without motion the current projection stands at both weights, even though the previous
        // frame's near plane was different.
        Matrix expected = current, expectedPrev = current;
        if (c.projectionInterpolated) {
            for (int i = 0; i < 4; i++) {
                for (int j = 0; j < 4; j++) {
                    // For the near plane element [3][2], from -1 to -2, this gives -1.75 at weight
                    // 0.75 and -1.25 at weight 0.25.
                    expected[i][j] = start[i][j] + (current[i][j] - start[i][j]) * 0.75;
                    expectedPrev[i][j] = start[i][j] + (current[i][j] - start[i][j]) * 0.25;
                }
            }
        }
        expectNear(d.projTransformsInterp[1], expected, "projection");
        expectNear(d.prevProjTransformsInterp[1], expectedPrev, "previous projection");
        // The product is taken from the interpolated view and projection. Blending the two frames'
        // finished products would give other values, as both factors change.
        expectNear(d.viewProjTransformsInterp[1], product(toDouble(expectedView), expected), "view-projection");
        expectNear(d.prevViewProjTransformsInterp[1], product(toDouble(expectedPrevView), expectedPrev),
                   "previous view-projection");
    }
}

// Indices from frame matching or from a scene that fall outside what they
// index: the entry is skipped or counts as not matched, and nothing outside
// a list is read.
TEST(InterpolatingProcessorsTest, IndicesOutsideTheirListsAreSkippedOrUnmatched) {
    Frames f;
    // Slot 7 lies past the ring of four.
    f.current.workloads = {1, 7};
    Workload& w = f.ring[1];
    const uint32_t p = addProjection(w, {.aspect = 2}, gameView, gameProj);
    // A projection naming a view-projection past the matrices.
    const uint32_t past = w.fbPairs[0].changeProjection(40, Projection::Type::Perspective);
    // A full rectangle, so that the entry is not skipped for having no calls and its transform
    // index 40 is really put to the test.
    w.fbPairs[0].projections[past].scissorRect = FixedRect(0, 0, 1280, 960);
    f.current.perspectiveScenes = {
        GameScene{{{1, 0, past}, {9, 0, 0}, {1, 3, 0}, {1, 0, 17}, {1, 0, p}}},
    };
    // Matched, but the record lies past the map; the previous index past
    // the previous lists.
    GameFrameMap::WorkloadMap& map = f.map(1);
    map.viewProjections.resize(1);
    ProjectionProcessor projections;
    projections.setup(&f.worker);
    projections.process({f.params(true, 0.5f, 0.25f), 2.0f});
    const DrawData& d = w.drawData;
    // Index 40 must not make the list grow; it keeps the size of the game's list.
    EXPECT_EQ(d.viewProjTransformsInterp.size(), 2u);
    EXPECT_EQ(d.viewTransformsInterp[1], gameView);
    // The valid entry was still handled: ASPECT 2 with a scale of 2 gives a factor of 0.5.
    EXPECT_FLOAT_EQ(d.projTransformsInterp[1][0][0], 0.5f);

    map.viewProjections.resize(2);
    // Now the record exists and is matched, but slot 0 has no view at index 5. Both weights must
    // then fall back to the game's view.
    map.viewProjections[1] = {movingBody(), 5, true};
    projections.process({f.params(true, 0.5f, 0.25f), 2.0f});
    EXPECT_EQ(d.viewTransformsInterp[1], gameView);
    EXPECT_EQ(d.prevViewTransformsInterp[1], gameView);

    // Tiles and look-ats past a shorter map stay the game's.
    w.drawData.rdpTiles.push_back(tile(100, 40));
    w.drawData.rspLookAtVector.push_back({{1, 0, 0}, {0, 1, 0}});
    TileProcessor tiles;
    LookAtProcessor lookAts;
    // At weight 0 a matched tile would become its base, so finding 100 shows that it was treated
    // as unmatched. No setup is needed, because nothing is uploaded.
    tiles.process(f.params(true, 0.0f, 0.0f));
    lookAts.process(f.params(true, 0.0f, 0.0f));
    ASSERT_EQ(d.rdpTilesInterp.size(), 1u);
    EXPECT_EQ(d.rdpTilesInterp[0].uls, 100.0f);
    ASSERT_EQ(d.rspLookAtVectorInterp.size(), 1u);
    EXPECT_EQ(d.rspLookAtVectorInterp[0].x, interop::float3(1, 0, 0));
}

} // namespace
