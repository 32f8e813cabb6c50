// The audio thread's set-up and its frames: each retrace builds one command
// list into one of three frame records, sends it as an audio task and
// queues the previous frame's samples to the output.
#include "game/audio/audio_thread.hpp"

#include "game/audio/sample_dma.hpp"
#include "game/audio/synthesis.hpp"
#include "game/engine/boot.hpp"
#include "game/engine/os_calls.hpp"
#include "stages.hpp"

using namespace drimzel::audio;
using drimzel::scheduler::os_task;
using drimzel::scheduler::sched_task;
using recomp::get;
using recomp::set;

namespace {

// The samples of one frame: retraces x rate / retrace rate in single
// precision, rounded up to a whole sample and then to a multiple of 16.
int32_t frame_size(int32_t retraces, int32_t rate, int32_t retrace_rate) {
    // The float quotient is truncated and a lost fraction adds one, so a frame never falls short
    // of its retraces. With 1 retrace, a rate of 32000 and 60 retraces a second, 533.33 becomes
    // 534, which is not a multiple of 16 and grows to 34 * 16 = 544.
    float f = (float)retraces * (float)rate / (float)retrace_rate;
    int32_t n = TRUNC_W_S(f);
    if (f > (float)n) n++;
    if (n % 16 != 0) n = (n / 16 + 1) * 16;
    return n;
}

} // namespace

HOST_FUNC(initAudioSynthesizer) {
    auto [scheduler, synth, priority, audio, dma_count, dma_size, retrace_rate] =
        recomp::args<GameAddr, GameAddr, int32_t, GameAddr, int32_t, int32_t, int32_t>(rdram, ctx);
    set(rdram, audioScheduler, scheduler);
    set(rdram, audioDmaBufferBytes, dma_size);
    set(rdram, audioDmaState, audio_dma_state::initialised, 0);
    for (uint32_t i = 0; i < (uint32_t)dmaBufferSize; i += 4) recomp::store_w(rdram, silent_dma_buffer + i, 0);
    set(rdram, synth, synth_config::dma_initialiser, vram::initAudioDmaCallback);
    // The call returns the rate the hardware really plays at, which can differ from the one asked
    // for. The synthesis driver and the frame size below both take the returned rate, so that
    // samples are made as fast as they are played.
    auto rate = (int32_t)recomp::call(rdram, ctx, osAiSetFrequency_recomp,
                                      (uint32_t)get(rdram, audio, frame_config::output_rate));
    set(rdram, synth, synth_config::output_rate, rate);

    GameAddr heap = get(rdram, synth, synth_config::heap);
    // One block holds all dma_count records, which is why the loop below can reach record i, and
    // its predecessor, by address alone.
    GameAddr buffers = build_alloc(rdram, ctx, heap, dma_count, audio_dma_buffer::size, "sample DMA buffers");
    set(rdram, audioDmaBuffers, buffers);
    set(rdram, audioDmaRequests,
        build_alloc(rdram, ctx, heap, 2 * dma_count, dma_request_bytes, "sample DMA requests"));
    // One word for each message; the count of 2 * dma_count must match the length given to
    // audioDmaQueue at the end, or the queue would write past this block.
    GameAddr messages = build_alloc(rdram, ctx, heap, 2 * dma_count, 4, "sample DMA messages");
    set(rdram, audioDmaMessages, messages);

    // n is the nominal frame. The minimum and maximum around it bound what buildAudioTask asks
    // for, and the maximum also sizes the output buffers below.
    int32_t n = frame_size(get(rdram, audio, frame_config::retraces_per_frame), rate, retrace_rate);
    set(rdram, frameSamples, n);
    set(rdram, minFrameSamples, n - frame_margin);
    set(rdram, maxFrameSamples, n + frame_headroom);

    // This has to follow the writes of dma_initialiser and output_rate, since alSynNew copies both
    // out of the configuration.
    recomp::call(rdram, ctx, alInit, synthDriver, synth);

    for (int32_t i = 0; i < dma_count; i++) {
        GameAddr b = buffers + audio_dma_buffer::size * (uint32_t)i;
        // Record 0 starts the list with no neighbours. Every later record is linked behind the one
        // before it, so the list runs in address order.
        if (i == 0) {
            set(rdram, b, audio_dma_buffer::next, 0u);
            set(rdram, b, audio_dma_buffer::prev, 0u);
        } else {
            recomp::call(rdram, ctx, alLink, b, b - audio_dma_buffer::size);
        }
        set(rdram, b, audio_dma_buffer::buffer, build_alloc(rdram, ctx, heap, 1, dma_size, "sample DMA buffer"));
    }

    // The capacity counts commands of 8 bytes. The same number goes to maxAudioCommands, against
    // which append_command checks each write, so the size of the lists and that limit must change
    // together.
    int32_t capacity = get(rdram, audio, frame_config::max_audio_commands);
    for (uint32_t k = 0; k < 2; k++)
        set(rdram, audioCommandLists[k], build_alloc(rdram, ctx, heap, 1, capacity * 8, "audio command list"));
    set(rdram, maxAudioCommands, capacity);

    for (uint32_t k = 0; k < 3; k++) {
        // Each record carries its own done message: a type and the record's own address, by which
        // the audio thread learns which frame was finished. The buffer takes 4 bytes a sample, one
        // 16-bit value for each of two channels.
        GameAddr frame = build_alloc(rdram, ctx, heap, 1, audio_frame_record::size, "audio frame record");
        set(rdram, audioFrameRecords[k], frame);
        set(rdram, frame, audio_frame_record::message_type, audio_frame_record::done_message_type);
        set(rdram, frame, audio_frame_record::frame, frame);
        set(rdram, frame, audio_frame_record::buffer,
            build_alloc(rdram, ctx, heap, 1, get(rdram, maxFrameSamples) * 4, "audio output buffer"));
    }

    recomp::call(rdram, ctx, osCreateMesgQueue_recomp, audioDoneQueue, audioDoneMessages, audio_queue_messages);
    recomp::call(rdram, ctx, osCreateMesgQueue_recomp, audioMessageQueue, audioMessages, audio_queue_messages);
    recomp::call(rdram, ctx, osCreateMesgQueue_recomp, audioDmaQueue, messages, 2 * dma_count);

    // The thread starts last, when the queues, records and lists it uses exist. The flag keeps a
    // later call from creating it a second time.
    if (get(rdram, audioThreadCreated) == 0) {
        recomp::call(rdram, ctx, osCreateThread_recomp, audioThread, audio_thread_id, audioThreadEntry, 0u,
                     audioThreadStackTop, priority);
        recomp::call(rdram, ctx, osStartThread_recomp, audioThread);
        set(rdram, audioThreadCreated, 1);
    }
}

