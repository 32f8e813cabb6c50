// Synthesis voices: which physical voice an allocation takes (released, then
// free, then a takeover of the lowest priority), the updates a takeover and
// the voice commands queue on the envelope mixer, and the update pool. After
// each sequence every physical voice is on exactly one of the driver's
// lists, with links that agree both ways.
#include <bit>
#include <map>
#include <string>
#include <vector>

#include "synth_fixture.hpp"

namespace {

using namespace audiotest;

constexpr GameAddr config = 0x80480000u;
constexpr GameAddr voice_config = 0x80480100u;
constexpr GameAddr voices = 0x80490000u;
constexpr int32_t physical_count = 4;
constexpr GameAddr wave = 0x80460000u;

// One queued update as plain values. The value field is the raw 32-bit word, so a float is
// compared by its bit pattern and a negative volume by its sign-extended form.
struct Update {
    uint16_t type;
    int32_t time;
    uint32_t value;
    uint16_t unity_pitch;
    int32_t ramp;
    bool operator==(const Update&) const = default;
};
// gtest finds this by the type's namespace and uses it when a comparison fails; without it the
// record would print as raw bytes.
std::ostream& operator<<(std::ostream& os, const Update& u) {
    return os << "{type " << u.type << " at " << u.time << " value 0x" << std::hex << u.value << std::dec << " unity "
              << u.unity_pitch << " ramp " << u.ramp << "}";
}

// Each test calls open first, since it creates the driver the helpers read and fills pv. The
// helpers then walk the driver's lists in game memory, so expectations are checked against the
// game's own records.
class VoiceTest : public SynthTest {
protected:
    // The size of the update pool is each test's choice; the number of physical voices is fixed at
    // physical_count.
    void open(int32_t updates) {
        rdram.w32(config, synth_config::physical_voice_count, (uint32_t)physical_count);
        rdram.w32(config, synth_config::update_count, (uint32_t)updates);
        rdram.w32(config, synth_config::dma_initialiser, dma_setup);
        rdram.w32(config, synth_config::heap, heap);
        rdram.w32(config, synth_config::output_rate, 22050);
        call(alInit, synthDriver, config);
        GameAddr free_pair = synth_driver::free_voices.address(synthDriver);
        // The array's order: the free list runs from the last voice back.
        GameAddr last = rdram.r32(free_pair);
        // Works only on a driver just opened, while the free list's head is still the last record
        // of the array. With four voices, pv[3] is that head and pv[0] lies three records below
        // it.
        for (int32_t i = physical_count - 1; i >= 0; i--)
            pv[i] = last - physical_voice::size * (physical_count - 1 - i);
    }

    static GameAddr voice(uint32_t i) { return voices + synth_voice::size * i; }

    // Allocates voice i at a priority; returns what alSynAllocVoice answers.
    int32_t alloc(uint32_t i, int16_t priority, uint8_t unity_pitch = 0) {
        // All allocations share this one config record, so every field the tests vary is written
        // again before each call.
        rdram.w16(voice_config, voice_config::priority, (uint16_t)priority);
        rdram.w16(voice_config, voice_config::effect_bus, 0);
        rdram.w8(voice_config, voice_config::unity_pitch, unity_pitch);
        int32_t bound = call(alSynAllocVoice, synthDriver, voice(i), voice_config);
        expect_stack_balanced();
        return bound;
    }
    GameAddr bound(uint32_t i) const { return rdram.r32(voice(i), synth_voice::physical_voice); }

