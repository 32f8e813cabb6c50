// Flat triangles: positions in, one colour from the push constants out.
struct Colour {
    float4 value;
};

[[vk::push_constant]] ConstantBuffer<Colour> colour;

float4 VSMain([[vk::location(0)]] float2 position : POSITION) : SV_Position {
    return float4(position, 0.0, 1.0);
}

float4 PSMain() : SV_Target0 {
    return colour.value;
}