// Thread 3: a scheduler client that builds one frame per retrace into the
// records in turn and waits for each task it sent, until a message of type
// 10 closes the driver.
GAME_FUNC(0x8009FC0C, audioThreadMain) {
    using drimzel::scheduler::client;
    // The frame holds the scheduler's client record and, right behind it, the slot that receives
    // one message pointer.
    recomp::StackFrame f(rdram, ctx, client::size + 8);
    GameAddr node = f.addr();
    GameAddr received = node + client::size;
    recomp::call(rdram, ctx, addSchedulerClient, get(rdram, audioScheduler), node, audioMessageQueue);
    for (;;) {
        recomp::call(rdram, ctx, osRecvMesg_recomp, audioMessageQueue, received, drimzel::os::mesg_block);
        // A message is a pointer to a record that begins with a 16-bit type, hence the two reads.
        // Types other than the retrace and the end message are dropped.
        uint16_t type = recomp::mem_hu(rdram, recomp::mem_wu(rdram, received));
        if (type == audio_thread_end_message) break;
        if (type != drimzel::boot::message_retrace) continue;
        GameAddr frame = get(rdram, audioFrameRecords[get(rdram, audioFrameCounter) % 3]);
        // Any result but 1 means that no task was sent. Waiting on audioDoneQueue would then block
        // for good, as no done message would come.
        if (recomp::call(rdram, ctx, buildAudioTask, frame, get(rdram, frameToPlay)) != 1) continue;
        recomp::call(rdram, ctx, osRecvMesg_recomp, audioDoneQueue, received, drimzel::os::mesg_block);
        // The word 4 bytes past the message type is the record's own address, stored at set-up.
        // This frame is handed to the output at the next retrace.
        GameAddr done = recomp::mem_wu(rdram, recomp::mem_wu(rdram, received) + 4);
        recomp::call(rdram, ctx, updateAudioUnderrunState, done);
        set(rdram, frameToPlay, done);
    }
    recomp::call(rdram, ctx, alClose, synthDriver);
}