    // The physical voices of one list, checking its links both ways.
    std::vector<GameAddr> list(recomp::Nested<list_link> pair) {
        // The pair itself counts as the first predecessor, so the first voice's back link must
        // hold the pair's address. The walk stops after physical_count + 1 entries: a list that
        // runs in a circle then fails the comparison instead of hanging the test.
        std::vector<GameAddr> out;
        GameAddr prev = pair.address(synthDriver);
        EXPECT_EQ(rdram.r32(prev + 4), 0u) << "a pair's back link";
        for (GameAddr p = rdram.r32(prev); p != 0 && out.size() <= (size_t)physical_count; p = rdram.r32(p)) {
            EXPECT_EQ(rdram.r32(p, physical_voice::prev), prev) << "back link of 0x" << std::hex << p;
            out.push_back(p);
            prev = p;
        }
        return out;
    }
    // Every physical voice on exactly one list.
    void expect_lists(const std::vector<GameAddr>& free, const std::vector<GameAddr>& busy,
                      const std::vector<GameAddr>& released) {
        EXPECT_EQ(list(synth_driver::free_voices), free);
        EXPECT_EQ(list(synth_driver::busy_voices), busy);
        EXPECT_EQ(list(synth_driver::released_voices), released);
        // Looking up a voice that is on no list yields 0, so a lost voice fails the check below
        // just as one listed twice does.
        std::map<GameAddr, int> seen;
        for (auto l : {free, busy, released})
            for (GameAddr p : l) seen[p]++;
        for (GameAddr p : pv) EXPECT_EQ(seen[p], 1) << "physical voice 0x" << std::hex << p;
    }

    // The updates pending on a physical voice's envelope mixer.
    std::vector<Update> pending(GameAddr p) {
        std::vector<Update> out;
        // The queue hangs on the mixer, which is reached through the physical voice's
        // update_stage. The cap of 16 ends the walk if the links form a circle.
        GameAddr mixer = rdram.r32(p, physical_voice::update_stage);
        for (GameAddr u = rdram.r32(mixer, envelope_mixer::update_head); u != 0 && out.size() < 16;
             u = rdram.r32(u, synth_param_update::next))
            out.push_back({rdram.r16(u, synth_param_update::type), rdram.s32(u, synth_param_update::time),
                           rdram.r32(u, synth_param_update::value), rdram.r16(u, synth_param_update::unity_pitch),
                           rdram.s32(u, synth_param_update::ramp_samples)});
        return out;
    }
    size_t pool_size() {
        size_t n = 0;
        for (GameAddr u = rdram.r32(synthDriver, synth_driver::free_updates); u != 0 && n < 1000;
             u = rdram.r32(u, synth_param_update::next))
            n++;
        return n;
    }
    // Moves the clock that new updates are stamped from, so a test can tell an absolute time from
    // a bare delay.
    void set_parameter_time(int32_t t) { rdram.w32(synthDriver, synth_driver::parameter_time, (uint32_t)t); }

