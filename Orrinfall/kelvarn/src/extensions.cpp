/*
 * Keeps one-shot requests to post a message when a given display list reaches a given event. The
 * game adds requests with osExQueueDisplaylistEvent; the on_displaylist calls search the list,
 * post the matches and remove them. One mutex guards the list, so requests may come from other
 * threads.
 */
#include "kelvarn/extensions.hpp"

#include <mutex>
#include <vector>

#include "kelvarn/mesgqueue.hpp"

namespace kelvarn::extensions {
namespace {

struct Entry {
    int32_t queue;
    uint32_t message;
    uint32_t display_list;
    uint32_t event;
};

std::mutex g_mutex;
std::vector<Entry> g_entries;

// Every matching entry posts its message and leaves the list; the others
// keep their order.
void dispatch(uint32_t display_list, DisplayListEvent event) {
    std::lock_guard lock(g_mutex);
    auto kept = g_entries.begin();
    for (const Entry& e : g_entries) {
        if (e.display_list == display_list && e.event == (uint32_t)event) {
            enqueue_external_message_src(e.queue, e.message, false, EventMessageSource::SP);
        } else {
            *kept++ = e;
        }
    }
    g_entries.erase(kept, g_entries.end());
}

} // namespace

int32_t osExQueueDisplaylistEvent(int32_t queue, uint32_t message, uint32_t display_list, uint32_t event) {
    std::lock_guard lock(g_mutex);
    // Equal requests are kept apart and each posts; a request made after its event has passed
    // waits for the next one with that display list.
    g_entries.push_back(Entry{queue, message, display_list, event});
    return 0;
}

void on_displaylist_submitted(uint32_t display_list) { dispatch(display_list, DisplayListEvent::Submitted); }
void on_displaylist_parsed(uint32_t display_list) { dispatch(display_list, DisplayListEvent::Parsed); }
void on_displaylist_completed(uint32_t display_list) { dispatch(display_list, DisplayListEvent::Completed); }

void clear_displaylist_events() {
    std::lock_guard lock(g_mutex);
    g_entries.clear();
}

} // namespace kelvarn::extensions
