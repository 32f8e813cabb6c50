// The aux bus, the main bus and the output saver over recording test
// sources: the commands for counts of 160, 48 and 0, with and without a
// stage between the aux and the main bus; the same lists run through the
// audio microcode with sources loading known ramps; the bus and command-list
// limits.
#include <bit>
#include <string>
#include <vector>

#include "drimzel/log.hpp"
#include "recomp/rsp.hpp"
#include "synth_fixture.hpp"
#include "testkit/audio.hpp"

namespace {

using namespace audiotest;

// Each record, source table and buffer gets a fixed place in emulated memory, so the tests can
// compare raw pointers and addresses directly. Only output_phys is a physical address: the saver's
// command carries it as it is, while the tests read the same bytes back at 0x80000000 +
// output_phys.
constexpr GameAddr saver = 0x80200000u;
constexpr GameAddr main_bus = 0x80200100u;
constexpr GameAddr aux_bus = 0x80200200u;
constexpr GameAddr between = 0x80200300u; // stands where the effect unit goes
constexpr GameAddr main_sources = 0x80200400u;
constexpr GameAddr aux_sources = 0x80200500u;
constexpr GameAddr voices[2] = {0x80200600u, 0x80200640u};
constexpr GameAddr outp = 0x80201000u;
constexpr uint32_t output_phys = 0x00220000u;
constexpr GameAddr ramps = 0x80210000u;
// Close to the top of int32_t: adding even 16 to it would wrap. The buses must hand the time on
// unchanged, which SaverPullsTheBusesInOrder checks at every recorded pull.
constexpr int32_t sample_time = 0x7FFFFFF0;

// Builds the chain saver, main bus, optional stage, aux bus, two sources afresh in each test, then
// pulls it from the saver's end. Since a pull travels down through the source links, build() has
// to run before pull().
class BusTest : public SynthTest {
protected:
    void build(GameAddr source_pull, bool stage_between) {
        call(alSaveNew, saver);
        call(alMainBusNew, main_bus, main_sources, 2);
        call(alAuxBusNew, aux_bus, aux_sources, 4);
        for (uint32_t v = 0; v < 2; v++) {
            // Voice v reads four consecutive ramps, so voice 0 starts at ramp 0 and voice 1 at
            // ramp 4.
            test_stage(voices[v], source_pull, ramps + v * 4 * ramp_bytes);
            call(alAuxBusParam, aux_bus, FilterMsgAddSource, voices[v]);
        }
        if (stage_between) {
            test_stage(between, pass_stage_pull);
            // The test stage gets its source by a direct write to the record, not by a parameter
            // message as the buses and the saver do.
            rdram.w32(between, synth_filter::source, aux_bus);
            call(alMainBusParam, main_bus, FilterMsgAddSource, between);
        } else {
            call(alMainBusParam, main_bus, FilterMsgAddSource, aux_bus);
        }
        call(alSaveParam, saver, FilterMsgSetSource, main_bus);
        call(alSaveParam, saver, FilterMsgSetOutputAddress, output_phys);
        // A marker value in the word that outp points to; the pulls get this pointer, and the
        // order test checks that the word is still 0x1234 afterwards.
        rdram.w16(outp, 0x1234);
    }

