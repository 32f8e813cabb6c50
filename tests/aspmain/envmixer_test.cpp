// EnvelopeMix: ramps toward their targets with the clamp, the first group's
// interpolation, dry and wet mixing of both sides, group counts and the
// state carried between calls.
#include <cmath>

#include "dsp_fixture.hpp"

namespace {

using namespace dsptest;

// DMEM buffers of the tests.
constexpr uint32_t in = 0x600, dry_left = 0x700, dry_right = 0x780, wet_left = 0x800, wet_right = 0x880;
constexpr uint32_t wet_scratch = 0xFE0;

struct Ramp {
    int16_t start;
    int16_t target;
    uint32_t rate; // 16.16
};

class EnvMixerTest : public DspTest {
protected:
    EnvMixerTest() { put(testkit::envmixer_segment()); }

    // The commands a voice's first mix runs after.
    static std::vector<AudioCommand> voice_start(const Ramp& l, const Ramp& r, int16_t dry, int16_t wet) {
        return {{audio_w0(AudioOpSetVolume, AudioFlagLeft | AudioFlagVolume, (uint16_t)l.start), 0},
                {audio_w0(AudioOpSetVolume, AudioFlagVolume, (uint16_t)r.start), 0},
                {audio_w0(AudioOpSetVolume, AudioFlagLeft, (uint16_t)l.target), l.rate},
                {audio_w0(AudioOpSetVolume, 0, (uint16_t)r.target), r.rate},
                {audio_w0(AudioOpSetVolume, AudioFlagAux, (uint16_t)dry), (uint16_t)wet}};
    }
    static std::vector<AudioCommand> buffers(uint32_t count, uint32_t step = 0) {
        return {set_buffer(in + step, dry_left + step, count),
                set_aux_buffers(dry_right + step, wet_left + step, wet_right + step)};
    }
    static AudioCommand envmix(uint32_t flags) { return {audio_w0(AudioOpEnvelopeMix, flags, 0), state_phys}; }

    static std::vector<AudioCommand> concat(std::vector<std::vector<AudioCommand>> parts) {
        std::vector<AudioCommand> all;
        for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    }

    std::vector<int16_t> left_volumes() { return get_rdram(state_phys, 8); }
    std::vector<int16_t> right_volumes() { return get_rdram(state_phys + 0x20, 8); }

    // A state record: lane volumes (fractions 0) and the parameter vector.
    void put_state(int16_t left, int16_t right, const std::vector<int16_t>& params) {
        std::vector<int16_t> record(40, 0);
        for (int i = 0; i < 8; i++) {
            record[i] = left;
            record[16 + i] = right;
        }
        for (int i = 0; i < 8; i++) record[32 + i] = params[i];
        put_rdram(state_phys, record);
    }
};

// Volumes move toward their targets call after call and stop there: a
// rising ramp never passes its target, a falling one never drops below it.
TEST_F(EnvMixerTest, RampsConvergeToTheirTargetsAndClamp) {
    struct Case {
        const char* name;
        Ramp ramp;
        int16_t settles_at;
    };
    const std::vector<Case> cases = {
        {"rising by 1.25", {0x0100, 0x6000, 0x00014000}, 0x6000},
        {"falling by 0.8", {0x7000, 0x0200, 0x0000CCCD}, 0x0200},
        {"rate 1.0 keeps the volume", {0x2345, 0x7FFF, 0x00010000}, 0x2345},
        {"rate 1.0 above the target is clamped to it", {0x5000, 0x3000, 0x00010000}, 0x3000},
        {"a rising target is compared unsigned: -1 never clamps", {0x5000, -1, 0x00010000}, 0x5000},
    };
    for (const auto& c : cases) {
        put(in, std::vector<int16_t>(8, 1000));
        const bool rising = (c.ramp.rate >> 16) > 0;
        run(concat({voice_start(c.ramp, c.ramp, 0x7FFF, 0x4000), buffers(16), {envmix(AudioFlagInit | AudioFlagAux)}}));
        std::vector<int16_t> previous = left_volumes();
        for (int call = 0; call < 60; call++) {
            run(concat({buffers(16), {envmix(AudioFlagAux)}}));
            const std::vector<int16_t> now = left_volumes();
            for (int i = 0; i < 8; i++) {
                if (rising) {
                    EXPECT_GE(now[i], previous[i]) << c.name << " call " << call << " lane " << i;
                } else {
                    EXPECT_LE(now[i], previous[i]) << c.name << " call " << call << " lane " << i;
                    EXPECT_GE(now[i], c.ramp.target) << c.name << " call " << call << " lane " << i;
                }
                if ((uint16_t)c.ramp.target != 0xFFFF && rising) {
                    EXPECT_LE(now[i], c.ramp.target) << c.name << " call " << call << " lane " << i;
                }
            }
            previous = now;
        }
        EXPECT_EQ(left_volumes(), std::vector<int16_t>(8, c.settles_at)) << c.name;
        EXPECT_EQ(right_volumes(), std::vector<int16_t>(8, c.settles_at)) << c.name;
    }
}

// The first group of a new voice lies between the start volume and one rate
// step, by the weights; the second group is that stepped once, and is what
// the state keeps.
TEST_F(EnvMixerTest, FirstGroupInterpolatesAndTheStateKeepsTheLastGroup) {
    const Ramp left{0x1000, 0x7FFF, 0x00020000}; // doubling
    const Ramp right{0x0800, 0x7FFF, 0x00010000};
    put(in, std::vector<int16_t>(16, 10000));
    put(dry_left, std::vector<int16_t>(24, 0));
    run(concat({voice_start(left, right, 0x7FFF, 0x4000), buffers(16), {envmix(AudioFlagInit | AudioFlagAux)}}));

    const std::vector<int16_t> first = {0x1200, 0x1400, 0x1600, 0x1800, 0x1A00, 0x1C00, 0x1E00, 0x1FFF};
    const std::vector<int16_t> second = {0x2400, 0x2800, 0x2C00, 0x3000, 0x3400, 0x3800, 0x3C00, 0x3FFF};
    EXPECT_EQ(left_volumes(), second);
    EXPECT_EQ(get_rdram(state_phys + 0x10, 8), (std::vector<int16_t>{0, 0, 0, 0, 0, 0, 0, (int16_t)0xE000}));
    EXPECT_EQ(right_volumes(), std::vector<int16_t>(8, 0x0800));
    EXPECT_EQ(get_rdram(state_phys + 0x40, 8), (std::vector<int16_t>{0x7FFF, 2, 0, 0x7FFF, 1, 0, 0x7FFF, 0x4000}));

    // Dry gain ≈ 1: each dry left sample is x·volume/32768, rounded.
    const std::vector<int16_t> out = get(dry_left, 24);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(out[i], (int16_t)std::floor(0.5 + 10000.0 * first[i] / 32768.0)) << i;
        EXPECT_EQ(out[8 + i], (int16_t)std::floor(0.5 + 10000.0 * second[i] / 32768.0)) << i;
        EXPECT_EQ(out[16 + i], 0) << i;
    }
}

