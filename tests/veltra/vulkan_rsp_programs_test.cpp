// The RSP vertex programs on the machine's Vulkan driver with the
// validation layers: synthetic draw data sent up through the real uploader,
// the passes recorded by the RSP and vertex processors (the smooth-normal
// and vertex-test passes dispatched here), the outputs read back and
// compared with a double-precision reference written here from the
// programs' formulas. Guard regions past the bound ranges show that indices
// from the draw data that point outside write nothing there.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "double_matrix.hpp"
#include "veltra/buffer_uploader.hpp"
#include "veltra/framebuffer_renderer_descriptor_framebuffer_set.hpp"
#include "veltra/render_target.hpp"
#include "veltra/render_worker.hpp"
#include "veltra/rsp_processor.hpp"
#include "veltra/rsp_smooth_normal_descriptor_set.hpp"
#include "veltra/rsp_vertex_test_z_descriptor_set.hpp"
#include "veltra/shader_interop.hpp"
#include "veltra/shader_library.hpp"
#include "veltra/vertex_processor.hpp"
#include "veltra/workload.hpp"
#include "vulkan_readback_fixture.hpp"

using namespace pelvrin;
using namespace Veltra;

namespace {

using veltra_test::Matrix;
using veltra_test::rowTimes;
using veltra_test::toDouble;
using veltra_test::Vec4;

// Each test follows one path: fill draw data or small buffers, record the compute pass inside a
// RenderWorkerExecution scope, copy its output to readback buffers, and compare after the scope
// has closed. fillTables() turns the vertices() list into the lists that the workload uploads, and
// reference() works out the same vertices from the same records on the CPU. The two must stay in
// step, because results are matched by vertex index. Records past the end of a list count as zero
// in the references, so the vertices with bad indices have exact expected values too.
const Matrix zeroMatrix{};

// d times the transpose of m's upper 3 x 3: component i is row i . d.
Vec4 timesTranspose(const Vec4& d, const Matrix& m) {
    // The transpose takes a world direction back into model space, where the vertex normal is.
    // With row vectors, the dot product of n times M with d equals that of n with this result, so
    // the normal itself is never transformed in reference(). The fourth component stays 0.
    Vec4 r{};
    for (int i = 0; i < 3; i++) {
        for (int k = 0; k < 3; k++) {
            r[i] += m[i][k] * d[k];
        }
    }
    return r;
}

double dot3(const Vec4& a, const Vec4& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Vec4 normalised(const Vec4& v) {
    const double len = std::sqrt(dot3(v, v));
    // A zero vector comes back as it is instead of dividing by zero. Look-ats and lights past
    // their lists rely on this: their zero directions give a dot product of 0, not NaN.
    return len > 0.0 ? Vec4{v[0] / len, v[1] / len, v[2] / len, 0.0} : v;
}

// The fourth component is 0, so the result acts as a direction or a colour and takes no
// translation from a matrix.
Vec4 vec3(const interop::float3& v) { return {v.x, v.y, v.z, 0.0}; }

// One vertex as the RSP records it; col holds the normal's signed bytes for
// lit and texture-generated vertices.
struct Vertex {
    std::array<float, 3> pos{};
    std::array<float, 3> vel{};
    std::array<float, 2> tc{};
    std::array<float, 2> tcVel{};
    // Kept as int so that normals can be written as signed values; fillTables() narrows them to
    // bytes.
    std::array<int, 4> col{0, 0, 0, 255};
    // A viewProj or world of 1 picks the record that fillTables() appends, and world 0 is the
    // identity. Fog is one-based: 0 means no fog, and n reads record n - 1.
    uint16_t viewProj = 1, world = 1, fog = 0, light = 0;
    // Counts the ambient light, which is the last of the range: light 0 with a count of 3 means
    // directional lights 0 and 1 and ambient light 2. A count of 0 leaves the vertex unlit, with
    // its own colour.
    uint8_t lightCount = 0;
    // Bit 0 turns texture generation on, bit 1 chooses the linear form over the spherical one, and
    // the remaining bits are the look-at index. So 3 is linear with look-at 0, and (100 << 2) | 1
    // is spherical with look-at 100.
    uint16_t lookAt = 0;
};

float4x4 rotatedWorld(float x) {
    // A quarter turn about z, then moved: (x, y, z) goes to (1 - y, x + 2, z - 10).
    return {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {x, 2, -10, 1}};
}

// For a row vector (x, y, z, 1) this gives clip (x, y, -z - 2, -z), so the eye looks down -z and w
// is the distance ahead. Vertex 0 goes to world (-1, 3, -10), clip (-1, 3, 8, 10), and through the
// viewport to x 144, y 84 and depth 0.9.
const float4x4 viewProj1 = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, -1}, {0, 0, -2, 0}};

