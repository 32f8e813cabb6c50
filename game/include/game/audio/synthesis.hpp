// The audio synthesis library: the audio heap, the stages of the pull chain
// (their common head, the stage records, constructors and message
// handlers), the buses and the output saver, the synthesis driver that runs
// one audio frame and the voices it binds to physical voices. Every record
// lies in rdram; records hold game addresses, and every call through a
// stored function address goes through recomp::call_address.
#pragma once

#include <cstdint>

#include "aspmain/aspmain.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::audio {

using recomp::GameAddr;

// ---- Audio heap ----

// audio_library_heap: a bump allocator over the sound manager's heap block.
struct audio_library_heap : recomp::Record<16> {
    static constexpr auto base = field<uint32_t>(0x0);    // first usable address, a multiple of 16
    static constexpr auto current = field<uint32_t>(0x4); // next free address, a multiple of 16
    static constexpr auto length = field<int32_t>(0x8);   // usable bytes from base
    static constexpr auto count = field<int32_t>(0xC);    // 0, not used
};

// ---- The head of every stage ----

struct synth_filter : recomp::Record<20> {
    static constexpr auto source = field<uint32_t>(0x00);         // the stage pulled from, 0 = none
    static constexpr auto pull_function = field<uint32_t>(0x04);  // vram
    static constexpr auto param_function = field<uint32_t>(0x08); // vram
    static constexpr auto dmem_in = field<int16_t>(0x0C);         // 0, not used
    static constexpr auto dmem_out = field<int16_t>(0x0E);        // 0, not used
    static constexpr auto filter_kind = field<int32_t>(0x10);
};

enum FilterKind : int32_t {
    FilterKindSampleLoader = 0,
    FilterKindResampler = 1,
    FilterKindOutputSaver = 3,
    FilterKindEnvelopeMixer = 4,
    FilterKindEffect = 5,
    FilterKindAuxBus = 6,
    FilterKindMainBus = 7,
};

// Filter messages; the same codes are the types of synth_param_update records.
enum FilterMsg : int32_t {
    FilterMsgFreeVoice = 0,
    FilterMsgSetSource = 1,
    FilterMsgAddSource = 2,
    FilterMsgAddUpdate = 3,
    FilterMsgReset = 4,
    FilterMsgSetWaveTable = 5,
    FilterMsgSetOutputAddress = 6,
    FilterMsgSetPitch = 7,
    FilterMsgUnityPitch = 8,
    FilterMsgStart = 9,
    FilterMsgSetVolume = 11,
    FilterMsgSetPan = 12,
    FilterMsgStartVoiceFull = 13,
    FilterMsgStartVoice = 14,
    FilterMsgStopVoice = 15,
    FilterMsgSetFxMix = 16,
};

// The game addresses of the stage functions the constructors store.
namespace vram {
constexpr GameAddr alMainBusParam = 0x800AC8C0u;
constexpr GameAddr alMainBusPull = 0x800AC8F0u;
constexpr GameAddr alLoadParam = 0x800ACA10u;
constexpr GameAddr alRaw16Pull = 0x800ACBE4u;
constexpr GameAddr alAdpcmPull = 0x800AD0BCu;
constexpr GameAddr alResampleParam = 0x800AD560u;
constexpr GameAddr alResamplePull = 0x800AD64Cu;
constexpr GameAddr alEnvmixerParam = 0x800AD974u;
constexpr GameAddr alEnvmixerPull = 0x800ADF6Cu;
constexpr GameAddr alAuxBusParam = 0x800AE4C0u;
constexpr GameAddr alAuxBusPull = 0x800AE4F0u;
constexpr GameAddr alSaveParam = 0x800AE5D0u;
constexpr GameAddr alSavePull = 0x800AE604u;
constexpr GameAddr alFxParamHdl = 0x800B0608u;
constexpr GameAddr alFxParam = 0x800B0864u;
constexpr GameAddr alFxPull = 0x800B087Cu;
} // namespace vram

