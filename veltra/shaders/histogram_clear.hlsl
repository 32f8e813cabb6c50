// histogramClear: nothing in this program dispatches it. Zeroes the 256
// bins of the luminance histogram.
RWByteAddressBuffer LuminanceHistogram : register(u0, space0);

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    const uint bin = id.y * 8 + id.x;
    if (bin < 256) {
        LuminanceHistogram.Store(bin * 4, 0);
    }
}
