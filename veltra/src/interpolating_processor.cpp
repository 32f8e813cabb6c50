/*
 * Collects buffer uploads for the frame interpolation processors and hands them to a
 * BufferUploader in one submission.
 */
#include "veltra/interpolating_processor.hpp"

namespace Veltra {

void InterpolatingProcessor::setup(RenderWorker* worker) {
    // Destroys the old uploader before the new one is built, so the two never exist together.
    uploader.reset();
    uploader = std::make_unique<BufferUploader>(worker->device);
}

void InterpolatingProcessor::addUpload(BufferPair& pair, const void* data, uint64_t count, uint64_t stride) {
    BufferUploader::Upload& upload = uploads.emplace_back();
    upload.data = data;
    upload.rangeStart = 0;
    upload.rangeEnd = count;
    upload.stride = stride;
    upload.bufferFlags = pelvrin::RenderBufferFlag::STORAGE;
    // Keeps the address of the pair, which must outlive the submission.
    upload.bufferPair = &pair;
}

void InterpolatingProcessor::submitUploads(RenderWorker* worker, bool always) {
    if (always || !uploads.empty()) {
        uploader->submit(worker, uploads);
    }
}

} // namespace Veltra
