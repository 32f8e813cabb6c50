/*
 * Parses the six raster SPIR-V blobs built into the program, vertex and pixel variants, into the
 * modules of the cache.
 */
#include "veltra/optimizer_cache_spirv.hpp"

#include "RasterPSSpecConstant.h"
#include "RasterPSSpecConstantFlat.h"
#include "RasterPSSpecConstantFlatMS.h"
#include "RasterPSSpecConstantMS.h"
#include "RasterVSSpecConstant.h"
#include "RasterVSSpecConstantFlat.h"

namespace Veltra {

namespace {

void parse(OptimizerCacheSPIRV::Module& module, const uint8_t* blob, size_t size) {
    // A failed parse does not stop the others: the result is kept in the module's status, which
    // has to be checked before the shader is used.
    module.status = module.shader.parse(blob, size);
}

} // namespace

void OptimizerCacheSPIRV::initialize() {
    parse(rasterVS, RasterVSSpecConstantBlobSPIRV, RasterVSSpecConstantBlobSPIRV_size);
    parse(rasterVSFlat, RasterVSSpecConstantFlatBlobSPIRV, RasterVSSpecConstantFlatBlobSPIRV_size);
    parse(rasterPS, RasterPSSpecConstantBlobSPIRV, RasterPSSpecConstantBlobSPIRV_size);
    parse(rasterPSMS, RasterPSSpecConstantMSBlobSPIRV, RasterPSSpecConstantMSBlobSPIRV_size);
    parse(rasterPSFlat, RasterPSSpecConstantFlatBlobSPIRV, RasterPSSpecConstantFlatBlobSPIRV_size);
    parse(rasterPSFlatMS, RasterPSSpecConstantFlatMSBlobSPIRV, RasterPSSpecConstantFlatMSBlobSPIRV_size);
}

} // namespace Veltra
