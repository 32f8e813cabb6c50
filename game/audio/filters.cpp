// The stages of the pull chain: the common head, the constructors the driver
// builds its chain with and the message handlers of every stage. Messages a
// stage does not handle are dropped by the loader, the buses, the output
// saver and the effect unit, and handed on to the source by the resampler
// and the envelope mixer.
#include <bit>

#include "drimzel/log.hpp"
#include "game/audio/synthesis.hpp"
#include "stages.hpp"

using namespace drimzel::audio;
using recomp::get;
using recomp::set;

namespace {

// A source of 0 ends the chain, so a stage not yet connected can take any message and it simply
// goes no further.
void forward_to_source(uint8_t* rdram, recomp_context* ctx, GameAddr stage, FilterMsg message, uint32_t argument) {
    GameAddr source = get(rdram, stage, synth_filter::source);
    if (source != 0) send_message(rdram, ctx, source, message, argument);
}

// Constructors call this before setting their own fields. It leaves the source at 0, so a stage
// that pulls from one must be given it afterwards by FilterMsgSetSource.
void new_filter(uint8_t* rdram, recomp_context* ctx, GameAddr stage, GameAddr pull, GameAddr param, FilterKind kind) {
    recomp::call(rdram, ctx, alFilterNew, stage, pull, param, kind);
}

// The loop fields of a loader from a wave's loop record, or all 0 without one.
void take_loop(uint8_t* rdram, GameAddr loader, GameAddr loop) {
    set(rdram, loader, sample_loader::loop_start, loop ? get(rdram, loop, wave_loop::start) : 0u);
    set(rdram, loader, sample_loader::loop_end, loop ? get(rdram, loop, wave_loop::end) : 0u);
    set(rdram, loader, sample_loader::loop_count, loop ? get(rdram, loop, wave_loop::count) : 0);
}

// The arguments are read from the game's registers, so both bus constructors can share this body.
// The source array belongs to the caller: only its address is kept, and it must have room for
// maximum entries.
void new_bus(uint8_t* rdram, recomp_context* ctx, GameAddr pull, GameAddr param, FilterKind kind) {
    auto [bus, sources, maximum] = recomp::args<GameAddr, GameAddr, int32_t>(rdram, ctx);
    new_filter(rdram, ctx, bus, pull, param, kind);
    set(rdram, bus, mix_bus::source_count, 0);
    set(rdram, bus, mix_bus::max_sources, maximum);
    set(rdram, bus, mix_bus::sources, sources);
}

// Mended: the game stores a source past max_sources, writing behind the
// source array; here an extra source is left out with a diagnostic.
void bus_param(uint8_t* rdram, recomp_context* ctx) {
    auto [bus, message, argument] = recomp::args<GameAddr, int32_t, uint32_t>(rdram, ctx);
    if (message == FilterMsgAddSource) {
        // The count is also the next free index, so sources keep the order they were added in. No
        // message here removes one.
        int32_t n = get(rdram, bus, mix_bus::source_count);
        if (n >= get(rdram, bus, mix_bus::max_sources)) {
            drimzel::log::warning(drimzel::log::game, "Mix bus 0x%08X holds %d sources already: source 0x%08X left out",
                                  bus, n, argument);
        } else {
            // Each entry is a 4-byte game address, so with two sources held the third goes to
            // offset 8.
            recomp::store_w(rdram, get(rdram, bus, mix_bus::sources) + 4u * (uint32_t)n, argument);
            set(rdram, bus, mix_bus::source_count, n + 1);
        }
    }
    // The result is 0 for a source that was left out as well, so the caller cannot tell from it.
    recomp::ret(ctx, 0);
}

} // namespace

// Fills the head that the stages share. pull_function and param_function are game addresses
// through which a stage is reached, which lets the loader change its pull function later without
// its neighbours knowing.
HOST_FUNC(alFilterNew) {
    auto [stage, pull, param, kind] = recomp::args<GameAddr, GameAddr, GameAddr, int32_t>(rdram, ctx);
    set(rdram, stage, synth_filter::source, 0u);
    set(rdram, stage, synth_filter::pull_function, pull);
    set(rdram, stage, synth_filter::param_function, param);
    set(rdram, stage, synth_filter::dmem_in, 0);
    set(rdram, stage, synth_filter::dmem_out, 0);
    set(rdram, stage, synth_filter::filter_kind, kind);
}

// The count is in bytes, and 0 or less copies nothing. Bytes go in ascending order, so a target
// that begins inside the source range would receive repeated data.
HOST_FUNC(alCopy) {
    auto [from, to, count] = recomp::args<GameAddr, GameAddr, int32_t>(rdram, ctx);
    for (int32_t i = 0; i < count; i++)
        recomp::store_b(rdram, to + (uint32_t)i, recomp::mem_bu(rdram, from + (uint32_t)i));
}

