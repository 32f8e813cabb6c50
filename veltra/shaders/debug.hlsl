// debug: nothing in this program draws it. Shows the first texture of the
// raster texture array over the background depth; it declares the raster
// pipelines' four sets.
SamplerState gNearestClampClampSampler : register(s24, space0);
Texture2D<float4> gTextures[] : register(t0, space1);
Texture2D<float> gBackgroundDepth : register(t2, space3);

float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target {
    const float4 color = gTextures[0].SampleLevel(gNearestClampClampSampler, uv, 0);
    return float4(color.rgb, 1.0 - gBackgroundDepth.Load(int3(position.xy, 0)));
}
