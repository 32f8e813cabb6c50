// The renderer's model of one game frame (the workloads the game produced
// between two VI presents) and of what in it corresponds to what in the
// previous frame. The game names no objects: it only submits display lists.
// Matching finds, at four levels in this order, the scenes (projections that
// share one camera), the transforms the extended command set grouped by id,
// the draw calls that hash alike and, inside matched calls, their
// transforms, tiles and look-at directions, ranked by how little they moved.
// The interpolating processors read the maps it leaves: a rigid body per
// matched transform and camera, a delta per matched tile and look-at, and the
// per-vertex position and texture-coordinate deltas (vel, tcVel).
//
// The workload thread keeps two frames and uses them in turn: set on the
// spare one, match against the other. A frame passes rigid-body state on only
// when it was matched itself, and only through workloads it had mapped.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "veltra/buffer_uploader.hpp"
#include "veltra/math.hpp"
#include "veltra/preset.hpp"
#include "veltra/render_worker.hpp"
#include "veltra/rigid_body.hpp"
#include "veltra/workload.hpp"

namespace Veltra {

namespace GameIndices {

struct FramebufferPair {
    uint32_t workloadIndex = 0;
    uint32_t fbPairIndex = 0;
};

struct Projection {
    uint32_t workloadIndex = 0;
    uint32_t fbPairIndex = 0;
    uint32_t projectionIndex = 0;
};

} // namespace GameIndices

// Projections that share one camera; the first one stands for the scene.
struct GameScene {
    std::vector<GameIndices::Projection> projections;
};

namespace GameFrameMap {

// A camera (view-projection transform) or world transform and its partner in
// the previous workload.
struct TransformMap {
    RigidBody rigidBody;
    uint32_t prevIndex = 0;
    bool matched = false;
};

using ViewProjectionMap = TransformMap;

// A tile's per-frame motion of uls, ult, lrs, lrt (10.2 units) and the
// coordinates its interpolation starts from.
struct TileMap {
    float4 delta;
    float4 base; // the current coordinates minus the delta held before the match
    bool matched = false;
};

// Current minus previous of the two look-at directions (w 0).
struct LookAtMap {
    float4 deltaX;
    float4 deltaY;
    bool matched = false;
};

// One workload of the current frame and the previous workload it was paired
// with by position in the frames' lists.
struct WorkloadMap {
    std::vector<ViewProjectionMap> viewProjections; // one per view-projection transform
    std::vector<TransformMap> transforms;           // one per world transform
    std::vector<TileMap> tiles;                     // one per RDP tile
    std::vector<LookAtMap> lookAts;                 // one per look-at record
    // Which entries of the previous workload are taken already.
    std::vector<bool> prevTransformsUsed;
    std::vector<bool> prevTilesUsed;
    std::vector<bool> prevLookAtsUsed;
    uint32_t prevWorkloadIndex = 0;
    bool mapped = false;
};

} // namespace GameFrameMap

// What one call-hash entry points at, and what its transforms ask for.
struct GameCallMap {
    uint64_t position : 10;  // the projection's position in its scene
    uint64_t callIndex : 20; // the call's index within its projection
    // A transform of group id 0xFFFFFFFF, or of another non-zero id with
    // ORDER 1: the call's transforms are matched by their order.
    uint64_t matchTransforms : 1;
    uint64_t interpolateTiles : 1; // a transform with TILE != 0
    uint64_t strictTiles : 1;      // a transform with TILE = 2
    uint64_t unused : 31;
};

static_assert(sizeof(GameCallMap) == 8);

// The call-hash multimap: entries in ascending key order, equal keys in the
// order they were inserted. It is built in one go (insert, then finish) and
// keeps its storage from frame to frame.
class CallHashMultimap {
public:
    struct Entry {
        uint64_t key;
        uint32_t sequence;
        GameCallMap value;
    };

    void clear() { entries_.clear(); }
    void insert(uint64_t key, const GameCallMap& value);
    // Orders the entries; call once after the last insert.
    void finish();
    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
};

// Which per-vertex delta arrays of a workload were rewritten and must be
// uploaded again.
struct ModifiedBuffers {
    bool positions = false;
    bool texcoords = false;
};

struct MatchCandidate {
    uint32_t currentIndex = 0;
    uint32_t previousIndex = 0;
    float score = 0.0f;

