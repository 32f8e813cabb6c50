// Miss shader for the tracing test: reports which miss record ran.
#version 460
#extension GL_EXT_ray_tracing : require

layout(constant_id = 0) const uint marker = 0;

layout(location = 0) rayPayloadInEXT uvec4 payload;

void main() {
    payload = uvec4(0, marker, 0, 255);
}