// Each side's volume scaled by the dry and wet gains mixes the same input
// into its outputs; without AudioFlagAux the wet sums go to the scratch quad
// and only the dry outputs change in the buffer area.
TEST_F(EnvMixerTest, MixesEachSideIntoItsDryAndWetOutputs) {
    for (bool aux : {true, false}) {
        put_state(0x4000, 0x2000, {0x7FFF, 1, 0, 0x7FFF, 1, 0, 0x7FFF, 0x4000});
        put(in, std::vector<int16_t>(8, 1000));
        put(dry_left, std::vector<int16_t>(8, 100));
        put(dry_right, std::vector<int16_t>(8, 50));
        put(wet_left, std::vector<int16_t>(8, 0));
        put(wet_right, std::vector<int16_t>(8, -100));
        put(wet_scratch, std::vector<int16_t>(8, -100));
        const std::vector<uint8_t> before = bytes(0x5C0, 0xF90 - 0x5C0);
        run(concat({buffers(16), {envmix(aux ? AudioFlagAux : 0)}}));

        // Gains: left dry 16383, wet 8192; right dry 8191, wet 4096.
        EXPECT_EQ(get(dry_left, 8), std::vector<int16_t>(8, 600)) << aux;
        EXPECT_EQ(get(dry_right, 8), std::vector<int16_t>(8, 300)) << aux;
        if (aux) {
            EXPECT_EQ(get(wet_left, 8), std::vector<int16_t>(8, 250));
            EXPECT_EQ(get(wet_right, 8), std::vector<int16_t>(8, 25));
            EXPECT_EQ(get(wet_scratch, 8), std::vector<int16_t>(8, -100));
        } else {
            EXPECT_EQ(get(wet_scratch, 8), std::vector<int16_t>(8, 25)); // the right side's sum is stored last
            std::vector<uint8_t> after = bytes(0x5C0, 0xF90 - 0x5C0);
            for (uint32_t a : {dry_left, dry_right}) {
                for (uint32_t i = 0; i < 16; i++) after[a - 0x5C0 + i] = before[a - 0x5C0 + i];
            }
            EXPECT_TRUE(after == before);
        }
    }
}

