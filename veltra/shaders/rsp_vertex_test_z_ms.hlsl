#define MULTISAMPLED
#include "rsp_vertex_test_z.hlsl"