    // In address order, not list order; holds nothing until open has run.
    GameAddr pv[physical_count];
};

TEST_F(VoiceTest, ReleasedVoicesGoBeforeFreeOnes) {
    open(8);
    expect_lists({pv[3], pv[2], pv[1], pv[0]}, {}, {});
    EXPECT_EQ(alloc(0, 5), 1);
    EXPECT_EQ(alloc(1, 5), 1);
    EXPECT_EQ(bound(0), pv[3]);
    EXPECT_EQ(bound(1), pv[2]);
    EXPECT_EQ(rdram.r32(pv[3], physical_voice::voice), voice(0));
    // The newest allocation stands at the head of the busy list, so pv[2], taken second, comes
    // before pv[3].
    expect_lists({pv[1], pv[0]}, {pv[2], pv[3]}, {});

    call(_freePVoice, synthDriver, pv[3]);
    expect_lists({pv[1], pv[0]}, {pv[2]}, {pv[3]});
    // pv[1] heads the free list here, yet the released pv[3] is taken.
    EXPECT_EQ(alloc(2, 5), 1);
    EXPECT_EQ(bound(2), pv[3]);
    expect_lists({pv[1], pv[0]}, {pv[3], pv[2]}, {});

    call(_freePVoice, synthDriver, pv[2]);
    call(_freePVoice, synthDriver, pv[3]);
    call(_collectPVoices, synthDriver);
    // Collected voices go in front of those already free, and the released list is left empty.
    expect_lists({pv[2], pv[3], pv[1], pv[0]}, {}, {});
    EXPECT_TRUE(pending(pv[3]).empty()); // no takeover, no updates
    EXPECT_EQ(rdram.s32(pv[3], physical_voice::delay), 0);
}

TEST_F(VoiceTest, TakeoverChoosesTheLowestPriorityLastInList) {
    open(8);
    set_parameter_time(480);
    // Busy list after these: voice 3, 2, 1, 0 on pv[0], pv[1], pv[2], pv[3].
    const int16_t priorities[4] = {5, 3, 3, 7};
    for (uint32_t i = 0; i < 4; i++) ASSERT_EQ(alloc(i, priorities[i]), 1);
    expect_lists({}, {pv[0], pv[1], pv[2], pv[3]}, {});

    // The steps build on each other: a voice taken in one is still being taken over in the next.
    // The loser is read only when a voice is taken.
    struct Step {
        const char* what;
        int16_t priority;
        GameAddr taken; // 0: the allocation fails
        uint32_t loser;
    };
    // Voices 0 to 3 hold priorities 5, 3, 3, 7 on pv[3], pv[2], pv[1], pv[0]. Priority 3 takes
    // pv[2], then pv[1]; a third request at 3 finds only 5 and 7 left and fails. Priority 10 may
    // take either, and gets pv[3] because 5 is below 7.
    const Step steps[] = {
        {"below every busy voice", 2, 0, 0},
        {"equal priority: the last of the two", 3, pv[2], 1},
        {"one being taken over is skipped", 3, pv[1], 2},
        {"only higher or taken over ones left", 3, 0, 0},
        {"the lowest of those at or below", 10, pv[3], 0},
    };
    uint32_t next_voice = 4;
    for (const Step& s : steps) {
        uint32_t v = next_voice++;
        // A nonzero word beforehand shows that a failed allocation clears the binding itself.
        rdram.w32(voice(v), synth_voice::physical_voice, 0xDEAD0000u);
        EXPECT_EQ(alloc(v, s.priority), s.taken ? 1 : 0) << s.what;
        EXPECT_EQ(bound(v), s.taken) << s.what;
        if (s.taken == 0) continue;
        EXPECT_EQ(bound(s.loser), 0u) << s.what;
        EXPECT_EQ(rdram.r32(s.taken, physical_voice::voice), voice(v)) << s.what;
        EXPECT_EQ(rdram.s32(s.taken, physical_voice::delay), 512) << s.what;
        // The old sound fades over 448 samples and stops 512 samples on.
        EXPECT_EQ(pending(s.taken),
                  (std::vector<Update>{{FilterMsgSetVolume, 480, 0, 0, 448}, {FilterMsgStopVoice, 992, 0, 0, 0}}))
            << s.what;
    }
    // A takeover leaves the voice at its place in the busy list; only its owner changes.
    expect_lists({}, {pv[0], pv[1], pv[2], pv[3]}, {});
}

TEST_F(VoiceTest, TakeoverUpdatesNeedThePool) {
    for (int32_t pool : {0, 1, 2}) {
        // Each pass opens a new driver, so it needs the heap emptied and the driver pointer
        // cleared.
        reset_heap();
        // The pool is the takeover's only: four voices took nothing from it.
        open(pool);
        for (uint32_t i = 0; i < 4; i++) ASSERT_EQ(alloc(i, 5), 1);
        ASSERT_EQ(alloc(4, 5), 1);
        std::vector<Update> want = {{FilterMsgSetVolume, 0, 0, 0, 448}, {FilterMsgStopVoice, 512, 0, 0, 0}};
        // A short pool cuts the sequence from its end: with one update only the fade is queued,
        // with none nothing is, and the takeover still succeeds.
        want.resize((size_t)pool);
        EXPECT_EQ(pending(bound(4)), want) << "pool of " << pool;
        EXPECT_EQ(pool_size(), 0u);
        expect_lists({}, {pv[0], pv[1], pv[2], pv[3]}, {});
    }
}

TEST_F(VoiceTest, FailedAllocationBindsNothing) {
    open(8);
    for (uint32_t i = 0; i < 4; i++) ASSERT_EQ(alloc(i, 5), 1);
    // Whatever the stack held where the out-parameter goes.
    for (GameAddr a = test_stack_top - 256; a < test_stack_top; a += 4) rdram.w32(a, 0x80123450u);
    // Priority 4 is below the 5 of every busy voice, so nothing can be taken. The fill has to come
    // directly before this call, because the earlier allocations use the same stack.
    EXPECT_EQ(alloc(4, 4), 0);
    EXPECT_EQ(bound(4), 0u);
    expect_lists({}, {pv[0], pv[1], pv[2], pv[3]}, {});
}

TEST_F(VoiceTest, CommandsBecomeTimedUpdates) {
    open(16);
    ASSERT_EQ(alloc(0, 5, 60), 1);
    GameAddr p = bound(0);
    set_parameter_time(480);
    call(alSynStartVoice, synthDriver, voice(0), wave);
    // 4535 microseconds at 22050 Hz is 99.99 samples; the ramp comes out as 96, a multiple of 16.
    call(alSynSetVol, synthDriver, voice(0), (int16_t)-3, 4535); // 96 samples at 22050 Hz
    call(alSynSetPan, synthDriver, voice(0), (uint8_t)100);
    call(alSynSetPitch, synthDriver, voice(0), 1.5f);
    call(alSynSetFXMix, synthDriver, voice(0), (uint8_t)20);
    call(alSynStopVoice, synthDriver, voice(0));
    expect_stack_balanced();
    // Updates queue in call order, all at 480 since this voice took over nothing and has no delay.
    // The unity pitch of 60 from the allocation travels only with the start.
    EXPECT_EQ(pending(p), (std::vector<Update>{
                              {FilterMsgStartVoice, 480, wave, 60, 0},
                              {FilterMsgSetVolume, 480, 0xFFFFFFFDu, 0, 96},
                              {FilterMsgSetPan, 480, 100, 0, 0},
                              {FilterMsgSetPitch, 480, std::bit_cast<uint32_t>(1.5f), 0, 0},
                              {FilterMsgSetFxMix, 480, 20, 0, 0},
                              {FilterMsgStopVoice, 480, 0, 0, 0},
                          }));
    EXPECT_EQ(pool_size(), 10u);

    // A physical voice being taken over hears its new voice 512 samples late.
    rdram.w32(p, physical_voice::delay, 512);
    // Empties the queue by hand, head and tail together, so that no later update is linked behind
    // an old one. The six records do not return to the pool, which stays at 10.
    rdram.w32(rdram.r32(p, physical_voice::update_stage), envelope_mixer::update_head, 0);
    rdram.w32(rdram.r32(p, physical_voice::update_stage), envelope_mixer::update_tail, 0);
    call(alSynSetPan, synthDriver, voice(0), (uint8_t)7);
    EXPECT_EQ(pending(p), (std::vector<Update>{{FilterMsgSetPan, 992, 7, 0, 0}}));

    // No physical voice, or no update left: nothing happens.
    call(alSynSetPan, synthDriver, voice(1), (uint8_t)7);
    // One less than 10 for the pan at 992; the call for the unbound voice took none.
    EXPECT_EQ(pool_size(), 9u);
    // Drains the pool so the stop below finds no record, and the earlier pan remains the only
    // update pending.
    while (call(__allocParam) != 0) {}
    call(alSynStopVoice, synthDriver, voice(0));
    EXPECT_EQ(pending(p).size(), 1u);
}

TEST_F(VoiceTest, UpdatePoolIsLastInFirstOut) {
    open(3);
    auto a = (GameAddr)call(__allocParam);
    auto b = (GameAddr)call(__allocParam);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(b, a - synth_param_update::size); // the last record comes out first
    // The link to the next free record is cleared on allocation; otherwise a queued update would
    // lead on into the pool.
    EXPECT_EQ(rdram.r32(a, synth_param_update::next), 0u);
    call(__freeParam, a);
    // The record just freed comes back ahead of the third one, which has not been used yet.
    EXPECT_EQ((GameAddr)call(__allocParam), a);
    EXPECT_NE(call(__allocParam), 0);
    // With all three records out, the allocator answers 0.
    EXPECT_EQ(call(__allocParam), 0);
}

} // namespace