std::vector<Vertex> vertices() {
    // The order matters: the tests name vertices by index in their edits and edge-case checks.
    // Vertices 0 to 7 use records that exist, and 8 to 12 each have one kind of index past its
    // list. A new vertex belongs at the end.
    std::vector<Vertex> v(13);
    v[0].pos = {1, 2, 0};
    v[0].vel = {0.5f, -1, 2};
    v[0].tc = {10, 20};
    v[0].tcVel = {2, -4};
    v[0].col = {10, 20, 30, 40};
    v[1] = v[0];
    v[1].pos = {3, 1, 0};
    v[1].fog = 1;
    // The quarter turn moves it to z = 2, so clip is (1, 2, -4, -2) with a negative w. Fog holds
    // the negative clip depth at 0, which leaves the offset alone: alpha is 50 / 255.
    v[2].pos = {0, 0, 12}; // behind the eye
    v[2].fog = 1;
    v[3].world = 0; // linear generation, n . X = 1
    v[3].pos = {0, 0, -5};
    v[3].col = {127, 0, 0, 255};
    v[3].tc = {65536, 32768};
    v[3].lookAt = 3;
    // Look-at y, (0, 1, 0), comes back through the quarter turn as (1, 0, 0), which is this
    // normal. The second coordinate is therefore (1 + 1) * 512 = 1024, while the first has a dot
    // product of 0 and gives 512.
    v[4].col = {127, 0, 0, 255}; // spherical, through the quarter turn
    v[4].tc = {65536, 65536};
    v[4].lookAt = 1;
    v[5].col = {0, -90, 90, 200}; // two directional lights and the ambient one
    v[5].light = 0;
    v[5].lightCount = 3;
    v[6].world = 0; // a point light at the vertex
    v[6].pos = {4, 5, -6};
    v[6].col = {127, 0, 0, 255};
    v[6].light = 3;
    v[6].lightCount = 2;
    v[7].world = 0; // a point light at r = sqrt(17)
    v[7].pos = {0, 0, -6};
    v[7].vel = {1, 1, 1};
    v[7].col = {20, 0, 0, 255};
    v[7].light = 5;
    v[7].lightCount = 2;
    v[8].world = 50; // past the world transforms
    v[8].col = {1, 2, 3, 4};
    v[9].light = 1000; // past the lights
    v[9].lightCount = 2;
    v[10].lookAt = (100 << 2) | 1; // past the look-ats
    v[10].tc = {65536, 65536};
    v[10].col = {127, 0, 0, 255};
    v[11].viewProj = 40; // past the view-projections and viewports
    v[12].fog = 9;       // past the fog records
    return v;
}

// The last three values are zero, and a kc of 0 is what marks a light as directional in
// reference(). Ambient lights are made here too, with an empty direction, since only their colour
// is read.
RSPLight directional(interop::float3 direction, interop::float3 color) { return {direction, color, {}, 0, 0, 0}; }

void fillTables(DrawData& d) {
    // The world, view-projection and viewport records are appended behind an entry that must
    // already be there after workload->reset(), because the vertices reach them with index 1. The
    // fog, light and look-at records are reached from index 0, so those lists must start empty.
    d.worldTransforms.push_back(rotatedWorld(1));
    d.viewProjTransforms.push_back(viewProj1);
    d.rspViewportVector.push_back(RSPViewport{{160, 120, 0.5f}, {160, 120, 0.5f}});
    d.rspFogVector.push_back(RSPFog{100.0f, 50.0f});
    // The lights lie in ranges that the vertices name by first index and count, each closed by its
    // ambient light: 0 to 2 for vertex 5, 3 and 4 for vertex 6, 5 and 6 for vertex 7. Inserting a
    // light shifts the later ranges.
    d.rspLightVector.push_back(directional({1, 0, 0}, {0.5f, 0.25f, 0}));
    d.rspLightVector.push_back(directional({0, 0, 2}, {0.2f, 0.2f, 0.2f}));
    d.rspLightVector.push_back(directional({}, {0.1f, 0.2f, 0.3f}));
    d.rspLightVector.push_back(RSPLight{{4, 5, -6}, {1, 1, 1}, {}, 8, 0, 0});
    d.rspLightVector.push_back(directional({}, {0.05f, 0.05f, 0.05f}));
    d.rspLightVector.push_back(RSPLight{{3, 0, -4}, {0.8f, 0.4f, 0.2f}, {}, 16, 4096, 32768});
    d.rspLightVector.push_back(directional({}, {0, 0, 0.1f}));
    d.rspLookAtVector.push_back({{1, 0, 0}, {0, 1, 0}});
    for (const Vertex& v : vertices()) {
        d.pos.append(v.pos.data(), 3);
        d.vel.append(v.vel.data(), 3);
        d.tc.append(v.tc.data(), 2);
        d.tcVel.append(v.tcVel.data(), 2);
        for (int c : v.col) {
            // The cast keeps the low eight bits, so the normal byte -90 is stored as 166, the same
            // bits that a signed read turns back into -90.
            d.col.push_back(uint8_t(c));
        }
        d.viewProjIndices.push_back(v.viewProj);
        d.worldIndices.push_back(v.world);
        d.fogIndices.push_back(v.fog);
        d.lightIndices.push_back(v.light);
        d.lightCounts.push_back(v.lightCount);
        d.lookAtIndices.push_back(v.lookAt);
    }
}

// Gives null for an index past the list, which reference() turns into a zero record. The fog
// lookup subtracts 1 from an unsigned index, so it is made only when fog is above 0.
template <typename T>
const T* recordAt(const DrawArray<T>& list, uint32_t i) {
    return i < list.size() ? &list[i] : nullptr;
}

struct Processed {
    Vec4 pos;
    double tc[2];
    Vec4 col;
};

