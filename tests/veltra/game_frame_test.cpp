// Game frame matching over synthetic frames built straight into workloads:
// scenes, transforms by id and by call, cameras, tiles, look-ats, the vel
// and tcVel deltas and their re-upload through the real buffer uploader on
// the recording back end.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pelvrin_fake/fake_render.h"
#include "testkit/roms.hpp"
#include "testkit/temp_dir.hpp"
#include "veltra/buffer_uploader.hpp"
#include "veltra/game_frame.hpp"
#include "veltra/workload.hpp"

using namespace pelvrin;
using namespace pelvrin::fake;
using namespace Veltra;

namespace {

// Group id that takes a transform or a camera out of matching; the cases below expect both to stay
// unmatched under it.
constexpr uint32_t noId = 0;
constexpr uint32_t byOrder = 0xFFFFFFFFu;
constexpr uint32_t lit = 0x20000 | 0x40000; // lighting and texture generation

// Vectors are rows here, so the translation sits in row 3. That is why Object::move can shift an
// object by adding to world[3].x.
float4x4 translation(float x, float y, float z) {
    float4x4 m = float4x4::identity();
    m[3] = float4(x, y, z, 1.0f);
    return m;
}

// A perspective projection of row vectors (w = -z).
float4x4 perspective() { return {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, -1}, {0, 0, -2, 0}}; }

// The default ordering of 1 leaves the transform to be paired by its place inside matched calls,
// whatever its id. An ordering of 0 lets the id itself pair it, so the cases that match by id pass
// 0.
TransformGroup group(uint32_t id, uint8_t ordering = 1) {
    TransformGroup g;
    g.id = id;
    g.ordering = ordering;
    return g;
}

// One draw call over one world transform and its vertices.
struct Object {
    // Ten units in front of the default camera: under perspective() the point (0, 0, -10) gets w =
    // 10, so a shift of 1 in x is 0.1 on screen.
    float4x4 world = translation(0, 0, -10);
    TransformGroup group; // id 0xFFFFFFFF: matched by order inside calls
    // Three floats for each vertex here and two in tc. build takes the vertex count from pos and
    // reads tc by the same count, so tc must hold at least two floats for every vertex.
    std::vector<float> pos = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    std::vector<float> tc = {0, 0, 32, 0, 0, 32};
    float tcVel = 0.0f; // every tcVel float of the vertices
    uint32_t combiner = 1;
    uint32_t tileIndex = 0;
    uint32_t tileCount = 0;
    uint32_t geometryMode = 0;
    uint16_t lookAt = 0; // look-at record of its vertices
    // Index into Shot::cameras. An object whose index names no camera there gets neither a
    // transform nor a call.
    uint32_t camera = 0;

    // build copies the matrix and the vertex positions separately and derives neither from the
    // other. Both have to shift together, or the transform would move while its vertices stayed
    // where they were and had no vel.
    void move(float x) {
        world[3].x += x;
        for (size_t i = 0; i < pos.size(); i += 3) {
            pos[i] += x;
        }
    }
};

// One projection of the frame. With its default group a camera is matched by order, like an
// object; a case that wants it left out gives it group id 0.
struct Camera {
    float4x4 view = float4x4::identity();
    float4x4 proj = perspective();
    TransformGroup group;
    Projection::Type type = Projection::Type::Perspective;
};

// What one game frame's workload holds: a pair of cameras (projections)
// with their objects' calls, the tiles and look-ats the calls use.
struct Shot {
    // One default camera, so a case needs to add nothing but objects. Clearing the list makes a
    // workload without projections, in which no object is built either.
    std::vector<Camera> cameras = {Camera{}};
    std::vector<Object> objects;
    // These go into the workload in this order, so Object::tileIndex counts from the first of
    // them. Object::lookAt does the same for lookAts.
    std::vector<interop::RDPTile> tiles;
    std::vector<interop::RSPLookAt> lookAts;
    std::vector<interop::PointLight> lights;
    // Span after which texcoords start over. A delta that jumps across it is folded back by this
    // much, and 0 turns the folding off for that axis.
    float2 wrap = {8092.0f, 8092.0f};
    bool dropFaces = false; // calls whose face indices lie past the list
};

// The transform lists hold indices into transformGroups rather than groups, and this returns the
// index to store. Equal groups are not shared: each call appends one more.
uint32_t appendGroup(DrawData& d, const TransformGroup& g) {
    d.transformGroups.push_back(g);
    return uint32_t(d.transformGroups.size() - 1);
}