// DMEM buffer offsets the pulls write into their commands (bytes from the
// microcode's buffer area; each mix buffer holds 160 samples).
namespace dmem {
constexpr uint16_t decoder_input = 0;      // sample-decoder input
constexpr uint16_t resampler_output = 0;   // the envelope mixer's input
constexpr uint16_t effect_scratch_a = 0;   // effect unit
constexpr uint16_t interleaved_output = 0; // the saved stereo frame, 640 bytes at most
constexpr uint16_t decoder_output = 320;   // the resampler's input; may run on up to main_left
constexpr uint16_t effect_scratch_b = 320; // effect unit
constexpr uint16_t effect_scratch_c = 640; // effect unit: chorus source
constexpr uint16_t main_left = 1088;       // main (dry) left
constexpr uint16_t main_right = 1408;      // main (dry) right
constexpr uint16_t aux_left = 1728;        // aux (effect) left
constexpr uint16_t aux_right = 2048;       // aux (effect) right
constexpr uint16_t mix_buffer_bytes = 320; // 160 samples
} // namespace dmem

// ---- Stage records (each begins with a synth_filter) ----

struct sample_loader : recomp::Record<72> {
    static constexpr auto decode_state = field<uint32_t>(0x14);      // AdpcmDecoderState, 32 bytes
    static constexpr auto loop_decode_state = field<uint32_t>(0x18); // the decoder state at the loop start
    static constexpr auto loop_start = field<uint32_t>(0x1C);
    static constexpr auto loop_end = field<uint32_t>(0x20);
    static constexpr auto loop_count = field<int32_t>(0x24); // -1 forever, 0 play on past loop_end
    static constexpr auto wave_table = field<uint32_t>(0x28);
    static constexpr auto codebook_bytes = field<int32_t>(0x2C);
    static constexpr auto dma_function = field<uint32_t>(0x30);
    static constexpr auto dma_state = field<uint32_t>(0x34);
    static constexpr auto sample_position = field<int32_t>(0x38);
    static constexpr auto frame_samples_used = field<int32_t>(0x3C);
    static constexpr auto first_pull = field<int32_t>(0x40);
    static constexpr auto next_read_address = field<uint32_t>(0x44);
    static constexpr uint32_t decode_state_bytes = 32;
};

// wave_table of the sample-bank format, as the loader reads it.
struct wave_table : recomp::Record<20> {
    static constexpr auto base = field<uint32_t>(0x00);
    static constexpr auto length = field<int32_t>(0x04); // bytes
    static constexpr auto encoding = field<uint8_t>(0x08);
    static constexpr auto remapped = field<uint8_t>(0x09); // 1 once the music library made it absolute
    static constexpr auto loop = field<uint32_t>(0x0C);    // wave_loop, 0 = none
    static constexpr auto book = field<uint32_t>(0x10);    // adpcm_book (ADPCM only)
    static constexpr uint8_t encoding_adpcm = 0;
    static constexpr uint8_t encoding_raw16 = 1;
    static constexpr int32_t adpcm_frame_bytes = 9;
};

// The loop record of a wave; an ADPCM one carries the decoder state at the
// loop start.
struct wave_loop : recomp::Record<44> {
    static constexpr auto start = field<uint32_t>(0x00);
    static constexpr auto end = field<uint32_t>(0x04);
    static constexpr auto count = field<int32_t>(0x08);
    static constexpr uint32_t state = 0x0C; // offset of the 32-byte AdpcmDecoderState
};

struct adpcm_book : recomp::Record<8> {
    static constexpr auto order = field<int32_t>(0x00);
    static constexpr auto predictors = field<int32_t>(0x04);
};

struct resampler : recomp::Record<52> {
    static constexpr auto resample_state = field<uint32_t>(0x14); // ResamplerState, 32 bytes
    static constexpr auto pitch_ratio = field<float>(0x18);
    static constexpr auto unity_pitch = field<int32_t>(0x1C);
    static constexpr auto fraction_carry = field<float>(0x20);
    static constexpr auto first_pull = field<int32_t>(0x24);
    static constexpr auto unused28 = field<uint32_t>(0x28);
    static constexpr auto unused_2c = field<uint32_t>(0x2C);
    static constexpr auto playing = field<int32_t>(0x30);
    static constexpr uint32_t state_bytes = 32;
};