// The process pass of vertex v by its formulas; records past their lists
// read as zero.
Processed reference(const DrawData& d, const Vertex& v, double weight) {
    // The share of the motion to take back: weight 1 keeps the recorded position and weight 0
    // subtracts the whole velocity. Texture coordinates move the same way, but only when they are
    // not generated.
    const double back = 1.0 - weight;
    const Matrix world = v.world < d.worldTransforms.size() ? toDouble(d.worldTransforms[v.world]) : zeroMatrix;
    const Matrix viewProj =
        v.viewProj < d.viewProjTransforms.size() ? toDouble(d.viewProjTransforms[v.viewProj]) : zeroMatrix;
    // Normal bytes are scaled by 127 and not renormalised, so a short normal gives weaker
    // lighting. Vertex 7 has (20, 0, 0), a length of about 0.157.
    const Vec4 n = {v.col[0] / 127.0, v.col[1] / 127.0, v.col[2] / 127.0, 0};
    const Vec4 p = {v.pos[0] - v.vel[0] * back, v.pos[1] - v.vel[1] * back, v.pos[2] - v.vel[2] * back, 1};
    const Vec4 clip = rowTimes(rowTimes(p, world), viewProj);

    Processed out{};
    double alpha = v.col[3] / 255.0;
    if (v.fog > 0) {
        const RSPFog* fog = recordAt(d.rspFogVector, v.fog - 1u);
        const double mul = fog != nullptr ? fog->mul : 0.0, offset = fog != nullptr ? fog->offset : 0.0;
        // Fog replaces the vertex alpha. Vertex 1 has clip depth 8 and w 10, so alpha is (0.8 *
        // 100 + 50) / 255 = 130 / 255. A fog record past the list has zero mul and offset, which
        // makes alpha 0.
        alpha = std::clamp((std::max(clip[2], 0.0) / clip[3] * mul + offset) / 255.0, 0.0, 1.0);
    }
    if ((v.lookAt & 1) == 0) {
        out.tc[0] = v.tc[0] - v.tcVel[0] * back;
        out.tc[1] = v.tc[1] - v.tcVel[1] * back;
    } else {
        const interop::RSPLookAt* lookAt = recordAt(d.rspLookAtVector, v.lookAt >> 2u);
        const Vec4 x = normalised(timesTranspose(lookAt != nullptr ? vec3(lookAt->x) : Vec4{}, world));
        const Vec4 y = normalised(timesTranspose(lookAt != nullptr ? vec3(lookAt->y) : Vec4{}, world));
        // Held to -1 to 1 because acos gives NaN outside that range, which rounding in the
        // normalised axes could otherwise reach.
        const double ab[2] = {std::clamp(dot3(n, x), -1.0, 1.0), std::clamp(dot3(n, y), -1.0, 1.0)};
        for (int k = 0; k < 2; k++) {
            // Both forms map a dot product of -1 to 1 onto 0 to 1024. For vertex 3 the dot product
            // with x is 1, and acos(-1) * 325.949 is about 1024; with y it is 0, which gives about
            // 512. Its second coordinate of 32768 then halves that to 256.
            const double g = (v.lookAt & 2) != 0 ? std::acos(-ab[k]) * 325.949 : (ab[k] + 1.0) * 512.0;
            out.tc[k] = v.tc[k] / 65536.0 * g;
        }
    }
    Vec4 color = {v.col[0] / 255.0, v.col[1] / 255.0, v.col[2] / 255.0, 0};
    if (v.lightCount > 0) {
        const auto light = [&](uint32_t j) {
            const RSPLight* l = recordAt(d.rspLightVector, j);
            return l != nullptr ? *l : RSPLight{};
        };
        // With a count of 1 the ambient light is also the first one, so the loop below does
        // nothing and the vertex gets the ambient colour alone.
        const uint32_t ambient = v.light + v.lightCount - 1u;
        Vec4 sum = vec3(light(ambient).col);
        for (uint32_t j = v.light; j < ambient; j++) {
            const RSPLight l = light(j);
            double intensity = 0.0;
            if (l.kc == 0) {
                intensity = std::max(dot3(n, normalised(timesTranspose(vec3(l.posDir), world))), 0.0);
            } else {
                // A point light is measured from the recorded position, not from the one moved
                // back by the weight, so lighting comes out the same at both weights.
                const Vec4 q = rowTimes({v.pos[0], v.pos[1], v.pos[2], 1}, world);
                Vec4 dd = {l.posDir.x - q[0], l.posDir.y - q[1], l.posDir.z - q[2], 0};
                // The z difference counts twice. For vertex 7 at (0, 0, -6) and the light at (3,
                // 0, -4) the difference is (3, 0, 2), so r is sqrt(9 + 0 + 2 * 4) = sqrt(17), not
                // sqrt(13).
                const double r = std::sqrt(dd[0] * dd[0] + dd[1] * dd[1] + 2 * dd[2] * dd[2]);
                // At r = 0 the difference stays a zero vector, so its dot product with the normal
                // is 0 and the light adds nothing. Vertex 6 sits on its light to reach this case.
                if (r > 0) {
                    dd = {dd[0] / r, dd[1] / r, dd[2] / r, 0};
                }
                const double falloff = 1.0 / (0.5 + l.kc / 16.0 + l.kl / 32768.0 * r + l.kq / 524288.0 * r * r);
                // The facing term is multiplied by 4 before it is clamped, so it is full from a
                // dot product of 0.25 upwards. Only the fraction of the falloff counts: a falloff
                // of exactly 1 gives 0, and 1.25 would give 0.25.
                intensity =
                    std::clamp(4.0 * dot3(n, timesTranspose(dd, world)), 0.0, 1.0) * (falloff - std::floor(falloff));
            }
            for (int c = 0; c < 3; c++) {
                sum[c] += vec3(l.col)[c] * intensity;
            }
        }
        for (int c = 0; c < 3; c++) {
            // Only the upper end needs a limit, because no intensity is negative and the light
            // colours in the table are not either.
            color[c] = std::min(sum[c], 1.0);
        }
    }
    color[3] = alpha;
    out.col = color;

    // A zero w becomes a tiny one so that the divisions stay finite. Vertices 8 and 11 get here
    // through zero matrices: vertex 8 lands on the viewport's centre (160, 120, 0.5), and vertex
    // 11, which has no viewport either, on (0, 0, 0).
    const double w = clip[3] == 0.0 ? 0.000001 : clip[3];
    const RSPViewport* viewport = recordAt(d.rspViewportVector, v.viewProj);
    const Vec4 scale = viewport != nullptr ? vec3(viewport->scale) : Vec4{};
    const Vec4 translate = viewport != nullptr ? vec3(viewport->translate) : Vec4{};
    // Dividing y by -w turns the axis over, so that up in clip space is towards smaller y on the
    // screen. The fourth component keeps w itself, not its reciprocal.
    out.pos = {clip[0] / w * scale[0] + translate[0], clip[1] / -w * scale[1] + translate[1],
               clip[2] / w * scale[2] + translate[2], w};
    return out;
}

void expectClose(double actual, double expected, const std::string& what) {
    // The tolerance is absolute for values up to 1 in size and relative above that: 0.0002 for a
    // colour, about 0.029 for a screen x of 144. Single-precision results of either size can then
    // be compared by one rule.
    EXPECT_NEAR(actual, expected, 2e-4 * std::max(1.0, std::fabs(expected))) << what;
}

