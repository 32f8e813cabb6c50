// The geometry half of the emulated graphics pipeline: the state the RSP
// microcode keeps in DMEM (matrix stacks, vertices, lights, viewports,
// modes, segments) and the draw-data indices it has appended to the workload
// being filled. The State owns one for the whole run; the host resets it at
// the start of every graphics task.
//
// Matrices are row-major and used with row vectors (v × M). Vertices and
// light records are kept as RDRAM holds them: every 32-bit word in host
// order.
#pragma once

#include <bitset>
#include <cmath>
#include <cstdint>

#include "veltra/display_list.hpp"
#include "veltra/framebuffer_pair.hpp"
#include "veltra/gbi.hpp"
#include "veltra/interop_draw_types.hpp"
#include "veltra/math_types.hpp"
#include "veltra/rsp_records.hpp"

namespace Veltra {

class State;

class RSP {
public:
    static constexpr int32_t ModelViewDepth = 32;
    static constexpr int32_t ProjectionDepth = 16;
    static constexpr int32_t StackDepth = 16; // viewports, other modes, geometry modes
    static constexpr int32_t GroupDepth = 256;
    static constexpr uint32_t VertexCount = 256;
    static constexpr uint32_t VertexSize = 16;
    static constexpr uint32_t LightCount = 8;
    static constexpr uint32_t LightSize = 16;

    // The transform groups of one kind of matrix (extended command set).
    struct TransformGroupStack {
        TransformGroup groups[GroupDepth];
        int32_t size = 1;
        bool changed = false;
        uint32_t index = 0; // of the group last appended to the workload's transformGroups
    };

    struct ViewportAlignment {
        uint16_t origin = 0x800;
        int16_t offsetX = 0;
        int16_t offsetY = 0;
    };

    // Overrides of vertex positions (0) or velocities (1).
    struct VertexSegment {
        uint32_t address = 0; // segmented
        uint32_t base = 0;    // segmented
        bool enabled = false;
    };

    // Everything zero, both group stacks default records, then reset.
    explicit RSP(State* state);
    RSP(const RSP&) = delete;
    RSP& operator=(const RSP&) = delete;

    // The start of a graphics task. Keeps NoN, the masks and the object
    // render mode.
    void reset();
    // The extended state only.
    void clearExtended();
    // NoN, point lighting and the constant masks of the microcode's table; a
    // constant the table lacks reads as 0 (and is added to it as 0).
    void setGBI(GBI* gbi);
    // A change closes the open draw call first.
    void setNoN(bool NoN);

    // Segment translation. With extended RDRAM an address with bit 31 set is
    // an RDRAM address already; otherwise the segment of bits 24-27 plus the
    // low 24 bits. The masked forms keep 31 bits of an extended address,
    // else 24 bits aligned to 8 (4 for the PD vertex colours).
    uint32_t fromSegmented(uint32_t segmentedAddress) const;
    uint32_t fromSegmentedMasked(uint32_t segmentedAddress) const;
    uint32_t fromSegmentedMaskedPD(uint32_t segmentedAddress) const;
    void setSegment(uint32_t index, uint32_t value);

