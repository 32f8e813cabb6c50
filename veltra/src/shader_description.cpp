/*
 * Hashes a shader description over the raw bytes of the whole object, and prints its fields as
 * shader source that fills a RenderParams variable.
 */
#include "veltra/shader_description.hpp"

#include <xxhash.h>

namespace Veltra {

uint64_t ShaderDescription::hash() const { return XXH3_64bits(this, sizeof(ShaderDescription)); }

std::string ShaderDescription::toShader() const {
    return "RenderParams rp;rp.omL = " + std::to_string(omL) + "U;rp.omH = " + std::to_string(omH) +
           "U;rp.ccL = " + std::to_string(ccL) + "U;rp.ccH = " + std::to_string(ccH) +
           "U;rp.flags = " + std::to_string(flags) + ";";
}

} // namespace Veltra