    friend bool operator<(const MatchCandidate& a, const MatchCandidate& b) { return a.score < b.score; }
};

// How far a transform moved against a candidate partner.
struct TransformMatch {
    float screenDistance = 0.0f;
    bool valid = false;
    float worldDistance = 0.0f;
    float rotationDifference = 0.0f;
};

// M and P are the current and previous world transforms, V and PV the
// view-projections they are seen through, body the partner's rigid body of
// the previous match (null: none). A pair of which one mirrors (the upper
// 3 x 3 determinants differ in sign) is not valid.
TransformMatch computeTransformMatch(const float4x4& transform, const float4x4& viewProj, const float4x4& prevTransform,
                                     const float4x4& prevViewProj, const RigidBody* prevRigidBody);

struct GameFrame {
    PresetScene presetScene;
    // By ring index, one per slot.
    std::vector<GameFrameMap::WorkloadMap> workloadMaps = std::vector<GameFrameMap::WorkloadMap>(workloadRingSize);
    std::vector<GameScene> perspectiveScenes;
    std::vector<GameScene> orthographicScenes;
    std::vector<uint32_t> workloads; // ring indices, in submission order
    bool matched = false;

    // Makes this the frame of the given workloads: scenes built, the preset
    // scene at its defaults, the workload's point lights given to every
    // perspective projection, the maps empty and unmatched.
    void set(WorkloadRing ring, const uint32_t* workloadIndices, uint32_t count);
    // Pairs the workloads with the previous frame's by position and matches
    // their transforms, scenes, tiles and look-ats. Rewritten vel and tcVel
    // arrays are submitted to uploader (uploaded then true); the caller
    // records the uploader's copies and waits, as for any batch.
    void match(RenderWorker* worker, WorkloadRing ring, const GameFrame& prevFrame, BufferUploader* uploader,
               bool& uploaded, bool& tilesInterpolated, bool& lookAtsInterpolated);
    bool isDebuggerCameraEnabled(ConstWorkloadRing ring) const;

    static bool areFramebufferPairsCompatible(ConstWorkloadRing ring, const GameIndices::FramebufferPair& a,
                                              const GameIndices::FramebufferPair& b);
    static bool isSceneCompatible(ConstWorkloadRing ring, const GameScene& scene,
                                  const GameIndices::Projection& projection);
    // The workload's world transforms by group id (ids with ORDER 0) and
    // the list of those of id 0; id 0xFFFFFFFF and ORDER 1 are left to call
    // matching.
    static void buildTransformIdMap(const Workload& workload, std::multimap<uint32_t, uint32_t>& idMap,
                                    std::vector<uint32_t>& transformsWithoutId);
    // Pairs world transform t of workload with pt of prevWorkload: the rigid
    // body (continued from prevWorkloadMap when there is one), and, with the
    // group's VERT and TC modes, the vel and tcVel of the transform's
    // vertices.
    static void matchTransform(Workload& workload, const Workload& prevWorkload, GameFrameMap::WorkloadMap& workloadMap,
                               const GameFrameMap::WorkloadMap* prevWorkloadMap, uint32_t transformIndex,
                               uint32_t prevTransformIndex, ModifiedBuffers& modified);
    // modifiedMap is indexed by ring index.
    void matchScene(WorkloadRing ring, const GameFrame& prevFrame, const GameScene& scene, const GameScene& prevScene,
                    std::vector<ModifiedBuffers>& modifiedMap, bool& tilesInterpolated, bool& lookAtsInterpolated);
    // Inserts the projection's calls; the caller finishes the multimap.
    static void buildCallHashMap(uint32_t projectionPosition, const Workload& workload, const Projection& projection,
                                 CallHashMultimap& multimap);
    // XXH3-64 of the call's combiner, other-mode, geometry-mode and
    // triangle-count words and transformsHash, seven little-endian u32.
    static uint64_t hashFromCall(const GameCall& gameCall, uint32_t transformsHash);
};

} // namespace Veltra