// Fills a workload from scratch. Indices are read from the array sizes instead of counted from 0,
// because the transform and view lists of a reset workload already hold an entry 0. The first
// object is therefore transform 1 and the first camera is view projection 1, the indices that the
// checks use. Tiles, look-ats and vertices do start at 0.
void build(Workload& w, const Shot& shot) {
    w.reset();
    w.tcWrapPoint = shot.wrap;
    DrawData& d = w.drawData;
    // Colour image at 0x100000 with format 0, size 2 and width 320, and depth at 0x200000. Every
    // shot gets the same pair, so pairs of two workloads are compatible until a test changes one.
    w.addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
    FramebufferPair& pair = w.fbPairs[0];
    // The lights are put on the workload alone. Handing them to the perspective projections is
    // left to GameFrame::set, which has a test of its own below.
    w.pointLights = shot.lights;
    for (const interop::RDPTile& tile : shot.tiles) {
        d.rdpTiles.push_back(tile);
        // One entry for each RDP tile, so that a tile index means the same tile in both lists.
        d.callTiles.push_back(DrawCallTile{});
    }
    for (const interop::RSPLookAt& lookAt : shot.lookAts) {
        d.rspLookAtVector.push_back(lookAt);
    }
    for (uint32_t c = 0; c < shot.cameras.size(); c++) {
        const Camera& camera = shot.cameras[c];
        // Taken before the pushes below, which add one view, projection, product and group each.
        // Leaving one out would make this index name different cameras in the different lists.
        const uint32_t index = uint32_t(d.viewTransforms.size());
        d.viewTransforms.push_back(camera.view);
        d.projTransforms.push_back(camera.proj);
        d.viewProjTransforms.push_back(mul(camera.view, camera.proj));
        d.viewProjTransformGroups.push_back(appendGroup(d, camera.group));
        // Must come before the objects' calls are committed, so that they fall under this camera's
        // projection.
        pair.changeProjection(index, camera.type);
        for (const Object& o : shot.objects) {
            // Objects are numbered camera by camera and not by their place in the shot. With
            // objects of cameras 1 and 0 in that order, the second becomes transform 1 and the
            // first transform 2.
            if (o.camera != c) {
                continue;
            }
            const uint32_t t = uint32_t(d.worldTransforms.size());
            // worldIndices has one entry for each vertex, so its size is the number of the
            // object's first vertex. With three vertices an object, the third object starts at
            // vertex 6 and its vel at float 18.
            const uint32_t first = uint32_t(d.worldIndices.size());
            const uint32_t vertices = uint32_t(o.pos.size() / 3);
            d.worldTransforms.push_back(o.world);
            d.worldTransformGroups.push_back(appendGroup(d, o.group));
            d.worldTransformVertexIndices.push_back(first);
            for (uint32_t v = 0; v < vertices; v++) {
                for (int k = 0; k < 3; k++) {
                    d.pos.push_back(o.pos[v * 3 + k]);
                    // vel starts at 0, while tcVel starts at a value the case picks. A check can
                    // then tell a delta that matching wrote from one it left alone.
                    d.vel.push_back(0.0f);
                }
                for (int k = 0; k < 2; k++) {
                    d.tc.push_back(o.tc[v * 2 + k]);
                    d.tcVel.push_back(o.tcVel);
                }
                // Every vertex of an object names the same transform, so the object moves as one
                // rigid body.
                d.worldIndices.push_back(uint16_t(t));
                // The record number sits above two low bits, which stay 0 here: record 1 is stored
                // as 4.
                d.lookAtIndices.push_back(uint16_t(o.lookAt << 2));
            }
            // The slot is overwritten with a fresh GameCall, so the fields not filled below hold
            // their defaults whatever the slot held before. The call counts once commitGameCall
            // runs.
            GameCall& call = pair.nextGameCall();
            call = GameCall{};
            // Read before the three indices are appended, so it points at the first of them.
            call.triIndexStart = uint32_t(d.faceIndices.size());
            for (uint32_t k = 0; k < 3; k++) {
                // One triangle for each object, whatever its vertex count. The last vertex is
                // repeated when there are fewer than three, so two vertices give corners 0, 1 and
                // 1. The object needs at least one vertex.
                d.faceIndices.push_back(first + std::min(k, vertices - 1));
            }
            // The lowest and highest transform are the same because each call draws one object.
            call.callDesc.minWorldMatrix = uint16_t(t);
            call.callDesc.maxWorldMatrix = uint16_t(t);
            call.callDesc.triangleCount = 1;
            // The combiner is the handle for telling calls apart: objects given different values
            // make calls of different state, so they do not stand in for each other when calls are
            // paired.
            call.callDesc.colorCombiner = {o.combiner, 0};
            call.callDesc.geometryMode = o.geometryMode;
            call.callDesc.tileIndex = o.tileIndex;
            call.callDesc.tileCount = o.tileCount;
            pair.commitGameCall();
        }
    }
    // Done after the calls are committed, so each keeps its triangle count of 1 and a start index
    // that now lies past the empty list.
    if (shot.dropFaces) {
        d.faceIndices.clear();
    }
}

// Both axes share the mask and the wrap mode; cm 0 wraps and 2 clamps. The extent is fixed at 124,
// so two of these with different origins look like one tile that scrolled and not like a tile of
// another size.
interop::RDPTile tile(float uls, float ult, uint32_t mask, uint32_t cm) {
    interop::RDPTile t;
    t.masks = t.maskt = mask;
    t.cms = t.cmt = cm;
    t.uls = uls;
    t.ult = ult;
    t.lrs = uls + 124;
    t.lrt = ult + 124;
    return t;
}

// An object drawing tile 0 under its own tile settings.
Shot tiled(const interop::RDPTile& t) {
    // The object's tileIndex stays at its default 0, which is the one tile of this shot.
    Shot shot;
    Object o;
    o.tileCount = 1;
    shot.objects = {o};
    shot.tiles = {t};
    return shot;
}

Shot oneObject(const Object& o) {
    Shot shot;
    shot.objects = {o};
    return shot;
}

// Takes its object by value, so the caller's original keeps its place and can serve as the
// previous frame's.
Object moved(Object o, float x) {
    o.move(x);
    return o;
}

// The ring, the second uploader on the recording back end, and the frames
// of a case: frame k holds the workloads of its slot list and is matched
// against frame k - 1.
struct Frames {
    // The members are declared in the order they depend on each other and are destroyed in
    // reverse, so the device goes after the worker and the uploader made from it.
    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
    FakeDevice device{log, 0};
    RenderWorker worker{&device, "Workload", RenderCommandListType::DIRECT};
    // The worker's own command list seen as the recording type, so that match can read back what
    // the uploader wrote into it. The cast throws if the back end hands out another type.
    FakeCommandList& list = dynamic_cast<FakeCommandList&>(*worker.commandList);
    BufferUploader uploader{&device};
    // Four slots and four frames are the limit of a case. Frames name workloads by their slot
    // number in this ring.
    std::array<Workload, 4> ring;
    std::array<GameFrame, 4> frames;
    struct Result {
        bool uploaded = false, tiles = false, lookAts = false;
        std::vector<CmdCopyBufferRegion> copies;
    };
    std::array<Result, 4> results;