struct envelope_mixer : recomp::Record<76> {
    static constexpr auto mix_state = field<uint32_t>(0x14); // EnvelopeMixerState, 80 bytes
    static constexpr auto pan = field<int16_t>(0x18);
    static constexpr auto volume = field<int16_t>(0x1A);
    static constexpr auto current_left = field<int16_t>(0x1C);
    static constexpr auto current_right = field<int16_t>(0x1E);
    static constexpr auto dry_gain = field<int16_t>(0x20);
    static constexpr auto wet_gain = field<int16_t>(0x22);
    static constexpr auto left_rate_fraction = field<uint16_t>(0x24);
    static constexpr auto left_rate_whole = field<int16_t>(0x26);
    static constexpr auto left_target = field<int16_t>(0x28);
    static constexpr auto right_rate_fraction = field<uint16_t>(0x2A);
    static constexpr auto right_rate_whole = field<int16_t>(0x2C);
    static constexpr auto right_target = field<int16_t>(0x2E);
    static constexpr auto segment_position = field<int32_t>(0x30);
    static constexpr auto segment_length = field<int32_t>(0x34);
    static constexpr auto volume_dirty = field<int32_t>(0x38);
    static constexpr auto update_head = field<uint32_t>(0x3C);
    static constexpr auto update_tail = field<uint32_t>(0x40);
    static constexpr auto unused44 = field<uint32_t>(0x44);
    static constexpr auto playing = field<int32_t>(0x48);
    static constexpr uint32_t state_bytes = 80;
};

// mix_bus: the main bus; an aux_mix_bus is one followed by its FxUnit.
struct mix_bus : recomp::Record<32> {
    static constexpr auto source_count = field<int32_t>(0x14);
    static constexpr auto max_sources = field<int32_t>(0x18);
    static constexpr auto sources = field<uint32_t>(0x1C); // max_sources stage addresses
};
struct aux_mix_bus : recomp::Record<76> {
    static constexpr uint32_t fx_unit = 0x20; // offset of the 44-byte FxUnit
};

struct output_saver : recomp::Record<28> {
    static constexpr auto output_address = field<uint32_t>(0x14); // physical
    static constexpr auto unused18 = field<int32_t>(0x18);        // 1, not read
};

// ---- Effect unit ----

// fx_unit (FxUnit): the stage between aux bus 0 and the main bus; a
// synth_filter head, then a circular delay memory of s16 samples and the
// delay lines run over it.
struct fx_unit : recomp::Record<44> {
    static constexpr auto delay_base = field<uint32_t>(0x14);      // delayBase: start of the memory
    static constexpr auto delay_input = field<uint32_t>(0x18);     // delayInput: write position
    static constexpr auto delay_length = field<uint32_t>(0x1C);    // delayLength: samples
    static constexpr auto delay_lines = field<uint32_t>(0x20);     // delayLines: delay_line array
    static constexpr auto delay_line_count = field<uint8_t>(0x24); // delayLineCount
    static constexpr auto param_handler = field<uint32_t>(0x28);   // paramHandler: vram of alFxParamHdl
};

// delay_line (DelayLine): taps are samples behind the write position.
struct delay_line : recomp::Record<40> {
    static constexpr auto input_offset = field<uint32_t>(0x00);         // inputOffset
    static constexpr auto output_offset = field<uint32_t>(0x04);        // outputOffset
    static constexpr auto feed_forward_gain = field<int16_t>(0x08);     // feedForwardGain, Q15
    static constexpr auto feedback_gain = field<int16_t>(0x0A);         // feedbackGain, Q15
    static constexpr auto output_gain = field<int16_t>(0x0C);           // outputGain, Q15
    static constexpr auto modulation_step = field<float>(0x10);         // modulationStep
    static constexpr auto modulation_phase = field<float>(0x14);        // modulationPhase, (-2, 2]
    static constexpr auto modulation_offset = field<int32_t>(0x18);     // modulationOffset
    static constexpr auto modulation_depth = field<float>(0x1C);        // modulationDepth, samples
    static constexpr auto low_pass = field<uint32_t>(0x20);             // lowPass: low_pass_filter or 0
    static constexpr auto modulation_resampler = field<uint32_t>(0x24); // modulationResampler (chorus) or 0
};

