/*
 * Keeps the game's save data in one memory buffer and writes it to a file from a background
 * thread. The save_ functions change the buffer under save_buffer_mutex and then signal a
 * semaphore; the saving thread gathers those signals and writes the whole buffer. The save type
 * sets the buffer size and must be chosen before init_saving, which loads the file and starts the
 * thread. Two counters, of changes made and changes written, let wait_for_save_writes tell when
 * the file has caught up.
 */
#include "recomp/save.hpp"

#include <concurrentqueue/blockingconcurrentqueue.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "drimzel/log.hpp"
#include "kelvarn/error_handling.hpp"
#include "kelvarn/lifecycle.hpp"
#include "kelvarn/threads.hpp"
#include "recomp/files.hpp"
#include "recomp/gamecode.hpp"

namespace recomp {
namespace {

std::atomic<SaveType> save_type{SaveType::None};

struct SaveContext {
    std::vector<char> buffer;
    std::thread saving_thread;
    std::filesystem::path save_file_path;
    // The semaphores start at zero; the 10000 is how often a waiter spins before it sleeps. The
    // pending and ready pair is the handshake between change_save_file and the saving thread.
    moodycamel::LightweightSemaphore write_semaphore{0, 10000};
    moodycamel::LightweightSemaphore swap_file_pending_semaphore{0, 10000};
    moodycamel::LightweightSemaphore swap_file_ready_semaphore{0, 10000};
    std::mutex save_buffer_mutex;
    // Counts attempts to write the file, failed ones included.
    std::atomic<uint64_t> writes{0};
    // Changes made to the buffer so far (each counted before its signal of
    // the write semaphore), and the signals that writes of the file have
    // taken, failed ones included; the latter and whether the saving thread
    // runs are guarded by progress_mutex and announced on progress_changed.
    std::atomic<uint64_t> changes{0};
    std::mutex progress_mutex;
    std::condition_variable progress_changed;
    uint64_t changes_written = 0;
    bool thread_running = false;
};

SaveContext& save_context() {
    static SaveContext c;
    return c;
}

// Clips [offset, offset + count) to the buffer; reports a range that leaves it.
uint32_t clipped(uint32_t offset, uint32_t count, const char* what) {
    size_t size = save_context().buffer.size();
    // The sum is taken in 64 bits so it cannot wrap. With a 0x8000-byte buffer, 0x20 bytes at
    // 0x7FF0 end at 0x8010 and are cut to 0x10.
    uint64_t end = (uint64_t)offset + count;
    if (end <= size) return count;
    drimzel::log::warning(drimzel::log::runtime, "Save %s of 0x%X bytes at 0x%X leaves the save buffer (0x%zX bytes)",
                          what, count, offset, size);
    return offset >= size ? 0 : (uint32_t)(size - offset);
}

void set_save_file_path(const std::u8string& subfolder, const std::u8string& name) {
    std::filesystem::path p = get_config_path() / "saves";
    if (!subfolder.empty()) p /= subfolder;
    p /= name + u8".bin";
    save_context().save_file_path = p;
}

std::vector<char> read_file(std::ifstream& in) {
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Needs the path set and the buffer already sized, since the buffer size decides what counts as a
// whole save. If neither the file nor its backup opens, the buffer is zeroed.
void read_save_file() {
    SaveContext& c = save_context();
    std::error_code ec;
    std::filesystem::create_directories(c.save_file_path.parent_path(), ec);
    std::ifstream in = open_input_file_with_backup(c.save_file_path, std::ios::binary);
    std::vector<char> data;
    bool opened = in.good();
    if (opened) data = read_file(in);
    // A file cut short (a crash of another writer, a full disk) loses to a
    // backup that holds a whole save.
    if (opened && data.size() < c.buffer.size()) {
        std::ifstream backup = open_input_backup_file(c.save_file_path, std::ios::binary);
        if (backup.good()) {
            std::vector<char> old = read_file(backup);
            // The backup wins only if it is complete; otherwise the short data from the first file
            // is kept.
            if (old.size() >= c.buffer.size()) data = std::move(old);
        }
    }
    std::lock_guard lock(c.save_buffer_mutex);
    if (!opened) {
        std::fill(c.buffer.begin(), c.buffer.end(), 0);
        return;
    }
    // Bytes in the file beyond the buffer size are ignored.
    std::memcpy(c.buffer.data(), data.data(), std::min(data.size(), c.buffer.size()));
}

void update_save_file() {
    SaveContext& c = save_context();
    bool ok = false;
    {
        std::ofstream out = open_output_file_with_backup(c.save_file_path, std::ios::binary);
        if (out.good()) {
            {
                // Held only while the buffer goes to the stream, so the game can save again while
                // the file is closed and finalized.
                std::lock_guard lock(c.save_buffer_mutex);
                out.write(c.buffer.data(), (std::streamsize)c.buffer.size());
            }
            // Closed before the test, because an error in flushing buffered data shows only then.
            // The finalize step is skipped after a failed write.
            out.close();
            ok = out.good() && finalize_output_file_with_backup(c.save_file_path);
        }
    }
    c.writes++;
    if (!ok) {
        kelvarn::error_handling::message_box(
            "Failed to write to the save file. Check your file permissions and whether the save folder has been moved "
            "to Dropbox or similar, as this can cause issues.");
    }
}

void saving_thread_func(uint8_t* rdram) {
    (void)rdram;
    // Named, so a profiler (or the frames benchmark) tells its waits apart.
    kelvarn::set_native_thread_name("Saving Thread");
    SaveContext& c = save_context();
    // Exit is checked only between passes, so a batch already being gathered is still written.
    while (!kelvarn::is_exited()) {
        int count = 0;
        bool dirty = false;
        // Coalesce: write once the changes pause for 10 ms, or after 129.
        while (c.write_semaphore.wait(10000)) {
            count++;
            dirty = true;
            if (count >= 129) break;
        }
        if (dirty) {
            // Each signal taken stands for a change made before it, so one
            // the copy of the buffer holds.
            update_save_file();
            {
                std::lock_guard lock(c.progress_mutex);
                c.changes_written += (uint64_t)count;
            }
            c.progress_changed.notify_all();
        }
        // Answered after the write above, so changes gathered in this pass reach the old file
        // before the path is switched.
        if (c.swap_file_pending_semaphore.tryWait()) c.swap_file_ready_semaphore.signal();
    }
    {
        std::lock_guard lock(c.progress_mutex);
        // Changed under the mutex so that a waiter cannot miss it between testing its condition
        // and going to sleep.
        c.thread_running = false;
    }
    c.progress_changed.notify_all();
}

void signal_write() {
    SaveContext& c = save_context();
    c.changes++;
    c.write_semaphore.signal();
}

} // namespace

void set_save_type(SaveType type) { save_type = type; }
SaveType get_save_type() { return save_type; }
bool eeprom_allowed() {
    SaveType t = save_type;
    return t == SaveType::Eeprom4Kbit || t == SaveType::Eeprom16Kbit || t == SaveType::AllKinds;
}
bool sram_allowed() {
    SaveType t = save_type;
    return t == SaveType::Sram || t == SaveType::AllKinds;
}
bool flashram_allowed() {
    SaveType t = save_type;
    return t == SaveType::FlashRam || t == SaveType::AllKinds;
}

// Sizes are in bytes: 4 Kbit is 512 and 16 Kbit is 2048. AllKinds takes the largest, so any single
// kind fits.
size_t get_save_size(SaveType type) {
    switch (type) {
    case SaveType::None:
        return 0;
    case SaveType::Eeprom4Kbit:
        return 512;
    case SaveType::Eeprom16Kbit:
        return 2048;
    case SaveType::Sram:
        return 32768;
    case SaveType::FlashRam:
        return 0x20000;
    case SaveType::AllKinds:
        return 0x20000;
    }
    return 0;
}

// Reads game memory byte by byte through mem_bu, as its bytes are not in plain host order. The
// signal is sent even when clipping leaves nothing, so the file is still rewritten.
void save_write(uint8_t* rdram, int32_t address, uint32_t offset, uint32_t count) {
    SaveContext& c = save_context();
    {
        std::lock_guard lock(c.save_buffer_mutex);
        uint32_t n = clipped(offset, count, "write");
        for (uint32_t i = 0; i < n; i++) c.buffer[offset + i] = (char)mem_bu(rdram, (uint32_t)address + i);
    }
    signal_write();
}

void save_write_ptr(const void* source, uint32_t offset, uint32_t count) {
    SaveContext& c = save_context();
    {
        std::lock_guard lock(c.save_buffer_mutex);
        uint32_t n = clipped(offset, count, "write");
        // Skipped when nothing is left, since the offset may then lie beyond the buffer.
        if (n > 0) std::memcpy(c.buffer.data() + offset, source, n);
    }
    signal_write();
}

void save_read(uint8_t* rdram, int32_t address, uint32_t offset, uint32_t count) {
    SaveContext& c = save_context();
    std::lock_guard lock(c.save_buffer_mutex);
    uint32_t n = clipped(offset, count, "read");
    // Runs over the full count, not the clipped one, so the part outside the buffer reads as
    // zeros.
    for (uint32_t i = 0; i < count; i++) {
        store_b(rdram, (uint32_t)address + i, i < n ? (uint8_t)c.buffer[offset + i] : 0);
    }
}

void save_clear(uint32_t offset, uint32_t count, char value) {
    SaveContext& c = save_context();
    {
        std::lock_guard lock(c.save_buffer_mutex);
        uint32_t n = clipped(offset, count, "clear");
        if (n > 0) std::memset(c.buffer.data() + offset, value, n);
    }
    signal_write();
}

} // namespace recomp

namespace kelvarn {

void init_saving(uint8_t* rdram) {
    using namespace recomp;
    SaveContext& c = save_context();
    // The thread stays joinable until join_saving_thread is called, even after its function has
    // ended, so a second start before that is fatal.
    if (c.saving_thread.joinable()) {
        error_handling::message_box("The saving thread was started twice.");
        error_handling::quick_exit(__FILE__, __LINE__, __func__, 1);
    }
    std::u8string game_id;
    try {
        game_id = current_game_id();
    } catch (const std::bad_optional_access&) {
        // Quitting clears the started game: a window closed during the
        // start sequence is no misuse, and there is nothing to save.
        if (kelvarn::is_exited()) return;
        error_handling::message_box("Saving was started before a game.");
        error_handling::quick_exit(__FILE__, __LINE__, __func__, 1);
    }
    set_save_file_path(u8"", game_id);
    c.buffer.assign(get_save_size(get_save_type()), 0);
    read_save_file();
    {
        std::lock_guard lock(c.progress_mutex);
        // Set before the thread exists: set afterwards, it could overwrite the false of a thread
        // that had already finished.
        c.thread_running = true;
    }
    c.saving_thread = std::thread(saving_thread_func, rdram);
}

// Needs a running saving thread, as only that thread signals ready; the call blocks until it does.
void change_save_file(const std::u8string& subfolder, const std::u8string& name) {
    using namespace recomp;
    SaveContext& c = save_context();
    c.swap_file_pending_semaphore.signal();
    c.swap_file_ready_semaphore.wait();
    set_save_file_path(subfolder, name);
    read_save_file();
}

std::filesystem::path get_save_file_path() { return recomp::save_context().save_file_path; }

// Waits for the changes made up to this call, not for later ones. False means the limit passed.
// True does not prove the data is on disk: it is also returned when no thread runs, and failed
// writes count as taken.
bool wait_for_save_writes(std::chrono::milliseconds limit) {
    auto& c = recomp::save_context();
    const uint64_t made = c.changes.load();
    std::unique_lock lock(c.progress_mutex);
    return c.progress_changed.wait_for(lock, limit, [&] { return !c.thread_running || c.changes_written >= made; });
}

// Does not ask the thread to stop: it blocks until the exit state ends the thread's loop.
void join_saving_thread() {
    auto& c = recomp::save_context();
    if (c.saving_thread.joinable()) c.saving_thread.join();
}

uint64_t save_file_write_count() { return recomp::save_context().writes; }

} // namespace kelvarn
