// Push constants of the passes between RDRAM images and targets.
#ifndef FB_COMMON_HLSLI
#define FB_COMMON_HLSLI

#include "../include/veltra/shader_interop.hpp"

[[vk::push_constant]] ConstantBuffer<FbCommonCB> gConstants;

#endif