// low_pass_filter (LowPassFilter): a one-pole filter run by the pole-filter
// command; the coefficients are loaded into DMEM as one block.
struct low_pass_filter : recomp::Record<48> {
    static constexpr auto cutoff = field<int16_t>(0x00);
    static constexpr auto input_gain = field<int16_t>(0x02); // inputGain
    static constexpr auto coefficients = array<int16_t, 16>(0x08);
    static constexpr auto pole_state = field<uint32_t>(0x28); // poleState: 8-byte PoleFilterState
    static constexpr auto first_pull = field<int32_t>(0x2C);  // firstPull
    static constexpr uint32_t pole_state_bytes = 8;
    static constexpr uint32_t coefficient_bytes = 32;
};

// The effect parameter lists in the game's data (s32 words: line count,
// delay length, then 8 words per line), by the configuration's effect type;
// type 6 is the configuration's custom list, 0 and above 6 the last one.
namespace fx_params {
constexpr GameAddr type1 = 0x800E01B0u;
constexpr GameAddr type2 = 0x800E0218u;
constexpr GameAddr type3 = 0x800E02C8u;
constexpr GameAddr type4 = 0x800E02F0u;
constexpr GameAddr type5 = 0x800E02A0u;
constexpr GameAddr fallback = 0x800E0318u;
constexpr uint8_t custom_type = 6;
constexpr uint32_t words_per_line = 8;
} // namespace fx_params
// Game data: the divisors that turn a chorus depth into samples, one used by
// alFxNew, one by alFxParamHdl.
constexpr recomp::Global<double> fxChorusDepthScale{0x800E1DC8u};
constexpr recomp::Global<double> fxParamChorusDepthScale{0x800E1EF0u};

// ---- Synthesis driver ----

// A link pair or the links of a list element: voices go in right after a
// pair, so its first word is the list's first element.
struct list_link : recomp::Record<8> {
    static constexpr auto next = field<uint32_t>(0x0);
    static constexpr auto prev = field<uint32_t>(0x4);
};

struct synth_driver : recomp::Record<76> {
    static constexpr auto players = field<uint32_t>(0x00);
    static constexpr auto free_voices = field<list_link>(0x04);
    static constexpr auto busy_voices = field<list_link>(0x0C);
    static constexpr auto released_voices = field<list_link>(0x14);
    static constexpr auto parameter_time = field<int32_t>(0x1C);
    static constexpr auto current_time = field<int32_t>(0x20);
    static constexpr auto dma_initialiser = field<uint32_t>(0x24);
    static constexpr auto heap = field<uint32_t>(0x28);
    static constexpr auto free_updates = field<uint32_t>(0x2C);
    static constexpr auto main_bus = field<uint32_t>(0x30);
    static constexpr auto aux_buses = field<uint32_t>(0x34);
    static constexpr auto output_saver = field<uint32_t>(0x38);
    static constexpr auto voice_count = field<int32_t>(0x3C);
    static constexpr auto aux_bus_count = field<int32_t>(0x40);
    static constexpr auto output_rate = field<int32_t>(0x44);
    static constexpr auto pull_size = field<int32_t>(0x48);
    static constexpr int32_t pull_samples = 160;
};

struct synth_config : recomp::Record<0x24> {
    static constexpr auto voice_count = field<int32_t>(0x00);
    static constexpr auto physical_voice_count = field<int32_t>(0x04);
    static constexpr auto update_count = field<int32_t>(0x08);
    static constexpr auto dma_initialiser = field<uint32_t>(0x10);
    static constexpr auto heap = field<uint32_t>(0x14);
    static constexpr auto output_rate = field<int32_t>(0x18);
    static constexpr auto effect_type = field<uint8_t>(0x1C);
    static constexpr auto custom_effects = field<uint32_t>(0x20);
};

