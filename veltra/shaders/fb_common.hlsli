// Push constants of the passes between RDRAM images and targets.
#ifndef FB_COMMON_HLSLI
#define FB_COMMON_HLSLI

struct FbCommonCB {
    uint2 offset;
    uint2 resolution;
    uint fmt;
    uint siz;
    uint ditherPattern;
    uint ditherRandomSeed;
    uint usesHDR;
};

[[vk::push_constant]] ConstantBuffer<FbCommonCB> gConstants;

#endif
