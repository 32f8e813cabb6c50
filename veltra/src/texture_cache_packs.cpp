// The texture cache's pack side: loading and unloading packs, finding the
// file of a texture, the stream threads, the upload thread's replacement
// steps, and editing and saving a folder pack's database.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cassert>
#include <exception>
#include <set>
#include <sstream>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "drimzel/durable_file.hpp"
#include "drimzel/log.hpp"
#include "veltra/texture_cache.hpp"
#include "veltra/thread.hpp"
#include "veltra/timers.hpp"
#include "veltra/tmem_hasher.hpp"

namespace Veltra {

namespace {

using pelvrin::RenderTextureBarrier;
using pelvrin::RenderTextureLayout;

// Reads a whole pack file; false for an absent or empty one, or one larger
// than limit.
bool readPackFile(const FileSystem& fileSystem, const std::string& path, std::vector<uint8_t>& bytes,
                  uint64_t limit = PackFileSizeLimit) {
    // A size of zero is how an absent or empty file shows up here, so it is refused before
    // anything is read. The limit is tested before the resize, so an oversized file in a pack
    // costs no allocation.
    const size_t size = fileSystem.getSize(path);
    if (size == 0 || size > limit) {
        return false;
    }
    // The callers reuse one vector for many files, so the resize also drops the length of the
    // previous one. After a failed load the vector keeps its new size, so callers have to go by
    // the return value and not by the contents.
    bytes.resize(size);
    return fileSystem.load(path, bytes.data(), size);
}

// Opens pack k of a list: a regular file as a zip, a folder as a folder.
// Null with the loader's line when it is neither or does not open.
std::shared_ptr<const FileSystem> openPack(const ReplacementDirectory& directory, bool& isFolder) {
    // The error_code overloads report a path that cannot be queried through error and the status
    // instead of throwing, so a bad path ends at the last log line rather than in an exception.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(directory.path, error);
    isFolder = false;
    if (!error && std::filesystem::is_regular_file(status)) {
        std::shared_ptr<const FileSystem> zip = FileSystemZip::create(directory.path, directory.zipBasePath);
        if (zip == nullptr) {
            drimzel::log::error(drimzel::log::render, "Failed to load file system as a pack for replacements.\n");
        }
        return zip;
    }
    if (!error && std::filesystem::is_directory(status)) {
        // The folder may have gone between the two queries.
        const std::filesystem::file_status again = std::filesystem::status(directory.path, error);
        if (error || !std::filesystem::exists(again)) {
            drimzel::log::error(drimzel::log::render, "Failed to load file system as a directory for replacements.\n");
            return nullptr;
        }
        // Set only on the path that returns a folder; openPacks uses it to decide whether the list
        // can be edited.
        isFolder = true;
        return std::make_shared<FileSystemDirectory>(directory.path);
    }
    drimzel::log::error(drimzel::log::render, "Failed to identify what type of filesystem the path is.\n");
    return nullptr;
}

// The pack's database, read and resolved. False when the pack gives no
// replacements (no database, a bad one, a walk that failed).
bool readDatabase(const FileSystem& fileSystem, uint32_t directoryIndex, ReplacementDatabase& database,
                  ReplacementResolvedPathMap& resolvedPaths, std::unordered_set<std::string>& preloadPaths) {
    std::vector<uint8_t> bytes;
    // The database has its own size limit, MaxDatabaseSize, in place of the default one for pack
    // files.
    if (!readPackFile(fileSystem, ReplacementDatabaseFilename, bytes, TextureCache::MaxDatabaseSize)) {
        return false;
    }
    try {
        database = nlohmann::json::parse(bytes.begin(), bytes.end()).get<ReplacementDatabase>();
    } catch (const nlohmann::json::exception& e) {
        // The caught type is the base of the library's exceptions, so malformed text from parse
        // and a wrongly typed or missing field met by get both end here, and the pack simply gives
        // no replacements.
        drimzel::log::error(drimzel::log::render, "JSON parsing error: %s\n", e.what());
        return false;
    }
    // addResolvedPaths can compute hashes up to CurrentHashVersion, so the keys of a database with
    // a higher version could not be matched to any texture.
    if (database.configuration.hashVersion > TMEMHasher::CurrentHashVersion) {
        return false;
    }
    try {
        database.resolvePaths(&fileSystem, directoryIndex, resolvedPaths, false, nullptr, &preloadPaths);
    } catch (const std::filesystem::filesystem_error& e) {
        drimzel::log::error(drimzel::log::render, "Failed to read the files of a texture pack: %s", e.what());
        // The walk may have filled part of both containers before it threw. They belong to the
        // caller's list and are used whatever this returns, so they are emptied to keep half a
        // pack from being installed.
        resolvedPaths.clear();
        preloadPaths.clear();
        return false;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Stream threads
// ---------------------------------------------------------------------------

TextureCache::StreamThread::StreamThread(TextureCache* textureCache) : textureCache(textureCache) {
    // The flag and the worker have to be in place before the thread starts: loop tests the flag
    // first and would return at once if it were still false, and it records its copies through the
    // worker.
    threadRunning = true;
    worker = std::make_unique<RenderWorker>(textureCache->directWorker->device, "Veltra Stream Worker",
                                            pelvrin::RenderCommandListType::COPY);
    thread = std::make_unique<std::thread>(&StreamThread::loop, this);
}

TextureCache::StreamThread::~StreamThread() {
    {
        // Under the lock, so that a thread between its check and its wait
        // cannot miss the wake-up.
        std::lock_guard lock(textureCache->streamDescriptionMutex);
        threadRunning = false;
    }
    // The stream threads wait on one shared condition variable, so all are woken: a single wake-up
    // could go to a thread whose own threadRunning is still true, and this one would sleep on
    // while the join waits.
    textureCache->streamDescriptionChanged.notify_all();
    // The join lets a load in progress finish. The upload buffer and the worker are released after
    // it because loop uses both until it returns.
    thread->join();
    thread.reset();
    uploadResource.reset();
    worker.reset();
}

// Each pass takes one description, reads its file, decodes and copies it through this thread's own
// worker, and hands the texture to the upload thread through streamResults. Nothing here touches
// the texture map, so textureMapMutex is not needed.
void TextureCache::StreamThread::loop() {
    Thread::setCurrentThreadName("Veltra Stream");
    Thread::setCurrentThreadPriority(Thread::Priority::Normal);
    // Kept outside the loop so that its capacity carries over from one file to the next.
    std::vector<uint8_t> bytes;
    while (threadRunning) {
        StreamDescription description;
        bool taken = false;
        {
            std::unique_lock lock(textureCache->streamDescriptionMutex);
            // The count falls before the wait and rises after it, under the same lock that takes
            // the entry. A waiter holding that lock therefore sees work either still queued or in
            // the hands of an active thread. It falls again on the next pass, after the result has
            // been queued, so an idle count also means the results are in streamResults.
            textureCache->activeStreamThreads--;
            textureCache->streamDescriptionChanged.wait(
                lock, [this] { return !threadRunning || !textureCache->streamDescriptionQueue.empty(); });
            textureCache->activeStreamThreads++;
            if (!textureCache->streamDescriptionQueue.empty()) {
                // Newest first.
                description = std::move(textureCache->streamDescriptionQueue.back());
                textureCache->streamDescriptionQueue.pop_back();
                taken = true;
            }
        }
        // Woken for shutdown with an empty queue; going round again lets the loop condition end
        // the thread.
        if (!taken) {
            continue;
        }

        // The description holds its own reference to the pack, so an unload
        // meanwhile cannot close it under the read.
        ElapsedTimer timer;
        bool loaded = false;
        if (description.fileSystem != nullptr) {
            const size_t size = description.fileSystem->getSize(description.relativePath);
            if (size > 0) {
                bytes.resize(size);
                loaded = description.fileSystem->load(description.relativePath, bytes.data(), size);
            }
        }
        // The time covers the size query and the read, not the decoding, and failed reads are
        // counted too. The clamp comes before the cast because -1 as a uint64_t would add
        // 18446744073709551615 to the total.
        textureCache->addStreamLoadTime(uint64_t(std::max<int64_t>(0, timer.elapsedMicroseconds())));
        // A failed read makes no result. The path stays in the map's requestedPathSets, so
        // resolveReplacements does not queue it again for this pack list, and textures waiting for
        // it keep the low-mip placeholder if they got one.
        if (!loaded) {
            continue;
        }

        worker->commandList->begin();
        std::unique_ptr<Texture> texture =
            loadTextureFromBytes(worker->device, worker->commandList.get(), bytes, uploadResource, nullptr, nullptr,
                                 description.relativePath);
        // Ended before the null check so that begin and end stay paired; a list left open by a
        // file that did not decode would break the begin of the next pass.
        worker->commandList->end();
        if (texture == nullptr) {
            continue;
        }
        worker->execute();
        // The copy has to be finished before the result is published: uploadResource is passed to
        // the next load again, and the upload thread binds the texture without waiting for this
        // worker's queue.
        worker->wait();
        {
            // From here the queue owns the texture through a raw pointer. It ends up in the map
            // through registerStreamResults, or is deleted there or in freeStreamResults.
            std::lock_guard lock(textureCache->uploadQueueMutex);
            textureCache->streamResults.push_back({texture.release(), description.directoryIndex,
                                                   std::move(description.relativePath), description.fromPreload,
                                                   description.generation});
        }
        textureCache->uploadQueueChanged.notify_all();
    }
}

// Returns once nothing is queued and no stream thread is working. With clearQueue the entries not
// yet taken are dropped, while loads already in progress still finish and leave their results. The
// caller must not hold streamDescriptionMutex.
void TextureCache::waitForAllStreamThreads(bool clearQueue) {
    if (clearQueue) {
        std::lock_guard lock(streamDescriptionMutex);
        streamDescriptionQueue.clear();
    }
    for (;;) {
        {
            std::lock_guard lock(streamDescriptionMutex);
            // Both conditions are read under one lock; tested separately, an entry could move from
            // the queue to a thread between the two tests and be missed.
            if (streamDescriptionQueue.empty() && activeStreamThreads <= 0) {
                return;
            }
        }
        // Slept without the lock, which the stream threads need to take entries and to count
        // themselves idle.
        Thread::sleepMilliseconds(1);
    }
}

void TextureCache::addStreamLoadTime(uint64_t microseconds) {
    // Total and count change together under the lock, so an average taken from them under the same
    // lock matches.
    std::lock_guard lock(streamPerformanceMutex);
    streamLoadTimeTotal += microseconds;
    streamLoadCount++;
}

// The results hold raw pointers, so clearing the vector alone would leak the textures. The stream
// threads should be idle first, as in clearReplacementDirectories, or a load that ends later adds
// a result after the clearing.
void TextureCache::freeStreamResults() {
    std::lock_guard lock(uploadQueueMutex);
    for (StreamResult& result : streamResults) {
        delete result.texture;
    }
    streamResults.clear();
}

// ---------------------------------------------------------------------------
// Loading and unloading
// ---------------------------------------------------------------------------

// A pack list being loaded, built apart from the texture map: one entry a
// pack in every per-pack list, and what the packs' low-mip caches hold.
struct ReplacementPackList {
    // The value packGeneration takes when this list is installed. Stream descriptions and resolved
    // paths carry it, so work made for another list can be told apart.
    uint64_t generation = 0;
    std::vector<std::shared_ptr<const FileSystem>> fileSystems;
    std::vector<ReplacementResolvedPathMap> resolvedPathMaps;
    // Stays 0 for a pack without a usable database; its resolved path map is empty then, so the 0
    // matches nothing.
    std::vector<uint32_t> directoryHashVersions;
    // Starts as the preload paths of each pack. Once installed it also records the paths handed to
    // the stream threads, which keeps a file from being queued twice.
    std::vector<std::unordered_set<std::string>> requestedPathSets;
    bool singleDirectory = false;
    // A folder pack edited alone starts from its own database, or from an
    // empty one: never from the database of a pack loaded before it.
    ReplacementDatabase singleDatabase;
    // A set, so that several packs with the same version cost one hash per texture in
    // addResolvedPaths.
    std::set<uint32_t> versionsInUse;
    std::unordered_map<std::string, LowMipCacheTexture> lowMipTextures;
    uint64_t lowMipMemory = 0;
};

namespace {

// Opens every pack of the list, in order: false when one cannot be opened.
bool openPacks(const std::vector<ReplacementDirectory>& directories, ReplacementPackList& list) {
    const size_t count = directories.size();
    // The lists that readPackContents fills are sized up front, so index k means the same pack in
    // each of them even when that pack has no database.
    list.resolvedPathMaps.resize(count);
    list.directoryHashVersions.assign(count, 0);
    list.requestedPathSets.resize(count);
    for (const ReplacementDirectory& directory : directories) {
        bool isFolder = false;
        std::shared_ptr<const FileSystem> fileSystem = openPack(directory, isFolder);
        if (fileSystem == nullptr) {
            // The packs opened so far belong to the caller's local list and close with it; nothing
            // has reached the texture map yet.
            return false;
        }
        // True only for one folder on its own. A single zip, or a folder next to another pack,
        // leaves the editing functions switched off.
        list.singleDirectory = isFolder && count == 1;
        list.fileSystems.push_back(std::move(fileSystem));
    }
    return true;
}

} // namespace

// Works on the list alone and needs no texture map lock. The low-mip copies of the packs are
// recorded into one command list and submitted together at the end.
void TextureCache::readPackContents(ReplacementPackList& list) {
    std::vector<std::unique_ptr<pelvrin::RenderBuffer>> lowMipUploads;
    std::vector<uint8_t> bytes;
    copyCommandList->begin();
    // Testing before the decrement lets an unsigned index reach 0 and stop: three packs give k =
    // 2, 1, 0, and an empty list does not enter the loop.
    for (size_t k = list.fileSystems.size(); k-- > 0;) {
        const uint32_t index = uint32_t(k);
        ReplacementDatabase database;
        if (readDatabase(*list.fileSystems[k], index, database, list.resolvedPathMaps[k], list.requestedPathSets[k])) {
            list.directoryHashVersions[k] = database.configuration.hashVersion;
            list.versionsInUse.insert(database.configuration.hashVersion);
            // The database is moved out last, after its hash version has been read from it.
            if (list.singleDirectory) {
                list.singleDatabase = std::move(database);
            }
        }
        // Packs are read from the last, and a path already present keeps
        // its texture: the later pack wins a low-mip path too.
        if (readPackFile(*list.fileSystems[k], ReplacementLowMipCacheFilename, bytes)) {
            // Each cache gets an upload buffer of its own. The recorded copies read from these
            // buffers, so they stay alive until the fence below has been waited for.
            lowMipUploads.emplace_back();
            if (!setLowMipCache(copyWorker->device, copyCommandList.get(), bytes.data(), bytes.size(),
                                lowMipUploads.back(), list.lowMipTextures, list.lowMipMemory)) {
                drimzel::log::error(drimzel::log::render, "Failed to load low mip cache.\n");
            }
        }
    }
    copyCommandList->end();
    // Without low-mip textures there is nothing to copy, so the closed command list is not
    // submitted and no fence is waited for.
    if (!list.lowMipTextures.empty()) {
        const pelvrin::RenderCommandList* lists[] = {copyCommandList.get()};
        copyWorker->commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, copyCommandFence.get());
        copyWorker->commandQueue->waitForCommandFence(copyCommandFence.get());
    }
    lowMipUploads.clear();
    for (ReplacementResolvedPathMap& paths : list.resolvedPathMaps) {
        for (auto& [hash, resolved] : paths) {
            // Stamped here because resolvePaths is not given the generation. resolveReplacements
            // skips a path whose generation is not the map's.
            resolved.generation = list.generation;
        }
    }
}

// Blocks until the stream threads have worked through the queue. It must run without
// textureMapMutex, since the upload thread takes that lock to set the finished preloads aside.
void TextureCache::decodePreloads(const ReplacementPackList& list) {
    bool queued = false;
    {
        std::lock_guard streamLock(streamDescriptionMutex);
        for (uint32_t k = 0; k < list.fileSystems.size(); k++) {
            for (const std::string& path : list.requestedPathSets[k]) {
                // The description shares ownership of the file system and carries the generation
                // of the coming list, which is what makes registerStreamResults hold the result
                // instead of deleting it.
                streamDescriptionQueue.push_back({k, path, true, list.fileSystems[k], list.generation});
                queued = true;
            }
        }
    }
    if (queued) {
        streamDescriptionChanged.notify_all();
        // Passing false keeps the entries just queued; true would throw the preloads away.
        waitForAllStreamThreads(false);
    }
}

// The caller holds textureMapMutex, so other threads that take it see either no pack or the
// complete list. The list is moved from and must not be used for its contents afterwards.
void TextureCache::installPackList(ReplacementPackList& list) {
    ReplacementMap& map = textureMap.replacementMap;
    // Empty since the unload: only a load adds low-mip textures.
    assert(map.lowMipCacheTextures.empty());
    map.lowMipCacheTextures = std::move(list.lowMipTextures);
    // Low-mip memory counts as used and as cached, in the same way as the preloads in
    // registerStreamResults.
    map.usedPoolSize += list.lowMipMemory;
    map.cachedPoolSize += list.lowMipMemory;
    map.hashVersions.assign(list.versionsInUse.begin(), list.versionsInUse.end());
    // Taken before the move below, which leaves the list's vector without its packs.
    const size_t count = list.fileSystems.size();
    map.fileSystems = std::move(list.fileSystems);
    map.resolvedPathMaps = std::move(list.resolvedPathMaps);
    map.directoryHashVersions = std::move(list.directoryHashVersions);
    map.requestedPathSets = std::move(list.requestedPathSets);
    map.waitingResolvedPaths.assign(count, {});
    map.singleDirectory = list.singleDirectory;
    // The editable database is replaced only for a lone folder pack, since no single database
    // stands for several packs.
    if (list.singleDirectory) {
        map.database = std::move(list.singleDatabase);
    }
    // Both generations change under one lock, so a preload arriving late is either held or
    // accepted as current. For example, with packGeneration at 4 the unload makes it 5, the list
    // is built as 6, and here packGeneration becomes 6 while loadingGeneration returns to 0.
    map.packGeneration = list.generation;
    loadingGeneration = 0;
    // The held preloads go back ahead of the paths the reload that follows
    // queues: the upload thread registers them as permanent before it looks
    // any of those up.
    {
        std::lock_guard queueLock(uploadQueueMutex);
        streamResults.insert(streamResults.begin(), std::make_move_iterator(heldStreamResults.begin()),
                             std::make_move_iterator(heldStreamResults.end()));
    }
    // The texture pointers now belong to streamResults, so the entries are dropped here without
    // deleting anything.
    heldStreamResults.clear();
}

// The previous packs are unloaded first, so a false return leaves no pack loaded rather than the
// old ones.
bool TextureCache::loadReplacementDirectories(const std::vector<ReplacementDirectory>& directories) {
    clearReplacementDirectories();

    // The new list is built apart, without the texture map's lock, so that
    // the upload thread and the renderer's frames go on while the packs are
    // read, their low-mip textures copied and their preloads decoded; it
    // enters the map in one step under the lock. Meanwhile no pack is
    // loaded, and the preloads that reach the upload thread are held for
    // the new list.
    ReplacementPackList list;
    {
        std::lock_guard lock(textureMapMutex);
        ReplacementMap& map = textureMap.replacementMap;
        // Recorded before the packs are opened, so getReplacementDirectoryPaths reports the
        // requested list even when loading it fails.
        map.replacementDirectories = directories;
        list.generation = map.packGeneration + 1;
        loadingGeneration = list.generation;
    }
    if (!openPacks(directories, list)) {
        std::lock_guard lock(textureMapMutex);
        // Zero means that no list is being loaded; left set, it would have results held for a list
        // that never arrives.
        loadingGeneration = 0;
        return false;
    }
    readPackContents(list);
    // Preloads: the stream threads read and decode them while this thread
    // waits; the upload thread holds their results until the list is in
    // the map.
    decodePreloads(list);

    std::lock_guard lock(textureMapMutex);
    installPackList(list);
    // The queue is cleared because paths looked up before this list cannot match its generation,
    // and an onlyHash of 0 looks up every cached texture. The lock taken above is the one
    // reloadReplacements relies on.
    reloadReplacements(true, 0);
    return true;
}

bool TextureCache::loadReplacementDirectory(const ReplacementDirectory& directory) {
    return loadReplacementDirectories({directory});
}

void TextureCache::clearReplacementDirectories() {
    // The order matters: with the queue dropped and the threads idle, no result can appear after
    // freeStreamResults. The wait comes before textureMapMutex is taken so that a slow read does
    // not block the renderer or the upload thread.
    waitForAllStreamThreads(true);
    resetStreamPerformanceCounters();
    freeStreamResults();

    std::lock_guard lock(textureMapMutex);
    ReplacementMap& map = textureMap.replacementMap;
    // Preloads may still be held from a load that did not reach installPackList; this list is
    // their sole owner.
    for (StreamResult& result : heldStreamResults) {
        delete result.texture;
    }
    heldStreamResults.clear();
    map.requestedPathSets.clear();
    map.waitingResolvedPaths.clear();
    textureMap.clearReplacements();
    map.clear(textureMap.evictedTextures);
    map.fileSystems.clear();
    map.resolvedPathMaps.clear();
    map.directoryHashVersions.clear();
    // Makes work of the unloaded list recognisable: results already taken by the upload thread are
    // deleted in registerStreamResults, and resolved paths are skipped in resolveReplacements.
    map.packGeneration++;
}

// The caller holds textureMapMutex, since the slots and the replacement map are read here;
// uploadQueueMutex is taken inside it. With clearQueue false, paths already queued stay ahead of
// the new ones. An onlyHash of 0 stands for no filter.
void TextureCache::reloadReplacements(bool clearQueue, uint64_t onlyHash) {
    {
        std::lock_guard lock(uploadQueueMutex);
        if (clearQueue) {
            resolvedPathQueue.clear();
        }
        for (uint32_t slot = 0; slot < textureMap.getMaxIndex(); slot++) {
            const Texture* texture = textureMap.textures[slot];
            // Slots below the maximum index can be empty.
            if (texture != nullptr) {
                addResolvedPaths(textureMap.hashes[slot], texture->width, texture->height, texture->tlut,
                                 texture->loadTile, texture->bytesTMEM, texture->decodeTMEM, resolvedPathQueue,
                                 onlyHash);
            }
        }
    }
    uploadQueueChanged.notify_all();
}

// Appends at most one path, that of the last pack which knows the texture. It takes no lock
// itself: the caller guards the replacement map and the vector passed in.
void TextureCache::addResolvedPaths(uint64_t hash, uint32_t width, uint32_t height, uint32_t tlut,
                                    const LoadTile& loadTile, const std::vector<uint8_t>& bytesTMEM, bool decodeTMEM,
                                    std::vector<ReplacementResolvedPath>& resolvedPaths, uint64_t onlyHash) {
    const ReplacementMap& map = textureMap.replacementMap;
    if (map.resolvedPathMaps.empty()) {
        return;
    }
    // Indexed by hash version, hence one element more than the highest version. Versions that no
    // pack uses stay 0.
    uint64_t hashes[TMEMHasher::CurrentHashVersion + 1] = {};
    for (uint32_t version : map.hashVersions) {
        // Keeps a version from indexing past the end of the array.
        if (version > TMEMHasher::CurrentHashVersion) {
            continue;
        }
        // The hasher reads a whole TMEM; a texture with fewer bytes keeps
        // its given hash.
        if (decodeTMEM && version < TMEMHasher::CurrentHashVersion && bytesTMEM.size() >= TMEMBytes) {
            hashes[version] =
                TMEMHasher::hash(bytesTMEM.data(), loadTile, uint16_t(width), uint16_t(height), tlut, version);
        } else {
            hashes[version] = hash;
        }
    }
    for (size_t k = map.resolvedPathMaps.size(); k-- > 0;) {
        const uint32_t version = std::min(map.directoryHashVersions[k], TMEMHasher::CurrentHashVersion);
        const uint64_t packHash = hashes[version];
        // The filter is compared with the pack's hash, not the cache's, because the edits name a
        // texture by the hash used in the database.
        if (onlyHash != 0 && packHash != onlyHash) {
            continue;
        }
        const auto found = map.resolvedPathMaps[k].find(packHash);
        if (found != map.resolvedPathMaps[k].end()) {
            resolvedPaths.push_back(found->second);
            // The path is looked up by the pack's hash but must bind to the cached texture. If an
            // old pack knows a texture as A and the cache holds it as B, the search uses A and the
            // queued path carries B.
            resolvedPaths.back().hash = hash;
            resolvedPaths.back().generation = map.packGeneration;
            return;
        }
    }
}

// Compares the hash with the packs' keys as it stands. No conversion between hash versions takes
// place, so for an older pack the caller needs that version's hash.
bool TextureCache::hasReplacement(uint64_t hash) {
    std::lock_guard lock(textureMapMutex);
    const std::vector<ReplacementResolvedPathMap>& maps = textureMap.replacementMap.resolvedPathMaps;
    for (size_t k = maps.size(); k-- > 0;) {
        if (maps[k].contains(hash)) {
            return true;
        }
    }
    return false;
}

std::vector<std::filesystem::path> TextureCache::getReplacementDirectoryPaths() {
    std::lock_guard lock(textureMapMutex);
    std::vector<std::filesystem::path> paths;
    for (const ReplacementDirectory& directory : textureMap.replacementMap.replacementDirectories) {
        paths.push_back(directory.path);
    }
    return paths;
}

bool TextureCache::isSingleDirectoryLoaded() {
    std::lock_guard lock(textureMapMutex);
    return textureMap.replacementMap.singleDirectory;
}

// Reads the editable database, which installPackList fills from a pack only when a lone folder is
// loaded; isSingleDirectoryLoaded tells whether that is so.
void TextureCache::getReplacementDefaults(ReplacementShift& shift, ReplacementOperation& operation) {
    std::lock_guard lock(textureMapMutex);
    const ReplacementConfiguration& configuration = textureMap.replacementMap.database.configuration;
    shift = configuration.defaultShift;
    operation = configuration.defaultOperation;
}

uint32_t TextureCache::getReplacementHashVersion() {
    std::lock_guard lock(textureMapMutex);
    return textureMap.replacementMap.database.configuration.hashVersion;
}

// The last pack that has the hash wins, as in addResolvedPaths. On false, resolved is left
// unchanged.
bool TextureCache::getResolvedReplacement(uint64_t hash, ReplacementResolvedPath& resolved) {
    std::lock_guard lock(textureMapMutex);
    const std::vector<ReplacementResolvedPathMap>& maps = textureMap.replacementMap.resolvedPathMaps;
    for (size_t k = maps.size(); k-- > 0;) {
        const auto found = maps[k].find(hash);
        if (found != maps[k].end()) {
            resolved = found->second;
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// The upload thread's replacement steps
// ---------------------------------------------------------------------------

void TextureCache::registerStreamResults(ReplacementBatch& replacements,
                                         std::vector<RenderTextureBarrier>& finalBarriers) {
    if (replacements.streamResults.empty()) {
        return;
    }
    std::lock_guard lock(textureMapMutex);
    ReplacementMap& map = textureMap.replacementMap;
    for (StreamResult& result : replacements.streamResults) {
        // The test against 0 keeps a result from being held when no load is running.
        if (result.generation == loadingGeneration && loadingGeneration != 0) {
            // A preload of the list being loaded: held until the list is in
            // the map.
            heldStreamResults.push_back(std::move(result));
            // Moving the result copies its raw pointer, so it is cleared here to leave the held
            // entry as the one owner.
            result.texture = nullptr;
            continue;
        }
        if (result.generation != map.packGeneration || result.directoryIndex >= map.waitingResolvedPaths.size()) {
            // Made for a pack list that was unloaded since: nothing can
            // bind it and nothing on the GPU uses it.
            delete result.texture;
            result.texture = nullptr;
            continue;
        }
        Texture* kept = map.addLoadedTexture(result.texture, result.directoryIndex, result.relativePath,
                                             !result.fromPreload, textureMap.evictedTextures);
        // When the path already has a texture, the map can return that one instead. The new
        // texture is then not bound, so it gets neither a barrier nor a share of the pool size.
        if (kept == result.texture) {
            if (result.fromPreload) {
                map.usedPoolSize += kept->memorySize;
                map.cachedPoolSize += kept->memorySize;
            }
            finalBarriers.push_back({kept->texture.get(), RenderTextureLayout::SHADER_READ});
        }
        auto& waiting = map.waitingResolvedPaths[result.directoryIndex];
        // Several textures can wait for the same file. With two hashes waiting for one path, the
        // file is loaded once and two resolved paths are appended, which resolveReplacements then
        // finds already loaded.
        const auto [first, last] = waiting.equal_range(result.relativePath);
        for (auto it = first; it != last; ++it) {
            replacements.resolvedPaths.push_back(it->second);
        }
        // Erased so that a later result for the same path does not bind these entries a second
        // time.
        waiting.erase(first, last);
    }
}

// Runs after registerStreamResults, whose waiting paths it picks up. The lock is taken per path
// and released around file reads and decoding, so the renderer is not held up by a slow file. The
// copies are only recorded into copyList; the caller submits them.
void TextureCache::resolveReplacements(ReplacementBatch& replacements, pelvrin::RenderCommandList* copyList,
                                       std::vector<RenderTextureBarrier>& finalBarriers) {
    ReplacementMap& map = textureMap.replacementMap;
    for (const ReplacementResolvedPath& path : replacements.resolvedPaths) {
        std::shared_ptr<const FileSystem> fileSystem;
        uint64_t generation = 0;
        {
            std::unique_lock lock(textureMapMutex);
            // Remembered so that the check after the unlocked read can tell whether the pack list
            // changed in between.
            generation = map.packGeneration;
            if (path.generation != generation || path.directoryIndex >= map.fileSystems.size()) {
                continue;
            }
            Texture* loaded = map.getFromRelativePath(path.directoryIndex, path.relativePath);
            if (loaded != nullptr) {
                replacements.newReplacements.push_back(
                    {path.hash, loaded, path.shift, map.textureEntryMap.contains(loaded), generation});
                continue;
            }
            if (path.operation == ReplacementOperation::Stream) {
                Texture* placeholder = nullptr;
                const auto lowMip = map.lowMipCacheTextures.find(path.relativePath);
                if (lowMip != map.lowMipCacheTextures.end()) {
                    placeholder = lowMip->second.texture;
                    // A low-mip texture needs its barrier once, however many textures use it as a
                    // placeholder or however often it is found again.
                    if (!lowMip->second.transitioned) {
                        finalBarriers.push_back({placeholder->texture.get(), RenderTextureLayout::SHADER_READ});
                        lowMip->second.transitioned = true;
                    }
                }
                // The insert succeeds for the first request of a path only, so a file wanted by
                // many textures is queued once. The later ones just join the waiting entries
                // below.
                if (map.requestedPathSets[path.directoryIndex].insert(path.relativePath).second) {
                    {
                        std::lock_guard streamLock(streamDescriptionMutex);
                        streamDescriptionQueue.push_back({path.directoryIndex, path.relativePath, false,
                                                          map.fileSystems[path.directoryIndex], generation});
                    }
                    streamDescriptionChanged.notify_all();
                }
                // Added under the same hold of textureMapMutex as the queueing above.
                // registerStreamResults needs that lock, so even a very quick load cannot be
                // registered before this entry is there to be found.
                map.waitingResolvedPaths[path.directoryIndex].emplace(path.relativePath, path);
                if (placeholder != nullptr) {
                    // The placeholder is bound under the texture's hash for now. When the file
                    // arrives, the waiting entry comes back through this function and binds the
                    // full texture to the same hash.
                    replacements.newReplacements.push_back({path.hash, placeholder, path.shift, false, generation});
                }
                continue;
            }
            // Stall, auto, and a preload that did not load: read it now,
            // without the lock, through a reference of this read's own.
            fileSystem = map.fileSystems[path.directoryIndex];
        }

        if (!readPackFile(*fileSystem, path.relativePath, replacements.bytes)) {
            continue;
        }
        // The copy runs after this function returns, so each upload buffer is kept in a member
        // until then instead of in a local.
        replacementUploadResources.emplace_back();
        std::unique_ptr<Texture> texture =
            loadTextureFromBytes(copyWorker->device, copyList, replacements.bytes, replacementUploadResources.back(),
                                 nullptr, nullptr, path.relativePath);
        if (texture == nullptr) {
            continue;
        }
        std::lock_guard lock(textureMapMutex);
        if (map.packGeneration != generation) {
            // Unloaded meanwhile; its copy is recorded, so it is freed after
            // the batch's GPU work.
            replacements.discarded.push_back(std::move(texture));
            continue;
        }
        // The list is local, so nothing from this call reaches textureMap.evictedTextures. The
        // unique_ptr stays the owner until the returned pointer shows whether the map took the new
        // texture; if not, it goes to discarded, since its copy is already recorded.
        std::vector<Texture*> lost;
        Texture* kept = map.addLoadedTexture(texture.get(), path.directoryIndex, path.relativePath, true, lost);
        if (kept == texture.get()) {
            texture.release();
            finalBarriers.push_back({kept->texture.get(), RenderTextureLayout::SHADER_READ});
        } else {
            replacements.discarded.push_back(std::move(texture));
        }
        replacements.newReplacements.push_back({path.hash, kept, path.shift, true, generation});
    }
}

// ---------------------------------------------------------------------------
// Editing and saving a folder pack's database
// ---------------------------------------------------------------------------

bool TextureCache::addReplacement(uint64_t hash, const std::string& relativePath, ReplacementShift shift) {
    // A file already streaming, or a texture being uploaded, is registered
    // before the replacement is added.
    waitForAllStreamThreads(false);
    // Both waits come before the lock, because registering a stream result takes textureMapMutex
    // and could not go on while this thread held it.
    waitForGPUUploads();

    std::lock_guard lock(textureMapMutex);
    ReplacementMap& map = textureMap.replacementMap;
    if (!map.singleDirectory || map.fileSystems.empty()) {
        return false;
    }
    // The file is read under the path the entry records.
    const std::string path = withForwardSlashes(relativePath);
    std::vector<uint8_t> bytes;
    // The file has to be readable even when its texture is already loaded, so that no entry is
    // added for a path that the pack cannot supply.
    if (!readPackFile(*map.fileSystems[0], path, bytes)) {
        return false;
    }

    Texture* loaded = map.getFromRelativePath(0, path);
    std::unique_ptr<Texture> texture;
    if (loaded == nullptr) {
        std::unique_ptr<pelvrin::RenderBuffer> upload;
        copyCommandList->begin();
        texture =
            loadTextureFromBytes(copyWorker->device, copyCommandList.get(), bytes, upload, nullptr, nullptr, path);
        copyCommandList->end();
        if (texture == nullptr) {
            return false;
        }
        const pelvrin::RenderCommandList* lists[] = {copyCommandList.get()};
        copyWorker->commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, copyCommandFence.get());
        // The upload buffer is a local of this block, so the copy has to finish before the block
        // ends. The texture map stays locked during the wait.
        copyWorker->commandQueue->waitForCommandFence(copyCommandFence.get());
    }

    // Whatever can fail lies above this point, so a false return leaves the database and the
    // resolved paths as they were.
    ReplacementTexture entry;
    // The database entry names the file without its extension, while the resolved path below keeps
    // it, because that is the name used to read the file.
    entry.path = ReplacementDatabase::removeKnownExtension(path);
    entry.hashes.veltra = ReplacementDatabase::hashToString(hash);
    entry.operation = ReplacementOperation::Auto;
    entry.shift = shift;
    map.database.addReplacement(entry);

    ReplacementResolvedPath resolved;
    resolved.directoryIndex = 0;
    resolved.hash = hash;
    resolved.relativePath = path;
    // Both the requested and the effective value are kept. A later change of the pack's default
    // can then work out the effective value again from what was requested.
    resolved.operation = map.database.resolveOperation(entry.path, ReplacementOperation::Auto);
    resolved.requestedOperation = ReplacementOperation::Auto;
    resolved.shift = map.database.resolveShift(entry.path, shift);
    resolved.requestedShift = shift;
    resolved.generation = map.packGeneration;
    // A lone folder pack has index 0. An earlier replacement of the same hash is overwritten.
    map.resolvedPathMaps[0][hash] = resolved;

    {
        std::lock_guard queueLock(uploadQueueMutex);
        // A loaded texture needs just its path queued. A new one takes the route of a streamed
        // file: registerStreamResults puts it in the map and then releases the waiting entry. That
        // entry may be added after the result because textureMapMutex is still held.
        if (loaded != nullptr) {
            resolvedPathQueue.push_back(resolved);
        } else {
            streamResults.push_back({texture.release(), 0, path, false, map.packGeneration});
            map.waitingResolvedPaths[0].emplace(path, resolved);
        }
    }
    uploadQueueChanged.notify_all();
    return true;
}

// The caller holds textureMapMutex and has checked that a lone folder pack is loaded, since index
// 0 is used without a test.
void setReplacementTextureOperationOrShift(TextureCache& textureCache, uint64_t hash, ReplacementTexture texture) {
    ReplacementMap& map = textureCache.textureMap.replacementMap;
    map.database.addReplacement(texture);
    const auto found = map.resolvedPathMaps[0].find(hash);
    if (found == map.resolvedPathMaps[0].end()) {
        // The database keeps the change even when no file was resolved for the hash; there is just
        // nothing to bind again.
        return;
    }
    ReplacementResolvedPath& resolved = found->second;
    resolved.requestedOperation = texture.operation;
    resolved.requestedShift = texture.shift;
    resolved.operation = map.database.resolveOperation(resolved.relativePath, texture.operation);
    resolved.shift = map.database.resolveShift(resolved.relativePath, texture.shift);
    // Only textures whose hash in this pack's version equals the given one are looked up again,
    // and paths already queued are kept.
    textureCache.reloadReplacements(false, hash);
}

namespace {

// The edits of one entry of the single folder pack's database: a copy of
// the entry of hash, changed, files back and rebinds that hash.
template <typename Change>
void editReplacementEntry(TextureCache& textureCache, uint64_t hash, Change change) {
    std::lock_guard lock(textureCache.textureMapMutex);
    const ReplacementMap& map = textureCache.textureMap.replacementMap;
    if (!map.singleDirectory) {
        return;
    }
    ReplacementTexture entry = map.database.getReplacement(hash);
    // An entry without a hash string cannot be filed back under the hash, so it is left alone.
    if (entry.hashes.veltra.empty()) {
        return;
    }
    change(entry);
    // The edit was made on a copy; this call is what writes it to the database and to the resolved
    // path.
    setReplacementTextureOperationOrShift(textureCache, hash, std::move(entry));
}

// The edits of a default: the pack's resolved paths follow the new default
// and every cached texture is looked up again.
template <typename Change>
void editReplacementDefault(TextureCache& textureCache, Change change) {
    std::lock_guard lock(textureCache.textureMapMutex);
    ReplacementMap& map = textureCache.textureMap.replacementMap;
    if (!map.singleDirectory) {
        return;
    }
    // The default and the resolved paths change under one lock, so a lookup cannot meet the new
    // default with paths worked out from the old one.
    change(map.database, map.resolvedPathMaps[0]);
    textureCache.reloadReplacements(false, 0);
}

} // namespace

void TextureCache::setReplacementShift(uint64_t hash, ReplacementShift shift) {
    editReplacementEntry(*this, hash, [shift](ReplacementTexture& entry) { entry.shift = shift; });
}

void TextureCache::setReplacementOperation(uint64_t hash, ReplacementOperation operation) {
    editReplacementEntry(*this, hash, [operation](ReplacementTexture& entry) { entry.operation = operation; });
}

void TextureCache::setReplacementDefaultShift(ReplacementShift shift) {
    editReplacementDefault(*this, [shift](ReplacementDatabase& database, ReplacementResolvedPathMap& paths) {
        // The default is set first because the resolved shifts are worked out from it on the next
        // line. The operations below follow the same order.
        database.configuration.defaultShift = shift;
        database.resolveShifts(paths);
    });
}

void TextureCache::setReplacementDefaultOperation(ReplacementOperation operation) {
    editReplacementDefault(*this, [operation](ReplacementDatabase& database, ReplacementResolvedPathMap& paths) {
        database.configuration.defaultOperation = operation;
        database.resolveOperations(paths);
    });
}

void TextureCache::removeUnusedEntriesFromDatabase() {
    std::lock_guard lock(textureMapMutex);
    // Trimming is limited to the database of a lone folder pack, the same one that
    // saveReplacementDatabase writes.
    if (textureMap.replacementMap.singleDirectory) {
        textureMap.replacementMap.removeUnusedEntriesFromDatabase();
    }
}

bool TextureCache::saveReplacementDatabase() {
    std::lock_guard lock(textureMapMutex);
    ReplacementMap& map = textureMap.replacementMap;
    if (!map.singleDirectory || map.replacementDirectories.empty()) {
        return false;
    }
    std::ostringstream text;
    // The whole text is built in memory before the disk is touched, so a failure here leaves the
    // saved file as it was.
    if (const drimzel::Status saved = map.saveDatabase(text); !saved) {
        drimzel::log::error(drimzel::log::render, "%s", saved.error().message.c_str());
        return false;
    }
    // The new text goes to "veltra.json.new", flushed, the old file is kept
    // as "veltra.json.old", and one rename puts the new one in place: a
    // crash at any moment leaves a whole "veltra.json".
    const std::filesystem::path target = map.replacementDirectories[0].path / ReplacementDatabaseFilename;
    // The view points into the stream's buffer, so text has to stay alive and unchanged until the
    // call returns.
    const drimzel::Status status = drimzel::replace_file(target, drimzel::as_bytes(text.view()),
                                                         drimzel::ReplaceOptions::with_suffix(".new", ".old"));
    if (!status) {
        drimzel::log::error(drimzel::log::render, "%s\n", status.error().message.c_str());
        return false;
    }
    return true;
}

} // namespace Veltra
