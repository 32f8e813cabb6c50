// The emulated RSP's record and its matrix side: segments, the matrix
// stacks, the model-view-projection upkeep, the extended float matrices,
// transform groups and the projections appended to the workload.
#include "veltra/rsp.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "veltra/math.hpp"
#include "veltra/state.hpp"

namespace Veltra {

// Both group arrays are filled whole here because reset, by way of clearExtended, rewrites entry 0
// alone, and a push in matrixId copies nothing from the level below.
RSP::RSP(State* owner) : state(owner) {
    std::fill(std::begin(modelViewGroups.groups), std::end(modelViewGroups.groups), TransformGroup());
    std::fill(std::begin(projectionGroups.groups), std::end(projectionGroups.groups), TransformGroup());
    reset();
}

// A stack size of 1 is the empty state: the code reads the top at size - 1, so no stack may drop
// to 0. Entries above the bottom of the smaller stacks can stay stale, since a push overwrites
// them before they become the top.
void RSP::reset() {
    modelViewStackSize = 1;
    projectionStackSize = 1;
    viewportStackSize = 1;
    otherModeStackSize = 1;
    geometryModeStackSize = 1;
    std::fill(std::begin(modelViewStack), std::end(modelViewStack), float4x4());
    std::fill(std::begin(modelViewSegmentedAddressStack), std::end(modelViewSegmentedAddressStack), 0u);
    std::fill(std::begin(modelViewPhysicalAddressStack), std::end(modelViewPhysicalAddressStack), 0u);
    viewStack[0] = float4x4();
    projStack[0] = float4x4();
    viewProjStack[0] = float4x4();
    invViewProjStack[0] = float4x4();
    projectionSegmentedAddressStack[0] = 0;
    projectionPhysicalAddressStack[0] = 0;
    std::fill(std::begin(vertices), std::end(vertices), uint8_t(0));
    std::fill(std::begin(indices), std::end(indices), 0u);
    usedVertices.reset();
    std::fill(std::begin(lights), std::end(lights), uint8_t(0));
    std::fill(std::begin(segments), std::end(segments), 0u);
    viewportStack[0] = RSPViewport();
    textureTile = 0;
    textureLevels = 0;
    textureOn = 0;
    textureScaleS = 0;
    textureScaleT = 0;
    curViewProjIndex = 0;
    curWorldIndex = 0;
    curFogIndex = 0;
    curLightIndex = 0;
    curLookAtIndex = 0;
    curLightCount = 0;
    projectionChanged = false;
    invViewProjValid = false;
    viewportChanged = false;
    modelViewProj = float4x4();
    modelViewProjChanged = false;
    modelViewProjInserted = false;
    lightCount = 0;
    lightSetIndex = 0;
    lightsInSet = 0;
    fogIndex = 0;
    lookAtIndex = 0;
    colorTableAddress = 0;
    lookAt = interop::RSPLookAt();
    clipRatios[0] = 1;
    clipRatios[1] = 1;
    clipRatios[2] = -1;
    clipRatios[3] = -1;
    // No projection is selected until addCurrentProjection stores an index.
    curProjectionIndex = -1;
    fog = RSPFog();
    // The low word comes first in this aggregate, so L becomes 0 and H becomes 0x00080CFF.
    otherModeStack[0] = {0, 0x00080CFF};
    geometryModeStack[0] = 0x00800000;
    // Fog and look-at start out marked, so their initial values are picked up even if no command
    // sets them.
    fogChanged = true;
    lookAtChanged = true;
    lightsChanged = false;
    clearExtended();
}

// Puts the extended state back to neutral. With identity inverses, the products in
// addCurrentProjection equal the matrices on the projection stack.
void RSP::clearExtended() {
    vertexTestZState = 0;
    vertexTestZIndex = 0;
    viewportAlign = ViewportAlignment();
    viewportOriginStack[0] = 0x800;
    for (TransformGroupStack* stack : {&modelViewGroups, &projectionGroups}) {
        stack->size = 1;
        stack->groups[0] = TransformGroup();
        stack->changed = false;
    }
    // As changed is false, addCurrentProjection appends no group and hands out index 0 until
    // matrixId marks the stack.
    projectionGroups.index = 0;
    extendedView = float4x4::identity();
    extendedProj = float4x4::identity();
    extendedViewProj = float4x4::identity();
    extendedViewProj3x3 = float3x3::identity();
    invExtendedView = float4x4::identity();
    invExtendedProj = float4x4::identity();
    invExtendedViewProj = float4x4::identity();
    vertexSegments[0] = VertexSegment();
    vertexSegments[1] = VertexSegment();
    forceBranchOn = false;
}

// Caches the masks that readMatrix tests on every matrix command. A mask of 0 makes its test fail,
// so a family without a push bit, for example, gets no push.
void RSP::setGBI(GBI* gbi) {
    NoN = gbi->flags.NoN;
    pointLighting = gbi->flags.pointLighting;
    // operator[]: a constant the family lacks reads as 0.
    cullBothMask = gbi->constants[F3DENUM::G_CULL_BOTH];
    cullFrontMask = gbi->constants[F3DENUM::G_CULL_FRONT];
    projMask = gbi->constants[F3DENUM::G_MTX_PROJECTION];
    loadMask = gbi->constants[F3DENUM::G_MTX_LOAD];
    pushMask = gbi->constants[F3DENUM::G_MTX_PUSH];
    shadingSmoothMask = gbi->constants[F3DENUM::G_SHADING_SMOOTH];
}

void RSP::setNoN(bool value) {
    if (value != NoN) {
        // The flush has to come before the store, so that what it submits still sees the old
        // value.
        state->flush();
        NoN = value;
    }
}

// Bits 24 to 27 pick the segment and the low 24 bits are the offset: with segments[6] =
// 0x00200000, address 0x06001234 gives 0x00201234. With extended RDRAM, an address with bit 31 set
// is returned as it is. The sum is not masked here.
uint32_t RSP::fromSegmented(uint32_t segmentedAddress) const {
    if (state->extendedRDRAM && (segmentedAddress & 0x80000000u) != 0) {
        return segmentedAddress;
    }
    return segments[(segmentedAddress >> 24) & 0xF] + (segmentedAddress & 0x00FFFFFFu);
}

// Aligns to 8 bytes within 24 bits, so a resolved 0x00201234 becomes 0x00201230. The extended test
// looks at the resolved address, so a segment base with bit 31 set qualifies too; such an address
// loses bit 31 and keeps its low bits.
uint32_t RSP::fromSegmentedMasked(uint32_t segmentedAddress) const {
    const uint32_t address = fromSegmented(segmentedAddress);
    if (state->extendedRDRAM && (address & 0x80000000u) != 0) {
        return address & 0x7FFFFFFFu;
    }
    return address & 0x00FFFFF8u;
}

// Differs from fromSegmentedMasked in keeping bit 2, which gives 4-byte alignment: 0x00201234
// stays 0x00201234 instead of becoming 0x00201230.
uint32_t RSP::fromSegmentedMaskedPD(uint32_t segmentedAddress) const {
    const uint32_t address = fromSegmented(segmentedAddress);
    if (state->extendedRDRAM && (address & 0x80000000u) != 0) {
        return address & 0x7FFFFFFFu;
    }
    return address & 0x00FFFFFCu;
}

void RSP::setSegment(uint32_t index, uint32_t value) {
    if (index < 16) {
        segments[index] = value;
    }
}

void RSP::matrix(uint32_t address, uint8_t params) { readMatrix(address, true, params); }

void RSP::matrixFloat(uint32_t address, uint8_t params) { readMatrix(address, false, params); }

// Matrices act on row vectors, so a new factor is multiplied on the left and applies before what
// the stack already holds. The source is checked before anything is touched: an address outside
// RDRAM leaves stacks, sizes and flags as they were, even if the command asked for a push.
void RSP::readMatrix(uint32_t address, bool fixedPoint, uint8_t params) {
    const uint32_t physical = fromSegmentedMasked(address);
    const uint8_t* source = state->fromRDRAM(physical, sizeof(FixedMatrix));
    if (source == nullptr) {
        return;
    }
    float4x4 m;
    if (fixedPoint) {
        // The halfwords lie as FixedMatrix expects them: RDRAM's host order.
        FixedMatrix fixed;
        std::memcpy(&fixed, source, sizeof(fixed));
        m = fixed.toMatrix4x4();
    } else {
        // Sixteen floats, row-major: every word in host order already.
        for (int n = 0; n < 16; n++) {
            std::memcpy(&m.element(n), source + 4 * n, 4);
        }
    }

    const bool load = (params & loadMask) != 0;
    if ((params & projMask) != 0) {
        // The projection stack is never pushed by the matrix command.
        const int32_t d = projectionStackSize - 1;
        if (load) {
            viewProjStack[d] = m;
            // The combined matrix is kept exactly as loaded, while view and projection are also
            // tracked apart for the workload. A load that isMatrixViewProj rejects counts wholly
            // as projection, with an identity view.
            if (isMatrixViewProj(m)) {
                matrixDecomposeViewProj(m, viewStack[d], projStack[d]);
            } else {
                projStack[d] = m;
                viewStack[d] = float4x4::identity();
            }
        } else {
            viewProjStack[d] = mul(m, viewProjStack[d]);
            // An affine factor other than identity is taken as the camera and goes to the view.
            // After a plain projection load, multiplying by a look-at matrix thus leaves the
            // projection in projStack and the camera in viewStack.
            if (!isMatrixAffine(m) || isMatrixIdentity(m)) {
                projStack[d] = mul(m, projStack[d]);
            } else {
                viewStack[d] = mul(m, viewStack[d]);
            }
        }
        projectionSegmentedAddressStack[d] = address;
        // addCurrentProjection records this address with the transform it appends, which is how
        // matrixId finds the transform again for an edit by address.
        projectionPhysicalAddressStack[d] = physical;
        projectionChanged = true;
        invViewProjValid = false;
    } else {
        // The push duplicates the top, so the multiplication below works on the copy and popMatrix
        // brings the old matrix back. On a full stack the push is skipped and the command changes
        // the current top.
        if ((params & pushMask) != 0 && modelViewStackSize < ModelViewDepth) {
            const int32_t top = modelViewStackSize - 1;
            modelViewStack[top + 1] = modelViewStack[top];
            modelViewSegmentedAddressStack[top + 1] = modelViewSegmentedAddressStack[top];
            modelViewPhysicalAddressStack[top + 1] = modelViewPhysicalAddressStack[top];
            modelViewStackSize++;
        }
        const int32_t top = modelViewStackSize - 1;
        modelViewStack[top] = load ? m : mul(m, modelViewStack[top]);
        modelViewSegmentedAddressStack[top] = address;
        modelViewPhysicalAddressStack[top] = physical;
    }
    modelViewProjChanged = true;
}

// The bottom matrix stays: a count of 5 on a stack of size 3 leaves size 1. The flag is raised
// only when a level was really removed.
void RSP::popMatrix(uint32_t count) {
    for (uint32_t i = 0; i < count && modelViewStackSize > 1; i++) {
        modelViewStackSize--;
        modelViewProjChanged = true;
    }
}

// Adding 0x80 in 16 bits folds three 0x40-byte matrices into one range: offsets 0xFF80 to 0xFFBF
// reach the model-view top, 0xFFC0 to 0xFFFF the view-projection top and 0 to 0x3F the combined
// matrix. Other offsets are ignored.
void RSP::insertMatrix(uint32_t offset, uint32_t value) {
    uint32_t o = uint16_t(offset + 0x80);
    if (o > 0xBF) {
        return;
    }
    float4x4* target;
    if (o >= 0x80) {
        target = &modelViewProj;
        // This flag is raised instead of modelViewProjChanged, because computeModelViewProj would
        // overwrite the edited elements with the product of the stacks.
        modelViewProjInserted = true;
        o -= 0x80;
    } else if (o >= 0x40) {
        target = &viewProjStack[projectionStackSize - 1];
        projectionChanged = true;
        invViewProjValid = false;
        o -= 0x40;
    } else {
        target = &modelViewStack[modelViewStackSize - 1];
    }
    // The word's high half is the element at halfword o / 2 of its set, the
    // low half the next one (none past the last element).
    const bool fraction = o >= 0x20;
    // The first 0x20 bytes hold integer halves, the next 0x20 fractions. Offset 0x24 becomes 0xA4,
    // then 0x24 within the combined matrix: a fraction with n = 2, so the word changes elements
    // (0,2) and (0,3).
    const int n = int((fraction ? o - 0x20 : o) >> 1);
    const uint16_t halves[2] = {uint16_t(value >> 16), uint16_t(value)};
    for (int k = 0; k < 2 && n + k < 16; k++) {
        const int i = (n + k) >> 2, j = (n + k) & 3;
        if (fraction) {
            FixedMatrix::modifyMatrix4x4Fraction(*target, i, j, halves[k]);
        } else {
            FixedMatrix::modifyMatrix4x4Integer(*target, i, j, int16_t(halves[k]));
        }
    }
}

// Replaces the combined matrix and leaves the stacks alone. Clearing modelViewProjChanged keeps
// the forced matrix current; a later matrix command raises the flag again, and
// computeModelViewProj then discards it.
void RSP::forceMatrix(uint32_t address) {
    const uint8_t* source = state->fromRDRAM(fromSegmentedMasked(address), sizeof(FixedMatrix));
    if (source == nullptr) {
        return;
    }
    FixedMatrix fixed;
    std::memcpy(&fixed, source, sizeof(fixed));
    modelViewProj = fixed.toMatrix4x4();
    modelViewProjChanged = false;
    modelViewProjInserted = true;
}

// All six parallel arrays must be copied together. No flag is raised because the new top equals
// the old one; copying the inverse as well keeps invViewProjValid true to its meaning.
void RSP::pushProjectionMatrix() {
    if (projectionStackSize >= ProjectionDepth) {
        return;
    }
    const int32_t top = projectionStackSize - 1;
    viewStack[top + 1] = viewStack[top];
    projStack[top + 1] = projStack[top];
    viewProjStack[top + 1] = viewProjStack[top];
    invViewProjStack[top + 1] = invViewProjStack[top];
    projectionSegmentedAddressStack[top + 1] = projectionSegmentedAddressStack[top];
    projectionPhysicalAddressStack[top + 1] = projectionPhysicalAddressStack[top];
    projectionStackSize++;
}

void RSP::popProjectionMatrix() {
    if (projectionStackSize > 1) {
        projectionStackSize--;
        // The uncovered level differs from what was last used, so the combined matrix, the
        // appended projection and the cached inverse are all out of date.
        modelViewProjChanged = true;
        projectionChanged = true;
        invViewProjValid = false;
    }
}

namespace {

// Sixteen floats from RDRAM, or false when they are not all inside it.
bool readFloatMatrix(State& state, uint32_t physical, float4x4& m) {
    const uint8_t* source = state.fromRDRAM(physical, 64);
    // The check precedes the first write, so on failure m keeps its old contents and callers can
    // pass a live member.
    if (source == nullptr) {
        return false;
    }
    for (int n = 0; n < 16; n++) {
        std::memcpy(&m.element(n), source + 4 * n, 4);
    }
    return true;
}

} // namespace

// The matrix, its inverse and the products derived from them change together; a failed read
// changes none of them. setViewMatrixFloat follows the same scheme.
void RSP::setProjectionMatrixFloat(uint32_t address) {
    if (!readFloatMatrix(*state, fromSegmentedMasked(address), extendedProj)) {
        return;
    }
    invExtendedProj = inverse(extendedProj);
    updateExtendedViewProj();
}

void RSP::setViewMatrixFloat(uint32_t address) {
    if (!readFloatMatrix(*state, fromSegmentedMasked(address), extendedView)) {
        return;
    }
    invExtendedView = inverse(extendedView);
    updateExtendedViewProj();
}

// Must run after either extended matrix changes. The flags make the next projection be appended
// with the new inverses, and mark the combined matrix, lights and look-at for renewal.
void RSP::updateExtendedViewProj() {
    extendedViewProj = mul(extendedView, extendedProj);
    extendedViewProj3x3 = extract3x3(extendedViewProj);
    invExtendedViewProj = inverse(extendedViewProj);
    projectionChanged = true;
    modelViewProjChanged = true;
    lightsChanged = true;
    lookAtChanged = true;
}

// Rebuilds the combined matrix from the two stack tops. Clearing modelViewProjInserted records
// that elements set by insertMatrix or forceMatrix are gone.
void RSP::computeModelViewProj() {
    modelViewProj = mul(modelViewStack[modelViewStackSize - 1], viewProjStack[projectionStackSize - 1]);
    modelViewProjChanged = false;
    modelViewProjInserted = false;
}

void RSP::specialComputeModelViewProj() { computeModelViewProj(); }

void RSP::setModelViewProjChanged(bool changed) { modelViewProjChanged = changed; }

void RSP::matrixId(uint32_t id, bool push, bool projection, bool decompose, uint8_t position, uint8_t rotation,
                   uint8_t scale, uint8_t skew, uint8_t perspective, uint8_t vertices, uint8_t texcoords, uint8_t tile,
                   uint8_t lookAt, uint8_t ordering, uint8_t aspect, uint8_t edit, bool byAddress, bool editByAddress) {
    auto setComponents = [&](TransformGroup& group) {
        group.position = position;
        group.rotation = rotation;
        group.scale = scale;
        group.skew = skew;
        group.perspective = perspective;
        group.vertices = vertices;
        group.texcoords = texcoords;
        group.tile = tile;
        group.lookAt = lookAt;
        group.ordering = ordering;
        group.aspect = aspect;
        group.edit = edit;
    };

    // Two modes share this command. With both address flags, id is a segmented address and groups
    // already in the workload are edited; otherwise id is stored as given in the top group of the
    // chosen stack. A push on a full stack overwrites the top.
    if (!(byAddress && editByAddress)) {
        TransformGroupStack& stack = projection ? projectionGroups : modelViewGroups;
        if (push && stack.size < GroupDepth) {
            stack.size++;
        }
        TransformGroup& group = stack.groups[stack.size - 1];
        group.id = id;
        group.decompose = decompose;
        setComponents(group);
        stack.changed = true;
        return;
    }

    // The groups already appended for the matrix at that address.
    Workload& w = state->workload();
    DrawData& data = w.drawData;
    // The id goes through the same masking as the recorded matrix addresses, or the keys would not
    // match. One address can have several entries, and each is visited.
    const auto range = w.transformAddressMap.equal_range(fromSegmentedMasked(id));
    for (auto it = range.first; it != range.second; ++it) {
        const uint32_t value = it->second;
        uint32_t groupIndex;
        if (projection && value < data.viewProjTransformGroups.size()) {
            groupIndex = data.viewProjTransformGroups[value];
        } else if (value < data.worldTransformGroups.size()) {
            groupIndex = data.worldTransformGroups[value];
        } else {
            continue;
        }
        // A group accepts edits only while its own edit field is 1. setComponents overwrites that
        // field too, so this edit can close the group to later ones; id and decompose keep their
        // values.
        if (groupIndex < data.transformGroups.size() && data.transformGroups[groupIndex].edit == 1) {
            setComponents(data.transformGroups[groupIndex]);
        }
    }
}

// The bottom group stays whatever the count. Marking the stack makes the uncovered group be
// appended again under a new index.
void RSP::popMatrixId(uint8_t count, bool projection) {
    TransformGroupStack& stack = projection ? projectionGroups : modelViewGroups;
    for (uint32_t i = 0; i < count && stack.size > 1; i++) {
        stack.size--;
        stack.changed = true;
    }
}

// Appending waits until a group is needed, so several matrixId calls in between cost one entry.
// The index is the size before the append: with three groups stored, the new one gets index 3,
// which is reused until the stack is marked again.
void RSP::appendChangedGroup(TransformGroupStack& stack) {
    if (stack.changed) {
        DrawArray<TransformGroup>& groups = state->workload().drawData.transformGroups;
        stack.index = uint32_t(groups.size());
        groups.push_back(stack.groups[stack.size - 1]);
        stack.changed = false;
    }
}

void RSP::addCurrentProjection(Projection::Type type) {
    Workload& w = state->workload();
    DrawData& data = w.drawData;
    // The group goes first, because the projection entry below stores projectionGroups.index.
    appendChangedGroup(projectionGroups);
    if (projectionChanged || viewportChanged) {
        const int32_t d = projectionStackSize - 1;
        curViewProjIndex = uint16_t(data.viewProjTransforms.size());
        // The map receives the index this entry is about to take, so this must precede the
        // push_back on viewProjTransformGroups. The arrays below each grow by one element per
        // projection, clipRatios by four, so entry 5 has its ratios at 20 to 23.
        w.transformAddressMap.emplace(projectionPhysicalAddressStack[d], uint32_t(data.viewProjTransformGroups.size()));
        data.viewTransforms.push_back(mul(invExtendedView, viewStack[d]));
        data.projTransforms.push_back(mul(invExtendedProj, projStack[d]));
        data.viewProjTransforms.push_back(mul(invExtendedViewProj, viewProjStack[d]));
        data.viewProjTransformGroups.push_back(projectionGroups.index);
        const int32_t v = viewportStackSize - 1;
        data.rspViewportVector.push_back(viewportStack[v]);
        data.vpOrigins.push_back(viewportOriginStack[v]);
        data.clipRatios.append(clipRatios, 4);
        projectionChanged = false;
        viewportChanged = false;
    }
    // This runs even when nothing was appended, since the type or the current framebuffer pair may
    // differ from the last call.
    curProjectionIndex = int32_t(state->currentFramebufferPair().changeProjection(curViewProjIndex, type));
}

} // namespace Veltra
