// compose: nothing in this program draws it. The sum of the ray-tracing
// lighting images over the diffuse colour.
SamplerState gSampler : register(s0, space0);
Texture2D<float4> gDiffuse : register(t2, space0);
Texture2D<float4> gDirectLight : register(t3, space0);
Texture2D<float4> gIndirectLight : register(t4, space0);
Texture2D<float4> gReflection : register(t5, space0);
Texture2D<float4> gRefraction : register(t6, space0);
Texture2D<float4> gTransparent : register(t7, space0);

float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target {
    const float4 diffuse = gDiffuse.SampleLevel(gSampler, uv, 0);
    const float3 light = gDirectLight.SampleLevel(gSampler, uv, 0).rgb + gIndirectLight.SampleLevel(gSampler, uv, 0).rgb;
    const float3 color = diffuse.rgb * light + gReflection.SampleLevel(gSampler, uv, 0).rgb +
                         gRefraction.SampleLevel(gSampler, uv, 0).rgb + gTransparent.SampleLevel(gSampler, uv, 0).rgb;
    return float4(color, diffuse.a);
}
