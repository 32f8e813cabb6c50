// Events that mods declare and attach callbacks to.
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "drimzel/fatal_line.hpp"
#include "kelvarn/error_handling.hpp"
#include "recomp/mod_hooks.hpp"

namespace recomp::mods {
namespace {

struct EventCallback {
    size_t mod_index;
    GenericFunction func;
};

// The outer index is the event index, the inner list the callbacks in the order they will run.
std::vector<std::vector<EventCallback>> event_callbacks;

} // namespace

// Must come before register_event_callback, which indexes the table without a check. Lists already
// there survive the resize, so a fresh start needs reset_events first.
void setup_events(size_t count) { event_callbacks.resize(count); }

void register_event_callback(size_t event_index, size_t mod_index, GenericFunction callback) {
    event_callbacks[event_index].push_back({mod_index, callback});
}

// Call it once the callbacks are registered: lists are kept in registration order until this sort
// puts them in mod order. The sort is stable, so several callbacks of one mod on the same event
// keep the order in which they were registered.
void finish_event_setup(const ModOrderIndex& order_index) {
    for (auto& callbacks : event_callbacks) {
        std::stable_sort(callbacks.begin(), callbacks.end(), [&](const EventCallback& a, const EventCallback& b) {
            return order_index(a.mod_index) < order_index(b.mod_index);
        });
    }
}

void reset_events() { event_callbacks.clear(); }
size_t num_events() { return event_callbacks.size(); }

} // namespace recomp::mods

// An event without callbacks does nothing. The saved registers are local to the call, so a
// callback may itself trigger an event.
extern "C" void recomp_trigger_event(uint8_t* rdram, recomp_context* ctx, uint32_t event_index) {
    using namespace recomp::mods;
    if (event_index >= event_callbacks.size()) {
        drimzel::write_fatal_line(STDOUT_FILENO, "Event %u triggered, but only %zu events have been registered!\n",
                                  event_index, event_callbacks.size());
        kelvarn::error_handling::message_box("Encountered an error with loaded mods: event index out of bounds");
        kelvarn::error_handling::quick_exit(__FILE__, __LINE__, "recomp_trigger_event", 1);
    }
    // Each callback starts from the trigger's registers, and the caller
    // gets them back unchanged.
    recomp_context saved = *ctx;
    for (const EventCallback& cb : event_callbacks[event_index]) {
        std::get<recomp_func_t>(cb.func)(rdram, ctx);
        *ctx = saved;
    }
}
