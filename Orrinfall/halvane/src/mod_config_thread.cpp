// The context's life and its configuration-saving thread: the per-mod
// files and "mods.json" written in batches once the requests go quiet.
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>

#include "drimzel/log.hpp"
#include "mod_context_shared.hpp"
#include "recomp/files.hpp"
#include "recomp/mod_context.hpp"

namespace recomp::mods {

using detail::enqueue;

namespace {

namespace fs = std::filesystem;

bool default_writer(const fs::path& path, const std::string& text) { return write_text_with_backup(path, text); }

// A file written from a snapshot taken under the registry's locks.
struct FileSnapshot {
    fs::path path;
    std::string text;
};

} // namespace

ModContext::ModContext(std::chrono::microseconds quiet_period_, ConfigFileWriter writer)
    : quiet_period(quiet_period_), config_file_writer(writer ? std::move(writer) : ConfigFileWriter(default_writer)) {
    code_content_type_id =
        register_content_type({"mod_syms.bin", false, &ModContext::on_code_mod_enabled, nullptr, nullptr});
    rom_patch_content_type_id = register_content_type({"patch.bps", false, nullptr, nullptr, nullptr});
    register_container_type("ymp", {}, true);
    owner_pid = (int)getpid();
    mod_configuration_thread = std::thread([this] { dirty_mod_configuration_thread_process(); });
}

ModContext::~ModContext() {
    if (!mod_configuration_thread.joinable()) return;
    if ((int)getpid() != owner_pid) {
        // A forked child (a death test): the thread exists only in the
        // parent, so its handle is neither joined nor detached here.
        new std::thread(std::move(mod_configuration_thread));
        return;
    }
    end_configuration_thread();
}

void ModContext::end_configuration_thread() {
    if (!mod_configuration_thread.joinable() || (int)getpid() != owner_pid) return;
    enqueue(mod_configuration_thread_queue, ModConfigQueueEnd{});
    mod_configuration_thread.join();
}

void ModContext::dirty_mod_configuration_thread_process() {
    std::unordered_set<std::string> pending_mods;
    bool save_list = false;
    // False when the item ends the thread.
    auto take = [&](ModConfigQueueItem& item) {
        if (std::holds_alternative<ModConfigQueueEnd>(item)) return false;
        if (auto* save_mod = std::get_if<ModConfigQueueSaveMod>(&item)) {
            pending_mods.insert(save_mod->mod_id);
        } else {
            save_list = true;
        }
        return true;
    };

    auto write = [&](const FileSnapshot& file) {
        try {
            config_file_writer(file.path, file.text);
        } catch (const std::exception& e) {
            drimzel::log::error(drimzel::log::mods, "Failed to write %s: %s", file.path.c_str(), e.what());
        }
    };

    // Writes what the requests since the last write asked for: the per-mod
    // files first, then "mods.json", each from a snapshot taken under the
    // locks, so no file work holds a lock and nothing reads a Config
    // outside them.
    auto write_pending = [&] {
        std::vector<FileSnapshot> files;
        std::optional<FileSnapshot> list;
        {
            std::lock_guard lock(mod_mutex);
            std::vector<std::string> ids(pending_mods.begin(), pending_mods.end());
            std::sort(ids.begin(), ids.end());
            for (const std::string& id : ids) {
                auto it = opened_mods_by_id.find(id);
                if (it == opened_mods_by_id.end()) continue; // closed since
                const config::Config& config = opened_mods[it->second].config;
                std::lock_guard storage_lock(mod_config_storage_mutex);
                files.push_back({config.config_file_path(), config.get_json_config().dump(4)});
            }
            if (save_list && !mods_config_path.empty()) {
                std::unordered_set<std::string> enabled = enabled_mods;
                std::vector<std::string> order;
                for (size_t index : opened_mods_order) order.push_back(opened_mods[index].manifest.mod_id);
                // What the file listed for mods not opened goes back into it.
                for (const std::string& id : unopened_enabled_mods) {
                    if (!opened_mods_by_id.count(id)) enabled.insert(id);
                }
                for (const std::string& id : unopened_mod_order) {
                    if (!opened_mods_by_id.count(id)) order.push_back(id);
                }
                list = FileSnapshot{mods_config_path, mods_config_json(latest_game_mode_id, enabled, order).dump(4)};
            }
        }
        pending_mods.clear();
        save_list = false;
        for (const FileSnapshot& file : files) write(file);
        if (list) write(*list);
    };

    const int64_t quiet_us = quiet_period.count();
    while (true) {
        ModConfigQueueItem item;
        mod_configuration_thread_queue.wait_dequeue(item);
        bool running = take(item);
        while (running && mod_configuration_thread_queue.wait_dequeue_timed(item, quiet_us)) {
            running = take(item);
        }
        // A change made just before the end is written before the thread
        // ends, not lost with it.
        write_pending();
        if (!running) return;
    }
}

} // namespace recomp::mods