// Holds what the tests share: the shader library, a worker, two uploaders and the workload. A test
// calls submitWorkload() before it opens an execution, then recordUploads() and its passes inside
// the scope, and waitForUploads() before the scope closes. The tests that bind their own guarded()
// buffers need none of the upload steps.
class VulkanRSPProgramsTest : public veltra_test::VulkanReadbackTest {
protected:
    void SetUp() override {
        VulkanReadbackTest::SetUp();
        // A skip in the base SetUp() does not leave this function, so it has to be checked before
        // the device is used.
        if (IsSkipped()) {
            return;
        }
        library = std::make_unique<ShaderLibrary>(false, false);
        library->setupCommonShaders(renderInterface.get(), device.get());
        // The four-sample variants are set up as well because the last test runs the multisampled
        // vertex test.
        RenderMultisampling four;
        four.sampleCount = RenderSampleCount::COUNT_4;
        library->setupMultisamplingShaders(renderInterface.get(), device.get(), four);
        worker = std::make_unique<RenderWorker>(device.get(), "Workload Graphics", RenderCommandListType::DIRECT);
        drawDataUploader = std::make_unique<BufferUploader>(device.get());
        extraUploader = std::make_unique<BufferUploader>(device.get());
    }

    void TearDown() override {
        // The objects made from the device go before the base class tears down. This also runs
        // after a skipped SetUp(), where resetting the empty pointers does nothing.
        extraUploader.reset();
        drawDataUploader.reset();
        workload.reset();
        worker.reset();
        library.reset();
        VulkanReadbackTest::TearDown();
    }

    // The workload's draw data, and the transforms the full sync and the
    // transform processor send: worldMats, prevWorldMats and invTWorldMats.
    // The two lists stay alive until the uploader's wait.
    void submitWorkload(std::vector<float4x4> prevWorldList, std::vector<float4x4> invTWorldList) {
        // Moved into members because the upload entries below hold bare pointers into these lists,
        // which must outlast this call.
        prevWorld = std::move(prevWorldList);
        invTWorld = std::move(invTWorldList);
        workload->updateDrawDataRanges();
        workload->uploadDrawData(worker.get(), drawDataUploader.get());
        DrawData& d = workload->drawData;
        DrawBuffers& b = workload->drawBuffers;
        std::vector<BufferUploader::Upload> uploads;
        // The stride of 64 bytes is one 4 x 4 float matrix, and the range end counts matrices, not
        // bytes.
        const auto add = [&](BufferPair& pair, const float4x4* data, uint64_t count) {
            BufferUploader::Upload& u = uploads.emplace_back();
            u.data = data;
            u.rangeEnd = count;
            u.stride = 64;
            u.bufferFlags = RenderBufferFlag::STORAGE;
            u.bufferPair = &pair;
        };
        add(b.viewProjTransformsBuffer, d.viewProjTransforms.data(), d.viewProjTransforms.size());
        add(b.worldTransformsBuffer, d.worldTransforms.data(), d.worldTransforms.size());
        add(b.prevWorldTransformsBuffer, prevWorld.data(), prevWorld.size());
        add(b.invTWorldTransformsBuffer, invTWorld.data(), invTWorld.size());
        extraUploader->submit(worker.get(), uploads);
        workload->updateOutputBuffers(worker.get());
    }

    void recordUploads() {
        // Each stage is recorded for both uploaders before the next one starts, so all the copies
        // lie between the two groups of barriers. The worker's command list must be open.
        for (BufferUploader* u : {drawDataUploader.get(), extraUploader.get()}) {
            u->commandListBeforeBarriers(worker.get());
        }
        for (BufferUploader* u : {drawDataUploader.get(), extraUploader.get()}) {
            u->commandListCopyResources(worker.get());
        }
        for (BufferUploader* u : {drawDataUploader.get(), extraUploader.get()}) {
            u->commandListAfterBarriers(worker.get());
        }
    }

    void waitForUploads() {
        // Called while the execution scope is still open, after the copies are recorded. The
        // weight loop calls it again on its second round, with no new upload submitted.
        drawDataUploader->wait();
        extraUploader->wait();
    }

    // A copy of a buffer's first size bytes into a readback buffer, made
    // readable by the copy first.
    std::unique_ptr<RenderBuffer> recordCopy(RenderBuffer* source, uint64_t size) {
        // The caller keeps the returned buffer alive beyond the execution scope and reads it only
        // after that, because here the copy is merely recorded.
        auto readback = buffer(size, RenderHeapType::READBACK);
        const RenderBufferBarrier toCopy{source, 1};
        worker->commandList->barriers(RenderBarrierStage::COPY, &toCopy, 1, nullptr, 0);
        worker->commandList->copyBufferRegion({readback.get(), 0}, {source, 0}, size);
        return readback;
    }

    // The buffer a dispatch writes, made writable by the compute stage.
    void recordWritable(RenderBuffer* written) {
        const RenderBufferBarrier toWrite{written, 2};
        worker->commandList->barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, nullptr, 0);
    }

    // Copies count items out of the mapped buffer, so T must be trivially copyable and count *
    // sizeof(T) must fit in it. One readback can be read several times with different types, as
    // the guard checks do with bytes.
    template <typename T>
    static std::vector<T> read(RenderBuffer& readback, size_t count) {
        std::vector<T> items(count);
        std::memcpy(items.data(), readback.map(0, nullptr), count * sizeof(T));
        readback.unmap(0, nullptr);
        return items;
    }

    // A storage buffer of the values followed by guard words, bound to the
    // values alone.
    std::unique_ptr<RenderBuffer> guarded(const void* values, uint64_t size, uint64_t guardSize, bool writable) {
        // The guard lies in the same allocation, directly behind the values. The caller must bind
        // only the first size bytes, otherwise a write into the guard would be within range and
        // prove nothing.
        auto made = buffer(size + guardSize, RenderHeapType::UPLOAD,
                           RenderBufferFlag::STORAGE | (writable ? RenderBufferFlag::UNORDERED_ACCESS : 0u));
        auto* bytes = static_cast<uint8_t*>(made->map(0, nullptr));
        std::memcpy(bytes, values, size);
        std::memset(bytes + size, guardByte, guardSize);
        made->unmap(0, nullptr);
        return made;
    }

    // Not zero, so that a stray write of a zero shows up in the guard as well.
    static constexpr uint8_t guardByte = 0xA5;

    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<BufferUploader> drawDataUploader;
    std::unique_ptr<BufferUploader> extraUploader;
    std::unique_ptr<Workload> workload = std::make_unique<Workload>();
    std::vector<float4x4> prevWorld;
    std::vector<float4x4> invTWorld;
};