    // Points frame k at workloads already built in the ring. Setting a frame a second time drops
    // its matched state, which the velocity test uses to break the chain between frames.
    void set(uint32_t k, const std::vector<uint32_t>& slots) {
        frames[k].set(ring, slots.data(), uint32_t(slots.size()));
    }
    // Matches frame k against frame p and records the uploader's copies
    // when it submitted, as the workload thread does.
    void match(uint32_t k, uint32_t p) {
        Result& r = results[k];
        r = Result{};
        r.uploaded = true; // the outputs are cleared at entry
        // Both frames must have been set before. Frame p is read for its workloads and also for
        // its own maps, as tile deltas and velocities carry on from there.
        frames[k].match(&worker, ring, frames[p], &uploader, r.uploaded, r.tiles, r.lookAts);
        if (r.uploaded) {
            // The barriers go around the copies, and all three steps must be recorded between
            // begin and end. The copies gathered below belong to this match alone: matching the
            // same frames twice gives two copies each time, not four.
            list.begin();
            uploader.commandListBeforeBarriers(&worker);
            uploader.commandListCopyResources(&worker);
            uploader.commandListAfterBarriers(&worker);
            list.end();
            uploader.wait();
            for (const CmdCopyBufferRegion* copy : commandsOf<CmdCopyBufferRegion>(list.commands)) {
                r.copies.push_back(*copy);
            }
        }
    }
    // The maps are indexed by ring slot and not by a workload's place in the frame. For a frame of
    // slots {1, 2}, map(1, 2) is that of its second workload.
    const GameFrameMap::WorkloadMap& map(uint32_t k, uint32_t slot) const { return frames[k].workloadMaps[slot]; }
    // Whether frame k's upload copied the whole array into pair.
    bool copiedWhole(uint32_t k, const BufferPair& pair, const DrawArray<float>& array) const {
        // Finds the copy by its destination, then compares the size and the staged bytes with the
        // array, so a partial upload or stale staging data fails. A pair whose default buffer was
        // never made counts as not copied. The 4 is the size of a float.
        for (const CmdCopyBufferRegion& copy : results[k].copies) {
            if (pair.defaultBuffer != nullptr && copy.destination.ref == pair.defaultBuffer.get()) {
                const auto& staged = dynamic_cast<const FakeBuffer&>(*pair.uploadBuffer).memory;
                return copy.size == array.size() * 4 && std::memcmp(staged.data(), array.data(), copy.size) == 0;
            }
        }
        return false;
    }
};

// One case: the shot of every slot, the slots of every frame (frame 0 by
// default unmatched, every later one matched against the one before unless
// its bit of unmatched is set), then the checks.
struct Case {
    const char* name;
    std::vector<Shot> shots;
    // Runs after every frame of the case has been set and matched, so it can look at earlier
    // frames as well as the last.
    std::function<void(Frames&)> check;
    std::vector<std::vector<uint32_t>> frameSlots = {};
    uint32_t unmatched = 0;
};

// Builds every workload before the first frame is set, then goes through the frames in rising
// order, because each match reads what the one before it left behind.
void run(Frames& f, const Case& c) {
    for (uint32_t i = 0; i < c.shots.size(); i++) {
        build(f.ring[i], c.shots[i]);
    }
    std::vector<std::vector<uint32_t>> slots = c.frameSlots;
    // Without a slot list each shot becomes a frame of its own: three shots give the frames {0},
    // {1} and {2}.
    if (slots.empty()) {
        for (uint32_t i = 0; i < c.shots.size(); i++) {
            slots.push_back({i});
        }
    }
    // Frame 0 stands for a frame matched earlier: its workloads carry their
    // transform id maps.
    for (uint32_t w : slots[0]) {
        // Frame 0 has no match of its own to fill these in. For a later frame the match builds
        // them, as the case of group id 0 shows by reading them from slot 1.
        GameFrame::buildTransformIdMap(f.ring[w], f.ring[w].transformIdMap, f.ring[w].transformsWithoutId);
    }
    for (uint32_t k = 0; k < slots.size(); k++) {
        f.set(k, slots[k]);
        if (k > 0 && (c.unmatched & (1u << k)) == 0) {
            f.match(k, k - 1);
        }
    }
}

