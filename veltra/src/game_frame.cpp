/*
 * Groups a frame's projections into scenes and pairs its cameras, transforms, tiles and look-at
 * records with those of the previous frame, recording the motion between them. set builds the
 * scenes and empties the per-workload maps; match must follow it, with a previous frame that was
 * itself set. match first pairs workloads by position and transforms by group id, then scenes by
 * matrix similarity and, inside them, calls by hash. Results land in workloadMaps, where flags
 * keep transforms, tiles and look-ats from being paired twice. Rewritten vertex deltas are
 * uploaded last.
 */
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
    // Repeats that are not adjacent stay in the list until finish, so pairs() is sorted and unique
    // only after finish has run.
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
        // With 10 pairs the limit is 4 * 10 + 1024 = 1064: a largest index of 1064 is still
        // counted, 1065 is sorted directly. This bounds the counting table by the number of pairs,
        // whatever indices come in.
        if (maxCurrent > 4 * uint64_t(pairs_.size()) + 1024) {
            std::sort(pairs_.begin(), pairs_.end());
        } else {
            // One slot more than there are indices: counts are kept one place above their index,
            // so the running sum turns slot c into the first position of index c. For the pairs
            // (0,9), (2,5), (0,3) the counts are 0, 2, 0, 1 and the sums 0, 2, 2, 3.
            starts_.assign(size_t(maxCurrent) + 2, 0);
            for (uint64_t pair : pairs_) {
                starts_[size_t(pair >> 32) + 1]++;
            }
            for (size_t i = 1; i < starts_.size(); i++) {
                starts_[i] += starts_[i - 1];
            }
            sorted_.resize(pairs_.size());
            for (uint64_t pair : pairs_) {
                // Advancing the start after a write places the pairs of one index side by side: in
                // the example above, (0,9) goes to 0, (2,5) to 2 and (0,3) to 1.
                sorted_[starts_[size_t(pair >> 32)]++] = pair;
            }
            pairs_.swap(sorted_);
            // Within a run the high halves are equal, so sorting the packed values orders them by
            // the previous index: (0,9), (0,3) becomes (0,3), (0,9).
            for (auto run = pairs_.begin(); run != pairs_.end();) {
                const uint64_t current = *run >> 32;
                auto end = std::find_if(run, pairs_.end(), [&](uint64_t pair) { return (pair >> 32) != current; });
                std::sort(run, end);
                run = end;
            }
        }
        // std::unique drops only adjacent repeats, so it must come after the sorting of both
        // branches.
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

// One per thread, so matching on different threads shares no buffers. Its contents mean nothing
// between frames: users clear, reassign or overwrite their part first. Two matches must not be
// nested on one thread, since the inner one would overwrite lists the outer one is still reading.
thread_local MatchScratch scratch;

// A stable sort by score without the buffer std::stable_sort allocates:
// candidates are generated in ascending (current, previous) order, so that
// order breaks ties exactly as generation order would. A NaN score (a
// matrix of NaNs) sorts last instead of breaking the ordering.
void sortCandidates(std::vector<MatchCandidate>& candidates) {
    for (MatchCandidate& c : candidates) {
        if (std::isnan(c.score)) {
            // Infinity equals itself, so several such candidates tie and fall through to the index
            // order below.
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
    // One shared identity, so a reference can be returned in both cases; two indices past their
    // lists therefore give equal matrices.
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
    // With starts 0, 4, 10 and 25 vertices, t = 1 gives first 4 and count 6, and the last
    // transform, t = 2, gives first 10 and count 15.
    const uint64_t begin = starts[t];
    const uint64_t end = (t + 1 < starts.size()) ? starts[t + 1] : d.worldIndices.size();
    // The products are 64-bit, so a large end cannot wrap to below an array size. Positions take
    // three floats a vertex and texcoords two, and the delta arrays are checked too because
    // matchTransform writes to them over the same range.
    if (end < begin || end * 3 > d.pos.size() || end * 3 > d.vel.size() || end * 2 > d.tc.size() ||
        end * 2 > d.tcVel.size()) {
        return false;
    }
    first = uint32_t(begin);
    count = uint32_t(end - begin);
    return true;
}

uint64_t hashFloats(const DrawArray<float>& v, uint32_t first, uint32_t count) {
    // The hash covers bit patterns, not values: 0.0 and -0.0 compare as different, and the caller
    // then treats the range as changed.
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
    // The two low bits are not part of the index: a stored 13 gives look-at 3.
    lookAt = uint32_t(d.lookAtIndices[vertex]) >> 2;
    return lookAt < d.rspLookAtVector.size();
}

int64_t positiveModulo(int64_t value, int64_t period) {
    // In C++ the remainder takes the sign of the dividend: -3 % 8 is -3, which becomes 5 below.
    // The period must be above 0.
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
        // With mask 32 the period is 128: previous 126 plus delta 4 is 130, which reduces to 2 and
        // so continues into a current coordinate of 2.
        const int64_t period = int64_t(mask) * 4;
        a = positiveModulo(a, period);
        b = positiveModulo(b, period);
    }
    return a == b;
}

bool sameTileShape(const interop::RDPTile& a, const interop::RDPTile& b) {
    // The coordinates are not compared, since their change is what matchTile measures.
    return a.fmt == b.fmt && a.siz == b.siz && a.stride == b.stride && a.masks == b.masks && a.maskt == b.maskt &&
           a.shifts == b.shifts && a.shiftt == b.shiftt && a.cms == b.cms && a.cmt == b.cmt;
}

void orInto(ModifiedBuffers& into, const ModifiedBuffers& flags) {
    into.positions = into.positions || flags.positions;
    into.texcoords = into.texcoords || flags.texcoords;
}

// A NaN compares false as well, so NaN, positive infinity and FLT_MAX count as 0 and one unusable
// term does not spoil the sum.
float termOrZero(float value) { return value < FLT_MAX ? value : 0.0f; }

} // namespace

