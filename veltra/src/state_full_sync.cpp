// The full sync: the end of one frame of display lists.
#include "veltra/interpreter.hpp"
#include "veltra/state.hpp"

namespace Veltra {

// What the display-list walk needs of a full sync: the frame's last call and
// pair are closed, the frame is counted, and the extended command set ends
// (a game that uses it enables it again every frame). Handing the workload
// to the workload queue and beginning the next one come with the renderer's
// queues.
void State::fullSync() {
    flush();
    submitFramebufferPair(FramebufferPair::FlushReason::DisplayListsDone);
    fullSyncCounter++;
    if (external.interpreter != nullptr) {
        disableExtendedGBI();
    }
    clearExtended();
}

} // namespace Veltra