// The shots of a case are made when this table is built, since their lambdas are called on the
// spot. The checks are stored and run later, each on Frames of its own.
const std::vector<Case> cases = {
    {"an object moved by id gets its rigid body and the vel of its vertices",
     [] {
         Object o;
         o.group = group(7, 0);
         o.group.vertices = 1;
         // On is needed here because the case has a single step. In the automatic mode a first
         // step is not interpolated, as the velocity test below shows.
         o.group.position = RigidBody::On;
         return std::vector<Shot>{oneObject(o), oneObject(moved(o, 1.0f))};
     }(),
     [](Frames& f) {
         const auto& map = f.map(1, 1);
         EXPECT_TRUE(map.mapped);
         EXPECT_EQ(map.prevWorkloadIndex, 0u);
         ASSERT_EQ(map.transforms.size(), 2u);
         // Entry 0 belongs to no object of the shot and stays unmatched; the object is entry 1.
         EXPECT_FALSE(map.transforms[0].matched);
         EXPECT_TRUE(map.transforms[1].matched);
         EXPECT_EQ(map.transforms[1].prevIndex, 1u);
         EXPECT_TRUE(map.transforms[1].rigidBody.interpolateLinear);
         EXPECT_TRUE(map.prevTransformsUsed[1]);
         const DrawData& d = f.ring[1].drawData;
         for (uint32_t v = 0; v < 3; v++) {
             EXPECT_EQ(d.vel[v * 3 + 0], 1.0f) << v;
             EXPECT_EQ(d.vel[v * 3 + 1], 0.0f) << v;
             EXPECT_EQ(d.vel[v * 3 + 2], 0.0f) << v;
         }
         EXPECT_TRUE(f.results[1].uploaded);
         // One copy, as the group asks for vertex deltas but not for texcoord deltas, so tcVel is
         // not sent.
         EXPECT_EQ(f.results[1].copies.size(), 1u);
         EXPECT_TRUE(f.copiedWhole(1, f.ring[1].drawBuffers.velocityBuffer, d.vel));
     }},
    {"a mirrored object has no candidate",
     [] {
         Object o;
         Object mirrored = o;
         // Negating one axis turns the determinant from 1 to -1. No rigid motion leads from one to
         // the other, so the pair is ruled out although both stand in the same place.
         mirrored.world[0].x = -1.0f;
         return std::vector<Shot>{oneObject(o), oneObject(mirrored)};
     }(),
     [](Frames& f) {
         EXPECT_TRUE(f.map(1, 1).mapped);
         EXPECT_FALSE(f.map(1, 1).transforms[1].matched);
         EXPECT_FALSE(f.map(1, 1).prevTransformsUsed[1]);
     }},
    {"a camera pan matches the scene",
     [] {
         Shot a = oneObject(Object{});
         Shot b = a;
         // The object stays put, so any change on screen comes from the view alone.
         b.cameras[0].view = translation(0.5f, 0, 0);
         return std::vector<Shot>{a, b};
     }(),
     [](Frames& f) {
         ASSERT_EQ(f.frames[1].perspectiveScenes.size(), 1u);
         const auto& cam = f.map(1, 1).viewProjections[1];
         EXPECT_TRUE(cam.matched);
         EXPECT_EQ(cam.prevIndex, 1u);
         // Matched by order: position, rotation, scale and skew on, no
         // decomposition.
         EXPECT_TRUE(cam.rigidBody.interpolateLinear);
         EXPECT_TRUE(cam.rigidBody.interpolateAngular);
         EXPECT_TRUE(cam.rigidBody.interpolateScale);
         EXPECT_FALSE(cam.rigidBody.decompose);
         EXPECT_FALSE(f.map(1, 1).viewProjections[0].matched);
         // The object inside the matched call follows.
         EXPECT_TRUE(f.map(1, 1).transforms[1].matched);
     }},
    {"a camera of group id 0 does not match",
     [] {
         Shot a = oneObject(Object{});
         a.cameras[0].group = group(noId);
         Shot b = a;
         b.cameras[0].view = translation(0.5f, 0, 0);
         return std::vector<Shot>{a, b};
     }(),
     [](Frames& f) {
         EXPECT_FALSE(f.map(1, 1).viewProjections[1].matched);
         // The object is still paired: its call can match even though its camera did not.
         EXPECT_TRUE(f.map(1, 1).transforms[1].matched);
     }},
    {"a scrolling tile that wrapped keeps the previous delta",
     {tiled(tile(120, 0, 32, 0)), tiled(tile(124, 0, 32, 0)), tiled(tile(0, 0, 32, 0))},
     [](Frames& f) {
         EXPECT_TRUE(f.results[1].tiles);
         // 124 - 120 = 4, the delta that the next frame has to continue.
         EXPECT_EQ(f.map(1, 1).tiles[0].delta.x, 4.0f);
         const auto& wrapped = f.map(2, 2).tiles[0];
         EXPECT_TRUE(wrapped.matched);
         // The origin goes 120, 124, 0. The raw step would be -124, but the tile wraps, so the
         // earlier delta of 4 is kept.
         EXPECT_EQ(wrapped.delta.x, 4.0f);
         // The base is the current origin less the delta, 0 - 4 = -4, so base plus delta ends at
         // the tile's real origin.
         EXPECT_EQ(wrapped.base.x, -4.0f);
         EXPECT_EQ(wrapped.delta.y, 0.0f);
         EXPECT_TRUE(f.results[2].tiles);
         EXPECT_TRUE(f.map(2, 2).prevTilesUsed[0]);
     }},
    {"a clamped axis takes the raw delta",
     [] {
         // S clamps, T wraps; both advance by 4, then by 4.4.
         auto t = [](float s) {
             interop::RDPTile r = tile(s, s, 32, 0);
             r.cms = 2;
             return tiled(r);
         };
         return std::vector<Shot>{t(0), t(4), t(8.4f)};
     }(),
     [](Frames& f) {
         const auto& m = f.map(2, 2).tiles[0];
         // The clamped axis follows the motion as it is, 8.4 - 4 = 4.4, and does not hold on to
         // the previous 4.
         EXPECT_EQ(m.delta.x, 8.4f - 4.0f);
         EXPECT_EQ(m.delta.y, 4.0f); // lround(8.4) = lround(4 + 4): the T axis continues
     }},
    {"an axis of mask 0 keeps its delta whatever the motion",
     {tiled(tile(0, 0, 0, 0)), tiled(tile(4, 0, 0, 0)), tiled(tile(12, 0, 0, 0))},
     [](Frames& f) {
         // The tile moves by 4 and then by 8, yet the delta stays at its starting 0. With no delta
         // the base is the origin itself, 12 - 0 = 12.
         EXPECT_EQ(f.map(1, 1).tiles[0].delta.x, 0.0f);
         const auto& m = f.map(2, 2).tiles[0];
         EXPECT_TRUE(m.matched);
         EXPECT_EQ(m.delta.x, 0.0f);
         EXPECT_EQ(m.base.x, 12.0f);
         EXPECT_TRUE(f.results[2].tiles);
     }},
    {"a tile of another shape is not matched",
     [] {
         interop::RDPTile other = tile(4, 0, 32, 0);
         // The stride alone differs beyond the scroll of 4, and that is enough to make it another
         // tile.
         other.stride = 8;
         return std::vector<Shot>{tiled(tile(0, 0, 32, 0)), tiled(other)};
     }(),
     [](Frames& f) {
         EXPECT_FALSE(f.map(1, 1).tiles[0].matched);
         EXPECT_FALSE(f.results[1].tiles);
     }},
    {"TC 2 with moved positions keeps the texcoord deltas but uploads them",
     [] {
         Object o;
         o.group.texcoords = 2;
         // A marker value. The texcoords below move by 1, so a delta written by matching would
         // read 1 and not 0.25.
         o.tcVel = 0.25f;
         Object b = moved(o, 1.0f);
         b.tc = {1, 1, 33, 1, 1, 33};
         return std::vector<Shot>{oneObject(o), oneObject(b)};
     }(),
     [](Frames& f) {
         const DrawData& d = f.ring[1].drawData;
         for (float v : d.tcVel) {
             EXPECT_EQ(v, 0.25f);
         }
         for (float v : d.vel) {
             EXPECT_EQ(v, 0.0f); // VERT 0
         }
         EXPECT_TRUE(f.results[1].uploaded);
         // The single copy is that of tcVel. The positions moved too, but vel is not sent when the
         // group does not ask for vertex deltas.
         EXPECT_EQ(f.results[1].copies.size(), 1u);
         EXPECT_TRUE(f.copiedWhole(1, f.ring[1].drawBuffers.texcoordVelocityBuffer, d.tcVel));
     }},
    {"TC 1 takes texcoord deltas across the wrap point",
     [] {
         Object o;
         o.group.texcoords = 1;
         o.tc = {8000, 5, 0, 0, 0, 0};
         Object b = o;
         b.tc = {10, 7, 0, 0, 0, 0};
         return std::vector<Shot>{oneObject(o), oneObject(b)};
     }(),
     [](Frames& f) {
         const DrawData& d = f.ring[1].drawData;
         // The raw delta is 10 - 8000 = -7990; adding the wrap span of 8092 makes it 102, a short
         // step forward across the wrap.
         EXPECT_EQ(d.tcVel[0], 10.0f - 8000.0f + 8092.0f);
         EXPECT_EQ(d.tcVel[1], 2.0f);
         EXPECT_EQ(d.tcVel[2], 0.0f);
         EXPECT_TRUE(f.copiedWhole(1, f.ring[1].drawBuffers.texcoordVelocityBuffer, d.tcVel));
     }},
    {"a wrap point of 0 folds nothing",
     [] {
         Object o;
         o.group.texcoords = 1;
         o.tc = {8000, 5, 0, 0, 0, 0};
         Shot a = oneObject(o);
         a.wrap = {0.0f, 0.0f};
         Shot b = a;
         b.objects[0].tc = {10, 7, 0, 0, 0, 0};
         return std::vector<Shot>{a, b};
     }(),
     [](Frames& f) {
         // The same texcoords as in the case before, but the delta stays at its raw -7990.
         EXPECT_EQ(f.ring[1].drawData.tcVel[0], -7990.0f);
         EXPECT_EQ(f.ring[1].drawData.tcVel[1], 2.0f);
     }},
    {"transforms of group id 0 are never matched",
     [] {
         Object o;
         o.group = group(noId);
         return std::vector<Shot>{oneObject(o), oneObject(moved(o, 0.5f))};
     }(),
     [](Frames& f) {
         EXPECT_FALSE(f.map(1, 1).transforms[1].matched);
         // The transform is listed by its index 1. Entry 0 of the transform list is not reported
         // here.
         EXPECT_EQ(f.ring[1].transformsWithoutId, std::vector<uint32_t>{1});
         EXPECT_TRUE(f.ring[1].transformIdMap.empty());
     }},
    {"ORDER 1 transforms are matched by their order inside matched calls",
     [] {
         Object o;
         o.group = group(5, 1);
         Object before;
         before.combiner = 2;
         Shot a;
         // The extra object comes first, so the one of group 5 is transform 2 in this frame and
         // transform 1 in the next. Matching by plain index would pair it with the wrong object;
         // the differing combiner keeps the calls apart.
         a.objects = {before, o};
         return std::vector<Shot>{a, oneObject(moved(o, 0.5f))};
     }(),
     [](Frames& f) {
         const auto& m = f.map(1, 1).transforms[1];
         EXPECT_TRUE(m.matched);
         EXPECT_EQ(m.prevIndex, 2u);
         EXPECT_TRUE(f.ring[1].transformIdMap.empty()); // left to the calls
     }},
    {"equal scores are applied in the order they were generated",
     [] {
         Shot b;
         b.objects = {Object{}, Object{}};
         return std::vector<Shot>{oneObject(Object{}), b};
     }(),
     [](Frames& f) {
         // Candidates (1, 1) and (2, 1), both of score 0: the first wins.
         EXPECT_TRUE(f.map(1, 1).transforms[1].matched);
         EXPECT_EQ(f.map(1, 1).transforms[1].prevIndex, 1u);
         // A previous transform is handed out once, so the second of the two equal objects goes
         // without a partner.
         EXPECT_FALSE(f.map(1, 1).transforms[2].matched);
     }},
    {"views 1e-6 apart share a scene",
     [] {
         Shot a;
         a.cameras = {Camera{}, Camera{}};
         // One shot makes one frame that is set but not matched, so this looks at scene building
         // alone. The next case doubles the difference and lands on the other side of the
         // tolerance.
         a.cameras[1].view[0].y = 1e-6f;
         return std::vector<Shot>{a};
     }(),
     [](Frames& f) {
         ASSERT_EQ(f.frames[0].perspectiveScenes.size(), 1u);
         EXPECT_EQ(f.frames[0].perspectiveScenes[0].projections.size(), 2u);
     }},
    {"views 2e-6 apart make two scenes",
     [] {
         Shot a;
         a.cameras = {Camera{}, Camera{}, Camera{}};
         a.cameras[1].view[0].y = 2e-6f;
         // Its view equals that of camera 0, but scenes are kept apart by projection type, so it
         // joins neither perspective scene.
         a.cameras[2].type = Projection::Type::Orthographic;
         return std::vector<Shot>{a};
     }(),
     [](Frames& f) {
         ASSERT_EQ(f.frames[0].perspectiveScenes.size(), 2u);
         EXPECT_EQ(f.frames[0].perspectiveScenes[1].projections[0].projectionIndex, 1u);
         ASSERT_EQ(f.frames[0].orthographicScenes.size(), 1u);
     }},
    {"workloads beyond the previous frame's stay unmapped",
     {oneObject(Object{}), oneObject(Object{}), oneObject(Object{})},
     [](Frames& f) {
         EXPECT_TRUE(f.map(1, 1).mapped);
         EXPECT_EQ(f.map(1, 1).prevWorkloadIndex, 0u);
         EXPECT_FALSE(f.map(1, 2).mapped);
         // A workload without a partner gets an empty map, so its entries must not be read before
         // mapped has been checked.
         EXPECT_TRUE(f.map(1, 2).transforms.empty());
     },
     {{0}, {1, 2}}},
    {"a lone projection of type 0 makes no scene, yet ids still match",
     [] {
         Object o;
         o.group = group(9, 0);
         Shot a = oneObject(o);
         a.cameras[0].type = Projection::Type::None;
         Shot b = a;
         b.objects[0].move(2.0f);
         return std::vector<Shot>{a, b};
     }(),
     [](Frames& f) {
         EXPECT_TRUE(f.frames[1].perspectiveScenes.empty());
         EXPECT_TRUE(f.frames[1].orthographicScenes.empty());
         EXPECT_TRUE(f.map(1, 1).mapped);
         // The pairing comes from group id 9 with ordering 0, which needs no scene and no matched
         // call.
         EXPECT_TRUE(f.map(1, 1).transforms[1].matched);
     }},
    {"a scene whose workload has no partner matches nothing",
     [] {
         Shot empty;
         empty.cameras.clear();
         return std::vector<Shot>{oneObject(Object{}), empty, oneObject(moved(Object{}, 0.5f))};
     }(),
     [](Frames& f) {
         // Workload 2 holds the scene, but only workload 1 was paired.
         EXPECT_FALSE(f.map(1, 2).mapped);
         EXPECT_TRUE(f.map(1, 2).viewProjections.empty());
         EXPECT_TRUE(f.map(1, 1).mapped);
     },
     {{0}, {1, 2}}},
    {"a scene whose workload was paired with another matches nothing",
     [] {
         // Workload 1 is paired with 0 (whose projection is of type 0), yet
         // its scene meets the scene of workload 3.
         Shot unseen = oneObject(Object{});
         unseen.cameras[0].type = Projection::Type::None;
         Shot empty;
         empty.cameras.clear();
         return std::vector<Shot>{unseen, oneObject(moved(Object{}, 0.5f)), empty, oneObject(Object{})};
     }(),
     [](Frames& f) {
         EXPECT_TRUE(f.map(1, 1).mapped);
         EXPECT_EQ(f.map(1, 1).prevWorkloadIndex, 0u);
         EXPECT_FALSE(f.map(1, 1).transforms[1].matched);
         EXPECT_FALSE(f.map(1, 1).viewProjections[1].matched);
     },
     {{0, 3}, {1, 2}}},
    {"a scene of NaN views is ranked last",
     [] {
         Shot a;
         a.cameras = {Camera{}, Camera{}};
         // Comparisons with NaN are false, so a difference computed from this view can never win
         // as the smallest; it must not displace the usable scene either.
         a.cameras[0].view[0].x = NAN;
         a.cameras[1].view = translation(0.25f, 0, 0);
         Shot b;
         return std::vector<Shot>{a, b};
     }(),
     [](Frames& f) {
         ASSERT_EQ(f.frames[0].perspectiveScenes.size(), 2u);
         const auto& cam = f.map(1, 1).viewProjections[1];
         EXPECT_TRUE(cam.matched);
         // The NaN camera was built first and took index 1, so the usable one is index 2.
         EXPECT_EQ(cam.prevIndex, 2u);
     }},
    {"a lit call without face indices pairs no look-at",
     [] {
         Object o;
         o.geometryMode = lit;
         Shot a = oneObject(o);
         a.lookAts = {{{1, 0, 0}, {0, 1, 0}}};
         // The call still says it has one triangle, but there is no face index through which to
         // reach a vertex and its look-at.
         a.dropFaces = true;
         Shot b = a;
         b.lookAts[0] = {{0, 1, 0}, {1, 0, 0}};
         return std::vector<Shot>{a, b};
     }(),
     [](Frames& f) {
         EXPECT_FALSE(f.map(1, 1).lookAts[0].matched);
         EXPECT_FALSE(f.results[1].lookAts);
     }},
    {"look-ats of lit calls are paired",
     [] {
         Object o;
         o.geometryMode = lit;
         o.lookAt = 1;
         Shot a = oneObject(o);
         // Record 0 is left empty and no vertex refers to it, so it shows that a record which no
         // lit call uses stays unmatched.
         a.lookAts = {{}, {{1, 0, 0}, {0, 1, 0}}};
         Shot b = a;
         b.lookAts[1] = {{0.5f, 0.5f, 0}, {0, 0.5f, 0.5f}};
         return std::vector<Shot>{a, b};
     }(),
     [](Frames& f) {
         const auto& m = f.map(1, 1).lookAts;
         ASSERT_EQ(m.size(), 2u);
         EXPECT_FALSE(m[0].matched);
         EXPECT_TRUE(m[1].matched);
         // Current less previous for each axis: (0.5, 0.5, 0) - (1, 0, 0) = (-0.5, 0.5, 0), and
         // below (0, 0.5, 0.5) - (0, 1, 0) = (0, -0.5, 0.5).
         EXPECT_EQ(m[1].deltaX, float4(-0.5f, 0.5f, 0, 0));
         EXPECT_EQ(m[1].deltaY, float4(0, -0.5f, 0.5f, 0));
         EXPECT_TRUE(f.results[1].lookAts);
     }},
};

