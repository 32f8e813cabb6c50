// rspProcess: the RSP's vertex work, one thread per vertex of the dispatch
// (vertexStart + thread): the position blended between the previous and the
// current game frame and projected to the screen through its world and
// view-projection matrices and viewport; the alpha from fog or the vertex
// colour; the texture coordinate, blended, or generated from the normal and
// the look-at directions (linear or spherical); the colour, the vertex's
// own or lit by its directional and point lights with the ambient light
// last.
#include "rsp_common.hlsli"
#include "../include/veltra/shader_interop.hpp"

[[vk::push_constant]] ConstantBuffer<RSPProcessCB> gConstants;
Buffer<float> srcPos : register(t1, space0);    // 3 per vertex
Buffer<float> srcVel : register(t2, space0);    // 3 per vertex
Buffer<float> srcTc : register(t3, space0);     // 2 per vertex
Buffer<float> srcTcVel : register(t4, space0);  // 2 per vertex
Buffer<uint> srcCol : register(t5, space0);     // 4 per vertex, 0 to 255
Buffer<int> srcNorm : register(t6, space0);     // the same bytes, signed
Buffer<uint> srcViewProjIndices : register(t7, space0);
Buffer<uint> srcWorldIndices : register(t8, space0);
Buffer<uint> srcFogIndices : register(t9, space0);
Buffer<uint> srcLightIndices : register(t10, space0);
Buffer<uint> srcLightCounts : register(t11, space0);
Buffer<uint> srcLookAtIndices : register(t12, space0);
StructuredBuffer<uint> rspViewportVector : register(t13, space0); // 6 words: scale, translate
StructuredBuffer<float2> rspFogVector : register(t14, space0);    // mul, offset
StructuredBuffer<uint> rspLightVector : register(t15, space0);    // 12 words
StructuredBuffer<uint> rspLookAtVector : register(t16, space0);   // 6 words: x, y
StructuredBuffer<float4> viewProjTransforms : register(t17, space0);
StructuredBuffer<float4> worldTransforms : register(t18, space0);
RWStructuredBuffer<float4> dstPos : register(u19, space0);
RWStructuredBuffer<float2> dstTc : register(u20, space0);
RWStructuredBuffer<float4> dstCol : register(u21, space0);

static const uint viewportWords = 6;
static const uint lightWords = 12;
static const uint lookAtWords = 6;

// The first word of record index of a list of records of words words each;
// for an index past the end, a word whose reads all fall past the end.
uint recordWord(StructuredBuffer<uint> b, uint index, uint words) {
    return index < recordCount(b) / words ? index * words : 0xFFFFFFFFu - words;
}

struct Light {
    float3 posDir; // a direction, or a point light's position
    float3 col;
    uint kc;
    uint kl;
    uint kq;
};

// Light j; a zero light (a directional one of no colour) past the end.
Light loadLight(uint j) {
    Light light;
    const uint first = recordWord(rspLightVector, j, lightWords);
    light.posDir = loadWordsFloat3(rspLightVector, first);
    light.col = loadWordsFloat3(rspLightVector, first + 3);
    light.kc = loadWord(rspLightVector, first + 9);
    light.kl = loadWord(rspLightVector, first + 10);
    light.kq = loadWord(rspLightVector, first + 11);
    return light;
}

float2 loadFog(uint f) { return loadRecord(rspFogVector, f); }

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= gConstants.vertexCount) {
        return;
    }
    const uint v = gConstants.vertexStart + id.x;
    const float back = 1.0 - gConstants.curFrameWeight;
    const uint viewProjIndex = loadUint(srcViewProjIndices, v);
    const Matrix4 world = loadMatrix(worldTransforms, loadUint(srcWorldIndices, v));
    const Matrix4 viewProj = loadMatrix(viewProjTransforms, viewProjIndex);
    const float3 position = loadFloat3(srcPos, v);
    const float3 normal = float3(loadInt3(srcNorm, v)) * (1.0 / 127.0);
    const uint4 color = loadUint4(srcCol, v);

    const float3 blended = position - loadFloat3(srcVel, v) * back;
    const float4 clip = rowTimes(rowTimes(float4(blended, 1.0), world), viewProj);

    float alpha = float(color.w) / 255.0;
    const uint fog = loadUint(srcFogIndices, v);
    if (fog > 0) {
        const float2 factors = loadFog(fog - 1);
        alpha = saturate((max(clip.z, 0.0) / clip.w * factors.x + factors.y) / 255.0);
    }

    const uint lookAt = loadUint(srcLookAtIndices, v);
    float2 texcoord = loadFloat2(srcTc, v);
    if ((lookAt & 1) == 0) {
        texcoord -= loadFloat2(srcTcVel, v) * back;
    } else {
        const uint first = recordWord(rspLookAtVector, lookAt >> 2, lookAtWords);
        const float3 x = normaliseNonZero(timesTranspose(loadWordsFloat3(rspLookAtVector, first), world));
        const float3 y = normaliseNonZero(timesTranspose(loadWordsFloat3(rspLookAtVector, first + 3), world));
        const float2 ab = clamp(float2(dot(normal, x), dot(normal, y)), -1.0, 1.0);
        // Both reach 1024 at the edge: acos(-1) x 1024 / pi, and (1 + 1) x 512.
        const float2 generated = (lookAt & 2) != 0 ? acos(-ab) * 325.949 : (ab + 1.0) * 512.0;
        texcoord = texcoord / 65536.0 * generated;
    }

    float3 shade = float3(color.xyz) / 255.0;
    const uint lightCount = loadUint(srcLightCounts, v);
    if (lightCount > 0) {
        const uint firstLight = loadUint(srcLightIndices, v);
        const uint ambient = firstLight + lightCount - 1;
        float3 sum = loadLight(ambient).col;
        for (uint j = firstLight; j < ambient; j++) {
            const Light light = loadLight(j);
            if (light.kc == 0) {
                const float3 direction = normaliseNonZero(timesTranspose(light.posDir, world));
                sum += light.col * max(dot(normal, direction), 0.0);
            } else {
                // The current frame's position, not blended.
                const float3 q = rowTimes(float4(position, 1.0), world).xyz;
                const float3 d = light.posDir - q;
                const float r = sqrt(d.x * d.x + d.y * d.y + 2.0 * d.z * d.z);
                const float3 direction = timesTranspose(r > 0.0 ? d / r : d, world);
                const float falloff =
                    1.0 / (0.5 + float(light.kc) / 16.0 + float(light.kl) / 32768.0 * r + float(light.kq) / 524288.0 * r * r);
                sum += light.col * (saturate(4.0 * dot(normal, direction)) * frac(falloff));
            }
        }
        shade = min(sum, 1.0);
    }

    const float w = clip.w == 0.0 ? 0.000001 : clip.w;
    const uint viewport = recordWord(rspViewportVector, viewProjIndex, viewportWords);
    const float3 scale = loadWordsFloat3(rspViewportVector, viewport);
    const float3 translate = loadWordsFloat3(rspViewportVector, viewport + 3);
    const float3 screen = float3(clip.x / w, clip.y / -w, clip.z / w) * scale + translate;

    uint count, stride;
    dstPos.GetDimensions(count, stride);
    if (v < count) {
        dstPos[v] = float4(screen, w);
    }
    dstTc.GetDimensions(count, stride);
    if (v < count) {
        dstTc[v] = texcoord;
    }
    dstCol.GetDimensions(count, stride);
    if (v < count) {
        dstCol[v] = float4(shade, alpha);
    }
}
