#include "veltra/game_frame.hpp"

#include <xxhash.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

namespace Veltra {

namespace {

constexpr uint32_t orderId = 0xFFFFFFFFu; // matched by order, default settings
constexpr uint32_t lightingBits = 0x20000 | 0x40000;

using IndexPair = std::pair<uint32_t, uint32_t>;

// An ordered set of (current, previous) index pairs: each pair packed into
// one u64 (current in the high half, so u64 order is the pair order),
// appended, then sorted and de-duplicated.
class PairSet {
public:
    void clear() { pairs_.clear(); }
    void insert(uint32_t current, uint32_t previous) {
        const uint64_t pair = (uint64_t(current) << 32) | previous;
        // Calls of one transform or tile often give the same pair in a row.
        if (pairs_.empty() || pairs_.back() != pair) {
            pairs_.push_back(pair);
        }
    }
    // Current indices index one workload's list, so they are few: a counting
    // sort by them, then a sort of each run by the previous index, is much
    // cheaper than one sort of the whole set. Sparse sets sort directly.
    void finish() {
        uint64_t maxCurrent = 0;
        for (uint64_t pair : pairs_) {
            maxCurrent = std::max(maxCurrent, pair >> 32);
        }
        if (maxCurrent > 4 * uint64_t(pairs_.size()) + 1024) {
            std::sort(pairs_.begin(), pairs_.end());
        } else {
            starts_.assign(size_t(maxCurrent) + 2, 0);
            for (uint64_t pair : pairs_) {
                starts_[size_t(pair >> 32) + 1]++;
            }
            for (size_t i = 1; i < starts_.size(); i++) {
                starts_[i] += starts_[i - 1];
            }
            sorted_.resize(pairs_.size());
            for (uint64_t pair : pairs_) {
                sorted_[starts_[size_t(pair >> 32)]++] = pair;
            }
            pairs_.swap(sorted_);
            for (auto run = pairs_.begin(); run != pairs_.end();) {
                const uint64_t current = *run >> 32;
                auto end = std::find_if(run, pairs_.end(), [&](uint64_t pair) { return (pair >> 32) != current; });
                std::sort(run, end);
                run = end;
            }
        }
        pairs_.erase(std::unique(pairs_.begin(), pairs_.end()), pairs_.end());
    }
    const std::vector<uint64_t>& pairs() const { return pairs_; }
    static IndexPair unpack(uint64_t pair) { return {uint32_t(pair >> 32), uint32_t(pair)}; }

private:
    std::vector<uint64_t> pairs_;
    std::vector<uint64_t> sorted_;
    std::vector<uint32_t> starts_;
};

// What one thread's matching reuses from frame to frame; it allocates only
// when a frame is larger than every one before it.
struct MatchScratch {
    std::vector<ModifiedBuffers> modified; // by ring index
    std::vector<MatchCandidate> sceneCandidates;
    std::vector<bool> scenesMatched;
    std::vector<bool> prevScenesMatched;
    CallHashMultimap calls;
    CallHashMultimap prevCalls;
    PairSet transformPairs;
    PairSet tilePairs;
    PairSet lookAtPairs;
    std::vector<MatchCandidate> transformCandidates;
    std::vector<BufferUploader::Upload> uploads;
};

thread_local MatchScratch scratch;

// A stable sort by score without the buffer std::stable_sort allocates:
// candidates are generated in ascending (current, previous) order, so that
// order breaks ties exactly as generation order would. A NaN score (a
// matrix of NaNs) sorts last instead of breaking the ordering.
void sortCandidates(std::vector<MatchCandidate>& candidates) {
    for (MatchCandidate& c : candidates) {
        if (std::isnan(c.score)) {
            c.score = INFINITY;
        }
    }
    std::sort(candidates.begin(), candidates.end(), [](const MatchCandidate& a, const MatchCandidate& b) {
        if (a.score != b.score) {
            return a < b;
        }
        return IndexPair(a.currentIndex, a.previousIndex) < IndexPair(b.currentIndex, b.previousIndex);
    });
}

template <typename T>
void assignDefaults(std::vector<T>& v, size_t n) {
    v.clear();
    v.resize(n);
}

void assignFalse(std::vector<bool>& v, size_t n) { v.assign(n, false); }

// A matrix of a transform list; the identity for an index past its end.
const float4x4& matrixAt(const DrawArray<float4x4>& matrices, uint32_t index) {
    static const float4x4 identity = float4x4::identity();
    return index < matrices.size() ? matrices[index] : identity;
}

const Projection& projectionAt(ConstWorkloadRing ring, const GameIndices::Projection& p) {
    return ring[p.workloadIndex].fbPairs[p.fbPairIndex].projections[p.projectionIndex];
}

const TransformGroup& worldGroup(const Workload& w, uint32_t transform) {
    return worldTransformGroup(w.drawData, transform);
}

const TransformGroup& viewProjGroup(const Workload& w, uint32_t transform) {
    return viewProjTransformGroup(w.drawData, transform);
}

// First vertex and vertex count of world transform t: up to the next
// transform's first vertex, the last one up to the workload's vertex count.
// False when the range does not lie inside the position and texcoord
// arrays.
bool vertexRange(const Workload& w, uint32_t t, uint32_t& first, uint32_t& count) {
    const DrawData& d = w.drawData;
    const auto& starts = d.worldTransformVertexIndices;
    if (t >= starts.size()) {
        return false;
    }
    const uint64_t begin = starts[t];
    const uint64_t end = (t + 1 < starts.size()) ? starts[t + 1] : d.worldIndices.size();
    if (end < begin || end * 3 > d.pos.size() || end * 3 > d.vel.size() || end * 2 > d.tc.size() ||
        end * 2 > d.tcVel.size()) {
        return false;
    }
    first = uint32_t(begin);
    count = uint32_t(end - begin);
    return true;
}

uint64_t hashFloats(const DrawArray<float>& v, uint32_t first, uint32_t count) {
    return XXH3_64bits(v.data() + first, size_t(count) * sizeof(float));
}

// The look-at record of a lit, texture-generating call: the look-at index of
// the vertex its first face index names; false when an index lies outside
// its array.
bool lookAtOf(const Workload& w, const GameCall& call, uint32_t& lookAt) {
    const DrawData& d = w.drawData;
    if (call.triIndexStart >= d.faceIndices.size()) {
        return false;
    }
    const uint32_t vertex = d.faceIndices[call.triIndexStart];
    if (vertex >= d.lookAtIndices.size()) {
        return false;
    }
    lookAt = uint32_t(d.lookAtIndices[vertex]) >> 2;
    return lookAt < d.rspLookAtVector.size();
}

int64_t positiveModulo(int64_t value, int64_t period) {
    const int64_t r = value % period;
    return r < 0 ? r + period : r;
}

// Whether a tile coordinate went on by the delta it had: the axis wraps
// (cm 0) and lround of the coordinate equals lround of the previous one plus
// the delta, both modulo the wrap period when the axis has a mask.
bool coordinateContinues(float current, float previous, float delta, uint32_t mask, uint32_t cm) {
    if (cm != 0) {
        return false;
    }
    int64_t a = std::lround(current);
    int64_t b = std::lround(previous + delta);
    if (mask != 0) {
        const int64_t period = int64_t(mask) * 4;
        a = positiveModulo(a, period);
        b = positiveModulo(b, period);
    }
    return a == b;
}

bool sameTileShape(const interop::RDPTile& a, const interop::RDPTile& b) {
    return a.fmt == b.fmt && a.siz == b.siz && a.stride == b.stride && a.masks == b.masks && a.maskt == b.maskt &&
           a.shifts == b.shifts && a.shiftt == b.shiftt && a.cms == b.cms && a.cmt == b.cmt;
}

void orInto(ModifiedBuffers& into, const ModifiedBuffers& flags) {
    into.positions = into.positions || flags.positions;
    into.texcoords = into.texcoords || flags.texcoords;
}

float termOrZero(float value) { return value < FLT_MAX ? value : 0.0f; }

} // namespace

void CallHashMultimap::insert(uint64_t key, const GameCallMap& value) {
    entries_.push_back({key, uint32_t(entries_.size()), value});
}

void CallHashMultimap::finish() {
    std::sort(entries_.begin(), entries_.end(),
              [](const Entry& a, const Entry& b) { return a.key != b.key ? a.key < b.key : a.sequence < b.sequence; });
}

TransformMatch computeTransformMatch(const float4x4& transform, const float4x4& viewProj, const float4x4& prevTransform,
                                     const float4x4& prevViewProj, const RigidBody* prevRigidBody) {
    TransformMatch result;
    if (determinant(extract3x3(prevTransform)) * determinant(extract3x3(transform)) < 0.0f) {
        result.screenDistance = FLT_MAX;
        result.worldDistance = FLT_MAX;
        result.rotationDifference = FLT_MAX;
        result.valid = false;
        return result;
    }

    const float3 velocity = prevRigidBody != nullptr ? prevRigidBody->linearVelocity.xyz() : float3();
    result.worldDistance = length(transform[3].xyz() - (prevTransform[3].xyz() + velocity));

    float rotation = 0.0f;
    for (int row = 0; row < 3; row++) {
        rotation += 1.0f - dot(normalize(transform[row].xyz()), normalize(prevTransform[row].xyz()));
    }
    result.rotationDifference = rotation;

    auto project = [](const float4& point, const float4x4& m) {
        const float4 p = point * m;
        const float w = std::fabs(p.w) < 1e-6f ? 1.0f : p.w;
        return p.xyz() / w;
    };
    result.screenDistance = length(project(transform[3], viewProj) - project(prevTransform[3], prevViewProj));
    result.valid = true;
    return result;
}

void GameFrame::set(WorkloadRing ring, const uint32_t* workloadIndices, uint32_t count) {
    matched = false;
    perspectiveScenes.clear();
    orthographicScenes.clear();
    workloads.assign(workloadIndices, workloadIndices + count);

    for (uint32_t w : workloads) {
        const Workload& workload = ring[w];
        for (uint32_t f = 0; f < workload.fbPairCount; f++) {
            const FramebufferPair& pair = workload.fbPairs[f];
            for (uint32_t p = 0; p < pair.projectionCount; p++) {
                std::vector<GameScene>* scenes = nullptr;
                switch (pair.projections[p].type) {
                case Projection::Type::Perspective:
                    scenes = &perspectiveScenes;
                    break;
                case Projection::Type::Orthographic:
                    scenes = &orthographicScenes;
                    break;
                default:
                    continue;
                }
                const GameIndices::Projection indices{w, f, p};
                auto scene = std::find_if(scenes->begin(), scenes->end(),
                                          [&](const GameScene& s) { return isSceneCompatible(ring, s, indices); });
                if (scene == scenes->end()) {
                    scenes->push_back({});
                    scene = scenes->end() - 1;
                }
                scene->projections.push_back(indices);
            }
        }
    }

    presetScene = PresetScene();

    // The lights are given anew: a paused frame sets the same workload again.
    for (const GameScene& scene : perspectiveScenes) {
        for (const GameIndices::Projection& p : scene.projections) {
            Workload& workload = ring[p.workloadIndex];
            Projection& projection = workload.fbPairs[p.fbPairIndex].projections[p.projectionIndex];
            projection.pointLightCount = 0;
            for (const interop::PointLight& light : workload.pointLights) {
                projection.addPointLight(light);
            }
        }
    }

    workloadMaps.resize(workloadRingSize);
    for (GameFrameMap::WorkloadMap& map : workloadMaps) {
        map.viewProjections.clear();
        map.transforms.clear();
        map.tiles.clear();
        map.lookAts.clear();
        map.prevTransformsUsed.clear();
        map.prevTilesUsed.clear();
        map.prevLookAtsUsed.clear();
        map.prevWorkloadIndex = 0;
        map.mapped = false;
    }
}

bool GameFrame::isDebuggerCameraEnabled(ConstWorkloadRing ring) const {
    return std::any_of(workloads.begin(), workloads.end(), [&](uint32_t w) { return ring[w].debuggerCamera.enabled; });
}

bool GameFrame::areFramebufferPairsCompatible(ConstWorkloadRing ring, const GameIndices::FramebufferPair& a,
                                              const GameIndices::FramebufferPair& b) {
    if (a.workloadIndex == b.workloadIndex && a.fbPairIndex == b.fbPairIndex) {
        return true;
    }
    const FramebufferPair& pa = ring[a.workloadIndex].fbPairs[a.fbPairIndex];
    const FramebufferPair& pb = ring[b.workloadIndex].fbPairs[b.fbPairIndex];
    const bool depthA = pa.depthRead || pa.depthWrite;
    const bool depthB = pb.depthRead || pb.depthWrite;
    if (depthA && depthB && pa.depthImage.address != pb.depthImage.address) {
        return false;
    }
    return pa.colorImage.address == pb.colorImage.address && pa.colorImage.fmt == pb.colorImage.fmt &&
           pa.colorImage.siz == pb.colorImage.siz && pa.colorImage.width == pb.colorImage.width;
}

bool GameFrame::isSceneCompatible(ConstWorkloadRing ring, const GameScene& scene,
                                  const GameIndices::Projection& projection) {
    const GameIndices::Projection& s = scene.projections.front();
    if ((s.workloadIndex != projection.workloadIndex || s.fbPairIndex != projection.fbPairIndex) &&
        !areFramebufferPairsCompatible(ring, {s.workloadIndex, s.fbPairIndex},
                                       {projection.workloadIndex, projection.fbPairIndex})) {
        return false;
    }
    const DrawData& ds = ring[s.workloadIndex].drawData;
    const DrawData& dp = ring[projection.workloadIndex].drawData;
    const uint32_t ts = projectionAt(ring, s).transformsIndex;
    const uint32_t tp = projectionAt(ring, projection).transformsIndex;
    return matrixDifference(matrixAt(ds.viewTransforms, ts), matrixAt(dp.viewTransforms, tp)) <= 1e-6f &&
           matrixDifference(matrixAt(ds.projTransforms, ts), matrixAt(dp.projTransforms, tp)) <= 1e-6f;
}

void GameFrame::buildTransformIdMap(const Workload& workload, std::multimap<uint32_t, uint32_t>& idMap,
                                    std::vector<uint32_t>& transformsWithoutId) {
    idMap.clear();
    transformsWithoutId.clear();
    const uint32_t count = uint32_t(workload.drawData.worldTransforms.size());
    for (uint32_t i = 0; i < count; i++) {
        const TransformGroup& group = worldGroup(workload, i);
        if (group.id == orderId) {
            continue;
        }
        if (group.id == 0) {
            transformsWithoutId.push_back(i);
        } else if (group.ordering == 0) {
            idMap.emplace_hint(idMap.upper_bound(group.id), group.id, i);
        }
    }
}

void GameFrame::matchTransform(Workload& workload, const Workload& prevWorkload, GameFrameMap::WorkloadMap& workloadMap,
                               const GameFrameMap::WorkloadMap* prevWorkloadMap, uint32_t t, uint32_t pt,
                               ModifiedBuffers& modified) {
    DrawData& d = workload.drawData;
    const DrawData& pd = prevWorkload.drawData;
    if (t >= workloadMap.transforms.size() || t >= d.worldTransforms.size() || pt >= pd.worldTransforms.size() ||
        pt >= workloadMap.prevTransformsUsed.size()) {
        return;
    }
    GameFrameMap::TransformMap& entry = workloadMap.transforms[t];
    if (prevWorkloadMap != nullptr && pt < prevWorkloadMap->transforms.size()) {
        entry.rigidBody = prevWorkloadMap->transforms[pt].rigidBody;
    }

    const float4x4& current = d.worldTransforms[t];
    const float4x4& previous = pd.worldTransforms[pt];
    const TransformGroup& group = worldGroup(workload, t);
    entry.rigidBody.updateLinear(previous, current, group.position);
    entry.rigidBody.updateAngular(previous, current, group.rotation, group.scale, group.skew);
    entry.rigidBody.updatePerspective(previous, current, group.perspective);
    entry.rigidBody.updateDecomposition(current, group.decompose);
    entry.prevIndex = pt;
    entry.matched = true;
    workloadMap.prevTransformsUsed[pt] = true;

    uint32_t first = 0, count = 0, prevFirst = 0, prevCount = 0;
    if (!vertexRange(workload, t, first, count) || !vertexRange(prevWorkload, pt, prevFirst, prevCount) ||
        count != prevCount) {
        return;
    }

    bool positionsDiffer = false;
    if (group.vertices != 0 || group.texcoords == 2) {
        positionsDiffer = hashFloats(d.pos, first * 3, count * 3) != hashFloats(pd.pos, prevFirst * 3, count * 3);
        if (group.vertices != 0 && positionsDiffer && count > 0) {
            for (uint32_t i = 0; i < count * 3; i++) {
                d.vel[first * 3 + i] = d.pos[first * 3 + i] - pd.pos[prevFirst * 3 + i];
            }
            modified.positions = true;
        }
    }

    if (group.texcoords != 0) {
        modified.texcoords = true;
        if (!(group.texcoords == 2 && positionsDiffer) &&
            hashFloats(d.tc, first * 2, count * 2) != hashFloats(pd.tc, prevFirst * 2, count * 2) && count > 0) {
            const float wrap[2] = {workload.tcWrapPoint.x, workload.tcWrapPoint.y};
            for (uint32_t i = 0; i < count * 2; i++) {
                float delta = d.tc[first * 2 + i] - pd.tc[prevFirst * 2 + i];
                // A wrap point of 0 (or less) would divide by zero.
                const float w = wrap[i & 1];
                if (w > 0.0f && std::fabs(delta) > w / 2.0f) {
                    delta -= float(std::lround(delta / w)) * w;
                }
                d.tcVel[first * 2 + i] = delta;
            }
        }
    }
}

void GameFrame::buildCallHashMap(uint32_t projectionPosition, const Workload& workload, const Projection& projection,
                                 CallHashMultimap& multimap) {
    const uint32_t transformCount = uint32_t(workload.drawData.worldTransforms.size());
    for (uint32_t c = 0; c < projection.gameCallCount; c++) {
        const DrawCall& call = projection.gameCalls[c].callDesc;
        uint32_t transformsHash = 0;
        GameCallMap value{};
        value.position = projectionPosition;
        value.callIndex = c;
        for (uint32_t m = call.minWorldMatrix; m <= call.maxWorldMatrix && m < transformCount; m++) {
            const TransformGroup& group = worldGroup(workload, m);
            transformsHash = group.id ^ (transformsHash * 33u);
            if (group.id == orderId || (group.id != 0 && group.ordering == 1)) {
                value.matchTransforms = 1;
            }
            if (group.tile != 0) {
                value.interpolateTiles = 1;
            }
            if (group.tile == 2) {
                value.strictTiles = 1;
            }
        }
        multimap.insert(hashFromCall(projection.gameCalls[c], transformsHash), value);
    }
}

uint64_t GameFrame::hashFromCall(const GameCall& gameCall, uint32_t transformsHash) {
    const DrawCall& call = gameCall.callDesc;
    const uint32_t words[7] = {call.colorCombiner.L, call.colorCombiner.H, call.otherMode.L, call.otherMode.H,
                               call.geometryMode,    call.triangleCount,   transformsHash};
    uint8_t key[28];
    for (int i = 0; i < 7; i++) {
        for (int b = 0; b < 4; b++) {
            key[i * 4 + b] = uint8_t(words[i] >> (8 * b));
        }
    }
    return XXH3_64bits(key, sizeof(key));
}

void GameFrame::matchScene(WorkloadRing ring, const GameFrame& prevFrame, const GameScene& scene,
                           const GameScene& prevScene, std::vector<ModifiedBuffers>& modifiedMap,
                           bool& tilesInterpolated, bool& lookAtsInterpolated) {
    if (scene.projections.empty() || prevScene.projections.empty()) {
        return;
    }
    const uint32_t w = scene.projections.front().workloadIndex;
    const uint32_t pw = prevScene.projections.front().workloadIndex;
    GameFrameMap::WorkloadMap& map = workloadMaps[w];
    // Every index recorded below lies in w's and pw's lists, so the two
    // workloads must be the pair the map stands for.
    if (!map.mapped || map.prevWorkloadIndex != pw) {
        return;
    }
    const GameFrameMap::WorkloadMap& prevMapEntry = prevFrame.workloadMaps[pw];
    const GameFrameMap::WorkloadMap* prevMap = (prevFrame.matched && prevMapEntry.mapped) ? &prevMapEntry : nullptr;
    Workload& workload = ring[w];
    const Workload& prevWorkload = ring[pw];
    const DrawData& d = workload.drawData;
    const DrawData& pd = prevWorkload.drawData;
    auto inWorkload = [&](const GameIndices::Projection& p, uint32_t index) { return p.workloadIndex == index; };

    // 1. The camera, and the current scene's calls.
    CallHashMultimap& calls = scratch.calls;
    CallHashMultimap& prevCalls = scratch.prevCalls;
    calls.clear();
    prevCalls.clear();
    bool sourceSet = false;
    uint32_t source = 0;
    for (uint32_t k = 0; k < scene.projections.size(); k++) {
        const GameIndices::Projection& p = scene.projections[k];
        if (!inWorkload(p, w)) {
            continue;
        }
        const Projection& projection = projectionAt(ring, p);
        buildCallHashMap(k, workload, projection, calls);
        const uint32_t index = projection.transformsIndex;
        if (index >= map.viewProjections.size()) {
            continue;
        }
        if (sourceSet) {
            map.viewProjections[index] = map.viewProjections[source];
            continue;
        }
        if (k >= prevScene.projections.size() || !inWorkload(prevScene.projections[k], pw)) {
            continue;
        }
        const uint32_t prevIndex = projectionAt(ring, prevScene.projections[k]).transformsIndex;
        source = index;
        sourceSet = true;
        GameFrameMap::ViewProjectionMap& entry = map.viewProjections[index];
        if (entry.matched) {
            continue;
        }
        const TransformGroup& group = viewProjGroup(workload, index);
        bool matches = false;
        TransformGroup modes = group;
        if (group.id == orderId) {
            matches = true;
            modes.position = modes.rotation = modes.scale = modes.skew = RigidBody::On;
            modes.decompose = false;
        } else if (group.id != 0) {
            matches = viewProjGroup(prevWorkload, prevIndex).id == group.id;
        }
        if (matches && index < d.viewTransforms.size() && prevIndex < pd.viewTransforms.size()) {
            if (prevMap != nullptr && prevIndex < prevMap->viewProjections.size()) {
                entry.rigidBody = prevMap->viewProjections[prevIndex].rigidBody;
            }
            const float4x4& view = d.viewTransforms[index];
            const float4x4& prevView = pd.viewTransforms[prevIndex];
            entry.rigidBody.updateLinear(prevView, view, modes.position);
            entry.rigidBody.updateAngular(prevView, view, modes.rotation, modes.scale, modes.skew);
            entry.rigidBody.updateDecomposition(view, modes.decompose);
            entry.prevIndex = prevIndex;
            entry.matched = true;
        } else {
            entry.rigidBody = RigidBody();
            sourceSet = false;
        }
    }
    calls.finish();

    // 2. The previous scene's calls.
    for (uint32_t k = 0; k < prevScene.projections.size(); k++) {
        const GameIndices::Projection& pp = prevScene.projections[k];
        if (inWorkload(pp, pw)) {
            buildCallHashMap(k, prevWorkload, projectionAt(ring, pp), prevCalls);
        }
    }
    prevCalls.finish();

    // 3. Calls that hash alike: the pairs of their transforms, tiles and
    // look-ats.
    PairSet& transformPairs = scratch.transformPairs;
    PairSet& tilePairs = scratch.tilePairs;
    PairSet& lookAtPairs = scratch.lookAtPairs;
    transformPairs.clear();
    tilePairs.clear();
    lookAtPairs.clear();
    const auto& cur = calls.entries();
    const auto& prev = prevCalls.entries();
    auto callOf = [&](const GameScene& s, const CallHashMultimap::Entry& e) -> const GameCall& {
        return projectionAt(ring, s.projections[e.value.position]).gameCalls[e.value.callIndex];
    };
    size_t ci = 0, pi = 0;
    while (ci < cur.size() && pi < prev.size()) {
        if (cur[ci].key != prev[pi].key) {
            (cur[ci].key < prev[pi].key ? ci : pi)++;
            continue;
        }
        const uint64_t key = cur[ci].key;
        size_t ce = ci, pe = pi;
        while (ce < cur.size() && cur[ce].key == key) ce++;
        while (pe < prev.size() && prev[pe].key == key) pe++;
        for (size_t a = ci; a < ce; a++) {
            const GameCallMap& cv = cur[a].value;
            const GameCall& c = callOf(scene, cur[a]);
            for (size_t b = pi; b < pe; b++) {
                const GameCallMap& pv = prev[b].value;
                const GameCall& pc = callOf(prevScene, prev[b]);
                const DrawCall& cd = c.callDesc;
                const DrawCall& pcd = pc.callDesc;

                const int32_t transformSpan = int32_t(cd.maxWorldMatrix) - int32_t(cd.minWorldMatrix);
                const int32_t prevSpan = int32_t(pcd.maxWorldMatrix) - int32_t(pcd.minWorldMatrix);
                if (cv.matchTransforms && pv.matchTransforms && transformSpan == prevSpan && transformSpan >= 0) {
                    for (int32_t o = 0; o <= transformSpan; o++) {
                        const uint32_t t = cd.minWorldMatrix + o;
                        const uint32_t pt = pcd.minWorldMatrix + o;
                        if (t >= d.worldTransforms.size() || pt >= pd.worldTransforms.size()) {
                            continue;
                        }
                        const TransformGroup& g = worldGroup(workload, t);
                        const TransformGroup& pg = worldGroup(prevWorkload, pt);
                        if (g.id == pg.id && (g.id == orderId || (g.id != 0 && g.ordering == 1))) {
                            transformPairs.insert(t, pt);
                        }
                    }
                }

                if (cv.interpolateTiles && pv.interpolateTiles && cd.tileCount == pcd.tileCount && cd.tileCount != 0) {
                    const bool strict = cv.strictTiles && pv.strictTiles;
                    for (uint32_t o = 0; o < cd.tileCount; o++) {
                        const uint64_t t = uint64_t(cd.tileIndex) + o;
                        const uint64_t pt = uint64_t(pcd.tileIndex) + o;
                        if (t >= d.rdpTiles.size() || pt >= pd.rdpTiles.size()) {
                            continue;
                        }
                        if (strict && (t >= d.callTiles.size() || pt >= pd.callTiles.size() ||
                                       d.callTiles[t].tmemHashOrCopyId != pd.callTiles[pt].tmemHashOrCopyId)) {
                            continue;
                        }
                        tilePairs.insert(uint32_t(t), uint32_t(pt));
                    }
                }

                uint32_t lookAt = 0, prevLookAt = 0;
                if ((cd.geometryMode & lightingBits) == lightingBits &&
                    (pcd.geometryMode & lightingBits) == lightingBits && lookAtOf(workload, c, lookAt) &&
                    lookAtOf(prevWorkload, pc, prevLookAt)) {
                    lookAtPairs.insert(lookAt, prevLookAt);
                }
            }
        }
        ci = ce;
        pi = pe;
    }
    transformPairs.finish();
    tilePairs.finish();
    lookAtPairs.finish();

    // 4. Transforms, best candidates first.
    const uint32_t viewProjIndex = projectionAt(ring, scene.projections.front()).transformsIndex;
    const uint32_t prevViewProjIndex = projectionAt(ring, prevScene.projections.front()).transformsIndex;
    const float4x4& viewProj = matrixAt(d.viewProjTransforms, viewProjIndex);
    const float4x4& prevViewProj = matrixAt(pd.viewProjTransforms, prevViewProjIndex);
    std::vector<MatchCandidate>& candidates = scratch.transformCandidates;
    candidates.clear();
    for (uint64_t packed : transformPairs.pairs()) {
        const IndexPair pair = PairSet::unpack(packed);
        const RigidBody* body = (prevMap != nullptr && pair.second < prevMap->transforms.size())
                                    ? &prevMap->transforms[pair.second].rigidBody
                                    : nullptr;
        const TransformMatch r = computeTransformMatch(d.worldTransforms[pair.first], viewProj,
                                                       pd.worldTransforms[pair.second], prevViewProj, body);
        if (r.valid) {
            const float score =
                termOrZero(r.screenDistance) + termOrZero(r.rotationDifference) + termOrZero(r.worldDistance);
            candidates.push_back({pair.first, pair.second, score});
        }
    }
    sortCandidates(candidates);
    ModifiedBuffers modified;
    for (const MatchCandidate& c : candidates) {
        if (c.currentIndex < map.transforms.size() && !map.transforms[c.currentIndex].matched &&
            c.previousIndex < map.prevTransformsUsed.size() && !map.prevTransformsUsed[c.previousIndex]) {
            matchTransform(workload, prevWorkload, map, prevMap, c.currentIndex, c.previousIndex, modified);
        }
    }
    orInto(modifiedMap[w], modified);

    // 5. Tiles.
    for (uint64_t packed : tilePairs.pairs()) {
        const IndexPair pair = PairSet::unpack(packed);
        const uint32_t t = pair.first, pt = pair.second;
        if (t >= map.tiles.size() || pt >= map.prevTilesUsed.size() || map.tiles[t].matched || map.prevTilesUsed[pt]) {
            continue;
        }
        const interop::RDPTile& tile = d.rdpTiles[t];
        const interop::RDPTile& prevTile = pd.rdpTiles[pt];
        if (!sameTileShape(tile, prevTile)) {
            continue;
        }
        GameFrameMap::TileMap& entry = map.tiles[t];
        if (prevMap != nullptr && pt < prevMap->tiles.size()) {
            entry = prevMap->tiles[pt];
        }
        const float4 held = entry.delta;
        const float4 current(tile.uls, tile.ult, tile.lrs, tile.lrt);
        const float4 previous(prevTile.uls, prevTile.ult, prevTile.lrs, prevTile.lrt);
        const float4 raw = current - previous;
        // S axis: uls, lrs; T axis: ult, lrt.
        const uint32_t masks[4] = {tile.masks, tile.maskt, tile.masks, tile.maskt};
        const uint32_t cms[4] = {tile.cms, tile.cmt, tile.cms, tile.cmt};
        entry.base = current - held;
        for (int c = 0; c < 4; c++) {
            const bool continues = coordinateContinues(current[c], previous[c], held[c], masks[c], cms[c]);
            const bool keep = continues || std::fabs(raw[c]) >= 2.0f * float(masks[c]);
            entry.delta[c] = keep ? held[c] : raw[c];
            if (raw[c] != 0.0f) {
                tilesInterpolated = true;
            }
        }
        entry.matched = true;
        map.prevTilesUsed[pt] = true;
    }

    // 6. Look-at directions.
    for (uint64_t packed : lookAtPairs.pairs()) {
        const IndexPair pair = PairSet::unpack(packed);
        const uint32_t l = pair.first, pl = pair.second;
        if (l >= map.lookAts.size() || pl >= map.prevLookAtsUsed.size() || map.lookAts[l].matched ||
            map.prevLookAtsUsed[pl]) {
            continue;
        }
        GameFrameMap::LookAtMap& entry = map.lookAts[l];
        if (prevMap != nullptr && pl < prevMap->lookAts.size()) {
            entry = prevMap->lookAts[pl];
        }
        const interop::RSPLookAt& a = d.rspLookAtVector[l];
        const interop::RSPLookAt& b = pd.rspLookAtVector[pl];
        entry.matched = true;
        entry.deltaX = float4(float3(a.x) - float3(b.x), 0.0f);
        entry.deltaY = float4(float3(a.y) - float3(b.y), 0.0f);
        map.prevLookAtsUsed[pl] = true;
        lookAtsInterpolated = true;
    }
}

void GameFrame::match(RenderWorker* worker, WorkloadRing ring, const GameFrame& prevFrame, BufferUploader* uploader,
                      bool& uploaded, bool& tilesInterpolated, bool& lookAtsInterpolated) {
    uploaded = false;
    tilesInterpolated = false;
    lookAtsInterpolated = false;
    matched = true;
    std::vector<ModifiedBuffers>& modified = scratch.modified;
    modified.assign(workloadRingSize, ModifiedBuffers());

    // 2. Workloads by position, and their transforms by group id.
    const size_t paired = std::min(workloads.size(), prevFrame.workloads.size());
    for (size_t i = 0; i < paired; i++) {
        const uint32_t w = workloads[i];
        const uint32_t pw = prevFrame.workloads[i];
        Workload& workload = ring[w];
        const Workload& prevWorkload = ring[pw];
        GameFrameMap::WorkloadMap& map = workloadMaps[w];
        map.prevWorkloadIndex = pw;
        map.mapped = true;
        assignDefaults(map.viewProjections, workload.drawData.viewProjTransforms.size());
        assignDefaults(map.transforms, workload.drawData.worldTransforms.size());
        assignDefaults(map.tiles, workload.drawData.rdpTiles.size());
        assignDefaults(map.lookAts, workload.drawData.rspLookAtVector.size());
        assignFalse(map.prevTransformsUsed, prevWorkload.drawData.worldTransforms.size());
        assignFalse(map.prevTilesUsed, prevWorkload.drawData.rdpTiles.size());
        assignFalse(map.prevLookAtsUsed, prevWorkload.drawData.rspLookAtVector.size());

        buildTransformIdMap(workload, workload.transformIdMap, workload.transformsWithoutId);
        const GameFrameMap::WorkloadMap& prevMapEntry = prevFrame.workloadMaps[pw];
        const GameFrameMap::WorkloadMap* prevMap = (prevFrame.matched && prevMapEntry.mapped) ? &prevMapEntry : nullptr;

        ModifiedBuffers flags;
        auto a = workload.transformIdMap.begin();
        auto b = prevWorkload.transformIdMap.begin();
        while (a != workload.transformIdMap.end() && b != prevWorkload.transformIdMap.end()) {
            if (a->first < b->first) {
                ++a;
            } else if (b->first < a->first) {
                ++b;
            } else {
                matchTransform(workload, prevWorkload, map, prevMap, a->second, b->second, flags);
                ++a;
                ++b;
            }
        }
        orInto(modified[w], flags);

        for (uint32_t t : workload.transformsWithoutId) {
            if (t < map.transforms.size()) {
                map.transforms[t] = GameFrameMap::TransformMap();
            }
        }
    }

    // 3. Scenes, perspective then orthographic, best candidates first.
    auto matchScenes = [&](const std::vector<GameScene>& scenes, const std::vector<GameScene>& prevScenes) {
        std::vector<MatchCandidate>& candidates = scratch.sceneCandidates;
        candidates.clear();
        for (uint32_t i = 0; i < scenes.size(); i++) {
            const GameIndices::Projection& p = scenes[i].projections.front();
            const DrawData& d = ring[p.workloadIndex].drawData;
            const uint32_t t = projectionAt(ring, p).transformsIndex;
            for (uint32_t j = 0; j < prevScenes.size(); j++) {
                const GameIndices::Projection& pp = prevScenes[j].projections.front();
                const DrawData& pd = ring[pp.workloadIndex].drawData;
                const uint32_t pt = projectionAt(ring, pp).transformsIndex;
                const float score = matrixDifference(matrixAt(d.viewTransforms, t), matrixAt(pd.viewTransforms, pt)) +
                                    matrixDifference(matrixAt(d.projTransforms, t), matrixAt(pd.projTransforms, pt));
                candidates.push_back({i, j, score});
            }
        }
        sortCandidates(candidates);
        assignFalse(scratch.scenesMatched, scenes.size());
        assignFalse(scratch.prevScenesMatched, prevScenes.size());
        for (const MatchCandidate& c : candidates) {
            if (!scratch.scenesMatched[c.currentIndex] && !scratch.prevScenesMatched[c.previousIndex]) {
                matchScene(ring, prevFrame, scenes[c.currentIndex], prevScenes[c.previousIndex], modified,
                           tilesInterpolated, lookAtsInterpolated);
                scratch.scenesMatched[c.currentIndex] = true;
                scratch.prevScenesMatched[c.previousIndex] = true;
            }
        }
    };
    matchScenes(perspectiveScenes, prevFrame.perspectiveScenes);
    matchScenes(orthographicScenes, prevFrame.orthographicScenes);

    // 4. The rewritten delta arrays go up again.
    std::vector<BufferUploader::Upload>& uploads = scratch.uploads;
    size_t uploadCount = 0;
    auto addUpload = [&](Workload& workload, DrawRange::Index range) {
        if (uploads.size() <= uploadCount) {
            uploads.resize(uploadCount + 1);
        }
        workload.wholeArrayUpload(worker, range, uploads[uploadCount]);
        uploadCount++;
    };
    bool anyModified = false;
    for (uint32_t w = 0; w < workloadRingSize; w++) {
        if (modified[w].positions) {
            addUpload(ring[w], DrawRange::vel);
        }
        if (modified[w].texcoords) {
            addUpload(ring[w], DrawRange::tcVel);
        }
        anyModified = anyModified || modified[w].positions || modified[w].texcoords;
    }
    if (anyModified) {
        uploads.resize(uploadCount);
        uploader->submit(worker, uploads);
        uploaded = true;
    }
}

} // namespace Veltra
