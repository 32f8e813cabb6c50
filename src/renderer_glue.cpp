// The graphics thread's render context. Until the renderer lands the game
// runs headless on the OS layer's null context.
#include "host_callbacks.hpp"

namespace drimzel {

std::unique_ptr<kelvarn::renderer::RendererContext> create_renderer(uint8_t* rdram, SDL_Window* game_window,
                                                                    bool developer_mode) {
    return kelvarn::renderer::create_null_render_context(rdram, game_window, developer_mode);
}

} // namespace drimzel
