// Messages over one voice's chain (sample loader, resampler, envelope mixer)
// built in rdram by the constructors: each message is sent to the mixer and
// every field of the three stages is compared before and after, so a
// message that changes a field it should not shows by name.
#include <bit>
#include <map>
#include <string>

#include "synth_fixture.hpp"

namespace {

using namespace audiotest;

// One voice record holds all three stages, so their addresses are fixed offsets from this one and
// not separate allocations.
constexpr GameAddr pv = 0x80450000u;
constexpr GameAddr loader = physical_voice::loader.address(pv);
constexpr GameAddr resampler = physical_voice::resampler.address(pv);
constexpr GameAddr mixer = physical_voice::mixer.address(pv);

// An ADPCM wave of 100 bytes (not whole 9-byte frames) with a loop record
// and a codebook of order 2 with 4 predictors.
constexpr GameAddr wave = 0x80460000u;
// The loader only takes this address over in these tests; they compare it and do not look at
// sample data behind it.
constexpr GameAddr wave_data = 0x80461000u;
constexpr GameAddr wave_loop = 0x80460100u;
constexpr GameAddr wave_book = 0x80460200u;
constexpr GameAddr raw_wave = 0x80460300u;

// Fixture holding a complete chain, mixer to resampler to loader, plus an ADPCM wave ready to
// bind. Tests send messages in at the mixer end and look at what reached each stage.
class VoiceChainTest : public SynthTest {
protected:
    // The constructors run from the loader up to the mixer. Each takes its state blocks from the
    // same heap, so this order fixes the block addresses that ConstructorsBuildTheChain expects.
    VoiceChainTest() {
        call(alLoadNew, loader, dma_setup, heap);
        // The loader is the far end of the chain, so its source is null; a message that gets this
        // far has nowhere further to go.
        call(alLoadParam, loader, FilterMsgSetSource, 0u);
        call(alResampleNew, resampler, heap);
        call(alResampleParam, resampler, FilterMsgSetSource, loader);
        call(alEnvmixerNew, mixer, heap);
        call(alEnvmixerParam, mixer, FilterMsgSetSource, resampler);

        rdram.w32(wave, wave_table::base, wave_data);
        rdram.w32(wave, wave_table::length, 100);
        rdram.w8(wave, wave_table::encoding, wave_table::encoding_adpcm);
        rdram.w32(wave, wave_table::loop, wave_loop);
        rdram.w32(wave, wave_table::book, wave_book);
        // The constant wave_loop and the record wave_loop share a name. Before :: the compiler
        // looks only for types and namespaces, so the first use is the address and the second the
        // record's field. The same holds for resampler.
        rdram.w32(wave_loop, wave_loop::start, 16);
        rdram.w32(wave_loop, wave_loop::end, 64);
        rdram.w32(wave_loop, wave_loop::count, 3);
        // Bytes 0xA0 to 0xBF all differ, so a copy of the loop state that is shifted or cut short
        // does not compare equal.
        for (uint32_t i = 0; i < 32; i++) rdram.w8(wave_loop + wave_loop::state + i, (uint8_t)(0xA0 + i));
        rdram.w32(wave_book, adpcm_book::order, 2);
        rdram.w32(wave_book, adpcm_book::predictors, 4);
    }

    // Goes through the function pointer stored in the mixer, as a caller in the game code would.
    // The resampler and loader see a message only if the stage above passes it on along its source
    // link.
    void send(FilterMsg message, uint32_t argument) {
        call_address(rdram.r32(mixer, synth_filter::param_function), mixer, message, argument);
    }