    // Matrices of the game: s15.16 (matrix, forceMatrix) or float
    // (matrixFloat) from RDRAM; params is the command's parameter byte.
    void matrix(uint32_t address, uint8_t params);
    void matrixFloat(uint32_t address, uint8_t params);
    void popMatrix(uint32_t count);
    // One 32-bit word of the model-view, view-projection or
    // model-view-projection matrix, at the microcode's offset.
    void insertMatrix(uint32_t offset, uint32_t value);
    void forceMatrix(uint32_t address);
    // Extended projection commands.
    void pushProjectionMatrix();
    void popProjectionMatrix();
    void setProjectionMatrixFloat(uint32_t address);
    void setViewMatrixFloat(uint32_t address);
    void computeModelViewProj();
    void specialComputeModelViewProj();
    void setModelViewProjChanged(bool changed);
    // Transform groups: a group for the next matrix of either stack, or
    // (byAddress and editByAddress) the components of the groups already
    // appended for the matrix at the segmented address id.
    void matrixId(uint32_t id, bool push, bool projection, bool decompose, uint8_t position, uint8_t rotation,
                  uint8_t scale, uint8_t skew, uint8_t perspective, uint8_t vertices, uint8_t texcoords, uint8_t tile,
                  uint8_t lookAt, uint8_t ordering, uint8_t aspect, uint8_t edit, bool byAddress, bool editByAddress);
    void popMatrixId(uint8_t count, bool projection);
    // Perspective when the projection's w takes the depth and its y scale is
    // not vanishing; else orthographic. Inline: every triangle command asks.
    Projection::Type getCurrentProjectionType() const {
        const float4x4& p = projStack[projectionStackSize - 1];
        if (p[3][3] == 0.0f && std::fabs(p[1][1]) > 1e-6f) {
            return Projection::Type::Perspective;
        }
        return Projection::Type::Orthographic;
    }
    // Appends the current projection to the workload when it changed and
    // opens a projection of the type in the current framebuffer pair.
    void addCurrentProjection(Projection::Type type);

    // Vertices: count vertices from the segmented address into the slots
    // from first on; a load past slot 255 is ignored whole.
    void setVertex(uint32_t address, uint32_t count, uint32_t first);
    void setVertexPD(uint32_t address, uint32_t count, uint32_t first);
    void setVertexEXV1(uint32_t address, uint32_t count, uint32_t first);
    void setVertexColorPD(uint32_t address);
    void setVertexSegmentV1(bool enabled, uint32_t index, uint32_t address, uint32_t base);
    // What every vertex load ends in: the slots [first, end), already in the
    // vertex buffer, go to the workload's vertex lists. The address is the
    // translated one of the first vertex; stride its RDRAM size.
    template <bool zeroVelocities, uint32_t stride>
    void setVertexCommon(uint32_t address, uint32_t first, uint32_t end);
    void modifyVertex(uint16_t slot, uint16_t where, uint32_t value);
    void vertexTestZ(uint8_t slot);
    void endVertexTestZ();

    // Triangles, by vertex slots (or by global vertex indices when
    // rawIndices).
    void drawIndexedTri(uint32_t a, uint32_t b, uint32_t c, bool rawIndices);
    void drawIndexedTri(uint32_t a, uint32_t b, uint32_t c) { drawIndexedTri(a, b, c, false); }
    // count triangles of three slots (or indices) each, in order: what as
    // many drawIndexedTri calls draw, with the state they draw under checked
    // once, before the first that names its vertices.
    void drawIndexedTris(const uint32_t* slots, uint32_t count, bool rawIndices = false);
    // Branches: the cursor moves to the command before the target when the
    // slot's vertex is nearer than z (its w below w), or always when forced.
    void branchZ(uint32_t address, uint16_t slot, uint32_t z, DisplayList** list);
    void branchW(uint32_t address, uint16_t slot, uint32_t w, DisplayList** list);
    void forceBranch(bool force) { forceBranchOn = force; }

    // Modes.
    void setGeometryMode(uint32_t bits);
    void clearGeometryMode(uint32_t bits);
    void modifyGeometryMode(uint32_t keep, uint32_t set);
    void pushGeometryMode();
    void popGeometryMode();
    void setOtherMode(uint32_t high, uint32_t low);
    void setOtherModeL(uint32_t length, uint32_t shift, uint32_t data);
    void setOtherModeH(uint32_t length, uint32_t shift, uint32_t data);
    void pushOtherMode();
    void popOtherMode();
    void setObjRenderMode(uint32_t mode);

    // Viewports from an N64 Vp; the first form takes the stored alignment.
    void setViewport(uint32_t address);
    void setViewport(uint32_t address, uint16_t origin, int16_t offsetX, int16_t offsetY);
    void setViewportAlign(uint16_t origin, int16_t offsetX, int16_t offsetY);
    void pushViewport();
    void popViewport();
    // Edges 0-3: left, top, right, bottom; others do nothing.
    void setClipRatioEdge(uint8_t edge, int16_t ratio);
    void setClipRatioAll(int16_t ratio);

