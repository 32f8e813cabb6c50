// One triangle over the viewport from the vertex index alone: TEXCOORD0 runs
// from 0 to 1 across the viewport, top-left at 0.
struct VSOutput {
    float4 position : SV_Position;
    float2 uv : TEXCOORD0;
};

VSOutput VSMain(uint vertexId : SV_VertexID) {
    VSOutput output;
    output.uv = float2(vertexId == 2 ? 2.0 : 0.0, vertexId == 1 ? 2.0 : 0.0);
    output.position = float4(output.uv * 2.0 - 1.0, 1.0, 1.0);
    return output;
}