// The game leaves wave_table, sample_position and the loop fields as the heap
// gave them; they are zeroed here, so a reset before the first wave finds no
// wave bound.
HOST_FUNC(alLoadNew) {
    auto [loader, dma_setup, heap] = recomp::args<GameAddr, GameAddr, GameAddr>(rdram, ctx);
    // The ADPCM pull is only the starting choice; binding a wave selects the pull function that
    // fits its encoding.
    new_filter(rdram, ctx, loader, vram::alAdpcmPull, vram::alLoadParam, FilterKindSampleLoader);
    set(rdram, loader, sample_loader::decode_state,
        build_alloc(rdram, ctx, heap, 1, sample_loader::decode_state_bytes, "sample decoder state"));
    set(rdram, loader, sample_loader::loop_decode_state,
        build_alloc(rdram, ctx, heap, 1, sample_loader::decode_state_bytes, "loop decoder state"));
    // dma_setup is a function in the game. It receives the address of this loader's dma_state
    // field and returns the address of the function kept as dma_function.
    auto dma = (GameAddr)recomp::call_address(rdram, ctx, dma_setup, sample_loader::dma_state.address(loader));
    set(rdram, loader, sample_loader::dma_function, dma);
    set(rdram, loader, sample_loader::frame_samples_used, 0);
    set(rdram, loader, sample_loader::first_pull, 1);
    set(rdram, loader, sample_loader::next_read_address, 0u);
    set(rdram, loader, sample_loader::wave_table, 0u);
    set(rdram, loader, sample_loader::sample_position, 0);
    take_loop(rdram, loader, 0);
}

// Reset rewinds the wave that is bound, while FilterMsgSetWaveTable binds another one and derives
// from it all that the pull needs.
GAME_FUNC(0x800ACA10, alLoadParam, 0x1D4) {
    auto [loader, message, argument] = recomp::args<GameAddr, int32_t, uint32_t>(rdram, ctx);
    if (message == FilterMsgReset) {
        set(rdram, loader, sample_loader::frame_samples_used, 0);
        set(rdram, loader, sample_loader::first_pull, 1);
        set(rdram, loader, sample_loader::sample_position, 0);
        GameAddr wave = get(rdram, loader, sample_loader::wave_table);
        // A reset may come before the first wave; there is then no base address or loop to go back
        // to.
        if (wave != 0) {
            set(rdram, loader, sample_loader::next_read_address, get(rdram, wave, wave_table::base));
            uint8_t encoding = get(rdram, wave, wave_table::encoding);
            GameAddr loop = get(rdram, wave, wave_table::loop);
            // Only the loop count is loaded again. The loop's start and end still stand from when
            // the wave was bound.
            if ((encoding == wave_table::encoding_adpcm || encoding == wave_table::encoding_raw16) && loop != 0)
                set(rdram, loader, sample_loader::loop_count, get(rdram, loop, wave_loop::count));
        }
    } else if (message == FilterMsgSetWaveTable) {
        GameAddr wave = argument;
        set(rdram, loader, sample_loader::wave_table, wave);
        set(rdram, loader, sample_loader::next_read_address, get(rdram, wave, wave_table::base));
        set(rdram, loader, sample_loader::sample_position, 0);
        GameAddr loop = get(rdram, wave, wave_table::loop);
        uint8_t encoding = get(rdram, wave, wave_table::encoding);
        // The encoding decides the pull function and how much is read from the wave. An encoding
        // that is neither of the two leaves the pull function and the loop fields as they were.
        if (encoding == wave_table::encoding_adpcm) {
            set(rdram, loader, synth_filter::pull_function, vram::alAdpcmPull);
            // The length is cut to whole frames and written back into the wave itself, so everyone
            // using that wave sees the shorter length. With frames of 9 bytes, 100 becomes 99;
            // binding it again changes nothing more.
            int32_t frames = recomp::div_s32(get(rdram, wave, wave_table::length), wave_table::adpcm_frame_bytes);
            set(rdram, wave, wave_table::length, frames * wave_table::adpcm_frame_bytes);
            // An ADPCM wave must have a codebook, as it is read without a test. Order 2 with 4
            // predictors gives 2 x 4 x 16 = 128 bytes.
            GameAddr book = get(rdram, wave, wave_table::book);
            set(rdram, loader, sample_loader::codebook_bytes,
                get(rdram, book, adpcm_book::order) * get(rdram, book, adpcm_book::predictors) * 16);
            take_loop(rdram, loader, loop);
            // ADPCM decoding depends on the samples before, so a jump to the loop start needs the
            // decoder state of that point. The loader copies it from the loop record into its own
            // buffer.
            if (loop != 0)
                recomp::call(rdram, ctx, alCopy, loop + wave_loop::state,
                             get(rdram, loader, sample_loader::loop_decode_state),
                             (int32_t)sample_loader::decode_state_bytes);
        } else if (encoding == wave_table::encoding_raw16) {
            set(rdram, loader, synth_filter::pull_function, vram::alRaw16Pull);
            // Raw samples decode without any history, so the loop fields are enough and no state
            // is copied.
            take_loop(rdram, loader, loop);
        }
    }
}

