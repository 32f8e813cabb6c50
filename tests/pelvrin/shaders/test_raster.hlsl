// A textured triangle: the vertex stage passes position and texture
// coordinates through, the pixel stage samples and tints.
[[vk::constant_id(0)]] const bool tinted = false;

struct VertexOutput {
    float4 position : SV_Position;
    float2 uv : TEXCOORD0;
};

[[vk::binding(0, 0)]] cbuffer Tint { float4 tint; };
[[vk::binding(1, 0)]] Texture2D<float4> colorTexture;
[[vk::binding(2, 0)]] SamplerState colorSampler;

VertexOutput VSMain([[vk::location(0)]] float2 position : POSITION, [[vk::location(1)]] float2 uv : TEXCOORD0) {
    VertexOutput output;
    output.position = float4(position, 0.0, 1.0);
    output.uv = uv;
    return output;
}

float4 PSMain(VertexOutput input) : SV_Target0 {
    float4 color = colorTexture.Sample(colorSampler, input.uv);
    if (tinted) {
        color *= tint;
    }
    return color;
}