    // Lights: records 0-7 (others do nothing); the count is kept to 7, so
    // the ambient record after the lights is always one of the eight.
    void setLight(uint8_t index, uint32_t address);
    void setLightColor(uint8_t index, uint32_t color);
    void setLightCount(uint8_t count);
    void setLookAt(uint8_t index, uint32_t address);
    void setLookAtVectors(const interop::float3& x, const interop::float3& y);
    void setFog(int16_t mul, int16_t offset);
    void setPerspNorm(uint32_t) {}
    void setTexture(uint8_t tile, uint8_t level, uint8_t on, uint16_t scaleS, uint16_t scaleT);
    void setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
    void setDepthImage(uint32_t address);
    void setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);

    State* state = nullptr;

    // Model-view stack; the top is entry size - 1.
    float4x4 modelViewStack[ModelViewDepth];
    uint32_t modelViewSegmentedAddressStack[ModelViewDepth] = {};
    uint32_t modelViewPhysicalAddressStack[ModelViewDepth] = {};
    int32_t modelViewStackSize = 1;

    // Projection stack: view, projection, view-projection (as the game
    // loaded and multiplied it) and the cached inverse of the latter.
    float4x4 viewStack[ProjectionDepth];
    float4x4 projStack[ProjectionDepth];
    float4x4 viewProjStack[ProjectionDepth];
    float4x4 invViewProjStack[ProjectionDepth];
    uint32_t projectionSegmentedAddressStack[ProjectionDepth] = {};
    uint32_t projectionPhysicalAddressStack[ProjectionDepth] = {};
    int32_t projectionStackSize = 1;

    // Current draw-data indices.
    uint16_t curViewProjIndex = 0; // into viewProjTransforms
    uint16_t curWorldIndex = 0;    // into worldTransforms
    uint16_t curFogIndex = 0;      // 0: no fog, else entry + 1 of rspFogVector
    uint16_t curLightIndex = 0;    // first entry of the light set in rspLightVector
    uint16_t curLookAtIndex = 0;
    uint8_t curLightCount = 0; // lights of the set, the ambient one included
    bool projectionChanged = false;
    bool invViewProjValid = false;
    bool viewportChanged = false;

    float4x4 modelViewProj;
    bool modelViewProjChanged = false;
    bool modelViewProjInserted = false; // set or patched by the game
    int32_t curProjectionIndex = -1;    // in the current framebuffer pair

    RSPViewport viewportStack[StackDepth];
    int32_t viewportStackSize = 1;
    int16_t clipRatios[4] = {1, 1, -1, -1};
    // The top viewport's clip rectangle in quarter pixels, which every
    // triangle's draw area meets; kept with the viewport and clip ratios it
    // was worked out from, and worked out again when either differs.
    struct ClipRectCache {
        RSPViewport viewport;
        int16_t ratios[4] = {};
        FixedRect rect;
        bool valid = false;
    } clipRectCache;
    const FixedRect& viewportClipRect();

    uint8_t vertices[VertexCount * VertexSize] = {};
    uint32_t indices[VertexCount] = {}; // each loaded vertex's index in the workload
    std::bitset<VertexCount> usedVertices;

    // Light records; the ambient light is the record after the lightCount
    // directional or point lights.
    uint8_t lights[LightCount * LightSize] = {};
    int32_t lightCount = 0;
    int32_t fogIndex = 0;
    int32_t lightSetIndex = 0;
    int32_t lightsInSet = 0;
    int32_t lookAtIndex = 0;
    uint32_t colorTableAddress = 0; // the PD vertex format's colours
    bool fogChanged = false;
    bool lightsChanged = false;
    bool lookAtChanged = false;
    interop::RSPLookAt lookAt;

    interop::OtherMode otherModeStack[StackDepth];
    int32_t otherModeStackSize = 1;
    uint32_t geometryModeStack[StackDepth] = {};
    int32_t geometryModeStackSize = 1;

    uint8_t textureTile = 0;
    uint8_t textureLevels = 0; // the command's level field + 1
    uint8_t textureOn = 0;
    uint16_t textureScaleS = 0; // 0.16
    uint16_t textureScaleT = 0;