    // Every field of the three stages by name, as a word.
    std::map<std::string, uint32_t> fields() {
        std::map<std::string, uint32_t> out;
        // Reads the header that the three stages share, with the stage name as key prefix. The two
        // dmem fields are halfwords and must be read as such, or a neighbouring field would be
        // mixed in.
        auto head = [&](const char* stage, GameAddr s) {
            std::string p = std::string(stage) + ".";
            out[p + "source"] = rdram.r32(s, synth_filter::source);
            out[p + "pull_function"] = rdram.r32(s, synth_filter::pull_function);
            out[p + "param_function"] = rdram.r32(s, synth_filter::param_function);
            out[p + "dmem_in"] = rdram.r16(s, synth_filter::dmem_in);
            out[p + "dmem_out"] = rdram.r16(s, synth_filter::dmem_out);
            out[p + "filter_kind"] = rdram.r32(s, synth_filter::filter_kind);
        };
// The key is made from the macro's own arguments, so loader and loop_end give "loader.loop_end".
// Floats are stored as their raw bits, which is why expectations use bit_cast.
#define W(stage, base, rec, f) out[#stage "." #f] = rdram.r32(base + rec::f.offset())
// The same for 16-bit fields. Reading a word here would also take in the halfword beside it, and a
// change to one field would be reported under two names.
#define H(stage, base, rec, f) out[#stage "." #f] = rdram.r16(base + rec::f.offset())
        head("loader", loader);
        W(loader, loader, sample_loader, decode_state);
        W(loader, loader, sample_loader, loop_decode_state);
        W(loader, loader, sample_loader, loop_start);
        W(loader, loader, sample_loader, loop_end);
        W(loader, loader, sample_loader, loop_count);
        W(loader, loader, sample_loader, wave_table);
        W(loader, loader, sample_loader, codebook_bytes);
        W(loader, loader, sample_loader, dma_function);
        W(loader, loader, sample_loader, dma_state);
        W(loader, loader, sample_loader, sample_position);
        W(loader, loader, sample_loader, frame_samples_used);
        W(loader, loader, sample_loader, first_pull);
        W(loader, loader, sample_loader, next_read_address);
        head("resampler", resampler);
        W(resampler, resampler, resampler, resample_state);
        W(resampler, resampler, resampler, pitch_ratio);
        W(resampler, resampler, resampler, unity_pitch);
        W(resampler, resampler, resampler, fraction_carry);
        W(resampler, resampler, resampler, first_pull);
        // Fields named unused are captured as well, so a message that writes one shows up as an
        // unexpected change.
        W(resampler, resampler, resampler, unused28);
        W(resampler, resampler, resampler, unused_2c);
        W(resampler, resampler, resampler, playing);
        head("mixer", mixer);
        W(mixer, mixer, envelope_mixer, mix_state);
        H(mixer, mixer, envelope_mixer, pan);
        H(mixer, mixer, envelope_mixer, volume);
        H(mixer, mixer, envelope_mixer, current_left);
        H(mixer, mixer, envelope_mixer, current_right);
        H(mixer, mixer, envelope_mixer, dry_gain);
        H(mixer, mixer, envelope_mixer, wet_gain);
        H(mixer, mixer, envelope_mixer, left_rate_fraction);
        H(mixer, mixer, envelope_mixer, left_rate_whole);
        H(mixer, mixer, envelope_mixer, left_target);
        H(mixer, mixer, envelope_mixer, right_rate_fraction);
        H(mixer, mixer, envelope_mixer, right_rate_whole);
        H(mixer, mixer, envelope_mixer, right_target);
        W(mixer, mixer, envelope_mixer, segment_position);
        W(mixer, mixer, envelope_mixer, segment_length);
        W(mixer, mixer, envelope_mixer, volume_dirty);
        W(mixer, mixer, envelope_mixer, update_head);
        W(mixer, mixer, envelope_mixer, update_tail);
        W(mixer, mixer, envelope_mixer, unused44);
        W(mixer, mixer, envelope_mixer, playing);
#undef W
#undef H
        return out;
    }