void CallHashMultimap::insert(uint64_t key, const GameCallMap& value) {
    // The sequence is the position at insertion. finish breaks ties with it, because std::sort is
    // not stable, and so leaves equal keys in insertion order. finish must run before the entries
    // are walked by key.
    entries_.push_back({key, uint32_t(entries_.size()), value});
}

void CallHashMultimap::finish() {
    std::sort(entries_.begin(), entries_.end(),
              [](const Entry& a, const Entry& b) { return a.key != b.key ? a.key < b.key : a.sequence < b.sequence; });
}

TransformMatch computeTransformMatch(const float4x4& transform, const float4x4& viewProj, const float4x4& prevTransform,
                                     const float4x4& prevViewProj, const RigidBody* prevRigidBody) {
    TransformMatch result;
    // Determinants of opposite sign mean that one matrix mirrors and the other does not, and no
    // rotation leads from one to the other. A determinant of 0 gives a product of 0 and passes.
    if (determinant(extract3x3(prevTransform)) * determinant(extract3x3(transform)) < 0.0f) {
        result.screenDistance = FLT_MAX;
        result.worldDistance = FLT_MAX;
        result.rotationDifference = FLT_MAX;
        result.valid = false;
        return result;
    }

    // The previous position is advanced by the velocity it already had, so steady motion scores
    // near 0: from x = 10 with velocity 2, a current x of 12 gives distance 0.
    const float3 velocity = prevRigidBody != nullptr ? prevRigidBody->linearVelocity.xyz() : float3();
    result.worldDistance = length(transform[3].xyz() - (prevTransform[3].xyz() + velocity));

    float rotation = 0.0f;
    for (int row = 0; row < 3; row++) {
        // Each row adds one minus the cosine of the angle it turned by: 0 for equal orientation, 2
        // for a quarter turn about one axis, where two rows add 1 each. Scale drops out through
        // normalize.
        rotation += 1.0f - dot(normalize(transform[row].xyz()), normalize(prevTransform[row].xyz()));
    }
    result.rotationDifference = rotation;

    auto project = [](const float4& point, const float4x4& m) {
        const float4 p = point * m;
        // A point with w close to 0 would project towards infinity; dividing by 1 instead keeps
        // its distance usable.
        const float w = std::fabs(p.w) < 1e-6f ? 1.0f : p.w;
        return p.xyz() / w;
    };
    result.screenDistance = length(project(transform[3], viewProj) - project(prevTransform[3], prevViewProj));
    result.valid = true;
    return result;
}

void GameFrame::set(WorkloadRing ring, const uint32_t* workloadIndices, uint32_t count) {
    // Until match has run again, a later frame that takes this one as its previous frame will not
    // continue motion from its maps.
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
                // Other projection types join no scene, so their calls take no part in the
                // matching by hash.
                default:
                    continue;
                }
                const GameIndices::Projection indices{w, f, p};
                // The first compatible scene takes the projection. Projections thus stay in the
                // order of workloads and pairs inside a scene, which matters to matchCameras
                // because it finds partners by position.
                auto scene = std::find_if(scenes->begin(), scenes->end(),
                                          [&](const GameScene& s) { return isSceneCompatible(ring, s, indices); });
                if (scene == scenes->end()) {
                    // The append may move the array, so the iterator is taken again. The
                    // projection added below keeps the rule that a scene holds at least one, which
                    // the calls to front() depend on.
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

    // Indexed by ring slot and not by position in workloads, because matchScene and the next frame
    // look maps up by workload index. Slots that match does not pair later keep empty lists and
    // mapped false.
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
    // Depth addresses count against a match only when both pairs use depth; a pair without depth
    // goes with either.
    if (depthA && depthB && pa.depthImage.address != pb.depthImage.address) {
        return false;
    }
    return pa.colorImage.address == pb.colorImage.address && pa.colorImage.fmt == pb.colorImage.fmt &&
           pa.colorImage.siz == pb.colorImage.siz && pa.colorImage.width == pb.colorImage.width;
}