// A new resampler has ratio 1.0 but the unity flag off, so until a message changes that it still
// runs the resample command and not the plain move.
HOST_FUNC(alResampleNew) {
    auto [resampler, heap] = recomp::args<GameAddr, GameAddr>(rdram, ctx);
    new_filter(rdram, ctx, resampler, vram::alResamplePull, vram::alResampleParam, FilterKindResampler);
    set(rdram, resampler, resampler::resample_state,
        build_alloc(rdram, ctx, heap, 1, resampler::state_bytes, "resampler state"));
    set(rdram, resampler, resampler::first_pull, 1);
    set(rdram, resampler, resampler::playing, 0);
    set(rdram, resampler, resampler::unity_pitch, 0);
    set(rdram, resampler, resampler::unused28, 0u);
    set(rdram, resampler, resampler::unused_2c, 0u);
    set(rdram, resampler, resampler::fraction_carry, 0.0f);
    set(rdram, resampler, resampler::pitch_ratio, 1.0f);
}

// Pitch and unity concern this stage alone and stop here. Reset and start change its state and
// also travel on, and what it does not know goes to the source unchanged.
GAME_FUNC(0x800AD560, alResampleParam, 0xEC) {
    auto [resampler, message, argument] = recomp::args<GameAddr, int32_t, uint32_t>(rdram, ctx);
    switch (message) {
    case FilterMsgSetSource:
        set(rdram, resampler, synth_filter::source, argument);
        break;
    // first_pull makes the next resample command start with fresh history, and the cleared carry
    // drops the old wave's fraction. The pitch ratio is kept, so a restarted voice plays at the
    // old one until a new pitch arrives.
    case FilterMsgReset:
        set(rdram, resampler, resampler::fraction_carry, 0.0f);
        set(rdram, resampler, resampler::first_pull, 1);
        set(rdram, resampler, resampler::playing, 0);
        set(rdram, resampler, resampler::unity_pitch, 0);
        forward_to_source(rdram, ctx, resampler, FilterMsgReset, 0);
        break;
    // The argument carries the bits of a float, not an integer: 0x3F800000 is 1.0. Limiting and
    // rounding wait until the next pull that resamples.
    case FilterMsgSetPitch:
        set(rdram, resampler, resampler::pitch_ratio, std::bit_cast<float>(argument));
        break;
    // While this is set, pulls ignore the pitch ratio; a reset is what clears it.
    case FilterMsgUnityPitch:
        set(rdram, resampler, resampler::unity_pitch, 1);
        break;
    case FilterMsgStart:
        set(rdram, resampler, resampler::playing, 1);
        forward_to_source(rdram, ctx, resampler, FilterMsgStart, 0);
        break;
    default:
        // This is how a wave sent to the mixer gets through to the loader.
        forward_to_source(rdram, ctx, resampler, (FilterMsg)message, argument);
        break;
    }
    recomp::ret(ctx, 0);
}

// Volume, targets and current gains start at 1 and not 0, because the ramps multiply and divide by
// the starting gain. volume_dirty is set so that the first mixed sub-frame sends its volumes.
HOST_FUNC(alEnvmixerNew) {
    auto [mixer, heap] = recomp::args<GameAddr, GameAddr>(rdram, ctx);
    new_filter(rdram, ctx, mixer, vram::alEnvmixerPull, vram::alEnvmixerParam, FilterKindEnvelopeMixer);
    set(rdram, mixer, envelope_mixer::mix_state,
        build_alloc(rdram, ctx, heap, 1, envelope_mixer::state_bytes, "envelope mixer state"));
    set(rdram, mixer, envelope_mixer::volume_dirty, 1);
    set(rdram, mixer, envelope_mixer::playing, 0);
    set(rdram, mixer, envelope_mixer::volume, 1);
    set(rdram, mixer, envelope_mixer::left_target, 1);
    set(rdram, mixer, envelope_mixer::right_target, 1);
    set(rdram, mixer, envelope_mixer::current_left, 1);
    set(rdram, mixer, envelope_mixer::current_right, 1);
    set(rdram, mixer, envelope_mixer::dry_gain, 0);
    set(rdram, mixer, envelope_mixer::wet_gain, 0);
    set(rdram, mixer, envelope_mixer::left_rate_whole, 1);
    set(rdram, mixer, envelope_mixer::left_rate_fraction, 0);
    set(rdram, mixer, envelope_mixer::segment_position, 0);
    set(rdram, mixer, envelope_mixer::segment_length, 0);
    set(rdram, mixer, envelope_mixer::pan, 0);
    set(rdram, mixer, envelope_mixer::update_head, 0u);
    set(rdram, mixer, envelope_mixer::update_tail, 0u);
    set(rdram, mixer, envelope_mixer::unused44, 0u);
}