struct synth_player : recomp::Record<0x14> {
    static constexpr auto next = field<uint32_t>(0x00);
    static constexpr auto client_data = field<uint32_t>(0x04);
    static constexpr auto handler = field<uint32_t>(0x08); // takes the player, returns the interval
    static constexpr auto next_time = field<int32_t>(0x10);
};

// The open driver, or 0.
constexpr recomp::Global<uint32_t> synthDriverPointer{0x800E0060u};
// The game's one driver.
constexpr GameAddr synthDriver = 0x8015A8D8u;
// Game data: interval units per second of the players' intervals, and time
// units per second of the ramp times (both microseconds in this game).
constexpr recomp::Global<double> intervalUnitsPerSecond{0x800E1BD8u};
constexpr recomp::Global<double> timeUnitsPerSecond{0x800E1BD0u};
// Capacity of an audio command list in commands.
constexpr recomp::Global<int32_t> maxAudioCommands{0x8015C940u};

// ---- Synthesis voices ----

struct synth_voice : recomp::Record<28> {
    static constexpr auto physical_voice = field<uint32_t>(0x08);
    static constexpr auto unused_0c = field<uint32_t>(0x0C);
    static constexpr auto unused14 = field<uint16_t>(0x14);
    static constexpr auto priority = field<int16_t>(0x16);
    static constexpr auto effect_bus = field<int16_t>(0x18);
    static constexpr auto unity_pitch = field<uint16_t>(0x1A);
};

struct voice_config : recomp::Record<6> {
    static constexpr auto priority = field<int16_t>(0x0);
    static constexpr auto effect_bus = field<int16_t>(0x2);
    static constexpr auto unity_pitch = field<uint8_t>(0x4);
};

struct physical_voice : recomp::Record<220> {
    static constexpr auto next = field<uint32_t>(0x00);
    static constexpr auto prev = field<uint32_t>(0x04);
    static constexpr auto voice = field<uint32_t>(0x08);
    static constexpr auto update_stage = field<uint32_t>(0x0C);
    static constexpr auto loader = field<sample_loader>(0x10);
    static constexpr auto resampler = field<audio::resampler>(0x58);
    static constexpr auto mixer = field<envelope_mixer>(0x8C);
    static constexpr auto delay = field<int32_t>(0xD8);
    static constexpr int32_t takeover_delay = 512;
    static constexpr int32_t takeover_fade = 448; // takeover_delay - 64
};

struct synth_param_update : recomp::Record<28> {
    static constexpr auto next = field<uint32_t>(0x00);
    static constexpr auto time = field<int32_t>(0x04);
    static constexpr auto type = field<uint16_t>(0x08);
    static constexpr auto unity_pitch = field<uint16_t>(0x0A);
    static constexpr auto value = field<uint32_t>(0x0C);
    static constexpr auto ramp_samples = field<int32_t>(0x10);
};

// ---- Command list ----

// Starts the command list of a frame at list: appends end at list +
// 8 x maxAudioCommands, and the list may fill again (counted).
// Until a list is begun every command is dropped.
void begin_command_list(GameAddr list);
// Appends one command at cmd and returns the address after it. A command
// past the list's end fills the list: it and every later one are dropped
// and cmd returned; the first list of the run that fills is said, the
// others are counted. The saver's pull and the frame's
// pull each leave out whole what they wrote into a list that filled, so a
// full list holds whole pulls the microcode runs to their end.
GameAddr append_command(uint8_t* rdram, GameAddr cmd, uint32_t w0, uint32_t w1);
// Whether the list being written has filled.
bool command_list_full();
// The lists that have filled this run.
uint64_t command_lists_cut();
// Starts the count afresh, so that the next full list is said again (a new
// game image in the same process).
void forget_cut_command_lists();
// At the end of the run: one line with the count of lists that filled,
// none when no list did.
void report_cut_command_lists();
// The first word of a command.
constexpr uint32_t command_w0(aspmain::AudioOp op, uint8_t flags, uint16_t field) {
    return ((uint32_t)op << 24) | ((uint32_t)flags << 16) | field;
}

} // namespace drimzel::audio