HOST_FUNC(buildAudioTask) {
    auto [frame, to_play] = recomp::args<GameAddr, GameAddr>(rdram, ctx);
    recomp::call(rdram, ctx, reclaimAudioDmaBuffers);
    uint32_t out = physical(rdram, ctx, get(rdram, frame, audio_frame_record::buffer));
    // There is no frame to play until a first task has finished, and then nothing is queued. The
    // output takes its length in bytes, hence the 4 for each sample.
    if (to_play != 0)
        recomp::call(rdram, ctx, osAiSetNextBuffer_recomp, get(rdram, to_play, audio_frame_record::buffer),
                     (uint32_t)get(rdram, to_play, audio_frame_record::sample_count) * 4);
    auto queued = (int32_t)((uint32_t)recomp::call(rdram, ctx, osAiGetLength_recomp) / 4);
    // Mended: the game keeps the low 16 bits of the count and reads them
    // back as signed; beyond 33240 queued samples that wraps into a count
    // larger than the frame's buffer. Here a count below the minimum is the
    // minimum, which is what the game gives below that queue length.
    int32_t count = (get(rdram, frameSamples) - queued + frame_headroom) & 0xFFF0;
    // The test uses the sum before masking, because the mask turns a negative sum into a large
    // count: -8 & 0xFFF0 is 65520.
    if (get(rdram, frameSamples) - queued + frame_headroom < get(rdram, minFrameSamples))
        count = get(rdram, minFrameSamples);
    set(rdram, frame, audio_frame_record::sample_count, (int16_t)count);

    // The toggle flips only after a task has been sent, so a frame that ends early writes its
    // commands into the same list again.
    int32_t toggle = get(rdram, commandListToggle);
    GameAddr list = get(rdram, audioCommandLists[(uint32_t)toggle & 1]);
    recomp::StackFrame f(rdram, ctx, 8);
    recomp::store_w(rdram, f.addr(), 0);
    auto end = (GameAddr)recomp::call(rdram, ctx, alAudioFrame, list, f.addr(), out, count);
    // A count of zero comes from a driver without players or from a first pull that did not fit.
    // An empty list is not sent, and the 0 tells the thread not to wait.
    if (recomp::mem_w(rdram, f.addr()) == 0) {
        recomp::ret(ctx, 0);
        return;
    }
    GameAddr task = audio_frame_record::task.address(frame);
    GameAddr os = sched_task::os_task.address(task);
    set(rdram, task, sched_task::header, 0u);
    set(rdram, task, sched_task::flags, 0u);
    // The list's size is the distance from its start to the end alAudioFrame returned, 8 bytes for
    // each command.
    const std::pair<recomp::Field<uint32_t>, uint32_t> words[] = {
        {os_task::type, os_task_type_audio},
        {os_task::flags, 0},
        {os_task::ucode_boot, aspmain_boot},
        {os_task::ucode_boot_size, aspmain_boot_bytes},
        {os_task::ucode, aspmain_code},
        {os_task::ucode_data, aspmain_data},
        {os_task::ucode_data_size, aspmain_data_bytes},
        {os_task::dram_stack, 0},
        {os_task::dram_stack_size, 0},
        {os_task::output_buff, 0},
        {os_task::output_buff_end, 0},
        {os_task::data_ptr, list},
        {os_task::data_size, (end - list) & ~7u},
        {os_task::yield_data_ptr, 0},
        {os_task::yield_data_size, 0},
    };
    for (auto [field, value] : words) set(rdram, os, field, value);
    set(rdram, task, sched_task::done_queue, audioDoneQueue);
    set(rdram, task, sched_task::done_message, audio_frame_record::message_type.address(frame));
    auto queue = (GameAddr)recomp::call(rdram, ctx, getSchedulerAudioTaskQueue, get(rdram, audioScheduler));
    // The done queue and message are filled in before the send, because the scheduler may take the
    // task at once.
    recomp::call(rdram, ctx, osSendMesg_recomp, queue, task, drimzel::os::mesg_block);
    set(rdram, commandListToggle, toggle ^ 1);
    recomp::ret(ctx, 1);
}

// Reads how much output is still queued; the game keeps nothing of it
// that anything reads.
HOST_FUNC(updateAudioUnderrunState) { recomp::call(rdram, ctx, osAiGetLength_recomp); }
