// postProcess: nothing in this program draws it. The input scaled by the
// exposure of the average luminance, displaced along the flow.
struct RtParamsCB {
    float4 exposure; // x: the target luminance
};

ConstantBuffer<RtParamsCB> RtParams : register(b0, space0);
Texture2D<float4> gInput : register(t1, space0);
Texture2D<float2> gFlow : register(t2, space0);
Texture2D<float> gLumaAvg : register(t3, space0);
SamplerState gSampler : register(s4, space0);

float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target {
    const float2 flow = gFlow.SampleLevel(gSampler, uv, 0);
    const float luminance = max(gLumaAvg.Load(int3(0, 0, 0)), 0.0001);
    const float4 color = gInput.SampleLevel(gSampler, uv + flow, 0);
    return float4(color.rgb * RtParams.exposure.x / luminance, color.a);
}
