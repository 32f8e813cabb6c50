#pragma once

// The six specialised raster modules parsed once for tivra. Filled by
// initialize() on the set-up thread while no compilation thread works, then
// only read, by any number of compilation threads at once.

#include "drimzel/result.hpp"
#include "tivra/shader.h"

namespace Veltra {

class OptimizerCacheSPIRV {
public:
    // Parses the six modules again.
    void initialize();

    struct Module {
        tivra::Shader shader;
        // Why the module cannot be specialised; ok when it can.
        drimzel::Status status;
    };

    Module rasterVS;
    Module rasterVSFlat;
    Module rasterPS;
    Module rasterPSMS;
    Module rasterPSFlat;
    Module rasterPSFlatMS;
};

} // namespace Veltra
