// The synthesis driver: what alSynNew builds, opening and closing, the
// players' due times within a frame, the pulls of a frame, the sample
// conversions in the precision the game computes them in, and the effect
// unit's output against a model of its delay lines.
#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "drimzel/log.hpp"
#include "synth_fixture.hpp"

namespace {

using namespace audiotest;

constexpr GameAddr config = 0x80480000u;
constexpr GameAddr handler = 0x80E20060u;
constexpr GameAddr players[2] = {0x80480100u, 0x80480140u};
constexpr GameAddr probe = 0x80200600u; // a marker stage under the saver
constexpr GameAddr count_out = 0x80310000u;
constexpr uint32_t output_phys = 0x00220000u;
constexpr int32_t rate = 1000000; // one sample per interval unit

struct Call {
    GameAddr player;
    int32_t parameter_time, current_time;
    bool operator==(const Call&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Call& c) {
    return os << "{0x" << std::hex << c.player << std::dec << " at " << c.parameter_time << "/" << c.current_time
              << "}";
}
std::vector<Call> calls;

// A player's handler: records the call and returns the interval the test
// keeps in the player's client data.
void test_handler(uint8_t* rdram, recomp_context* ctx) {
    auto [player] = recomp::args<GameAddr>(rdram, ctx);
    calls.push_back({player, recomp::get(rdram, synthDriver, synth_driver::parameter_time),
                     recomp::get(rdram, synthDriver, synth_driver::current_time)});
    recomp::ret(ctx, recomp::get(rdram, player, synth_player::client_data));
}

class DriverTest : public SynthTest {
protected:
    DriverTest() {
        testkit::register_function(handler, test_handler);
        calls.clear();
        // A full list is said once a run: each test is a run of its own.
        drimzel::audio::forget_cut_command_lists();
    }

    void configure(int32_t voices, int32_t updates, int32_t output_rate = rate) {
        rdram.w32(config, synth_config::voice_count, (uint32_t)voices);
        rdram.w32(config, synth_config::physical_voice_count, (uint32_t)voices);
        rdram.w32(config, synth_config::update_count, (uint32_t)updates);
        rdram.w32(config, synth_config::dma_initialiser, dma_setup);
        rdram.w32(config, synth_config::heap, heap);
        rdram.w32(config, synth_config::output_rate, (uint32_t)output_rate);
    }

    // A driver of no physical voices whose saver pulls the probe stage.
    void open(int32_t output_rate = rate) {
        configure(0, 4, output_rate);
        call(alInit, synthDriver, config);
        test_stage(probe, marker_source_pull);
        rdram.w32(rdram.r32(synthDriver, synth_driver::output_saver), synth_filter::source, probe);
    }

    void add_player(GameAddr player, int32_t interval) {
        call(alSynAddPlayer, synthDriver, player);
        rdram.w32(player, synth_player::handler, handler);
        rdram.w32(player, synth_player::client_data, (uint32_t)interval);
    }

    GameAddr frame(int32_t samples) {
        GameAddr end = (GameAddr)call(alAudioFrame, command_list, count_out, output_phys, samples);
        expect_stack_balanced();
        return end;
    }

