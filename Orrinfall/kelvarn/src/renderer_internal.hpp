// The OS layer's own access to the graphics configuration.
#pragma once

#include "kelvarn/renderer_context.hpp"

namespace kelvarn::renderer {
// A copy of the current configuration, taken under its mutex.
GraphicsConfig copy_graphics_config();
} // namespace kelvarn::renderer