TEST(GameFrameTest, MatchingCases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New Frames for each case, so no buffer, map or recorded command carries over from the
        // case before.
        auto f = std::make_unique<Frames>();
        run(*f, c);
        c.check(*f);
        // The message after the check is evaluated when the check fails, so the first violation is
        // read from a list that has one.
        EXPECT_TRUE(f->log->violations().empty()) << f->log->violations()[0];
    }
}

TEST(GameFrameTest, VelocityCarriesOverOnlyFromAMatchedPreviousFrame) {
    // One step of 1 in x per frame, position mode Automatic: a first step
    // (no velocity yet) is not interpolated, the second continues it.
    auto f = std::make_unique<Frames>();
    Object o;
    for (uint32_t i = 0; i < 4; i++) {
        // Each slot starts from the same unmoved object, which puts the four at x = 0, 1, 2 and 3.
        build(f->ring[i], oneObject(moved(o, float(i))));
    }
    f->set(0, {0});
    f->set(1, {1});
    f->match(1, 0);
    const RigidBody& first = f->map(1, 1).transforms[1].rigidBody;
    EXPECT_FALSE(first.interpolateLinear);
    // The velocity is recorded even though this step is not interpolated. The next match needs it
    // to see that a second step of 1 continues the first.
    EXPECT_EQ(first.linearVelocity, float4(1, 0, 0, 0));
    f->set(2, {2});
    f->match(2, 1);
    EXPECT_TRUE(f->map(2, 2).transforms[1].matched);
    EXPECT_TRUE(f->map(2, 2).transforms[1].rigidBody.interpolateLinear);
    EXPECT_FALSE(f->results[2].uploaded); // no vertex deltas without VERT
    // Frame 2 set again is unmatched: frame 3 starts without its velocity.
    f->set(2, {2});
    f->set(3, {3});
    f->match(3, 2);
    EXPECT_TRUE(f->map(3, 3).transforms[1].matched);
    // The step is the same 1 as before, but frame 2 no longer holds a velocity to continue, so
    // this counts as a first step again.
    EXPECT_FALSE(f->map(3, 3).transforms[1].rigidBody.interpolateLinear);
}