// Changes that need an exact time come as updates in the queue and are applied by alEnvmixerPull;
// the other messages act at once.
GAME_FUNC(0x800AD974, alEnvmixerParam, 0x5F8) {
    auto [mixer, message, argument] = recomp::args<GameAddr, int32_t, uint32_t>(rdram, ctx);
    switch (message) {
    case FilterMsgSetSource:
        set(rdram, mixer, synth_filter::source, argument);
        break;
    // Appends without sorting, so updates must be added in order of time. The update's own next
    // field is not touched here and has to be 0 already, since the pull walks the list until it
    // finds 0.
    case FilterMsgAddUpdate: {
        GameAddr tail = get(rdram, mixer, envelope_mixer::update_tail);
        if (tail != 0) set(rdram, tail, synth_param_update::next, argument);
        else set(rdram, mixer, envelope_mixer::update_head, argument);
        set(rdram, mixer, envelope_mixer::update_tail, argument);
        break;
    }
    // The queue is left alone on purpose of order: a stop update sends this reset while
    // alEnvmixerPull is still walking the list, and the updates behind it must still be applied.
    case FilterMsgReset:
        set(rdram, mixer, envelope_mixer::volume_dirty, 1);
        set(rdram, mixer, envelope_mixer::playing, 0);
        set(rdram, mixer, envelope_mixer::volume, 1);
        forward_to_source(rdram, ctx, mixer, FilterMsgReset, argument);
        break;
    // playing is what lets pullEnvelopeSubFrame mix at all; before it, the mixer pulls nothing
    // from its source.
    case FilterMsgStart:
        set(rdram, mixer, envelope_mixer::playing, 1);
        forward_to_source(rdram, ctx, mixer, FilterMsgStart, argument);
        break;
    default:
        // Pitch, unity and wave messages all pass through here on their way down.
        forward_to_source(rdram, ctx, mixer, (FilterMsg)message, argument);
        break;
    }
    recomp::ret(ctx, 0);
}

// The buses differ only in their pull and message functions and their kind; the source list works
// the same for both.
HOST_FUNC(alMainBusNew) { new_bus(rdram, ctx, vram::alMainBusPull, vram::alMainBusParam, FilterKindMainBus); }

HOST_FUNC(alAuxBusNew) { new_bus(rdram, ctx, vram::alAuxBusPull, vram::alAuxBusParam, FilterKindAuxBus); }

// Effect units join the main bus through this handler too: alSynAllocFX adds each one as a source.
GAME_FUNC_ALTERED(0x800AC8C0, alMainBusParam) { bus_param(rdram, ctx); }

GAME_FUNC_ALTERED(0x800AE4C0, alAuxBusParam) { bus_param(rdram, ctx); }

// The output address stays 0 until FilterMsgSetOutputAddress supplies one, so that message has to
// come before a pull whose output is wanted.
HOST_FUNC(alSaveNew) {
    auto [saver] = recomp::args<GameAddr>(rdram, ctx);
    new_filter(rdram, ctx, saver, vram::alSavePull, vram::alSaveParam, FilterKindOutputSaver);
    set(rdram, saver, output_saver::output_address, 0u);
    set(rdram, saver, output_saver::unused18, 1);
}

// Both settings are stored as they come and take effect at the next pull. Nothing is passed on to
// the source, so a reset sent here does not reach the voices.
GAME_FUNC(0x800AE5D0, alSaveParam) {
    auto [saver, message, argument] = recomp::args<GameAddr, int32_t, uint32_t>(rdram, ctx);
    if (message == FilterMsgSetSource) set(rdram, saver, synth_filter::source, argument);
    else if (message == FilterMsgSetOutputAddress) set(rdram, saver, output_saver::output_address, argument);
    recomp::ret(ctx, 0);
}

// Only the source is set by message; alSynAllocFX makes it the aux bus the unit belongs to. Taps,
// gains and the filter are changed through alFxParamHdl instead.
GAME_FUNC(0x800B0864, alFxParam, 0x18) {
    auto [fx, message, argument] = recomp::args<GameAddr, int32_t, uint32_t>(rdram, ctx);
    if (message == FilterMsgSetSource) set(rdram, fx, synth_filter::source, argument);
    recomp::ret(ctx, 0);
}