TEST_F(VulkanRSPProgramsTest, ProcessAndModifyMatchTheReferenceAtBothWeights) {
    workload->reset();
    DrawData& d = workload->drawData;
    fillTables(d);
    const uint32_t count = uint32_t(d.worldIndices.size());
    // Edits: vertex 1's x and y (-10 and 25 pixels), vertex 2's depth, and
    // vertex 6, past the four vertices the modify pass is bound to here.
    for (uint32_t word : {1u << 1, (uint32_t(-40 & 0xFFFF) << 16) | 100u, (2u << 1) | 1u, 32768u, 6u << 1, 0u}) {
        // The words come in pairs. The first holds the vertex index shifted left by one, with the
        // low bit set for a depth edit. The second holds x in the high half and y in the low half,
        // signed and in quarter pixels: -40 / 4 = -10 and 100 / 4 = 25. For a depth edit it is the
        // depth, where 32768 stands for 0.5.
        d.modifyPos.push_back(word);
    }
    submitWorkload({rotatedWorld(0)}, {float4x4::identity()});
    RSPProcessor rsp(device.get());
    const std::vector<Vertex> source = vertices();

    for (const float weight : {1.0f, 0.0f}) {
        SCOPED_TRACE("weight " + std::to_string(weight));
        workload->resetRSPOutputBuffers();
        // The previous weight is fixed at 0 because the outputs compared here follow only the
        // current one.
        rsp.process({.worker = worker.get(),
                     .drawData = &workload->drawData,
                     .drawBuffers = &workload->drawBuffers,
                     .outputBuffers = &workload->outputBuffers,
                     .curFrameWeight = weight,
                     .prevFrameWeight = 0.0f});
        const OutputBuffers& o = workload->outputBuffers;
        const RenderBufferStructuredView positions{16, 0};
        // Bound again after process() and before recording, so that the modify pass sees just 4 *
        // 16 bytes, vertices 0 to 3. The edit of vertex 6 must then change nothing, and the loop
        // below expects that vertex straight from the formulas.
        rsp.modifySet->descriptorSet->setBuffer(rsp.modifySet->screenPosIndex, o.screenPosBuffer.buffer.get(), 4 * 16,
                                                &positions, nullptr);
        std::unique_ptr<RenderBuffer> pos, tc, col;
        {
            RenderWorkerExecution execution(worker.get());
            // The draw data is uploaded once and stays in its GPU buffers for the second weight.
            if (weight == 1.0f) {
                recordUploads();
            }
            rsp.recordCommandList(worker.get(), library.get(), &o);
            pos = recordCopy(o.screenPosBuffer.buffer.get(), count * 16);
            tc = recordCopy(o.genTexCoordBuffer.buffer.get(), count * 8);
            col = recordCopy(o.shadedColBuffer.buffer.get(), count * 16);
            waitForUploads();
        }
        const auto gotPos = read<std::array<float, 4>>(*pos, count);
        const auto gotTc = read<std::array<float, 2>>(*tc, count);
        const auto gotCol = read<std::array<float, 4>>(*col, count);
        for (uint32_t v = 0; v < count; v++) {
            Processed expected = reference(d, source[v], weight);
            if (v == 1) {
                // An edit replaces only the components it names: vertex 1 keeps its computed depth
                // and w, and vertex 2 its computed x and y.
                expected.pos[0] = -10.0;
                expected.pos[1] = 25.0;
            } else if (v == 2) {
                expected.pos[2] = 0.5;
            }
            for (int k = 0; k < 4; k++) {
                expectClose(gotPos[v][k], expected.pos[k],
                            "vertex " + std::to_string(v) + " position " + std::to_string(k));
                expectClose(gotCol[v][k], expected.col[k],
                            "vertex " + std::to_string(v) + " colour " + std::to_string(k));
            }
            for (int k = 0; k < 2; k++) {
                expectClose(gotTc[v][k], expected.tc[k],
                            "vertex " + std::to_string(v) + " texcoord " + std::to_string(k));
            }
        }
        // The edge cases by name, against the values the formulas give.
        EXPECT_NEAR(gotTc[3][0], 1024.0f, 0.01f) << "linear generation reaches 1024";
        EXPECT_NEAR(gotTc[4][1], 1024.0f, 0.01f) << "spherical generation reaches 1024";
        EXPECT_NEAR(gotCol[2][3], 50.0f / 255.0f, 1e-6f) << "fog behind the eye: depth 0";
        EXPECT_NEAR(gotCol[6][0], 0.05f, 1e-6f) << "a point light at r = 0 adds nothing";
        EXPECT_NEAR(gotCol[5][0], (0.5f + 0.2f) * 90 / 127 + 0.1f, 1e-5f) << "two directional lights";
        EXPECT_EQ(gotCol[9][0], 0.0f) << "lights past the list are zero";
    }
    // Weight 0 is the previous frame: the position minus its whole motion.
    const Processed previous = reference(d, source[0], 0.0);
    const Processed current = reference(d, source[0], 1.0);
    // Makes sure that the two weights really lead to different positions: the x of vertex 0 is 144
    // at weight 1 and about 133.3 at weight 0.
    EXPECT_NE(previous.pos[0], current.pos[0]);
}