// The fields frame matching writes, for comparing two runs.
void expectSameMaps(const GameFrameMap::WorkloadMap& a, const GameFrameMap::WorkloadMap& b) {
    EXPECT_EQ(a.mapped, b.mapped);
    EXPECT_EQ(a.prevWorkloadIndex, b.prevWorkloadIndex);
    // A fatal check leaves this helper and not the test that called it. It guards the loops below,
    // which index both lists by the length of the first.
    ASSERT_EQ(a.transforms.size(), b.transforms.size());
    ASSERT_EQ(a.viewProjections.size(), b.viewProjections.size());
    auto sameTransform = [](const GameFrameMap::TransformMap& x, const GameFrameMap::TransformMap& y) {
        const RigidBody& p = x.rigidBody;
        const RigidBody& q = y.rigidBody;
        // A rigid body holds several decompositions and the number of the current one. Each side
        // is read through its own number, so two runs may use different entries and still agree.
        const DecomposedTransform& dp = p.decompositions[p.currentDecomposition];
        const DecomposedTransform& dq = q.decompositions[q.currentDecomposition];
        EXPECT_EQ(x.matched, y.matched);
        EXPECT_EQ(x.prevIndex, y.prevIndex);
        EXPECT_EQ(p.linearVelocity, q.linearVelocity);
        EXPECT_EQ(p.interpolateLinear, q.interpolateLinear);
        EXPECT_EQ(p.interpolateAngular, q.interpolateAngular);
        EXPECT_EQ(p.decompose, q.decompose);
        EXPECT_EQ(dp.valid, dq.valid);
        EXPECT_EQ(dp.translation, dq.translation);
        EXPECT_EQ(dp.rotation, dq.rotation);
    };
    for (size_t i = 0; i < a.transforms.size(); i++) {
        sameTransform(a.transforms[i], b.transforms[i]);
    }
    for (size_t i = 0; i < a.viewProjections.size(); i++) {
        sameTransform(a.viewProjections[i], b.viewProjections[i]);
    }
    ASSERT_EQ(a.tiles.size(), b.tiles.size());
    for (size_t i = 0; i < a.tiles.size(); i++) {
        EXPECT_EQ(a.tiles[i].delta, b.tiles[i].delta);
        EXPECT_EQ(a.tiles[i].base, b.tiles[i].base);
        EXPECT_EQ(a.tiles[i].matched, b.tiles[i].matched);
    }
    EXPECT_EQ(a.prevTransformsUsed, b.prevTransformsUsed);
    EXPECT_EQ(a.prevTilesUsed, b.prevTilesUsed);
}