    void set_time(int32_t t) { rdram.w32(synthDriver, synth_driver::current_time, (uint32_t)t); }
    int32_t time() const { return rdram.s32(synthDriver, synth_driver::current_time); }
    int32_t parameter_time() const { return rdram.s32(synthDriver, synth_driver::parameter_time); }
};

TEST_F(DriverTest, SynNewBuildsTheGraph) {
    configure(3, 4);
    call(alInit, synthDriver, config);
    EXPECT_EQ(rdram.r32(synthDriverPointer), synthDriver);
    const GameAddr d = synthDriver;
    EXPECT_EQ(rdram.s32(d, synth_driver::voice_count), 3);
    EXPECT_EQ(rdram.s32(d, synth_driver::pull_size), 160);
    EXPECT_EQ(rdram.s32(d, synth_driver::output_rate), rate);
    EXPECT_EQ(rdram.s32(d, synth_driver::aux_bus_count), 1);
    EXPECT_EQ(rdram.r32(d, synth_driver::heap), heap);

    // The records in the order they are taken from the heap.
    const GameAddr saver = heap_block, aux = saver + 32, aux_sources = aux + 80, main_bus = aux_sources + 16,
                   main_sources = main_bus + 32, physical = main_sources + 16;
    EXPECT_EQ(rdram.r32(d, synth_driver::output_saver), saver);
    EXPECT_EQ(rdram.r32(d, synth_driver::aux_buses), aux);
    EXPECT_EQ(rdram.r32(d, synth_driver::main_bus), main_bus);
    EXPECT_EQ(rdram.r32(saver, synth_filter::source), main_bus);
    EXPECT_EQ(rdram.r32(saver, synth_filter::pull_function), vram::alSavePull);
    EXPECT_EQ(rdram.r32(main_bus, mix_bus::sources), main_sources);
    EXPECT_EQ(rdram.s32(main_bus, mix_bus::source_count), 1);
    EXPECT_EQ(rdram.r32(main_sources), aux);
    EXPECT_EQ(rdram.r32(aux, mix_bus::sources), aux_sources);
    EXPECT_EQ(rdram.s32(aux, mix_bus::max_sources), 3);
    EXPECT_EQ(rdram.s32(aux, mix_bus::source_count), 3);

    // Each voice: loader, resampler, mixer chained, the mixer on the aux
    // bus in array order; the free list runs from the last voice back.
    GameAddr pv[3];
    for (uint32_t i = 0; i < 3; i++) {
        pv[i] = physical + physical_voice::size * i;
        GameAddr mixer = physical_voice::mixer.address(pv[i]);
        EXPECT_EQ(rdram.r32(aux_sources + 4 * i), mixer);
        EXPECT_EQ(rdram.r32(pv[i], physical_voice::update_stage), mixer);
        EXPECT_EQ(rdram.r32(mixer, synth_filter::source), physical_voice::resampler.address(pv[i]));
        EXPECT_EQ(rdram.r32(physical_voice::resampler.address(pv[i]), synth_filter::source),
                  physical_voice::loader.address(pv[i]));
        EXPECT_EQ(rdram.r32(physical_voice::loader.address(pv[i]), sample_loader::dma_function), dma_function);
    }
    const GameAddr free_pair = synth_driver::free_voices.address(d);
    EXPECT_EQ(rdram.r32(free_pair), pv[2]);
    EXPECT_EQ(rdram.r32(pv[2], physical_voice::prev), free_pair);
    EXPECT_EQ(rdram.r32(pv[2], physical_voice::next), pv[1]);
    EXPECT_EQ(rdram.r32(pv[1], physical_voice::prev), pv[2]);
    EXPECT_EQ(rdram.r32(pv[1], physical_voice::next), pv[0]);
    EXPECT_EQ(rdram.r32(pv[0], physical_voice::prev), pv[1]);
    EXPECT_EQ(rdram.r32(pv[0], physical_voice::next), 0u);
    EXPECT_EQ(rdram.r32(free_pair + 4), 0u);
    for (auto pair : {synth_driver::busy_voices, synth_driver::released_voices}) {
        EXPECT_EQ(rdram.r32(pair.address(d)), 0u);
        EXPECT_EQ(rdram.r32(pair.address(d) + 4), 0u);
    }

    // The update pool hands out the last record first.
    // After the voices' array (rounded to 16 bytes) and their four state
    // blocks each.
    const GameAddr updates = physical + 672 + 3 * (32 + 32 + 32 + 80);
    std::vector<GameAddr> pool;
    for (GameAddr u = rdram.r32(d, synth_driver::free_updates); u != 0; u = rdram.r32(u, synth_param_update::next))
        pool.push_back(u);
    EXPECT_EQ(pool, (std::vector<GameAddr>{updates + 84, updates + 56, updates + 28, updates}));
    expect_stack_balanced();
}

TEST_F(DriverTest, OpensOnceAndCloses) {
    open();
    add_player(players[0], 100);
    constexpr GameAddr other = 0x80490000u;
    call(alInit, other, config);
    EXPECT_EQ(rdram.r32(synthDriverPointer), synthDriver);
    EXPECT_EQ(rdram.r32(other, synth_driver::pull_size), 0u);
    call(alClose, synthDriver);
    EXPECT_EQ(rdram.r32(synthDriverPointer), 0u);
    EXPECT_EQ(rdram.r32(synthDriver, synth_driver::players), 0u);
    call(alClose, synthDriver);
    EXPECT_EQ(rdram.r32(synthDriverPointer), 0u);
}

// A non-zero effect type puts the effect unit between the aux bus and the
// main bus: the unit pulls the aux bus and is the main bus's only source.
TEST_F(DriverTest, EffectTypeTwoPlacesTheUnitBetweenTheBuses) {
    configure(1, 4);
    rdram.w8(config, synth_config::effect_type, 2);
    const uint32_t list[] = {1, 320, 0, 160, 0, 0x2000, 0x4000, 0, 0, 0};
    for (uint32_t i = 0; i < 10; i++) rdram.w32(fx_params::type2 + 4 * i, list[i]);
    call(alInit, synthDriver, config);
    expect_stack_balanced();
    const GameAddr aux = rdram.r32(synthDriver, synth_driver::aux_buses);
    const GameAddr main_bus = rdram.r32(synthDriver, synth_driver::main_bus);
    const GameAddr fx = aux + aux_mix_bus::fx_unit;
    EXPECT_EQ(rdram.s32(main_bus, mix_bus::source_count), 1);
    EXPECT_EQ(rdram.r32(rdram.r32(main_bus, mix_bus::sources)), fx);
    EXPECT_EQ(rdram.r32(fx, synth_filter::source), aux);
    EXPECT_EQ(rdram.r32(fx, synth_filter::pull_function), vram::alFxPull);
    EXPECT_EQ(rdram.r32(fx, fx_unit::delay_length), 320u);
    EXPECT_EQ(rdram.r8(fx, fx_unit::delay_line_count), 1u);
    EXPECT_EQ(rdram.s16(rdram.r32(fx, fx_unit::delay_lines), delay_line::output_gain), 0x4000);

    // A frame runs the aux bus under the unit: aux clears, the bus's source
    // (a marker stage in place of the voice), then the unit's mono mix, its
    // line, the main-bus mixes and the saver.
    test_stage(probe, marker_source_pull);
    rdram.w32(rdram.r32(aux, mix_bus::sources), probe);
    add_player(players[0], 100000);
    GameAddr end = frame(160);
    auto words = decode(rdram, command_list, end);
    ASSERT_GE(words.size(), 8u);
    EXPECT_EQ(words[3], "ClearBuffer offset=1728 count=320");
    EXPECT_EQ(words[4], "ClearBuffer offset=2048 count=320");
    EXPECT_EQ(words[5], marker(probe));
    EXPECT_EQ(words[7], "Mix gain=-9597 from=1728 to=1728");
    EXPECT_EQ(words[words.size() - 8], "MoveDmem from=2048 to=1728 count=320");
}

TEST_F(DriverTest, BuildFailsNamingWhatHadNoRoom) {
    configure(24, 256);
    call(alHeapInit, heap, heap_block, 0x200);
    EXPECT_EXIT(call(alInit, synthDriver, config), ::testing::ExitedWithCode(1), "no room for the physical voices");
}

TEST_F(DriverTest, NoPlayerGivesAnEmptyList) {
    open();
    rdram.w32(count_out, 77);
    rdram.w32(command_list, 0xEEEEEEEEu);
    EXPECT_EQ(frame(368), command_list);
    EXPECT_EQ(rdram.s32(count_out), 0);
    EXPECT_EQ(rdram.r32(command_list), 0xEEEEEEEEu);
    EXPECT_EQ(time(), 0);
}

TEST_F(DriverTest, FramePullsInChunksOf160) {
    open();
    add_player(players[0], 100000);
    set_time(1000);
    rdram.w32(players[0], synth_player::next_time, 5000);
    GameAddr end = frame(368);
    EXPECT_EQ(rdram.s32(count_out), 18);
    EXPECT_EQ(end, command_list + 18 * 8);
    std::vector<std::string> want;
    const int32_t chunks[3] = {160, 160, 48};
    uint32_t out = output_phys;
    for (int32_t n : chunks) {
        std::vector<std::string> chunk = {"SetSegment segment=0 base=0x0",
                                          marker(probe),
                                          "SetBuffer in=0 out=0 count=" + std::to_string(2 * n),
                                          "Interleave left=1088 right=1408",
                                          "SetBuffer in=0 out=0 count=" + std::to_string(4 * n),
                                          "SaveBuffer destination=" + hex(out)};
        want.insert(want.end(), chunk.begin(), chunk.end());
        out += 4 * (uint32_t)n;
    }
    EXPECT_EQ(decode(rdram, command_list, end), want);
    ASSERT_EQ(pulls.size(), 3u);
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_EQ(pulls[i].count, chunks[i]);
        EXPECT_EQ(pulls[i].time, 1000 + 160 * (int32_t)i);
        EXPECT_EQ(pulls[i].outp, pulls[0].outp);
    }
    EXPECT_EQ(time(), 1368);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(parameter_time(), 5000 & ~15);
}

// The lines about full audio command lists.
std::vector<std::string> audio_list_lines(const drimzel::log::Capture& capture) {
    std::vector<std::string> out;
    for (const auto& l : capture.lines())
        if (l.text.starts_with("Audio command list")) out.push_back(l.text);
    return out;
}

// A pull that does not fit is left out whole and the list ends after the
// pulls before it; what it would have saved is silent. The first list of
// the run that fills is said in one line, every later one only counted.
TEST_F(DriverTest, AFullListEndsAfterTheWholePullsBeforeIt) {
    const uint64_t cut_before = drimzel::audio::command_lists_cut();
    drimzel::log::Capture said;
    struct Case {
        int32_t capacity;
        uint32_t whole_pulls; // of 6 commands each
    };
    const Case cases[] = {{13, 2}, {17, 2}, {12, 2}, {11, 1}, {5, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        reset_heap();
        pulls.clear();
        open();
        add_player(players[0], 100000);
        set_time(1000);
        rdram.w32(players[0], synth_player::next_time, 5000);
        rdram.w32(maxAudioCommands, (uint32_t)c.capacity);
        for (uint32_t i = 0; i < 4 * 368; i++) rdram.w8(0x80000000u + output_phys + i, 0xEE);
        GameAddr end = frame(368);
        EXPECT_EQ(rdram.s32(count_out), (int32_t)(6 * c.whole_pulls));
        EXPECT_EQ(end, command_list + 6 * 8 * c.whole_pulls);
        std::vector<std::string> decoded = decode(rdram, command_list, end);
        for (uint32_t p = 0; p < c.whole_pulls; p++) {
            EXPECT_EQ(decoded[6 * p], "SetSegment segment=0 base=0x0");
            EXPECT_EQ(decoded[6 * p + 5], "SaveBuffer destination=" + hex(output_phys + 640 * p));
        }
        EXPECT_EQ(time(), 1000 + 160 * (int32_t)c.whole_pulls) << "the driver's time counts the pulls kept";
        // The output from the first pull left out on is silent.
        for (uint32_t i = 640 * c.whole_pulls; i < 4 * 368; i++)
            ASSERT_EQ(rdram.r8(0x80000000u + output_phys + i), 0u) << "byte " << i;
        EXPECT_EQ(rdram.r8(0x80000000u + output_phys + 640 * c.whole_pulls - 1), c.whole_pulls ? 0xEEu : 0u);
        EXPECT_EQ(drimzel::audio::command_lists_cut(), cut_before + (uint64_t)(&c - cases + 1));
    }
    const std::vector<std::string> lines = audio_list_lines(said);
    ASSERT_EQ(lines.size(), 1u) << said.text();
    EXPECT_EQ(lines[0], "Audio command list full (13 commands): the pull that did not fit is left out and the "
                        "list ends");
}

// A list filled every audio frame is said once; the end of the run gives
// the count of lists cut in one line.
TEST_F(DriverTest, AListFullEveryFrameIsSaidOnceAndCountedAtTheEnd) {
    const uint64_t cut_before = drimzel::audio::command_lists_cut();
    drimzel::log::Capture capture;
    reset_heap();
    open();
    add_player(players[0], 100000);
    rdram.w32(maxAudioCommands, 11u);
    for (int f = 0; f < 50; f++) {
        set_time(1000 + 368 * f);
        rdram.w32(players[0], synth_player::next_time, (uint32_t)(100000 + 368 * f));
        frame(368);
    }
    const uint64_t cut = drimzel::audio::command_lists_cut() - cut_before;
    EXPECT_EQ(cut, 50u);
    ASSERT_EQ(audio_list_lines(capture).size(), 1u) << capture.text();
    drimzel::audio::report_cut_command_lists();
    const std::vector<std::string> lines = audio_list_lines(capture);
    ASSERT_EQ(lines.size(), 2u) << capture.text();
    EXPECT_EQ(lines[1], "Audio command lists cut this run: " + std::to_string(cut_before + cut) +
                            " (each full list left out the pulls that did not fit)");
}

TEST_F(DriverTest, PlayersRunAtTheirDueTimes) {
    struct Case {
        const char* what;
        int32_t start, due, interval;
        std::vector<int32_t> due_times; // of each call, as offsets from start
        int32_t next;                   // offset from start
    };
    const Case cases[] = {
        {"due at the end of the frame", 0, 368, 200, {}, 368},
        {"due at 100, every 200", 0, 100, 200, {100, 300}, 500},
        {"due before the frame", 0, -40, 1000, {-40}, 960},
        {"crossing 0x7FFFFFFF", 0x7FFFFF00, 100, 200, {100, 300}, 500},
        {"crossing 0x7FFFFFFF unaligned", 0x7FFFFF07, 100, 200, {100, 300}, 500},
    };
    // Times wrap at 32 bits.
    auto at = [](int32_t start, int32_t offset) { return (int32_t)((uint32_t)start + (uint32_t)offset); };
    for (const Case& c : cases) {
        calls.clear();
        reset_heap();
        open();
        set_time(c.start);
        add_player(players[0], c.interval);
        rdram.w32(players[0], synth_player::next_time, (uint32_t)at(c.start, c.due));
        frame(368);
        // Each call sees its due time rounded down to 16 as the parameter time.
        std::vector<Call> want;
        for (int32_t t : c.due_times) want.push_back({players[0], at(c.start, t) & ~15, c.start});
        EXPECT_EQ(calls, want) << c.what;
        EXPECT_EQ(rdram.s32(players[0], synth_player::next_time), at(c.start, c.next)) << c.what;
        EXPECT_EQ(parameter_time(), at(c.start, c.next) & ~15) << c.what;
        EXPECT_EQ(time(), at(c.start, 368)) << c.what;
    }
}

TEST_F(DriverTest, LaterAddedPlayerRunsFirst) {
    open();
    add_player(players[0], 1000);
    add_player(players[1], 1000);
    EXPECT_EQ(rdram.r32(synthDriver, synth_driver::players), players[1]);
    EXPECT_EQ(rdram.r32(players[1], synth_player::next), players[0]);
    frame(160);
    EXPECT_EQ(calls, (std::vector<Call>{{players[1], 0, 0}, {players[0], 0, 0}}));
}

TEST_F(DriverTest, PlayerThatDoesNotAdvanceEndsThePlayersOfTheFrame) {
    struct Case {
        const char* what;
        int32_t interval;
        double units_per_second;
    };
    const Case cases[] = {
        {"interval 0", 0, 1e6},
        {"negative interval", -5, 1e6},
        {"no samples for the interval", 200, 1e30},
    };
    for (const Case& c : cases) {
        calls.clear();
        reset_heap();
        open();
        rdram.w64(intervalUnitsPerSecond.address(), std::bit_cast<uint64_t>(c.units_per_second));
        add_player(players[0], c.interval);
        drimzel::log::Capture capture;
        frame(368);
        EXPECT_EQ(calls.size(), 1u) << c.what;
        EXPECT_EQ(capture.lines().size(), 1u) << c.what;
        EXPECT_EQ(rdram.s32(count_out), 18) << c.what << ": the frame is still pulled";
        frame(368);
        EXPECT_EQ(calls.size(), 2u) << c.what;
    }
}

TEST_F(DriverTest, SampleConversionsInSinglePrecision) {
    open();
    // 22050 Hz: 4535 us are 99.997 samples, rounded to 100 and cut to 96.
    rdram.w32(synthDriver, synth_driver::output_rate, 22050);
    EXPECT_EQ(call(_timeToSamples, synthDriver, 4535), 96);
    rdram.w64(timeUnitsPerSecond.address(), std::bit_cast<uint64_t>(2e6));
    EXPECT_EQ(call(_timeToSamples, synthDriver, 9070), 96);
    rdram.w64(timeUnitsPerSecond.address(), std::bit_cast<uint64_t>(1e6));
    // The rate as an f32 is 2^30 + 1024 and the sum of the f64 steps
    // rounds to it again: in double precision the result would be
    // 2^30 + 1000 (0x400003E0 cut to 16).
    constexpr int32_t wide_rate = 0x40000000 + 1000;
    rdram.w32(synthDriver, synth_driver::output_rate, (uint32_t)wide_rate);
    EXPECT_EQ(call(_timeToSamples, synthDriver, 1000000), 0x40000400);
    // The players' interval takes the same steps, uncut.
    add_player(players[0], 1000000);
    frame(16);
    EXPECT_EQ(rdram.s32(players[0], synth_player::next_time), 0x40000400);
    // 3 us at 22050 Hz are 0.066 samples: 0.
    rdram.w32(synthDriver, synth_driver::output_rate, 22050);
    EXPECT_EQ(call(_timeToSamples, synthDriver, 3), 0);
}

// ---- The effect unit's output through the driver and the microcode ----

// A delay line of the type-2 list; lp_cutoff 0 for none.
struct EchoLine {
    uint32_t in, out;
    int16_t feedback, feed_forward, gain;
    int32_t cutoff;
};

// The unit in double precision, a sample at a time: the mono input written
// at the position, then each line reads its taps (a line whose input tap is
// the line before's output tap takes that line's output as it is), mixes
// feed-forward into its output and feedback into its input, low-passes the
// output, writes both back and adds the output by its gain.
std::vector<double> echo_model(const std::vector<double>& mono, uint32_t length, const std::vector<EchoLine>& lines) {
    std::vector<double> memory(length, 0.0), low_pass(lines.size(), 0.0), out;
    auto at = [&](size_t w, uint32_t back) -> double& { return memory[(w + length - back) % length]; };
    for (size_t n = 0; n < mono.size(); n++) {
        const size_t w = n % length;
        at(w, 0) = mono[n];
        double sum = 0, previous = 0;
        for (size_t i = 0; i < lines.size(); i++) {
            const EchoLine& l = lines[i];
            double a = i > 0 && l.in == lines[i - 1].out ? previous : at(w, l.in);
            double b = at(w, l.out) + l.feed_forward / 32768.0 * a;
            if (l.feedback != 0) at(w, l.in) = a + l.feedback / 32768.0 * b;
            if (l.cutoff != 0) {
                const double k = (l.cutoff >> 1) / 16384.0;
                b = low_pass[i] = (1 - k) * b + k * low_pass[i];
            }
            at(w, l.out) = b;
            sum += l.gain / 32768.0 * b;
            previous = b;
        }
        out.push_back(sum);
    }
    return out;
}

class EffectOutputTest : public DriverTest {
protected:
    static constexpr GameAddr ramps = 0x80490000u;

    // A driver of one voice with effect type 2 over the given list, whose
    // aux bus pulls a ramp source in place of the voice.
    void open_effect(uint32_t length, const std::vector<EchoLine>& lines) {
        configure(1, 4);
        rdram.w8(config, synth_config::effect_type, 2);
        GameAddr at = fx_params::type2;
        for (uint32_t w : {(uint32_t)lines.size(), length}) rdram.w32(at, w), at += 4;
        for (const EchoLine& l : lines)
            for (int32_t w : {(int32_t)l.in, (int32_t)l.out, (int32_t)l.feedback, (int32_t)l.feed_forward,
                              (int32_t)l.gain, 0, 0, l.cutoff})
                rdram.w32(at, (uint32_t)w), at += 4;
        call(alInit, synthDriver, config);
        test_stage(probe, ramp_source_pull, ramps);
        rdram.w32(rdram.r32(rdram.r32(synthDriver, synth_driver::aux_buses), mix_bus::sources), probe);
        add_player(players[0], 100000);
    }

    // Frames of 160 samples: the source's wet left and right for each, the
    // output's left and right back.
    std::pair<std::vector<int16_t>, std::vector<int16_t>> play(const std::vector<int16_t>& left,
                                                               const std::vector<int16_t>& right) {
        std::vector<int16_t> out_left, out_right;
        for (size_t k = 0; k < left.size(); k += 160) {
            for (uint32_t i = 0; i < 4 * 160; i++) rdram.w16(ramps + 2 * i, 0);
            for (uint32_t i = 0; i < 160; i++) {
                rdram.w16(ramps + 2 * ramp_bytes + 2 * i, (uint16_t)left[k + i]);
                rdram.w16(ramps + 3 * ramp_bytes + 2 * i, (uint16_t)right[k + i]);
            }
            run_command_list(frame(160));
            for (uint32_t i = 0; i < 160; i++) {
                out_left.push_back(rdram.s16(0x80000000u + output_phys + 4 * i));
                out_right.push_back(rdram.s16(0x80000000u + output_phys + 4 * i + 2));
            }
        }
        return {out_left, out_right};
    }

    // The unit's model output for the source (the source and the main bus
    // mix at 0x7FFF, the unit's mono mix at its two gains).
    static std::vector<double> model(const std::vector<int16_t>& left, const std::vector<int16_t>& right,
                                     uint32_t length, const std::vector<EchoLine>& lines) {
        constexpr double unity = 32767 / 32768.0;
        std::vector<double> mono;
        for (size_t i = 0; i < left.size(); i++) {
            double l = left[i] * unity, r = right[i] * unity;
            mono.push_back(l + l * -9597 / 32768.0 + r * 23170 / 32768.0);
        }
        std::vector<double> y = echo_model(mono, length, lines);
        for (double& v : y) v *= unity;
        return y;
    }

    static testing::AssertionResult near(const std::vector<int16_t>& got, const std::vector<double>& want,
                                         double tolerance) {
        for (size_t i = 0; i < want.size(); i++)
            if (std::abs(got[i] - want[i]) > tolerance)
                return testing::AssertionFailure() << "sample " << i << ": " << got[i] << ", model " << want[i];
        return testing::AssertionSuccess();
    }
};

// An impulse on the left and a later one on the right through two lines, the
// second reading the first's output tap, over a memory whose length is not a
// multiple of the frame: echoes at the tap distances with their gains, each
// recirculation weaker, as the model gives them; the silent source after the
// impulses leaves the output decaying towards nothing.
TEST_F(EffectOutputTest, ImpulseEchoesAtTheTapsAndDecays) {
    const std::vector<EchoLine> lines = {{0, 320, 0x3000, 0x1000, 0x5000, 0}, {320, 800, 0, 0x2000, 0x3000, 0}};
    constexpr uint32_t length = 1000;
    open_effect(length, lines);
    constexpr size_t frames = 40;
    std::vector<int16_t> left(frames * 160), right(frames * 160);
    left[0] = 16000;
    right[40] = 8000;
    auto [out_left, out_right] = play(left, right);
    const std::vector<double> want = model(left, right, length, lines);
    EXPECT_TRUE(near(out_left, want, 6));
    EXPECT_EQ(out_left, out_right);

    // The first echoes stand where the taps put them: line 0's output (its
    // feed-forward at once, then the input with its feedback 320 later) is
    // heard by its gain and, through line 1's feed-forward, by line 1's.
    const double mono0 = 16000 * (32767 / 32768.0) * (1 - 9597 / 32768.0);
    const double heard = (0x5000 + 0x2000 * 0x3000 / 32768.0) / 32768.0;
    const double ff = 0x1000 / 32768.0, fb = 0x3000 / 32768.0;
    EXPECT_NEAR(out_left[0], mono0 * ff * heard, 2);
    EXPECT_NEAR(out_left[320], mono0 * (1 + ff * fb) * heard, 4);
    EXPECT_NEAR(out_left[640], mono0 * (1 + ff * fb) * fb * heard, 4);
    // Line 1's output tap, 800 back, finds what line 0 wrote back at its own
    // output tap: line 0's first echo, heard by line 1's gain.
    EXPECT_NEAR(out_left[800], mono0 * (1 + ff * fb) * 0x3000 / 32768.0, 4);
    // Each 320 samples the loudest sample falls, until nothing is left.
    double last = INFINITY;
    for (size_t k = 1; k < frames * 160 / 320; k++) {
        double peak = 0;
        for (size_t i = 320 * k; i < 320 * (k + 1); i++) peak = std::max(peak, std::abs((double)out_left[i]));
        EXPECT_TRUE(peak < last || peak == 0) << "window " << k << ": " << peak << " after " << last;
        last = peak;
    }
    EXPECT_EQ(last, 0.0);
}

// A low-pass line (input tap 0, output tap one frame back, no feedback)
// follows y[n] = (1 - a)·x[n] + a·y[n - 1], a = (cutoff >> 1)/16384, on a
// noisy square wave, within the pole filter's Q14 rounding.
TEST_F(EffectOutputTest, LowPassLineFollowsItsFirstOrderFilter) {
    for (int32_t cutoff : {0x4000, 0x6C00}) {
        reset_heap();
        const std::vector<EchoLine> lines = {{0, 160, 0, 0, 0x7FFF, cutoff}};
        constexpr uint32_t length = 480;
        open_effect(length, lines);
        std::vector<int16_t> left(8 * 160), right(8 * 160);
        uint32_t seed = 99;
        for (size_t i = 0; i < 6 * 160; i++) {
            seed = seed * 1103515245u + 12345u;
            left[i] = (int16_t)(((i / 37) % 2 ? 9000 : -9000) + (int)((seed >> 16) % 2001) - 1000);
        }
        auto [out_left, out_right] = play(left, right);
        const std::vector<double> want = model(left, right, length, lines);
        EXPECT_TRUE(near(out_left, want, 4)) << "cutoff " << cutoff;
        // The first frame is the silence the memory starts with.
        EXPECT_EQ(out_left[100], 0) << "cutoff " << cutoff;
    }
}

} // namespace
