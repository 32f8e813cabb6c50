#pragma once

#include <cstdint>

namespace Veltra {

// Emulation choices the inspector edits at run time; never saved.
struct EmulatorConfiguration {
    bool postBlendNoise = true;          // "Post Blend Noise" (Dither)
    bool postBlendNoiseNegative = false; // "Post Blend Noise Negative" (Dither)
    bool renderToRAM = true;             // "Render to RAM" (Framebuffer)
    bool copyWithGPU = true;             // "Copy with GPU" (Framebuffer)
};

// Fixes and enhancements the inspector edits at run time; never saved.
struct EnhancementConfiguration {
    enum PresentationMode : int32_t {
        Console = 0,       // "Console"
        SkipBuffering = 1, // "Skip Buffering"
        PresentEarly = 2,  // "Present Early"
    };

    bool reinterpretationFixULS = true;       // "Reinterpretation Fix ULS" (Framebuffer)
    int32_t presentationMode = SkipBuffering; // "Mode##Presentation" (Presentation)
    bool removeBlackBorders = true;           // "Remove Black Borders" (Presentation)
    bool fixRectLR = true;                    // "Fix LR with Scissor" (Rect)
    bool forceBranch = false;                 // "Force Branch" (F3DEX)
    bool fixBilerpMismatch = true;            // "Fix Bilerp Mismatch" (S2DEX)
    bool framebufferFastPath = true;          // "Framebuffer Fast Path" (S2DEX)
    bool scaleLOD = false;                    // "Scale LOD" (Textures)
};

} // namespace Veltra