    // One pull of the saver into the command list; returns its end.
    GameAddr pull(int32_t count) {
        begin_command_list(command_list);
        // Goes through the function pointer in the saver's record. The result is the address after
        // the last command kept, so it equals command_list when the pull did not fit.
        GameAddr end = (GameAddr)call_address(rdram.r32(saver, synth_filter::pull_function), saver, outp, count,
                                              sample_time, command_list);
        expect_stack_balanced();
        return end;
    }
};

// Takes a count of 16-bit samples and prints bytes, so 160 gives count=320. set_count below takes
// bytes already.
std::string clear(int buffer, int count) {
    return "ClearBuffer offset=" + std::to_string(buffer) + " count=" + std::to_string(count * 2);
}
std::string set_count(int bytes) { return "SetBuffer in=0 out=0 count=" + std::to_string(bytes); }

TEST_F(BusTest, SaverPullsTheBusesInOrder) {
    for (bool stage_between : {false, true}) {
        for (int32_t count : {160, 48, 0}) {
            pulls.clear();
            build(marker_source_pull, stage_between);
            GameAddr end = pull(count);
            // The main bus clears its pair (1088, 1408) before it pulls its source, and the aux
            // bus then clears its own (1728, 2048) before the voices add to it. The four buffers
            // lie 320 bytes apart, which is 160 samples each. A count of 0 still gives the full
            // sequence, with zero sizes.
            std::vector<std::string> want = {clear(1088, count), clear(1408, count), clear(1728, count),
                                             clear(2048, count), marker(voices[0]),  marker(voices[1])};
            if (stage_between) want.push_back(marker(between));
            std::vector<std::string> tail = {set_count(count * 2),
                                             "Mix gain=32767 from=1728 to=1088",
                                             "Mix gain=32767 from=2048 to=1408",
                                             set_count(count * 2),
                                             "Interleave left=1088 right=1408",
                                             set_count(count * 4),
                                             "SaveBuffer destination=0x220000"};
            want.insert(want.end(), tail.begin(), tail.end());
            EXPECT_EQ(decode(rdram, command_list, end), want) << "count " << count << " between " << stage_between;

            // Every source sees the output offset, count and time as given.
            std::vector<GameAddr> pulled;
            for (const Pull& p : pulls) {
                pulled.push_back(p.stage);
                EXPECT_EQ(p.outp, outp);
                EXPECT_EQ(p.count, count);
                EXPECT_EQ(p.time, sample_time);
            }
            std::vector<GameAddr> order = {voices[0], voices[1]};
            // The stage between is recorded first but its marker comes after the voices' markers:
            // it is pulled before it pulls the aux bus, and writes its own command once that
            // returns.
            if (stage_between) order.insert(order.begin(), between);
            EXPECT_EQ(pulled, order);
            EXPECT_EQ(rdram.r16(outp), 0x1234);
        }
    }
}

TEST_F(BusTest, FixedWordsOfTheBusesAndTheSaver) {
    build(marker_source_pull, false);
    GameAddr end = pull(160);
    auto words = testkit::read_dl(rdram, command_list, end);
    // Four clears, two source markers and seven commands of mixing and saving. Words 4 and 5 are
    // the markers, which belong to the test sources and are not compared.
    ASSERT_EQ(words.size(), 13u);
    using W = std::pair<uint32_t, uint32_t>;
    EXPECT_EQ(words[0], (W{0x02000440u, 320}));
    EXPECT_EQ(words[1], (W{0x02000580u, 320}));
    EXPECT_EQ(words[2], (W{0x020006C0u, 320}));
    EXPECT_EQ(words[3], (W{0x02000800u, 320}));
    EXPECT_EQ(words[6], (W{0x08000000u, 320}));
    EXPECT_EQ(words[7], (W{0x0C007FFFu, 0x06C00440u}));
    // The second word holds the source offset in its upper half and the destination in its lower:
    // 0x06C0 is 1728 and 0x0440 is 1088.
    EXPECT_EQ(words[8], (W{0x0C007FFFu, 0x08000580u}));
    EXPECT_EQ(words[9], (W{0x08000000u, 320}));
    EXPECT_EQ(words[10], (W{0x0D000000u, 0x04400580u}));
    EXPECT_EQ(words[11], (W{0x08000000u, 640}));
    EXPECT_EQ(words[12], (W{0x06000000u, output_phys}));
}

// The microcode runs the saver's list: the output is the interleaved sum of
// every source's dry and wet ramps at the output address.
TEST_F(BusTest, MicrocodeSavesTheInterleavedSum) {
    using namespace aspmain;
    // Slopes run from 1 to 8, one for each voice and ramp, so a swapped or missing ramp changes
    // the sum. The right side adds slopes 2, 4, 6 and 8, at most 20 * -80 = -1600 in size: far
    // from saturation, and small enough that the 32767/32768 mix gain costs well under half a
    // step, so exact equality can be asked for.
    auto ramp = [](uint32_t v, uint32_t k, uint32_t i) { return (int16_t)((int)(v * 4 + k + 1) * ((int)i - 80)); };
    for (uint32_t v = 0; v < 2; v++)
        for (uint32_t k = 0; k < 4; k++)
            for (uint32_t i = 0; i < 160; i++)
                rdram.w16(ramps + (v * 4 + k) * ramp_bytes + 2 * i, (uint16_t)ramp(v, k, i));
    build(ramp_source_pull, false);
    for (int32_t count : {160, 48}) {
        // Refilled for each count, or the 640 bytes saved for 160 samples would still lie behind
        // the 192 bytes of the 48-sample pass and spoil the check of the byte after the output.
        for (uint32_t i = 0; i < 700; i++) rdram.w8(0x80000000u + output_phys + i, 0xEE);
        GameAddr end = pull(count);

        run_command_list(end);

        for (uint32_t i = 0; i < (uint32_t)count; i++) {
            int left = 0, right = 0;
            for (uint32_t v = 0; v < 2; v++) {
                left += ramp(v, 0, i) + ramp(v, 2, i);
                right += ramp(v, 1, i) + ramp(v, 3, i);
            }
            GameAddr frame = 0x80000000u + output_phys + 4 * i;
            ASSERT_EQ(rdram.s16(frame), left) << "sample " << i << " of " << count;
            ASSERT_EQ(rdram.s16(frame + 2), right) << "sample " << i << " of " << count;
        }
        EXPECT_EQ(rdram.r8(0x80000000u + output_phys + 4 * (uint32_t)count), 0xEE) << "saved past the frame";
    }
}

TEST_F(BusTest, ExtraSourcesAreLeftOut) {
    call(alAuxBusNew, aux_bus, aux_sources, 2);
    // The table has room for two entries; this word directly behind it shows whether a third one
    // is written.
    rdram.w32(aux_sources + 8, 0xEEEEEEEEu);
    drimzel::log::Capture capture;
    for (GameAddr s : {0x80200600u, 0x80200640u, 0x80200680u})
        call_address(rdram.r32(aux_bus, synth_filter::param_function), aux_bus, FilterMsgAddSource, s);
    EXPECT_EQ(rdram.s32(aux_bus, mix_bus::source_count), 2);
    EXPECT_EQ(rdram.r32(aux_sources), 0x80200600u);
    EXPECT_EQ(rdram.r32(aux_sources + 4), 0x80200640u);
    EXPECT_EQ(rdram.r32(aux_sources + 8), 0xEEEEEEEEu);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_NE(capture.lines()[0].text.find("0x80200680"), std::string::npos);
    // Other messages are ignored.
    call_address(rdram.r32(aux_bus, synth_filter::param_function), aux_bus, FilterMsgSetSource, 0x1234u);
    EXPECT_EQ(rdram.r32(aux_bus, synth_filter::source), 0u);
}

TEST_F(BusTest, APullThatDoesNotFitIsLeftOutWhole) {
    forget_cut_command_lists(); // a run of its own: its first full list is said
    build(marker_source_pull, false);
    rdram.w32(maxAudioCommands, 5);
    // Five commands of 8 bytes end at offset 40, so this is the first word beyond the capacity.
    rdram.w32(command_list + 40, 0xEEEEEEEEu);
    drimzel::log::Capture capture;
    EXPECT_EQ(pull(160), command_list);
    EXPECT_TRUE(command_list_full());
    EXPECT_EQ(rdram.r32(command_list + 40), 0xEEEEEEEEu);
    EXPECT_EQ(capture.lines().size(), 1u);
    // A new list that fills is counted, not said again; a list that fits
    // is neither.
    const uint64_t cut = command_lists_cut();
    EXPECT_EQ(pull(160), command_list);
    EXPECT_EQ(command_lists_cut(), cut + 1);
    // Exactly the 13 commands a pull needs: a list filled to its last place still counts as
    // fitting.
    rdram.w32(maxAudioCommands, 13);
    EXPECT_EQ(pull(160), command_list + 13 * 8);
    EXPECT_FALSE(command_list_full());
    EXPECT_EQ(command_lists_cut(), cut + 1);
    EXPECT_EQ(capture.lines().size(), 1u) << capture.text();
}

// Pulls one after another into one list, as a frame makes them: once the
// list is full it holds the whole pulls before, and the microcode runs it
// to its end and saves their output.
TEST_F(BusTest, AFullListHoldsWholePullsTheMicrocodeRuns) {
    using namespace aspmain;
    // The index is even, so each word is odd and no source sample is 0.
    for (uint32_t i = 0; i < 4 * ramp_bytes * 2; i += 2) rdram.w16(ramps + i, (uint16_t)(i * 3 + 1));
    build(ramp_source_pull, false);
    const GameAddr output = 0x80000000u + output_phys;
    // Measured, because the length of a pull depends on how many commands ramp_source_pull writes.
    const auto one = (int32_t)((pull(160) - command_list) / 8);
    // Each capacity holds one whole pull but not two; the last is a single command short of the
    // second.
    for (int32_t capacity : {one + 5, one + 12, 2 * one - 1}) {
        SCOPED_TRACE(capacity);
        rdram.w32(maxAudioCommands, (uint32_t)capacity);
        for (uint32_t i = 0; i < 1400; i++) rdram.w8(output + i, 0xEE);
        // The list is begun once for all three pulls, so pull(), which begins a new one each time,
        // cannot be used in the loop.
        begin_command_list(command_list);
        const uint64_t cut = command_lists_cut();
        GameAddr end = command_list;
        for (int32_t p = 0; p < 3; p++) {
            // Each pull saves 640 bytes (160 stereo samples) behind the one before, so a pull that
            // was wrongly kept would show at its own place in the output.
            rdram.w32(saver, output_saver::output_address, output_phys + 640 * (uint32_t)p);
            end = (GameAddr)call_address(rdram.r32(saver, synth_filter::pull_function), saver, outp, 160, sample_time,
                                         end);
        }
        EXPECT_EQ(end, command_list + 8 * (uint32_t)one) << "the first pull, whole";
        // Two pulls are left out but the count rises by one: it counts lists, not pulls.
        EXPECT_EQ(command_lists_cut(), cut + 1);
        std::vector<std::string> list = decode(rdram, command_list, end);
        EXPECT_EQ(list.back(), "SaveBuffer destination=0x220000");

        run_command_list(end);

        EXPECT_NE(rdram.r16(output), 0xEEEEu) << "the first pull's output is saved";
        EXPECT_EQ(rdram.r8(output + 640), 0xEEu) << "nothing of the pulls left out";
    }
}

} // namespace
