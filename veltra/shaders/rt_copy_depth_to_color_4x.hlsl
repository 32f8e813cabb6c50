#define SAMPLE_COUNT 4
#include "render_target_copy.hlsli"
