// What the RSP vertex programs share. Every index they take from a
// workload's arrays comes from a display list, so every read is checked
// against the length of what it reads (past the end it reads zero) and
// every write against the length of what it writes (past the end it is
// skipped): a GPU access outside a buffer is undefined.
//
// A read is guarded by an if, never by ?: or ||: HLSL evaluates both sides
// of those, and the compiler makes them an unconditional load and a select,
// which reads past the end all the same.
//
// Matrices are row-major 4 x 4 floats, read as four rows (float4 records),
// and points and directions are row vectors: v x M.
#ifndef RSP_COMMON_HLSLI
#define RSP_COMMON_HLSLI

uint typedCount(Buffer<float> b) {
    uint n;
    b.GetDimensions(n);
    return n;
}

uint typedCount(Buffer<uint> b) {
    uint n;
    b.GetDimensions(n);
    return n;
}

uint typedCount(Buffer<int> b) {
    uint n;
    b.GetDimensions(n);
    return n;
}

uint recordCount(StructuredBuffer<uint> b) {
    uint n, stride;
    b.GetDimensions(n, stride);
    return n;
}

uint recordCount(StructuredBuffer<float2> b) {
    uint n, stride;
    b.GetDimensions(n, stride);
    return n;
}

uint recordCount(StructuredBuffer<float4> b) {
    uint n, stride;
    b.GetDimensions(n, stride);
    return n;
}

float loadFloat(Buffer<float> b, uint i) {
    float v = 0.0;
    if (i < typedCount(b)) {
        v = b[i];
    }
    return v;
}

uint loadUint(Buffer<uint> b, uint i) {
    uint v = 0u;
    if (i < typedCount(b)) {
        v = b[i];
    }
    return v;
}

int loadInt(Buffer<int> b, uint i) {
    int v = 0;
    if (i < typedCount(b)) {
        v = b[i];
    }
    return v;
}

// Elements n v to n v + n - 1 of a buffer of n elements per vertex.
float2 loadFloat2(Buffer<float> b, uint v) { return float2(loadFloat(b, 2 * v), loadFloat(b, 2 * v + 1)); }
float3 loadFloat3(Buffer<float> b, uint v) {
    return float3(loadFloat(b, 3 * v), loadFloat(b, 3 * v + 1), loadFloat(b, 3 * v + 2));
}
uint4 loadUint4(Buffer<uint> b, uint v) {
    return uint4(loadUint(b, 4 * v), loadUint(b, 4 * v + 1), loadUint(b, 4 * v + 2), loadUint(b, 4 * v + 3));
}
int3 loadInt3(Buffer<int> b, uint v) { return int3(loadInt(b, 4 * v), loadInt(b, 4 * v + 1), loadInt(b, 4 * v + 2)); }

// Word i of a list of records read as 32-bit words (records whose float3
// fields sit at offsets the HLSL layout cannot express).
uint loadWord(StructuredBuffer<uint> b, uint i) {
    uint v = 0u;
    if (i < recordCount(b)) {
        v = b[i];
    }
    return v;
}
float3 loadWordsFloat3(StructuredBuffer<uint> b, uint first) {
    return asfloat(uint3(loadWord(b, first), loadWord(b, first + 1), loadWord(b, first + 2)));
}

struct Matrix4 {
    float4 rows[4];
};

// Record i of a list of records; zero past the end.
float2 loadRecord(StructuredBuffer<float2> b, uint i) {
    float2 v = float2(0.0, 0.0);
    if (i < recordCount(b)) {
        v = b[i];
    }
    return v;
}

float4 loadRecord(StructuredBuffer<float4> b, uint i) {
    float4 v = float4(0.0, 0.0, 0.0, 0.0);
    if (i < recordCount(b)) {
        v = b[i];
    }
    return v;
}

// Matrix m of a list of matrices; the zero matrix past the end.
Matrix4 loadMatrix(StructuredBuffer<float4> b, uint m) {
    Matrix4 r;
    [unroll] for (uint k = 0; k < 4; k++) {
        r.rows[k] = float4(0.0, 0.0, 0.0, 0.0);
    }
    if (m < recordCount(b) / 4) {
        [unroll] for (uint k = 0; k < 4; k++) {
            r.rows[k] = b[4 * m + k];
        }
    }
    return r;
}

float4 rowTimes(float4 v, Matrix4 m) { return v.x * m.rows[0] + v.y * m.rows[1] + v.z * m.rows[2] + v.w * m.rows[3]; }

// A direction times the transpose of m's upper 3 x 3 (m times the column
// vector): a world-space direction brought into the object space of m.
float3 timesTranspose(float3 d, Matrix4 m) {
    return float3(dot(m.rows[0].xyz, d), dot(m.rows[1].xyz, d), dot(m.rows[2].xyz, d));
}

float3 normaliseNonZero(float3 v) {
    const float len = length(v);
    return len > 0.0 ? v / len : v;
}

#endif