TEST_F(VulkanRSPProgramsTest, TheWorldPassMatchesTheReference) {
    workload->reset();
    DrawData& d = workload->drawData;
    fillTables(d);
    const uint32_t count = uint32_t(d.worldIndices.size());
    const float4x4 prev = rotatedWorld(-3);
    // The doubled z row makes the result differ from what the world matrix itself would give. The
    // normal bytes (0, -90, 90) of vertex 5 become (90, 0, 180), about (0.447, 0, 0.894) once
    // normalised.
    const float4x4 invT = {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 1}}; // not the true one: read as given
    submitWorkload({float4x4::identity(), prev}, {float4x4::identity(), invT});
    VertexProcessor world(device.get());
    // Both weights lie between 0 and 1 and differ, so swapping them or ignoring one changes the
    // result. The current position goes back by a quarter of the motion, the previous one by three
    // quarters.
    const float cur = 0.75f, before = 0.25f;
    world.process({worker.get(), &workload->drawData, &workload->drawBuffers, &workload->outputBuffers, cur, before});
    const OutputBuffers& o = workload->outputBuffers;
    std::unique_ptr<RenderBuffer> pos, norm, vel;
    {
        RenderWorkerExecution execution(worker.get());
        recordUploads();
        world.recordCommandList(worker.get(), library.get(), &o);
        pos = recordCopy(o.worldPosBuffer.buffer.get(), count * 16);
        norm = recordCopy(o.worldNormBuffer.buffer.get(), count * 16);
        vel = recordCopy(o.worldVelBuffer.buffer.get(), count * 16);
        waitForUploads();
    }
    const auto gotPos = read<std::array<float, 4>>(*pos, count);
    const auto gotNorm = read<std::array<float, 4>>(*norm, count);
    const auto gotVel = read<std::array<float, 4>>(*vel, count);
    const Matrix worlds[2] = {toDouble(float4x4::identity()), toDouble(rotatedWorld(1))};
    const Matrix prevs[2] = {toDouble(float4x4::identity()), toDouble(prev)};
    const Matrix invTs[2] = {toDouble(float4x4::identity()), toDouble(invT)};
    const std::vector<Vertex> source = vertices();
    for (uint32_t v = 0; v < count; v++) {
        const Vertex& x = source[v];
        const bool inside = x.world < 2;
        const Matrix& w = inside ? worlds[x.world] : zeroMatrix;
        // For vertex 0 this is (-1.25, 2.875, -10.5), and the previous position below is (-5.75,
        // 2.625, -11.5). The expected velocity is their difference, (4.5, 0.25, 1, 0).
        const Vec4 now = rowTimes(
            {x.pos[0] - x.vel[0] * (1 - cur), x.pos[1] - x.vel[1] * (1 - cur), x.pos[2] - x.vel[2] * (1 - cur), 1}, w);
        const Vec4 then = rowTimes({x.pos[0] - x.vel[0] * (1 - before), x.pos[1] - x.vel[1] * (1 - before),
                                    x.pos[2] - x.vel[2] * (1 - before), 1},
                                   inside ? prevs[x.world] : zeroMatrix);
        // A vertex with no normal bytes keeps a zero normal with a fourth component of 1. One
        // whose world index is past the list ends the same way, through the zero matrix.
        Vec4 normal = {0, 0, 0, 1};
        if (x.col[0] != 0 || x.col[1] != 0 || x.col[2] != 0) {
            normal = normalised(rowTimes({double(x.col[0]), double(x.col[1]), double(x.col[2]), 0},
                                         inside ? invTs[x.world] : zeroMatrix));
            normal[3] = 1;
        }
        for (int k = 0; k < 4; k++) {
            const std::string at = "vertex " + std::to_string(v) + " component " + std::to_string(k);
            expectClose(gotPos[v][k], now[k], "world " + at);
            expectClose(gotVel[v][k], now[k] - then[k], "velocity " + at);
            expectClose(gotNorm[v][k], normal[k], "normal " + at);
        }
    }
}

