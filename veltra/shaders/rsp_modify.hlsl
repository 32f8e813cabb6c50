// rspModify: the game's modifications of screen positions.
// PLACEHOLDER: the processors' work writes the program; until then it only
// holds the interface.
struct RSPModifyCB {
    uint modifyCount;
};

[[vk::push_constant]] ConstantBuffer<RSPModifyCB> gConstants;
Buffer<uint2> srcModifyPos : register(t1, space0);
RWStructuredBuffer<float4> screenPos : register(u2, space0);

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= gConstants.modifyCount) {
        return;
    }
    const uint2 modify = srcModifyPos[id.x];
    screenPos[modify.x] = asfloat(modify.y).xxxx;
}