TEST_F(EnvMixerTest, ByteCountsAndGroups) {
    struct Case {
        uint32_t flags, count, groups;
    };
    const std::vector<Case> cases = {
        {AudioFlagInit, 0, 2},
        {AudioFlagInit, 16, 2},
        {AudioFlagInit, 17, 2},
        {AudioFlagInit, 33, 3},
        {0, 0, 1},
        {0, 16, 1},
        {0, 17, 2},
        {0, 48, 3},
    };
    for (const auto& c : cases) {
        put_state(0x4000, 0x4000, {0x7FFF, 1, 0, 0x7FFF, 1, 0, 0x7FFF, 0x7FFF});
        put(in, std::vector<int16_t>(32, 8000));
        for (uint32_t out : {dry_left, dry_right, wet_left, wet_right}) put(out, std::vector<int16_t>(32, 0));
        const Ramp steady{0x4000, 0x7FFF, 0x00010000};
        run(concat({voice_start(steady, steady, 0x7FFF, 0x7FFF), buffers(c.count), {envmix(c.flags | AudioFlagAux)}}));
        for (uint32_t out : {dry_left, dry_right, wet_left, wet_right}) {
            const std::vector<int16_t> got = get(out, 32);
            for (uint32_t i = 0; i < 32; i++) {
                EXPECT_EQ(got[i] != 0, i < 8 * c.groups)
                    << "flags " << c.flags << " count " << c.count << " output " << std::hex << out << " sample " << i;
            }
        }
    }
}

// One long call equals a first call and a continuing call over the rest.
TEST_F(EnvMixerTest, OneLongCallEqualsTwoShorterCalls) {
    const Ramp left{0x0300, 0x6000, 0x00011999};  // rising by 1.1
    const Ramp right{0x5000, 0x0400, 0x0000E000}; // falling by 0.875
    std::vector<int16_t> x(48);
    for (int i = 0; i < 48; i++) x[i] = (int16_t)std::lround(12000 * std::sin(0.2 * i));

    auto outputs = [&] {
        std::vector<int16_t> all;
        for (uint32_t out : {dry_left, dry_right, wet_left, wet_right}) {
            const std::vector<int16_t> v = get(out, 48);
            all.insert(all.end(), v.begin(), v.end());
        }
        return all;
    };
    auto reset = [&] {
        put(in, x);
        for (uint32_t out : {dry_left, dry_right, wet_left, wet_right}) put(out, std::vector<int16_t>(48, 77));
    };

    reset();
    run(concat({voice_start(left, right, 0x6000, 0x2000), buffers(96), {envmix(AudioFlagInit | AudioFlagAux)}}));
    const std::vector<int16_t> whole = outputs();
    const std::vector<uint8_t> whole_state = rdram.read_bytes(game(state_phys), 80);

    for (uint32_t first : {32u, 64u}) {
        reset();
        run(concat({voice_start(left, right, 0x6000, 0x2000),
                    buffers(first),
                    {envmix(AudioFlagInit | AudioFlagAux)},
                    buffers(96 - first, first),
                    {envmix(AudioFlagAux)}}));
        EXPECT_EQ(outputs(), whole) << first;
        EXPECT_TRUE(rdram.read_bytes(game(state_phys), 80) == whole_state) << first;
    }
}

// The mix does not depend on where its buffers lie: word-aligned runs, runs
// 2 bytes off a word, and an output across the end of DMEM mix alike.
TEST_F(EnvMixerTest, TheBuffersPlacesDoNotChangeTheMix) {
    const Ramp left{0x0300, 0x6000, 0x00011999};
    const Ramp right{0x5000, 0x0400, 0x0000E000};
    std::vector<int16_t> x(16);
    for (int i = 0; i < 16; i++) x[i] = (int16_t)std::lround(12000 * std::sin(0.3 * i));
    struct Place {
        const char* name;
        uint32_t in, dry_left, dry_right, wet_left, wet_right;
    };
    const std::vector<Place> places = {
        {"word-aligned", in, dry_left, dry_right, wet_left, wet_right},
        {"2 bytes off a word", in + 2, dry_left + 2, dry_right + 2, wet_left + 2, wet_right + 2},
        {"across the end of DMEM", in, dry_left, dry_right, wet_left, 0xFF0},
    };
    std::vector<std::vector<int16_t>> first;
    for (const Place& p : places) {
        const std::vector<AudioCommand> list =
            concat({voice_start(left, right, 0x6000, 0x2000),
                    {set_buffer(p.in, p.dry_left, 16), set_aux_buffers(p.dry_right, p.wet_left, p.wet_right)},
                    {envmix(AudioFlagInit | AudioFlagAux)}});
        // What the outputs hold before. From 0xFF0 on, the first four
        // samples are the task's list address and size, which run() places
        // there, and sample 14 lands on the unity constant at 0x00C.
        std::vector<int16_t> before(16, 77);
        before[0] = (int16_t)(list_phys >> 16);
        before[1] = (int16_t)list_phys;
        before[2] = 0;
        before[3] = (int16_t)(8 * list.size());
        before[14] = 0x7FFF;
        put(p.in, x);
        const std::vector<uint32_t> outs = {p.dry_left, p.dry_right, p.wet_left, p.wet_right};
        for (uint32_t out : outs) put(out, before);
        run(list);
        for (size_t k = 0; k < outs.size(); k++) {
            const std::vector<int16_t> got = get(outs[k], 16);
            if (first.size() == k) first.push_back(got);
            EXPECT_EQ(got, first[k]) << p.name << " output " << k;
        }
    }
}

} // namespace