TEST(GameFrameTest, MatchingTheSameFramesTwiceGivesTheSameMapsAndUploads) {
    auto f = std::make_unique<Frames>();
    Shot a;
    Object vertexObject;
    vertexObject.group.vertices = 1;
    vertexObject.group.texcoords = 1;
    Object twin = vertexObject;
    twin.combiner = 3;
    // The first two objects are alike and so have to be told apart by position; the twin has its
    // own combiner and also draws the tile.
    a.objects = {vertexObject, vertexObject, twin};
    a.objects[2].tileCount = 1;
    a.tiles = {tile(0, 0, 32, 0)};
    Shot b = a;
    b.objects[0].move(1.0f);
    b.objects[1].move(2.0f);
    b.objects[2].move(-1.0f);
    b.objects[2].tc = {2, 2, 34, 2, 2, 34};
    b.tiles = {tile(4, 8, 32, 0)};
    b.cameras[0].view = translation(0.25f, 0, 0);
    build(f->ring[0], a);
    build(f->ring[1], b);
    f->set(0, {0});
    f->set(1, {1});
    f->match(1, 0);
    // Copies of the map, results and arrays, since the second match writes over the originals.
    const GameFrameMap::WorkloadMap first = f->map(1, 1);
    const Frames::Result firstResult = f->results[1];
    const DrawArray<float> vel = f->ring[1].drawData.vel;
    const DrawArray<float> tcVel = f->ring[1].drawData.tcVel;
    std::vector<uint8_t> stagedVel =
        dynamic_cast<FakeBuffer&>(*f->ring[1].drawBuffers.velocityBuffer.uploadBuffer).memory;

    // The workloads are not built again, so the second match starts on the vel and tcVel that the
    // first one wrote. Deltas that were added up instead of written afresh would come out doubled.
    f->set(1, {1});
    f->match(1, 0);
    expectSameMaps(f->map(1, 1), first);
    EXPECT_EQ(f->results[1].uploaded, firstResult.uploaded);
    EXPECT_EQ(f->results[1].tiles, firstResult.tiles);
    // One copy for vel and one for tcVel, as the groups ask for both.
    ASSERT_EQ(f->results[1].copies.size(), 2u);
    ASSERT_EQ(firstResult.copies.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        // The same destination shows that the second run reuses the buffers of the first.
        EXPECT_EQ(f->results[1].copies[i].destination.ref, firstResult.copies[i].destination.ref);
        EXPECT_EQ(f->results[1].copies[i].size, firstResult.copies[i].size);
    }
    EXPECT_TRUE(std::equal(vel.begin(), vel.end(), f->ring[1].drawData.vel.begin()));
    EXPECT_TRUE(std::equal(tcVel.begin(), tcVel.end(), f->ring[1].drawData.tcVel.begin()));
    EXPECT_EQ(dynamic_cast<FakeBuffer&>(*f->ring[1].drawBuffers.velocityBuffer.uploadBuffer).memory, stagedVel);
    EXPECT_TRUE(f->copiedWhole(1, f->ring[1].drawBuffers.velocityBuffer, f->ring[1].drawData.vel));
    // The objects moved by 1, 2 and -1 in x.
    EXPECT_EQ(vel[0], 1.0f);
    // An object has three vertices of three floats, so the second object's vel starts at 9 and the
    // third's at 18.
    EXPECT_EQ(vel[9], 2.0f);
    EXPECT_EQ(vel[18], -1.0f);
}

