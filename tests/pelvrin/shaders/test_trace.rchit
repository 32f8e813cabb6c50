// Closest-hit shader for the tracing test: reports which hit record ran and
// what it hit (instance custom index, geometry, primitive).
#version 460
#extension GL_EXT_ray_tracing : require

layout(constant_id = 0) const uint marker = 0;

layout(location = 0) rayPayloadInEXT uvec4 payload;

void main() {
    payload = uvec4(marker, uint(gl_InstanceCustomIndexEXT), uint(gl_GeometryIndexEXT) * 16u + uint(gl_PrimitiveID),
                    255);
}
