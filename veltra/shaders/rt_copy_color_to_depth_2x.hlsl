#define SAMPLE_COUNT 2
#define COLOR_TO_DEPTH
#include "render_target_copy.hlsli"
