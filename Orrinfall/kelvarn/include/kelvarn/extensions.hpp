// Display-list events: recompiled code may ask to be told when a display
// list has been submitted to the renderer, parsed or completed.
#pragma once

#include <cstdint>

namespace kelvarn::extensions {

enum class DisplayListEvent : uint32_t { Submitted = 0, Parsed = 1, Completed = 2 };

// Registers one message for one event of one display list; it fires once.
// Returns 0.
int32_t osExQueueDisplaylistEvent(int32_t queue, uint32_t message, uint32_t display_list, uint32_t event);

// Called by the graphics thread around each graphics task.
void on_displaylist_submitted(uint32_t display_list);
void on_displaylist_parsed(uint32_t display_list);
void on_displaylist_completed(uint32_t display_list);

// Test support: forgets every pending entry.
void clear_displaylist_events();

} // namespace kelvarn::extensions