extern "C" {
void alHeapInit(uint8_t* rdram, recomp_context* ctx);
void alHeapDBAlloc(uint8_t* rdram, recomp_context* ctx);

void alFilterNew(uint8_t* rdram, recomp_context* ctx);
void alLoadNew(uint8_t* rdram, recomp_context* ctx);
void alResampleNew(uint8_t* rdram, recomp_context* ctx);
void alEnvmixerNew(uint8_t* rdram, recomp_context* ctx);
void alAuxBusNew(uint8_t* rdram, recomp_context* ctx);
void alMainBusNew(uint8_t* rdram, recomp_context* ctx);
void alSaveNew(uint8_t* rdram, recomp_context* ctx);
void alCopy(uint8_t* rdram, recomp_context* ctx);
void alLoadParam(uint8_t* rdram, recomp_context* ctx);
void alResampleParam(uint8_t* rdram, recomp_context* ctx);
void alEnvmixerParam(uint8_t* rdram, recomp_context* ctx);
void alMainBusParam(uint8_t* rdram, recomp_context* ctx);
void alAuxBusParam(uint8_t* rdram, recomp_context* ctx);
void alSaveParam(uint8_t* rdram, recomp_context* ctx);
void alFxParam(uint8_t* rdram, recomp_context* ctx);
void alFxNew(uint8_t* rdram, recomp_context* ctx);
void alFxPull(uint8_t* rdram, recomp_context* ctx);
void alFxParamHdl(uint8_t* rdram, recomp_context* ctx);
void alSynAllocFX(uint8_t* rdram, recomp_context* ctx);
void init_lpfilter(uint8_t* rdram, recomp_context* ctx);
void _saveBuffer(uint8_t* rdram, recomp_context* ctx);
void _loadBuffer(uint8_t* rdram, recomp_context* ctx);
void _loadOutputBuffer(uint8_t* rdram, recomp_context* ctx);
void _doModFunc(uint8_t* rdram, recomp_context* ctx);
void _filterBuffer(uint8_t* rdram, recomp_context* ctx);
void alAuxBusPull(uint8_t* rdram, recomp_context* ctx);
void alMainBusPull(uint8_t* rdram, recomp_context* ctx);
void alSavePull(uint8_t* rdram, recomp_context* ctx);

void alInit(uint8_t* rdram, recomp_context* ctx);
void alSynNew(uint8_t* rdram, recomp_context* ctx);
void alClose(uint8_t* rdram, recomp_context* ctx);
void alSynDelete(uint8_t* rdram, recomp_context* ctx);
void alSynAddPlayer(uint8_t* rdram, recomp_context* ctx);
void alAudioFrame(uint8_t* rdram, recomp_context* ctx);

void alSynStartVoice(uint8_t* rdram, recomp_context* ctx);
void alSynStopVoice(uint8_t* rdram, recomp_context* ctx);
void alSynSetVol(uint8_t* rdram, recomp_context* ctx);
void alSynSetPan(uint8_t* rdram, recomp_context* ctx);
void alSynSetPitch(uint8_t* rdram, recomp_context* ctx);
void alSynSetFXMix(uint8_t* rdram, recomp_context* ctx);
void alSynAllocVoice(uint8_t* rdram, recomp_context* ctx);
void _allocatePVoice(uint8_t* rdram, recomp_context* ctx);
void _freePVoice(uint8_t* rdram, recomp_context* ctx);
void _collectPVoices(uint8_t* rdram, recomp_context* ctx);
void __allocParam(uint8_t* rdram, recomp_context* ctx);
void __freeParam(uint8_t* rdram, recomp_context* ctx);
void _timeToSamples(uint8_t* rdram, recomp_context* ctx);
void alLink(uint8_t* rdram, recomp_context* ctx);
void alUnlink(uint8_t* rdram, recomp_context* ctx);
}