TEST_F(VulkanRSPProgramsTest, SmoothNormalsOverAFold) {
    // Two triangles of side 10 meeting along an edge whose corners are
    // separate vertices (1 and 3, 2 and 4); vertex 4 carries other normal
    // bytes. A third triangle has no area; a fourth names vertices past the
    // bound ranges. The range starts after a leading triangle.
    const std::vector<std::array<float, 4>> positions = {
        {0, 0, 0, 1},    {10, 0, 0, 1}, {0, 10, 0, 1}, {10, 0, 0, 1}, {0, 10, 0, 1},
        {10, 10, 10, 1}, {10, 0, 0, 1}, {10, 0, 0, 1}, {10, 0, 0, 1},
    };
    // Normals are shared between vertices whose position and key both match. Vertices 2 and 4 are
    // at the same place but have keys 7 and 8, so they stay apart, while 1, 3, 6, 7 and 8 share
    // one normal.
    const std::vector<uint32_t> keys = {7, 7, 7, 7, 8, 7, 7, 7, 7};
    const std::vector<uint32_t> indices = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 1000, 1001, 1002};
    const uint64_t guard = 64;
    auto worldPos = guarded(positions.data(), positions.size() * 16, 0, false);
    auto cols = guarded(keys.data(), keys.size() * 4, 0, false);
    auto faces = guarded(indices.data(), indices.size() * 4, 0, false);
    const std::vector<std::array<float, 4>> cleared(positions.size());
    auto normals = guarded(cleared.data(), cleared.size() * 16, guard, true);

    RSPSmoothNormalDescriptorSet set(device.get());
    const RenderBufferStructuredView s16{16, 0}, s4{4, 0};
    set.descriptorSet->setBuffer(set.srcWorldPosIndex, worldPos.get(), positions.size() * 16, &s16, nullptr);
    set.descriptorSet->setBuffer(set.srcColIndex, cols.get(), keys.size() * 4, &s4, nullptr);
    set.descriptorSet->setBuffer(set.srcFaceIndicesIndex, faces.get(), indices.size() * 4, &s4, nullptr);
    set.descriptorSet->setBuffer(set.dstWorldNormIndex, normals.get(), cleared.size() * 16, &s16, nullptr);
    // The range starts at index 3 and covers 12 indices, which are four triangles: (0, 1, 2), (3,
    // 4, 5), (6, 7, 8) and the one past the bound ranges.
    const interop::RSPSmoothNormalCB constants{3, 12};
    std::unique_ptr<RenderBuffer> readback;
    {
        RenderWorkerExecution execution(worker.get());
        RenderCommandList& list = *worker->commandList;
        recordWritable(normals.get());
        list.setPipeline(library->rspSmoothNormal.pipeline.get());
        list.setComputePipelineLayout(library->rspSmoothNormal.pipelineLayout.get());
        list.setComputePushConstants(0, &constants, 0, sizeof(constants));
        list.setComputeDescriptorSet(set.descriptorSet.get(), 0);
        // One group for every 64 triangles, rounded up: 12 / 3 = 4 triangles give (4 + 63) / 64 =
        // 1 group, and 65 would give 2.
        list.dispatch((constants.indexCount / 3 + 63) / 64, 1, 1);
        readback = recordCopy(normals.get(), cleared.size() * 16 + guard);
    }
    const auto got = read<std::array<float, 4>>(*readback, cleared.size());

    const double r3 = 1.0 / std::sqrt(3.0);
    const Vec4 up = {0, 0, 1, 0};
    const Vec4 slope = {r3, r3, -r3, 0}; // of (1, 0, 0), (0, 1, 0), (1, 1, 1) scaled
    // Unit normals are added, so a face's area carries no weight. Up and slope give about (0.628,
    // 0.628, 0.460); weighting by area would give (0.707, 0.707, 0).
    const auto sum = [](Vec4 a, Vec4 b) { return normalised({a[0] + b[0], a[1] + b[1], a[2] + b[2], 0}); };
    const Vec4 expected[] = {
        up, sum(up, slope), up, sum(up, slope), slope, slope, sum(up, slope), sum(up, slope), sum(up, slope)};
    for (uint32_t v = 0; v < cleared.size(); v++) {
        for (int k = 0; k < 3; k++) {
            expectClose(got[v][k], expected[v][k], "vertex " + std::to_string(v) + " component " + std::to_string(k));
        }
        // The buffer was cleared to zeros, so a 1 here also shows that the pass wrote this vertex,
        // including those used only by the triangle without area.
        EXPECT_EQ(got[v][3], 1.0f) << v;
    }
    const auto bytes = read<uint8_t>(*readback, cleared.size() * 16 + guard);
    EXPECT_TRUE(std::all_of(bytes.begin() + cleared.size() * 16, bytes.end(), [](uint8_t b) { return b == guardByte; }))
        << "a write past the bound normals";
}

// The vertex depth test over an 8 x 8 background whose depth is x / 8 +
// y / 64 at pixel (x, y), exact in floats.
struct VertexTestCase {
    const char* name;
    std::array<float, 4> position;
    float scale;
    uint32_t srcStart, dstStart, count;
    std::vector<uint32_t> expected; // the bound destination, 8 indices
};

