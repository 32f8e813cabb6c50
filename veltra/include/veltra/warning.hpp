#pragma once

#include <cstdint>
#include <string>

namespace Veltra {

// A diagnostic raised while display lists are decoded, kept in the workload
// (developer mode only) for the inspector.
struct CommandWarning {
    // What the warning refers to.
    enum IndexKind : uint32_t {
        LoadOperation = 0, // index: the load operation's number
        TextureTile = 1,   // index: the draw-call tile's number
        GameCall = 2,      // the pair, projection and call indices
    };

    uint32_t indexKind = LoadOperation;
    std::string message;
    uint32_t index = 0;
    uint32_t framebufferPairIndex = 0;
    uint32_t projectionIndex = 0;
    uint32_t callIndex = 0;

    // A warning whose message is the printf-style formatting of fmt, whole.
    static CommandWarning format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
};

} // namespace Veltra