    uint32_t objRenderMode = 0; // S2DEX
    // S2DEX: what the object texture loads of the four status slots last
    // loaded, and the record the last object command copied (RDRAM order).
    static constexpr uint32_t ObjStatusSlots = 4;
    static constexpr uint32_t ObjRecordBytes = 256;
    uint32_t objStatus[ObjStatusSlots] = {};
    uint8_t objRecord[ObjRecordBytes] = {};

    RSPFog fog;

    // From the microcode's GBI record.
    bool NoN = false;
    bool pointLighting = false;
    uint32_t cullBothMask = 0;
    uint32_t cullFrontMask = 0;
    uint32_t projMask = 0;
    uint32_t loadMask = 0;
    uint32_t pushMask = 0;
    uint32_t shadingSmoothMask = 0;

    uint32_t segments[16] = {};

    // Extended state.
    ViewportAlignment viewportAlign;
    uint16_t viewportOriginStack[StackDepth] = {};
    uint8_t vertexTestZState = 0; // 0 none, 1 testing, 2 ending
    uint32_t vertexTestZIndex = 0;
    TransformGroupStack modelViewGroups;
    TransformGroupStack projectionGroups;
    float4x4 extendedView;
    float4x4 extendedProj;
    float4x4 extendedViewProj; // extendedView × extendedProj
    float3x3 extendedViewProj3x3;
    float4x4 invExtendedView;
    float4x4 invExtendedProj;
    float4x4 invExtendedViewProj;
    VertexSegment vertexSegments[2];
    bool forceBranchOn = false;

    uint32_t geometryMode() const { return geometryModeStack[geometryModeStackSize - 1]; }
    const interop::OtherMode& otherMode() const { return otherModeStack[otherModeStackSize - 1]; }

private:
    // The global vertex index of a slot, or of a raw index, when it names a
    // vertex of the workload; false (with a warning in developer mode) for a
    // slot past the map or an index past the vertex lists.
    bool globalIndex(uint32_t slotOrIndex, bool rawIndex, const char* what, uint32_t& index);
    // The rule of globalIndex without the warning, against a vertex count
    // the caller read (a triangle resolves three slots at once).
    bool resolveIndex(uint32_t slotOrIndex, bool rawIndex, size_t vertexCount, uint32_t& index) const {
        if (!rawIndex && slotOrIndex >= VertexCount) {
            return false;
        }
        index = rawIndex ? slotOrIndex : indices[slotOrIndex];
        return index < vertexCount;
    }
    // The vertex lists' entries of vertex index appended again: the copy's
    // index.
    uint32_t copyVertex(uint32_t index);
    void readMatrix(uint32_t address, bool fixedPoint, uint8_t params);
    void updateExtendedViewProj();
    // The stack's top group, appended to the workload when it changed.
    void appendChangedGroup(TransformGroupStack& stack);
    // The steps of setVertexCommon, in order, over the load they share.
    struct VertexLoad;
    void appendWorldTransform(VertexLoad& load);
    void selectLights(VertexLoad& load);
    void selectFog(VertexLoad& load);
    void selectLookAt(VertexLoad& load);
    template <bool zeroVelocities>
    void appendVertexLists(VertexLoad& load, bool transformed);
    void applyVertexSegments(VertexLoad& load);
    void transformVertices(VertexLoad& load);
    // The steps of drawIndexedTris: the state checks and what the
    // triangles share, then each triangle of resolved vertices.
    struct TriangleSetup;
    void setUpTriangles(TriangleSetup& setup, uint32_t geometry, bool rawIndices);
    void addTriangle(const TriangleSetup& setup, const uint32_t* slots, uint32_t (&order)[3]);
    // Branches unless the slot's vertex fails the test (always when forced).
    template <typename Test>
    void branchOnVertex(uint32_t address, uint16_t slot, const char* what, DisplayList** list, Test passes);
    void mirrorOtherMode();
    void branchTo(uint32_t address, DisplayList** list);
};

} // namespace Veltra