TEST_F(VulkanRSPProgramsTest, TheVertexTestCollapsesOrCopiesItsRange) {
    std::vector<float> depth(64);
    for (uint32_t y = 0; y < 8; y++) {
        for (uint32_t x = 0; x < 8; x++) {
            depth[y * 8 + x] = x / 8.0f + y / 64.0f;
        }
    }
    const std::vector<uint32_t> source = {10, 11, 12, 13, 14, 15};
    // Differs from the indices in source and from the zeros in the destination, so each result
    // tells collapsed, copied and untouched entries apart.
    constexpr uint32_t vertex = 2;
    // When the background depth is at most the vertex depth, the whole range is filled with the
    // vertex index; otherwise the source indices are copied. Position (3.5, 2.9) falls in pixel
    // (3, 2), whose depth is 3 / 8 + 2 / 64 = 0.40625, so 0.41 collapses and 0.4 copies. In the
    // scaled case (1.6, 1.2) doubles to the same pixel; unscaled it would read 0.140625 at (1, 1)
    // and collapse. The position (500, -40) is held to pixel (7, 0), with depth 0.875.
    const std::vector<VertexTestCase> cases = {
        {"background nearer: collapsed", {3.5f, 2.9f, 0.41f, 1}, 1.0f, 0, 1, 3, {0, 2, 2, 2, 0, 0, 0, 0}},
        {"background equal: collapsed", {3.0f, 2.0f, 0.40625f, 1}, 1.0f, 0, 0, 2, {2, 2, 0, 0, 0, 0, 0, 0}},
        {"background farther: copied", {3.5f, 2.5f, 0.4f, 1}, 1.0f, 1, 2, 3, {0, 0, 11, 12, 13, 0, 0, 0}},
        {"the position scaled to the target", {1.6f, 1.2f, 0.3f, 1}, 2.0f, 0, 0, 1, {10, 0, 0, 0, 0, 0, 0, 0}},
        {"outside the target: held at its edge", {500.0f, -40.0f, 0.8f, 1}, 1.0f, 0, 0, 1, {10, 0, 0, 0, 0, 0, 0, 0}},
        {"a source range past its list copies zeros", {0, 0, -1.0f, 1}, 1.0f, 4, 0, 4, {14, 15, 0, 0, 0, 0, 0, 0}},
        {"a destination range past its list stops there", {0, 0, 5.0f, 1}, 1.0f, 0, 6, 5, {0, 0, 0, 0, 0, 0, 2, 2}},
    };
    for (const VertexTestCase& c : cases) {
        SCOPED_TRACE(c.name);
        Upload background = uploadTexture(RenderFormat::R32_FLOAT, depth.data(), 4, 8, 8);
        std::vector<std::array<float, 4>> positions(4);
        positions[vertex] = c.position;
        const uint64_t guard = 64;
        auto screen = guarded(positions.data(), positions.size() * 16, 0, false);
        auto src = guarded(source.data(), source.size() * 4, 0, false);
        const std::vector<uint32_t> zeros(8);
        auto dst = guarded(zeros.data(), zeros.size() * 4, guard, true);

        RSPVertexTestZDescriptorSet set(device.get());
        FramebufferRendererDescriptorFramebufferSet framebuffer(device.get());
        const RenderBufferStructuredView s16{16, 0}, s4{4, 0};
        set.descriptorSet->setBuffer(set.screenPosIndex, screen.get(), positions.size() * 16, &s16, nullptr);
        set.descriptorSet->setBuffer(set.srcFaceIndicesIndex, src.get(), source.size() * 4, &s4, nullptr);
        set.descriptorSet->setBuffer(set.dstFaceIndicesIndex, dst.get(), zeros.size() * 4, &s4, nullptr);
        framebuffer.descriptorSet->setTexture(framebuffer.backgroundDepthIndex, background.texture.get(),
                                              RenderTextureLayout::SHADER_READ, nullptr);
        const interop::RSPVertexTestZCB constants{{c.scale, c.scale}, vertex, c.srcStart, c.dstStart, c.count};
        std::unique_ptr<RenderBuffer> readback;
        {
            RenderWorkerExecution execution(worker.get());
            RenderCommandList& list = *worker->commandList;
            recordUpload(list, background);
            // The texture must be filled before it changes to the layout that its descriptor
            // names, so this follows recordUpload() and comes before the dispatch.
            const RenderTextureBarrier toRead{background.texture.get(), RenderTextureLayout::SHADER_READ};
            list.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &toRead, 1);
            recordWritable(dst.get());
            list.setPipeline(library->rspVertexTestZ.pipeline.get());
            list.setComputePipelineLayout(library->rspVertexTestZ.pipelineLayout.get());
            list.setComputePushConstants(0, &constants, 0, sizeof(constants));
            list.setComputeDescriptorSet(set.descriptorSet.get(), 0);
            list.setComputeDescriptorSet(framebuffer.descriptorSet.get(), 1);
            list.dispatch(1, 1, 1);
            readback = recordCopy(dst.get(), zeros.size() * 4 + guard);
        }
        EXPECT_EQ(read<uint32_t>(*readback, zeros.size()), c.expected);
        // The readback covers the guard too. In the last case the range runs from 6 to 10 but the
        // bound list ends at 7, so entries 8 to 10 would land in these bytes.
        const auto bytes = read<uint8_t>(*readback, zeros.size() * 4 + guard);
        EXPECT_TRUE(std::all_of(bytes.begin() + zeros.size() * 4, bytes.end(), [](uint8_t b) {
            return b == guardByte;
        })) << "a write past the bound indices";
    }
}

TEST_F(VulkanRSPProgramsTest, TheMultisampledVertexTestReadsSample0) {
    RenderMultisampling four;
    four.sampleCount = RenderSampleCount::COUNT_4;
    RenderTarget target(0x100000, Framebuffer::Type::Depth, four, false);
    // The target is made once for both depths, outside any execution scope, and cleared again in
    // each round.
    target.setupDepth(worker.get(), 8, 8);
    // A cleared depth target: 1.0 everywhere.
    const std::vector<uint32_t> source = {10, 11};
    for (const float z : {1.0f, 0.5f}) {
        SCOPED_TRACE(z);
        const std::vector<std::array<float, 4>> positions = {{4, 4, z, 1}};
        auto screen = guarded(positions.data(), 16, 0, false);
        auto src = guarded(source.data(), 8, 0, false);
        const std::vector<uint32_t> zeros(2);
        auto dst = guarded(zeros.data(), 8, 0, true);
        RSPVertexTestZDescriptorSet set(device.get());
        FramebufferRendererDescriptorFramebufferSet framebuffer(device.get());
        const RenderBufferStructuredView s16{16, 0}, s4{4, 0};
        set.descriptorSet->setBuffer(set.screenPosIndex, screen.get(), 16, &s16, nullptr);
        set.descriptorSet->setBuffer(set.srcFaceIndicesIndex, src.get(), 8, &s4, nullptr);
        set.descriptorSet->setBuffer(set.dstFaceIndicesIndex, dst.get(), 8, &s4, nullptr);
        framebuffer.descriptorSet->setTexture(framebuffer.backgroundDepthIndex, target.texture.get(),
                                              RenderTextureLayout::SHADER_READ, target.textureView.get());
        const interop::RSPVertexTestZCB constants{{1, 1}, 0, 0, 0, 2};
        std::unique_ptr<RenderBuffer> readback;
        {
            RenderWorkerExecution execution(worker.get());
            RenderCommandList& list = *worker->commandList;
            // The clear uses the texture as a depth target, so the change to a shader-readable
            // layout has to come after it and before the dispatch.
            target.clearDepthTarget(worker.get());
            const RenderTextureBarrier toRead{target.texture.get(), RenderTextureLayout::SHADER_READ};
            list.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &toRead, 1);
            recordWritable(dst.get());
            list.setPipeline(library->rspVertexTestZMS.pipeline.get());
            list.setComputePipelineLayout(library->rspVertexTestZMS.pipelineLayout.get());
            list.setComputePushConstants(0, &constants, 0, sizeof(constants));
            list.setComputeDescriptorSet(set.descriptorSet.get(), 0);
            list.setComputeDescriptorSet(framebuffer.descriptorSet.get(), 1);
            list.dispatch(1, 1, 1);
            readback = recordCopy(dst.get(), 8);
        }
        // Depth 1.0 equals the cleared background and collapses both entries to the tested vertex,
        // index 0. Depth 0.5 is nearer than the background, so the source indices are copied.
        EXPECT_EQ(read<uint32_t>(*readback, 2), z >= 1.0f ? (std::vector<uint32_t>{0, 0}) : source);
    }
}

} // namespace