bool GameFrame::isSceneCompatible(ConstWorkloadRing ring, const GameScene& scene,
                                  const GameIndices::Projection& projection) {
    // The first projection stands for its scene, so the scene must not be empty. Later members are
    // compared with that one and not with each other.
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
        // Transforms matched by order are left to pairCallTransforms, which also takes ids whose
        // ordering is 1; neither kind enters the map or the list of those without an id.
        if (group.id == orderId) {
            continue;
        }
        if (group.id == 0) {
            transformsWithoutId.push_back(i);
        } else if (group.ordering == 0) {
            // The hint puts a repeated id after its equals, so transforms of one id stay in
            // ascending index order. match relies on this when it pairs the first with the first
            // and the second with the second.
            idMap.emplace_hint(idMap.upper_bound(group.id), group.id, i);
        }
    }
}

void GameFrame::matchTransform(Workload& workload, const Workload& prevWorkload, GameFrameMap::WorkloadMap& workloadMap,
                               const GameFrameMap::WorkloadMap* prevWorkloadMap, uint32_t t, uint32_t pt,
                               ModifiedBuffers& modified) {
    DrawData& d = workload.drawData;
    const DrawData& pd = prevWorkload.drawData;
    // An index outside either workload or the maps changes nothing, and the transform stays
    // unmatched. match must have sized the maps before.
    if (t >= workloadMap.transforms.size() || t >= d.worldTransforms.size() || pt >= pd.worldTransforms.size() ||
        pt >= workloadMap.prevTransformsUsed.size()) {
        return;
    }
    GameFrameMap::TransformMap& entry = workloadMap.transforms[t];
    // This copy must come before the updates, which then continue from the body the partner had in
    // the previous frame's match instead of starting from a default one.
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
    // Marking the previous transform keeps the scene stage from giving it to a second current one.
    workloadMap.prevTransformsUsed[pt] = true;

    uint32_t first = 0, count = 0, prevFirst = 0, prevCount = 0;
    // Vertex deltas need vertices that correspond one to one. With different counts the transform
    // stays matched, but its vertices keep the deltas they had.
    if (!vertexRange(workload, t, first, count) || !vertexRange(prevWorkload, pt, prevFirst, prevCount) ||
        count != prevCount) {
        return;
    }

    bool positionsDiffer = false;
    // Texcoord mode 2 needs the comparison too, since it writes no texcoord deltas when the
    // positions changed.
    if (group.vertices != 0 || group.texcoords == 2) {
        positionsDiffer = hashFloats(d.pos, first * 3, count * 3) != hashFloats(pd.pos, prevFirst * 3, count * 3);
        if (group.vertices != 0 && positionsDiffer && count > 0) {
            for (uint32_t i = 0; i < count * 3; i++) {
                // Both ranges are read from their own first vertex, since the partner can start
                // elsewhere in its workload: with first 10 and prevFirst 4, float 30 is compared
                // with float 12.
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
                // A jump of more than half the wrap counts as having gone round: with w = 1024, a
                // delta of 1000 exceeds 512, lround gives 1 and the delta becomes -24. Even
                // entries use the x wrap and odd ones the y wrap.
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
        // The second bound stops a range that runs past the transform list. A call whose max lies
        // below its min visits no transform and is hashed with 0.
        for (uint32_t m = call.minWorldMatrix; m <= call.maxWorldMatrix && m < transformCount; m++) {
            const TransformGroup& group = worldGroup(workload, m);
            // The multiplication makes the order of the ids count: ids 5, 7 give 7 ^ 165 = 162,
            // while 7, 5 give 5 ^ 231 = 226.
            transformsHash = group.id ^ (transformsHash * 33u);
            // One transform is enough to raise a flag for the whole call, so pairCallTransforms
            // tests the group of each transform again.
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
    // The key holds draw state, triangle count and transform ids but no matrix or tile indices, so
    // a call still finds its partner when those indices shift between frames.
    const uint32_t words[7] = {call.colorCombiner.L, call.colorCombiner.H, call.otherMode.L, call.otherMode.H,
                               call.geometryMode,    call.triangleCount,   transformsHash};
    uint8_t key[28];
    for (int i = 0; i < 7; i++) {
        for (int b = 0; b < 4; b++) {
            // Written low byte first, so the hash does not depend on the byte order of the
            // machine: 0x01020304 becomes 04 03 02 01.
            key[i * 4 + b] = uint8_t(words[i] >> (8 * b));
        }
    }
    return XXH3_64bits(key, sizeof(key));
}

namespace {

// One scene and its partner of the previous frame, as their matching sees
// them: both lie in one workload each, and the current one's map stands for
// that pair of workloads.
struct SceneMatch {
    WorkloadRing ring;
    const GameScene& scene;
    const GameScene& prevScene;
    uint32_t workloadIndex;
    uint32_t prevWorkloadIndex;
    GameFrameMap::WorkloadMap& map;
    const GameFrameMap::WorkloadMap* prevMap; // the previous frame's match, null for none
    Workload& workload;
    const Workload& prevWorkload;
    const DrawData& drawData;
    const DrawData& prevDrawData;
};

// The calls of the scene's projections that lie in the workload, by hash.
void hashSceneCalls(ConstWorkloadRing ring, const GameScene& scene, uint32_t workloadIndex, const Workload& workload,
                    CallHashMultimap& calls) {
    calls.clear();
    for (uint32_t position = 0; position < scene.projections.size(); position++) {
        const GameIndices::Projection& projection = scene.projections[position];
        // position also counts projections of other workloads, so pairCalls can use it directly as
        // an index into scene.projections.
        if (projection.workloadIndex == workloadIndex) {
            GameFrame::buildCallHashMap(position, workload, projectionAt(ring, projection), calls);
        }
    }
    calls.finish();
}

// The camera of view-projection index against prevIndex: matched when the
// group ids agree (or the group is matched by order), its rigid body
// continued from the previous frame's match. False when they do not match.
bool matchViewProjection(const SceneMatch& match, uint32_t index, uint32_t prevIndex,
                         GameFrameMap::ViewProjectionMap& entry) {
    const TransformGroup& group = viewProjGroup(match.workload, index);
    bool matches = false;
    TransformGroup modes = group;
    if (group.id == orderId) {
        matches = true;
        modes.position = modes.rotation = modes.scale = modes.skew = RigidBody::On;
        modes.decompose = false;
    } else if (group.id != 0) {
        matches = viewProjGroup(match.prevWorkload, prevIndex).id == group.id;
    }
    if (!matches || index >= match.drawData.viewTransforms.size() ||
        prevIndex >= match.prevDrawData.viewTransforms.size()) {
        return false;
    }
    const GameFrameMap::WorkloadMap* prevMap = match.prevMap;
    if (prevMap != nullptr && prevIndex < prevMap->viewProjections.size()) {
        entry.rigidBody = prevMap->viewProjections[prevIndex].rigidBody;
    }
    const float4x4& view = match.drawData.viewTransforms[index];
    const float4x4& prevView = match.prevDrawData.viewTransforms[prevIndex];
    entry.rigidBody.updateLinear(prevView, view, modes.position);
    entry.rigidBody.updateAngular(prevView, view, modes.rotation, modes.scale, modes.skew);
    entry.rigidBody.updateDecomposition(view, modes.decompose);
    entry.prevIndex = prevIndex;
    entry.matched = true;
    return true;
}

// 1. The cameras: the first projection of the workload with a partner at
// the same position of the previous scene is matched, and those after it
// take its match, until one fails to match.
void matchCameras(const SceneMatch& match) {
    std::vector<GameFrameMap::ViewProjectionMap>& viewProjections = match.map.viewProjections;
    const std::vector<GameIndices::Projection>& projections = match.scene.projections;
    const std::vector<GameIndices::Projection>& prevProjections = match.prevScene.projections;
    bool sourceSet = false;
    uint32_t source = 0;
    for (uint32_t position = 0; position < projections.size(); position++) {
        const GameIndices::Projection& projection = projections[position];
        if (projection.workloadIndex != match.workloadIndex) {
            continue;
        }
        const uint32_t index = projectionAt(match.ring, projection).transformsIndex;
        if (index >= viewProjections.size()) {
            continue;
        }
        // Projections of one scene have view and projection matrices within a small tolerance of
        // its first one, so one camera match serves for the rest.
        if (sourceSet) {
            viewProjections[index] = viewProjections[source];
            continue;
        }
        // Position alone decides the partner. If that slot is missing or lies in another workload,
        // this projection gets no match here and the next one tries with its own position.
        if (position >= prevProjections.size() || prevProjections[position].workloadIndex != match.prevWorkloadIndex) {
            continue;
        }
        const uint32_t prevIndex = projectionAt(match.ring, prevProjections[position]).transformsIndex;
        source = index;
        sourceSet = true;
        GameFrameMap::ViewProjectionMap& entry = viewProjections[index];
        // A view-projection matched earlier in the frame is kept and still serves as the source;
        // matching it again would update its rigid body a second time.
        if (!entry.matched && !matchViewProjection(match, index, prevIndex, entry)) {
            entry.rigidBody = RigidBody();
            // Withdrawing the source makes the next projection look for its own partner instead of
            // copying an unmatched entry.
            sourceSet = false;
        }
    }
}

// The pairs of what two calls that hash alike draw with.
struct CallPairs {
    PairSet& transforms;
    PairSet& tiles;
    PairSet& lookAts;
};

// The world transforms of two calls, side by side, when both match
// transforms by call and span as many: the pairs of the same group id.
void pairCallTransforms(const SceneMatch& match, const GameCallMap& currentValue, const DrawCall& current,
                        const GameCallMap& prevValue, const DrawCall& previous, PairSet& pairs) {
    // Signed, so a call whose max lies below its min shows up as a negative span and is refused.
    // Ranges 4 to 6 and 9 to 11 both have span 2 and offer the pairs 4-9, 5-10 and 6-11.
    const int32_t span = int32_t(current.maxWorldMatrix) - int32_t(current.minWorldMatrix);
    const int32_t prevSpan = int32_t(previous.maxWorldMatrix) - int32_t(previous.minWorldMatrix);
    if (!currentValue.matchTransforms || !prevValue.matchTransforms || span != prevSpan || span < 0) {
        return;
    }
    for (int32_t offset = 0; offset <= span; offset++) {
        const uint32_t transform = current.minWorldMatrix + offset;
        const uint32_t prevTransform = previous.minWorldMatrix + offset;
        if (transform >= match.drawData.worldTransforms.size() ||
            prevTransform >= match.prevDrawData.worldTransforms.size()) {
            continue;
        }
        const TransformGroup& group = worldGroup(match.workload, transform);
        const TransformGroup& prevGroup = worldGroup(match.prevWorkload, prevTransform);
        // Equal call hashes do not prove equal ids at one offset, so they are compared here. Ids
        // with ordering 0 are passed over because match already paired them through the id maps.
        if (group.id == prevGroup.id && (group.id == orderId || (group.id != 0 && group.ordering == 1))) {
            pairs.insert(transform, prevTransform);
        }
    }
}

// The tiles of two calls, side by side, when both interpolate tiles and
// have as many; strict tiles pair only with the same TMEM contents.
void pairCallTiles(const SceneMatch& match, const GameCallMap& currentValue, const DrawCall& current,
                   const GameCallMap& prevValue, const DrawCall& previous, PairSet& pairs) {
    if (!currentValue.interpolateTiles || !prevValue.interpolateTiles || current.tileCount != previous.tileCount ||
        current.tileCount == 0) {
        return;
    }
    const DrawData& drawData = match.drawData;
    const DrawData& prevDrawData = match.prevDrawData;
    const bool strict = currentValue.strictTiles && prevValue.strictTiles;
    for (uint32_t offset = 0; offset < current.tileCount; offset++) {
        // 64-bit, so an index near the top of the 32-bit range fails the size test instead of
        // wrapping to a small one.
        const uint64_t tile = uint64_t(current.tileIndex) + offset;
        const uint64_t prevTile = uint64_t(previous.tileIndex) + offset;
        if (tile >= drawData.rdpTiles.size() || prevTile >= prevDrawData.rdpTiles.size()) {
            continue;
        }
        // A tile without a call tile entry is dropped under strict pairing, since its contents
        // cannot be compared.
        if (strict &&
            (tile >= drawData.callTiles.size() || prevTile >= prevDrawData.callTiles.size() ||
             drawData.callTiles[tile].tmemHashOrCopyId != prevDrawData.callTiles[prevTile].tmemHashOrCopyId)) {
            continue;
        }
        pairs.insert(uint32_t(tile), uint32_t(prevTile));
    }
}

void pairCalls(const SceneMatch& match, const CallHashMultimap::Entry& current, const CallHashMultimap::Entry& previous,
               const CallPairs& pairs) {
    // position and callIndex were recorded by buildCallHashMap for these same two scenes, which is
    // why they are used without a range check.
    const GameCall& currentCall =
        projectionAt(match.ring, match.scene.projections[current.value.position]).gameCalls[current.value.callIndex];
    const GameCall& prevCall = projectionAt(match.ring, match.prevScene.projections[previous.value.position])
                                   .gameCalls[previous.value.callIndex];
    const DrawCall& currentDesc = currentCall.callDesc;
    const DrawCall& prevDesc = prevCall.callDesc;
    pairCallTransforms(match, current.value, currentDesc, previous.value, prevDesc, pairs.transforms);
    pairCallTiles(match, current.value, currentDesc, previous.value, prevDesc, pairs.tiles);

    uint32_t lookAt = 0, prevLookAt = 0;
    // A call contributes one look-at at most, that of its first vertex, and a failed lookup on
    // either side drops the pair.
    if ((currentDesc.geometryMode & lightingBits) == lightingBits &&
        (prevDesc.geometryMode & lightingBits) == lightingBits && lookAtOf(match.workload, currentCall, lookAt) &&
        lookAtOf(match.prevWorkload, prevCall, prevLookAt)) {
        pairs.lookAts.insert(lookAt, prevLookAt);
    }
}

// 3. Calls that hash alike, every current one of a hash with every previous
// one: the pairs of their transforms, tiles and look-ats.
void pairAlikeCalls(const SceneMatch& match, const CallHashMultimap& calls, const CallHashMultimap& prevCalls,
                    const CallPairs& pairs) {
    pairs.transforms.clear();
    pairs.tiles.clear();
    pairs.lookAts.clear();
    const auto& current = calls.entries();
    const auto& previous = prevCalls.entries();
    size_t currentStart = 0, prevStart = 0;
    while (currentStart < current.size() && prevStart < previous.size()) {
        // Both lists are sorted by key, so the smaller key has no partner and its side moves on.
        // The walk therefore needs finish to have run on both lists.
        if (current[currentStart].key != previous[prevStart].key) {
            (current[currentStart].key < previous[prevStart].key ? currentStart : prevStart)++;
            continue;
        }
        const uint64_t key = current[currentStart].key;
        size_t currentEnd = currentStart, prevEnd = prevStart;
        while (currentEnd < current.size() && current[currentEnd].key == key) currentEnd++;
        while (prevEnd < previous.size() && previous[prevEnd].key == key) prevEnd++;
        // Three current and two previous calls of one hash give six pairings. Scoring later
        // chooses among their transforms, while tiles and look-ats take the first free partner in
        // index order.
        for (size_t a = currentStart; a < currentEnd; a++) {
            for (size_t b = prevStart; b < prevEnd; b++) {
                pairCalls(match, current[a], previous[b], pairs);
            }
        }
        currentStart = currentEnd;
        prevStart = prevEnd;
    }
    // Different calls can yield the same pair; finish removes the repeats, so a transform pair is
    // scored once.
    pairs.transforms.finish();
    pairs.tiles.finish();
    pairs.lookAts.finish();
}

// 4. Transforms, best candidates first: scored by how far apart they lie on
// the screen, turn and lie in the world.
void matchTransforms(const SceneMatch& match, const PairSet& transformPairs, ModifiedBuffers& modified) {
    // The first projections stand for the cameras of their scenes, so screen distances of
    // different candidates are measured with the same two matrices and can be compared.
    const uint32_t viewProjIndex = projectionAt(match.ring, match.scene.projections.front()).transformsIndex;
    const uint32_t prevViewProjIndex = projectionAt(match.ring, match.prevScene.projections.front()).transformsIndex;
    const float4x4& viewProj = matrixAt(match.drawData.viewProjTransforms, viewProjIndex);
    const float4x4& prevViewProj = matrixAt(match.prevDrawData.viewProjTransforms, prevViewProjIndex);
    const GameFrameMap::WorkloadMap* prevMap = match.prevMap;
    GameFrameMap::WorkloadMap& map = match.map;
    std::vector<MatchCandidate>& candidates = scratch.transformCandidates;
    candidates.clear();
    for (uint64_t packed : transformPairs.pairs()) {
        const IndexPair pair = PairSet::unpack(packed);
        // The previous map is laid out by the previous workload's transforms, hence pair.second.
        // With a null body the score assumes no velocity.
        const RigidBody* body = (prevMap != nullptr && pair.second < prevMap->transforms.size())
                                    ? &prevMap->transforms[pair.second].rigidBody
                                    : nullptr;
        const TransformMatch result =
            computeTransformMatch(match.drawData.worldTransforms[pair.first], viewProj,
                                  match.prevDrawData.worldTransforms[pair.second], prevViewProj, body);
        if (result.valid) {
            const float score = termOrZero(result.screenDistance) + termOrZero(result.rotationDifference) +
                                termOrZero(result.worldDistance);
            candidates.push_back({pair.first, pair.second, score});
        }
    }
    sortCandidates(candidates);
    for (const MatchCandidate& candidate : candidates) {
        // The best pair claims both sides. With scores 0.1 for (0,0), 0.2 for (0,1), 0.3 for (1,0)
        // and 0.9 for (1,1), the first is taken, the next two are refused and (1,1) is taken last.
        // Transforms paired by id or by an earlier scene are refused in the same way.
        if (candidate.currentIndex < map.transforms.size() && !map.transforms[candidate.currentIndex].matched &&
            candidate.previousIndex < map.prevTransformsUsed.size() &&
            !map.prevTransformsUsed[candidate.previousIndex]) {
            GameFrame::matchTransform(match.workload, match.prevWorkload, map, prevMap, candidate.currentIndex,
                                      candidate.previousIndex, modified);
        }
    }
}

// A tile against its partner of the same shape: the delta of each
// coordinate, kept from the previous match where the coordinate continues
// it or jumps by a whole mask. True when a coordinate moved.
bool matchTile(const interop::RDPTile& tile, const interop::RDPTile& prevTile, GameFrameMap::TileMap& entry) {
    // Saved first, because the loop overwrites entry.delta while the base, the comparison and the
    // kept value need the old one.
    const float4 held = entry.delta;
    const float4 current(tile.uls, tile.ult, tile.lrs, tile.lrt);
    const float4 previous(prevTile.uls, prevTile.ult, prevTile.lrs, prevTile.lrt);
    const float4 raw = current - previous;
    // S axis: uls, lrs; T axis: ult, lrt.
    const uint32_t masks[4] = {tile.masks, tile.maskt, tile.masks, tile.maskt};
    const uint32_t cms[4] = {tile.cms, tile.cmt, tile.cms, tile.cmt};
    entry.base = current - held;
    bool moved = false;
    for (int c = 0; c < 4; c++) {
        const bool continues = coordinateContinues(current[c], previous[c], held[c], masks[c], cms[c]);
        // With mask 32 a raw change of 40 can replace the delta, while one of 64 or more keeps the
        // held one: a tile scrolling by 4 that wraps from 126 to 2 has a raw change of -124 and
        // keeps 4.
        const bool keep = continues || std::fabs(raw[c]) >= 2.0f * float(masks[c]);
        entry.delta[c] = keep ? held[c] : raw[c];
        // Tests the raw change and not the stored delta, so a tile that stands still does not ask
        // for interpolation even while it holds a delta.
        if (raw[c] != 0.0f) {
            moved = true;
        }
    }
    entry.matched = true;
    return moved;
}

// 5. Tiles.
void matchTiles(const SceneMatch& match, const PairSet& tilePairs, bool& tilesInterpolated) {
    GameFrameMap::WorkloadMap& map = match.map;
    for (uint64_t packed : tilePairs.pairs()) {
        const auto [tileIndex, prevTileIndex] = PairSet::unpack(packed);
        // Pairs come in ascending order, so a tile tries its lowest previous partner first.
        // Entries taken by an earlier scene stay as they are.
        if (tileIndex >= map.tiles.size() || prevTileIndex >= map.prevTilesUsed.size() ||
            map.tiles[tileIndex].matched || map.prevTilesUsed[prevTileIndex]) {
            continue;
        }
        const interop::RDPTile& tile = match.drawData.rdpTiles[tileIndex];
        const interop::RDPTile& prevTile = match.prevDrawData.rdpTiles[prevTileIndex];
        // Tested before either tile is marked, so both stay free for another partner.
        if (!sameTileShape(tile, prevTile)) {
            continue;
        }
        GameFrameMap::TileMap& entry = map.tiles[tileIndex];
        if (match.prevMap != nullptr && prevTileIndex < match.prevMap->tiles.size()) {
            // The copy brings the previous delta into matchTile as the held one; without it a wrap
            // could not be recognised as a continuation.
            entry = match.prevMap->tiles[prevTileIndex];
        }
        if (matchTile(tile, prevTile, entry)) {
            tilesInterpolated = true;
        }
        map.prevTilesUsed[prevTileIndex] = true;
    }
}

// 6. Look-at directions.
void matchLookAts(const SceneMatch& match, const PairSet& lookAtPairs, bool& lookAtsInterpolated) {
    GameFrameMap::WorkloadMap& map = match.map;
    for (uint64_t packed : lookAtPairs.pairs()) {
        const auto [lookAtIndex, prevLookAtIndex] = PairSet::unpack(packed);
        // lookAtOf checked both indices against the look-at lists, so the tests here mainly decide
        // who comes first: the first free pair in index order wins.
        if (lookAtIndex >= map.lookAts.size() || prevLookAtIndex >= map.prevLookAtsUsed.size() ||
            map.lookAts[lookAtIndex].matched || map.prevLookAtsUsed[prevLookAtIndex]) {
            continue;
        }
        GameFrameMap::LookAtMap& entry = map.lookAts[lookAtIndex];
        if (match.prevMap != nullptr && prevLookAtIndex < match.prevMap->lookAts.size()) {
            entry = match.prevMap->lookAts[prevLookAtIndex];
        }
        const interop::RSPLookAt& current = match.drawData.rspLookAtVector[lookAtIndex];
        const interop::RSPLookAt& previous = match.prevDrawData.rspLookAtVector[prevLookAtIndex];
        entry.matched = true;
        entry.deltaX = float4(float3(current.x) - float3(previous.x), 0.0f);
        entry.deltaY = float4(float3(current.y) - float3(previous.y), 0.0f);
        map.prevLookAtsUsed[prevLookAtIndex] = true;
        lookAtsInterpolated = true;
    }
}

} // namespace

void GameFrame::matchScene(WorkloadRing ring, const GameFrame& prevFrame, const GameScene& scene,
                           const GameScene& prevScene, std::vector<ModifiedBuffers>& modifiedMap,
                           bool& tilesInterpolated, bool& lookAtsInterpolated) {
    if (scene.projections.empty() || prevScene.projections.empty()) {
        return;
    }
    // A scene may span several workloads; the one its first projection lies in is the one matched
    // here.
    const uint32_t workloadIndex = scene.projections.front().workloadIndex;
    const uint32_t prevWorkloadIndex = prevScene.projections.front().workloadIndex;
    GameFrameMap::WorkloadMap& map = workloadMaps[workloadIndex];
    // Every index recorded below lies in the two workloads' lists, so they
    // must be the pair the map stands for.
    if (!map.mapped || map.prevWorkloadIndex != prevWorkloadIndex) {
        // With current workloads 3, 4 and previous ones 1, 2, a scene in 3 whose partner lies in 2
        // stops here, because slot 3 stands for the pair with 1.
        return;
    }
    const GameFrameMap::WorkloadMap& prevMapEntry = prevFrame.workloadMaps[prevWorkloadIndex];
    Workload& workload = ring[workloadIndex];
    const Workload& prevWorkload = ring[prevWorkloadIndex];
    // The previous maps serve as history only if that frame was matched; otherwise the pointer is
    // null, and bodies and deltas do not continue from them.
    const SceneMatch match{ring,
                           scene,
                           prevScene,
                           workloadIndex,
                           prevWorkloadIndex,
                           map,
                           (prevFrame.matched && prevMapEntry.mapped) ? &prevMapEntry : nullptr,
                           workload,
                           prevWorkload,
                           workload.drawData,
                           prevWorkload.drawData};

    // 1. The cameras; 2. both scenes' calls.
    matchCameras(match);
    hashSceneCalls(ring, scene, workloadIndex, workload, scratch.calls);
    hashSceneCalls(ring, prevScene, prevWorkloadIndex, prevWorkload, scratch.prevCalls);
    const CallPairs pairs{scratch.transformPairs, scratch.tilePairs, scratch.lookAtPairs};
    pairAlikeCalls(match, scratch.calls, scratch.prevCalls, pairs);
    ModifiedBuffers modified;
    matchTransforms(match, pairs.transforms, modified);
    orInto(modifiedMap[workloadIndex], modified);
    matchTiles(match, pairs.tiles, tilesInterpolated);
    matchLookAts(match, pairs.lookAts, lookAtsInterpolated);
}

void GameFrame::match(RenderWorker* worker, WorkloadRing ring, const GameFrame& prevFrame, BufferUploader* uploader,
                      bool& uploaded, bool& tilesInterpolated, bool& lookAtsInterpolated) {
    // The outputs are cleared here because the later stages set them to true but do not reset
    // them.
    uploaded = false;
    tilesInterpolated = false;
    lookAtsInterpolated = false;
    matched = true;
    std::vector<ModifiedBuffers>& modified = scratch.modified;
    modified.assign(workloadRingSize, ModifiedBuffers());

    // 2. Workloads by position, and their transforms by group id.
    const size_t paired = std::min(workloads.size(), prevFrame.workloads.size());
    // Workloads beyond the shorter list keep the empty maps and the false mapped flag from set, so
    // matchScene turns their scenes away.
    for (size_t i = 0; i < paired; i++) {
        const uint32_t w = workloads[i];
        const uint32_t pw = prevFrame.workloads[i];
        Workload& workload = ring[w];
        const Workload& prevWorkload = ring[pw];
        GameFrameMap::WorkloadMap& map = workloadMaps[w];
        map.prevWorkloadIndex = pw;
        map.mapped = true;
        // The entry lists are sized by the current workload and the used flags by the previous
        // one, so the two kinds of index must not be mixed.
        assignDefaults(map.viewProjections, workload.drawData.viewProjTransforms.size());
        assignDefaults(map.transforms, workload.drawData.worldTransforms.size());
        assignDefaults(map.tiles, workload.drawData.rdpTiles.size());
        assignDefaults(map.lookAts, workload.drawData.rspLookAtVector.size());
        assignFalse(map.prevTransformsUsed, prevWorkload.drawData.worldTransforms.size());
        assignFalse(map.prevTilesUsed, prevWorkload.drawData.rdpTiles.size());
        assignFalse(map.prevLookAtsUsed, prevWorkload.drawData.rspLookAtVector.size());

        // The map is kept in the workload because a later match walks it as the previous side.
        buildTransformIdMap(workload, workload.transformIdMap, workload.transformsWithoutId);
        const GameFrameMap::WorkloadMap& prevMapEntry = prevFrame.workloadMaps[pw];
        const GameFrameMap::WorkloadMap* prevMap = (prevFrame.matched && prevMapEntry.mapped) ? &prevMapEntry : nullptr;

        ModifiedBuffers flags;
        auto a = workload.transformIdMap.begin();
        auto b = prevWorkload.transformIdMap.begin();
        // Walks the two sorted maps together. For ids 3, 5, 5 against 5, 5, 9, the 3 is passed
        // over, the two 5s pair in index order and 9 stays unpaired; surplus transforms of one id
        // are left unmatched.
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
                // The first projections stand for their scenes, and a lower sum means closer
                // cameras.
                const float score = matrixDifference(matrixAt(d.viewTransforms, t), matrixAt(pd.viewTransforms, pt)) +
                                    matrixDifference(matrixAt(d.projTransforms, t), matrixAt(pd.projTransforms, pt));
                candidates.push_back({i, j, score});
            }
        }
        sortCandidates(candidates);
        assignFalse(scratch.scenesMatched, scenes.size());
        assignFalse(scratch.prevScenesMatched, prevScenes.size());
        for (const MatchCandidate& c : candidates) {
            // A scene is claimed at most once on either side, so when one frame has more scenes,
            // the worst candidates are left without a partner.
            if (!scratch.scenesMatched[c.currentIndex] && !scratch.prevScenesMatched[c.previousIndex]) {
                matchScene(ring, prevFrame, scenes[c.currentIndex], prevScenes[c.previousIndex], modified,
                           tilesInterpolated, lookAtsInterpolated);
                scratch.scenesMatched[c.currentIndex] = true;
                scratch.prevScenesMatched[c.previousIndex] = true;
            }
        }
    };
    // Perspective scenes go first and so have first claim on transforms, tiles and look-ats that
    // both kinds of scene draw with.
    matchScenes(perspectiveScenes, prevFrame.perspectiveScenes);
    matchScenes(orthographicScenes, prevFrame.orthographicScenes);

    // 4. The rewritten delta arrays go up again.
    std::vector<BufferUploader::Upload>& uploads = scratch.uploads;
    size_t uploadCount = 0;
    auto addUpload = [&](Workload& workload, DrawRange::Index range) {
        // The list does not shrink while uploads are added, so entries of earlier frames are
        // reused; uploadCount marks the part that belongs to this one.
        if (uploads.size() <= uploadCount) {
            uploads.resize(uploadCount + 1);
        }
        workload.wholeArrayUpload(worker, range, uploads[uploadCount]);
        uploadCount++;
    };
    bool anyModified = false;
    // Walks ring slots and not scenes, so a workload changed by the id stage and by several scenes
    // uploads an array once.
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
        // Cuts off entries left from a larger earlier frame, which would otherwise be submitted
        // again. The uploader is used on this path only.
        uploads.resize(uploadCount);
        uploader->submit(worker, uploads);
        uploaded = true;
    }
}

} // namespace Veltra