TEST(GameFrameTest, SetBuildsScenesAndGivesTheLightsToPerspectiveProjectionsOnce) {
    auto f = std::make_unique<Frames>();
    Shot a;
    a.cameras = {Camera{}, Camera{}};
    a.cameras[1].type = Projection::Type::Orthographic;
    interop::PointLight light;
    light.attenuationRadius = 5.0f;
    a.lights = {light, light};
    build(f->ring[2], a);
    f->ring[2].debuggerCamera.enabled = true;
    // Left-over state that set has to clear: the exposure must return to its default and matched
    // to false.
    f->frames[0].presetScene.tonemapExposure = 9.0f;
    f->frames[0].matched = true;
    // A paused frame is set again from the same workload.
    for (int repeat = 0; repeat < 2; repeat++) {
        f->set(0, {2});
        const GameFrame& frame = f->frames[0];
        EXPECT_FALSE(frame.matched);
        EXPECT_EQ(frame.workloads, std::vector<uint32_t>{2});
        EXPECT_EQ(frame.presetScene.tonemapExposure, PresetScene().tonemapExposure);
        // One map for each slot of the ring, although the frame holds a single workload.
        EXPECT_EQ(frame.workloadMaps.size(), 4u);
        ASSERT_EQ(frame.perspectiveScenes.size(), 1u);
        ASSERT_EQ(frame.orthographicScenes.size(), 1u);
        const FramebufferPair& pair = f->ring[2].fbPairs[0];
        // Still 2 on the second pass: the lights are given anew and not added to those already
        // there, which would make 4.
        EXPECT_EQ(pair.projections[0].pointLightCount, 2u);
        EXPECT_EQ(pair.projections[0].pointLights[1].attenuationRadius, 5.0f);
        EXPECT_EQ(pair.projections[1].pointLightCount, 0u);
    }
    // The frame looks the camera up in its workloads each time, so switching it off there shows
    // without setting the frame again.
    EXPECT_TRUE(f->frames[0].isDebuggerCameraEnabled(f->ring));
    f->ring[2].debuggerCamera.enabled = false;
    EXPECT_FALSE(f->frames[0].isDebuggerCameraEnabled(f->ring));
}

TEST(GameFrameTest, FramebufferPairCompatibility) {
    struct Row {
        const char* name;
        std::function<void(FramebufferPair&)> change;
        bool compatible;
    };
    const std::vector<Row> rows = {
        {"the same images", [](FramebufferPair&) {}, true},
        {"another colour address", [](FramebufferPair& p) { p.colorImage.address += 4; }, false},
        {"another format", [](FramebufferPair& p) { p.colorImage.fmt = 1; }, false},
        {"another pixel size", [](FramebufferPair& p) { p.colorImage.siz = 3; }, false},
        {"another width", [](FramebufferPair& p) { p.colorImage.width = 640; }, false},
        {"another depth image, both using depth",
         [](FramebufferPair& p) {
             // Depth addresses count when both pairs use depth. The first workload's pair reads it
             // in every row, so the write set here makes both users; the last row leaves it out
             // and stays compatible.
             p.depthImage.address = 0x300000;
             p.depthWrite = true;
         },
         false},
        {"another depth image, one not using depth", [](FramebufferPair& p) { p.depthImage.address = 0x300000; }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto f = std::make_unique<Frames>();
        build(f->ring[0], Shot{});
        build(f->ring[1], Shot{});
        f->ring[0].fbPairs[0].depthRead = true;
        row.change(f->ring[1].fbPairs[0]);
        EXPECT_EQ(GameFrame::areFramebufferPairsCompatible(f->ring, {0, 0}, {1, 0}), row.compatible);
        // A pair is compatible with itself, whatever the row changed in it.
        EXPECT_TRUE(GameFrame::areFramebufferPairsCompatible(f->ring, {1, 0}, {1, 0}));
    }
}

TEST(GameFrameTest, TransformMatchMeasuresScreenWorldAndRotation) {
    const float4x4 viewProj = perspective();
    // A quarter turn about z, moved by (3, 4, 0) against a velocity of
    // (3, 0, 0).
    float4x4 turned = {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {3, 4, -10, 1}};
    const float4x4 still = translation(0, 0, -10);
    RigidBody body;
    body.linearVelocity = float4(3, 0, 0, 0);
    const TransformMatch r = computeTransformMatch(turned, viewProj, still, viewProj, &body);
    EXPECT_TRUE(r.valid);
    // The move (3, 4, 0) less the expected (3, 0, 0) leaves (0, 4, 0), of length 4.
    EXPECT_FLOAT_EQ(r.worldDistance, 4.0f);
    EXPECT_FLOAT_EQ(r.rotationDifference, 2.0f);
    // (3, 4, -10) and (0, 0, -10) seen at w = 10: (0.3, 0.4) apart on screen.
    EXPECT_FLOAT_EQ(r.screenDistance, 0.5f);
    // Without a rigid body nothing is expected, so the full move of (3, 4, 0) counts, of length 5.
    EXPECT_FLOAT_EQ(computeTransformMatch(turned, viewProj, still, viewProj, nullptr).worldDistance, 5.0f);

    float4x4 mirrored = still;
    // Flips the z axis, which makes the determinant -1. Such a pair is reported as invalid with
    // every distance at its maximum, so it cannot look closer than a real candidate.
    mirrored[2].z = -1.0f;
    const TransformMatch m = computeTransformMatch(mirrored, viewProj, still, viewProj, nullptr);
    EXPECT_FALSE(m.valid);
    EXPECT_EQ(m.screenDistance, FLT_MAX);
    EXPECT_EQ(m.worldDistance, FLT_MAX);
    EXPECT_EQ(m.rotationDifference, FLT_MAX);
}

TEST(GameFrameTest, CallHashIsXxh3OfSevenLittleEndianWords) {
    GameCall call;
    call.callDesc.colorCombiner = {0x00FC1234u, 0x89ABCDEFu};
    call.callDesc.otherMode = {0x00552078u, 0xEF182C00u};
    call.callDesc.geometryMode = 0x00060405u;
    call.callDesc.triangleCount = 37;
    const uint32_t transformsHash = 0xDEADBEEFu;
    // The order is part of the hash: both combiner words, both other-mode words, the geometry
    // mode, the triangle count, then the hash of the transforms.
    const uint32_t words[7] = {0x00FC1234u, 0x89ABCDEFu, 0x00552078u, 0xEF182C00u, 0x00060405u, 37u, transformsHash};
    std::string bytes;
    for (uint32_t w : words) {
        for (int b = 0; b < 4; b++) {
            // Shifting out the low byte first fixes the byte order whatever the host's: 37 becomes
            // 25 00 00 00 in hex.
            bytes.push_back(char(w >> (8 * b)));
        }
    }
    testkit::TempDir dir("game_frame_call_hash");
    const auto file = dir.path / "call.bin";
    // The stream is a temporary that closes at the end of this statement, so the bytes are in the
    // file before the next line hashes it.
    std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    EXPECT_EQ(GameFrame::hashFromCall(call, transformsHash), testkit::xxhsum_h3(file));
}

} // namespace
