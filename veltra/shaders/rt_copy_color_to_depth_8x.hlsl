#define SAMPLE_COUNT 8
#define COLOR_TO_DEPTH
#include "render_target_copy.hlsli"