    // The fields a message changed, with their new values.
    std::map<std::string, uint32_t> changes(FilterMsg message, uint32_t argument) {
        // A full snapshot is taken on either side of the message. A field that is rewritten with
        // the value it already had does not count as changed, so tests first plant values that
        // differ from the expected ones.
        auto before = fields();
        send(message, argument);
        auto after = fields();
        std::map<std::string, uint32_t> changed;
        for (auto& [name, value] : after)
            if (before[name] != value) changed[name] = value;
        return changed;
    }
};

TEST_F(VoiceChainTest, ConstructorsBuildTheChain) {
    auto f = fields();
    EXPECT_EQ(f["loader.pull_function"], vram::alAdpcmPull);
    EXPECT_EQ(f["loader.param_function"], vram::alLoadParam);
    EXPECT_EQ(f["loader.filter_kind"], (uint32_t)FilterKindSampleLoader);
    EXPECT_EQ(f["loader.dma_function"], dma_function);
    EXPECT_EQ(f["loader.dma_state"], dma_state_word);
    EXPECT_EQ(f["loader.first_pull"], 1u);
    // No wave is bound yet; a reset in this state is covered by
    // ResetBeforeAnyWaveRewindsWithoutReadingOne.
    EXPECT_EQ(f["loader.wave_table"], 0u);
    EXPECT_EQ(f["resampler.source"], loader);
    EXPECT_EQ(f["resampler.pull_function"], vram::alResamplePull);
    EXPECT_EQ(f["resampler.filter_kind"], (uint32_t)FilterKindResampler);
    EXPECT_EQ(f["resampler.pitch_ratio"], std::bit_cast<uint32_t>(1.0f));
    EXPECT_EQ(f["resampler.first_pull"], 1u);
    EXPECT_EQ(f["mixer.source"], resampler);
    EXPECT_EQ(f["mixer.pull_function"], vram::alEnvmixerPull);
    EXPECT_EQ(f["mixer.param_function"], vram::alEnvmixerParam);
    EXPECT_EQ(f["mixer.filter_kind"], (uint32_t)FilterKindEnvelopeMixer);
    // Gains and targets start at 1 and not 0. The ramp rate is derived from target / start, a
    // ratio that a zero start would leave without a usable value.
    for (const char* one : {"mixer.volume", "mixer.left_target", "mixer.right_target", "mixer.current_left",
                            "mixer.current_right", "mixer.left_rate_whole", "mixer.volume_dirty"})
        EXPECT_EQ(f[one], 1u) << one;
    // Four distinct state blocks from the heap, in the constructors' order.
    EXPECT_EQ(f["loader.decode_state"], heap_block);
    // The spacing shows the block sizes: 32 bytes each for the loader's two states and the
    // resampler's, then 80 for the mixer's, so the heap's next free address is 176 bytes past the
    // first block.
    EXPECT_EQ(f["loader.loop_decode_state"], heap_block + 32);
    EXPECT_EQ(f["resampler.resample_state"], heap_block + 64);
    EXPECT_EQ(f["mixer.mix_state"], heap_block + 96);
    EXPECT_EQ(rdram.r32(heap, audio_library_heap::current), heap_block + 96 + 80);
    expect_stack_balanced();
}

// All messages go to one chain in turn, so each step starts from what the earlier ones left. Since
// changes() is compared as a whole map, an extra changed field fails as surely as a missing one.
TEST_F(VoiceChainTest, EachMessageChangesItsStagesOnly) {
    using Changes = std::map<std::string, uint32_t>;
    // One start message sets the flag in two stages: the mixer acts on it and also passes it on.
    // The loader shows no change.
    EXPECT_EQ(changes(FilterMsgStart, 0), (Changes{{"mixer.playing", 1}, {"resampler.playing", 1}}));
    EXPECT_EQ(changes(FilterMsgSetPitch, std::bit_cast<uint32_t>(1.5f)),
              (Changes{{"resampler.pitch_ratio", std::bit_cast<uint32_t>(1.5f)}}));
    EXPECT_EQ(changes(FilterMsgUnityPitch, 0), (Changes{{"resampler.unity_pitch", 1}}));
    // The mixer keeps this message for itself: only its own source moves, while the resampler's
    // link to the loader stays as it was.
    EXPECT_EQ(changes(FilterMsgSetSource, 0x80470000u), (Changes{{"mixer.source", 0x80470000u}}));
    // Restores the link, without which the later messages could not reach the resampler and
    // loader.
    EXPECT_EQ(changes(FilterMsgSetSource, resampler), (Changes{{"mixer.source", resampler}}));

    // Updates queue at the tail; the first one also becomes the head.
    constexpr GameAddr u1 = 0x80470100u, u2 = 0x80470200u;
    EXPECT_EQ(changes(FilterMsgAddUpdate, u1), (Changes{{"mixer.update_head", u1}, {"mixer.update_tail", u1}}));
    // With the queue no longer empty the head stays at u1, and the new record is hung on u1's next
    // link, checked below.
    EXPECT_EQ(changes(FilterMsgAddUpdate, u2), (Changes{{"mixer.update_tail", u2}}));
    EXPECT_EQ(rdram.r32(u1, synth_param_update::next), u2);

    // Binding a wave: the loader takes it and starts at sample 0, keeping
    // frame_samples_used and first_pull.
    rdram.w32(loader, sample_loader::sample_position, 77);
    // The planted 5 and 0 must survive the binding. If the loader reset them, they would appear in
    // the map as extra changes.
    rdram.w32(loader, sample_loader::frame_samples_used, 5);
    rdram.w32(loader, sample_loader::first_pull, 0);
    // Planting the raw pull function makes the switch to the ADPCM one visible; the constructor
    // had already set the latter, and rewriting it would not count as a change.
    rdram.w32(loader, synth_filter::pull_function, vram::alRaw16Pull);
    // The codebook size is order * predictors * 16 = 2 * 4 * 16 = 128 bytes. The trimming of the
    // wave's length is missing from the map because it happens in the wave record and not in a
    // stage.
    EXPECT_EQ(changes(FilterMsgSetWaveTable, wave), (Changes{{"loader.wave_table", wave},
                                                             {"loader.next_read_address", wave_data},
                                                             {"loader.sample_position", 0},
                                                             {"loader.pull_function", vram::alAdpcmPull},
                                                             {"loader.codebook_bytes", 2 * 4 * 16},
                                                             {"loader.loop_start", 16},
                                                             {"loader.loop_end", 64},
                                                             {"loader.loop_count", 3}}));

    // Messages no stage handles reach the loader and are dropped there.
    for (FilterMsg m : {FilterMsgFreeVoice, FilterMsgAddSource, FilterMsgSetOutputAddress, FilterMsgSetVolume,
                        FilterMsgSetPan, FilterMsgStopVoice, FilterMsgSetFxMix})
        EXPECT_EQ(changes(m, 0x1234u), Changes{}) << "message " << m;

    // A reset rewinds all three stages; the loader starts at the wave's base
    // again and takes the loop count afresh.
    rdram.w16(mixer, envelope_mixer::volume, 9);
    // The values planted from here on are all away from their reset state, so that each rewind is
    // seen. The loop count of 1 stands for a wave that has already looped twice.
    rdram.w32(mixer, envelope_mixer::volume_dirty, 0);
    rdram.wf(resampler, resampler::fraction_carry, 0.25f);
    rdram.w32(resampler, resampler::first_pull, 0);
    rdram.w32(loader, sample_loader::sample_position, 300);
    rdram.w32(loader, sample_loader::next_read_address, wave_data + 90);
    rdram.w32(loader, sample_loader::loop_count, 1);
    // What is absent matters too: the bound wave, the pitch ratio of 1.5 and the two queued
    // updates outlive a reset. Unity pitch, set earlier in this test, is cleared, so the kept
    // ratio applies again.
    EXPECT_EQ(changes(FilterMsgReset, 0), (Changes{{"mixer.volume_dirty", 1},
                                                   {"mixer.playing", 0},
                                                   {"mixer.volume", 1},
                                                   {"resampler.fraction_carry", 0},
                                                   {"resampler.first_pull", 1},
                                                   {"resampler.playing", 0},
                                                   {"resampler.unity_pitch", 0},
                                                   {"loader.frame_samples_used", 0},
                                                   {"loader.first_pull", 1},
                                                   {"loader.sample_position", 0},
                                                   {"loader.next_read_address", wave_data},
                                                   {"loader.loop_count", 3}}));
    expect_stack_balanced();
}

TEST_F(VoiceChainTest, ResetBeforeAnyWaveRewindsWithoutReadingOne) {
    // Only these two fields are moved off their constructed values, so only they can show in the
    // map. The other rewinds write what is already there.
    rdram.w32(loader, sample_loader::first_pull, 0);
    rdram.w32(mixer, envelope_mixer::volume_dirty, 0);
    using Changes = std::map<std::string, uint32_t>;
    // With no wave bound there is no base address or loop count to take, and the loader's read
    // address and loop fields stay put.
    EXPECT_EQ(changes(FilterMsgReset, 0), (Changes{{"mixer.volume_dirty", 1}, {"loader.first_pull", 1}}));
}

TEST_F(VoiceChainTest, AdpcmWaveIsTrimmedToWholeFramesOnce) {
    send(FilterMsgSetWaveTable, wave);
    // 100 bytes hold 11 frames of 9 bytes, and the leftover byte is dropped: 11 * 9 = 99. The new
    // length is written back into the wave record.
    EXPECT_EQ(rdram.s32(wave, wave_table::length), 99);
    // The loader keeps its own copy of the 32 loop state bytes in the block it got from the heap.
    EXPECT_EQ(rdram.read_bytes(rdram.r32(loader, sample_loader::loop_decode_state), 32),
              rdram.read_bytes(wave_loop + wave_loop::state, 32));
    // Binding again finds 99, already a multiple of 9, so the length does not shrink further.
    send(FilterMsgSetWaveTable, wave);
    EXPECT_EQ(rdram.s32(wave, wave_table::length), 99);
    EXPECT_EQ(rdram.s32(loader, sample_loader::codebook_bytes), 128);
}

TEST_F(VoiceChainTest, RawWaveAndUnknownEncodings) {
    rdram.w32(raw_wave, wave_table::base, 0x80462000u);
    rdram.w32(raw_wave, wave_table::length, 100);
    rdram.w8(raw_wave, wave_table::encoding, wave_table::encoding_raw16);
    send(FilterMsgSetWaveTable, wave); // loop fields from the ADPCM wave first
    // The raw wave has no loop record planted here, so the 16, 64 and 3 left by the ADPCM wave
    // have to be cleared; kept, they would make the raw wave loop at another wave's points.
    send(FilterMsgSetWaveTable, raw_wave);
    EXPECT_EQ(rdram.r32(loader, synth_filter::pull_function), vram::alRaw16Pull);
    EXPECT_EQ(rdram.r32(loader, sample_loader::loop_start), 0u);
    EXPECT_EQ(rdram.r32(loader, sample_loader::loop_end), 0u);
    EXPECT_EQ(rdram.s32(loader, sample_loader::loop_count), 0);
    EXPECT_EQ(rdram.s32(raw_wave, wave_table::length), 100); // only ADPCM is trimmed

    // Encoding 2 binds the wave but keeps the pull function and loop fields.
    rdram.w8(raw_wave, wave_table::encoding, 2);
    // The wave now has a loop record with nonzero values. If an unknown encoding took its loop,
    // the start would read 16 and not 0.
    rdram.w32(raw_wave, wave_table::loop, wave_loop);
    // A position other than 0 shows that the binding still rewinds the loader even though the
    // encoding is not recognised.
    rdram.w32(loader, sample_loader::sample_position, 40);
    send(FilterMsgSetWaveTable, raw_wave);
    EXPECT_EQ(rdram.r32(loader, synth_filter::pull_function), vram::alRaw16Pull);
    EXPECT_EQ(rdram.r32(loader, sample_loader::wave_table), raw_wave);
    EXPECT_EQ(rdram.s32(loader, sample_loader::sample_position), 0);
    EXPECT_EQ(rdram.r32(loader, sample_loader::loop_start), 0u);
    // A reset does not take its loop count either.
    send(FilterMsgReset, 0);
    // The bound wave's loop record says 3, so a count of 0 shows that the reset looked at the
    // encoding before taking it.
    EXPECT_EQ(rdram.s32(loader, sample_loader::loop_count), 0);
}

TEST_F(SynthTest, CopyGoesByteByByteLowestFirst) {
    // An odd address, so the copy cannot depend on word alignment.
    constexpr GameAddr from = 0x80480001u;
    for (uint32_t i = 0; i < 8; i++) rdram.w8(from + i, (uint8_t)(i + 1));
    // Each byte read may be one just written: bytes 0 and 1 go to 2 and 3, which then go to 4 and
    // 5, and byte 4 goes to 6. Byte 7 is past the count and stays 8. A copy that preserved the
    // overlap would give 1 2 1 2 3 4 5 8.
    call(alCopy, from, from + 2, 5); // overlapping upwards: repeats the first two bytes
    EXPECT_EQ(rdram.read_bytes(from, 8), (std::vector<uint8_t>{1, 2, 1, 2, 1, 2, 1, 8}));
    // A count of zero or below copies nothing, so the negative one is not taken as a huge unsigned
    // length.
    call(alCopy, from, from + 1, 0);
    call(alCopy, from, from + 1, -4);
    EXPECT_EQ(rdram.read_bytes(from, 8), (std::vector<uint8_t>{1, 2, 1, 2, 1, 2, 1, 8}));
}

} // namespace
