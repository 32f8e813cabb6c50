// Motion animation over a synthetic bank: key decoding, the playback steps,
// the part subsets of every form, the interpolations against the worked
// values and a double-precision reference, a bank moved by the heap, an
// empty bank slot and the character's parts.
#include <cmath>
#include <functional>
#include <random>

#include "drimzel/log.hpp"
#include "racer_fixture.hpp"

namespace {

using namespace drimzel::racers;
using namespace racerfix;
using mp = motion_part;
namespace motion = drimzel::racers::motion;

constexpr uint32_t racer = 1; // its bank is in slot 23
constexpr uint8_t sentinel = 0x5A;
// The fill writes single bytes, so a wider read of untouched memory gives the same byte repeated,
// whatever the byte order.
const int16_t sentinel16 = (int16_t)0x5A5A;
const int32_t sentinel32 = 0x5A5A5A5A;

// Key k of the stepping clip: distinct angles and flags for every part.
Key stepping_key(int k) {
    // Key 1, part 6 becomes {0x16, 0x81, 18, 7}, whose flags add a half step to all three axes.
    // The first byte holds k in its upper four bits and the part in its lower four, so a wrong key
    // and a wrong part both show up in x.
    Key key;
    for (int i = 0; i < 6; i++) key.positions[i] = (int16_t)(k * 100 + i * 7 - 20);
    for (int p = 0; p < 12; p++)
        key.rotations[p] = {(uint8_t)(k * 16 + p), (uint8_t)(0x80 + k), (uint8_t)(p * 3), (uint8_t)(k + p)};
    return key;
}

// The decoding rule: byte × 16, plus 8 for the axis's half-step flag.
int16_t angle(const Key& key, int part, int axis) {
    // A byte of 0x10 with its flag set gives 0x108. The largest result is 255 * 16 + 8 = 4088, so
    // a decoded angle stays below the full turn of 4096. Bit 0 belongs to x, bit 1 to y and bit 2
    // to z.
    return (int16_t)(key.rotations[part][axis] * 16 + ((key.rotations[part][3] >> axis) & 1 ? 8 : 0));
}
int32_t position(const Key& key, int i) { return key.positions[i] * 0x4000; }

// Clip 0: the worked interpolation values; clip 1: three stepping keys;
// clip 2: one key.
std::vector<Clip> synthetic_clips() {
    // Part 0 crosses zero in both directions: x goes from 0xF00 to 0x100 and y from 0x100 to
    // 0xF00, so the short way is 0x200 up for x and 0x200 down for y.
    Key a, b;
    a.rotations[0] = {0xF0, 0x10, 0x00, 0};
    b.rotations[0] = {0x10, 0xF0, 0x00, 0};
    a.rotations[1] = {0x00, 0x00, 0x00, 0};
    b.rotations[1] = {0x80, 0x80, 0x00, 1}; // x: 0 -> 0x808 (past half a turn), y: 0 -> 0x800
    a.positions = {100, 200, 0, 0, 0, 0};
    b.positions = {103, 190, 0, 0, 0, 0};
    return {{a, b}, {stepping_key(0), stepping_key(1), stepping_key(2)}, {stepping_key(3)}};
}

// Gives each test a racer record whose parts and playback fields hold sentinels, so that a write
// where none is expected becomes visible. No bank is planted here: each test plants its own, and
// the empty-slot test relies on there being none.
class MotionTest : public RacerTest {
protected:
    void SetUp() override {
        RacerTest::SetUp();
        clips = synthetic_clips();
        rec = racer_address(racer);
        write_field(rdram, rec, "racer_index", racer);
        fill_motion_fields();
    }

    // Sentinels over the parts and the playback fields.
    void fill_motion_fields() {
        // The range runs 0x18 bytes past the parts to take in the playback fields. Tests also call
        // this midway, so it must not reach racer_index or character_index, which they set once
        // and go on using.
        const NamedField& parts = racer_field("motion_parts");
        for (uint32_t i = 0; i < parts.bytes + 0x18; i++) rdram.w8(rec + parts.offset + i, sentinel);
    }
    GameAddr part(uint32_t i) const { return race_player::motion_parts[i].address(rec); }
    int16_t rot(uint32_t p, uint32_t axis) const { return rdram.s16(part(p), mp::rotation[axis]); }
    int32_t pos(uint32_t p, uint32_t axis) const { return rdram.s32(part(p), mp::position[axis]); }
    int16_t field16(const char* name) const { return (int16_t)read_field(rdram, rec, name); }
    int32_t field32(const char* name) const { return (int32_t)read_field(rdram, rec, name); }

    std::vector<Clip> clips;
    GameAddr rec = 0;
};

// Plants a single key and loads it without stepping, which separates the decoding from the
// playback counters.
TEST_F(MotionTest, KeysDecodeAnglesFlagsAndPositions) {
    Key key = stepping_key(0);
    // Flags 0x05 set bits 0 and 2, so x is 0x100 + 8, y stays 0 and z is 0x10 + 8 = 0x18.
    key.rotations[4] = {0x10, 0x00, 0x01, 0x05};
    key.rotations[5] = {0x01, 0x02, 0x03, 0xF8}; // flag bits 3..7 are ignored
    // Both ends of the 16-bit range are included, as the scaling by 0x4000 must keep the sign and
    // still fit in 32 bits.
    key.positions = {-3, 5, 0x7FFF, -0x8000, 0, 1};
    plant_bank(racer, {{key}});
    call(setRaceMotionAnimation, rec, 0);
    call(loadRaceMotionAnimationFrame, rec);
    expect_stack_balanced();
    EXPECT_EQ(rot(4, 0), 0x108);
    EXPECT_EQ(rot(4, 1), 0);
    EXPECT_EQ(rot(4, 2), 0x018);
    EXPECT_EQ(rot(5, 0), 0x10);
    EXPECT_EQ(rot(5, 1), 0x20);
    EXPECT_EQ(rot(5, 2), 0x30);
    const int32_t positions[6] = {-3 << 14, 5 << 14, 0x7FFF << 14, -0x8000 * 0x4000, 0, 1 << 14};
    for (uint32_t i = 0; i < 6; i++) EXPECT_EQ(pos(i / 3, i % 3), positions[i]) << i;
    // Keys carry rotations for twelve parts only, so the last two parts take theirs from part 0.
    for (uint32_t mirror : {12u, 13u}) {
        for (uint32_t axis = 0; axis < 3; axis++) EXPECT_EQ(rot(mirror, axis), rot(0, axis));
    }
    // A plain load leaves the hold at 1, while the step functions bring it down to 0 in the same
    // call.
    EXPECT_EQ(field16("motion_key_hold"), 1);
    EXPECT_EQ(field16("motion_hold_left"), 1);
    // A key takes 60 bytes: six 16-bit positions make 12, and twelve parts of four bytes make 48.
    // The load leaves the offset just behind the key it read.
    EXPECT_EQ(field32("motion_key_offset"), (int32_t)clip_key_offset({{key}}, 0) + 60);
}

TEST_F(MotionTest, SettingAClipSelectsItAndLeavesThePose) {
    plant_bank(racer, clips);
    const std::vector<uint8_t> pose = rdram.read_bytes(part(0), race_player::motion_parts.size);
    call(setRaceMotionAnimation, rec, 1);
    EXPECT_EQ(field16("motion_clip_index"), 1);
    EXPECT_EQ(field16("motion_clip_key_count"), 3);
    // The counter starts at one more than the number of keys, so three keys give 4.
    EXPECT_EQ(field16("motion_keys_left"), 4);
    EXPECT_EQ(field32("motion_clip_start_offset"), (int32_t)clip_key_offset(clips, 1));
    EXPECT_EQ(field32("motion_key_offset"), (int32_t)clip_key_offset(clips, 1));
    // With no hold left, the first step after this shows key 0 at once.
    EXPECT_EQ(field16("motion_hold_left"), 0);
    EXPECT_EQ(rdram.read_bytes(part(0), race_player::motion_parts.size), pose);
}

TEST_F(MotionTest, LoopingStepsRepeatTheClip) {
    plant_bank(racer, clips);
    const int32_t start = (int32_t)clip_key_offset(clips, 1);
    struct Form {
        recomp_func_t step;
        uint32_t part; // a part the form writes
    };
    // The joint form leaves the parts below 6 alone, so it has to be observed on part 6.
    for (Form f : {Form{stepRaceMotionLoopingAnimation, 0}, Form{stepRaceMotionLoopingJointAnimation, 6}}) {
        // Setting the clip again rewinds the offset and counters that the previous form left
        // behind.
        call(setRaceMotionAnimation, rec, 1);
        const int shown[] = {0, 1, 2, 0, 1, 2, 0};
        // The rewind belongs to the step that shows key 0 again, not to the one that showed the
        // last key: the offset rests at 180 after key 2 and then goes straight to 60.
        const int32_t offsets[] = {60, 120, 180, 60, 120, 180, 60};
        for (int s = 0; s < 7; s++) {
            SCOPED_TRACE(testing::Message() << "part " << f.part << " step " << s);
            call(f.step, rec);
            EXPECT_EQ(rot(f.part, 0), angle(stepping_key(shown[s]), (int)f.part, 0));
            EXPECT_EQ(field32("motion_key_offset"), start + offsets[s]);
            EXPECT_EQ(field16("motion_hold_left"), 0);
        }
    }
}

TEST_F(MotionTest, UntilEndStepsReportTheEndAndStayOnTheLastKey) {
    plant_bank(racer, clips);
    struct Case {
        recomp_func_t step;
        uint32_t part;
        int32_t clip;
        std::vector<int32_t> results;
        int last_key;
    };
    // The result is 1 on the step that shows the last key, 0 on the one after it, and 1 from then
    // on. With three keys the first 1 comes on step 3, with one key on step 1. A caller that polls
    // past the first 1 therefore sees one more 0.
    const Case cases[] = {
        {stepRaceMotionAnimationUntilEnd, 0, 1, {0, 0, 1, 0, 1, 1, 1}, 2},
        {stepRaceMotionJointAnimationUntilEnd, 7, 1, {0, 0, 1, 0, 1, 1, 1}, 2},
        {stepRaceMotionAnimationUntilEnd, 0, 2, {1, 0, 1, 1}, 3},
        {stepRaceMotionJointAnimationUntilEnd, 11, 2, {1, 0, 1, 1}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "clip " << c.clip << " part " << c.part);
        call(setRaceMotionAnimation, rec, c.clip);
        std::vector<int32_t> got;
        for (size_t i = 0; i < c.results.size(); i++) got.push_back(call(c.step, rec));
        EXPECT_EQ(got, c.results);
        const Key& last = c.clip == 2 ? stepping_key(3) : stepping_key(2);
        EXPECT_EQ(rot(c.part, 1), angle(last, (int)c.part, 1));
        // The counter comes to rest at 1, not 0, however many further steps are made.
        EXPECT_EQ(field16("motion_keys_left"), 1);
        EXPECT_EQ(field16("motion_hold_left"), 0);
        // The offset stops just behind the last key, at 180 for three keys and 60 for one, so the
        // extra steps do not run into the next clip's data.
        EXPECT_EQ(field32("motion_key_offset"),
                  (int32_t)clip_key_offset(clips, (uint32_t)c.clip) + 60 * (c.clip == 2 ? 1 : 3));
    }
}

// Every form writes exactly its parts; the interpolations at 0/1 reproduce
// key 0 exactly, half steps included.
TEST_F(MotionTest, EachFormWritesOnlyItsParts) {
    plant_bank(racer, clips);
    const Key key0 = stepping_key(0);
    struct Form {
        const char* name;
        std::function<void()> run;
        uint32_t first, end; // rotations written
        bool positions;      // parts 0 and 1, and parts 12 and 13 copying part 0
    };
    // The clip is set inside the returned function because the loop below fills the playback
    // fields with sentinels just before running it; a clip set earlier would be lost. The function
    // is captured by value, since the helper's parameter is gone by the time it runs.
    auto after_set = [&](recomp_func_t f) {
        return [this, f] {
            call(setRaceMotionAnimation, rec, 1);
            call(f, rec);
        };
    };
    // The arguments are the clip, the numerator and the denominator: clip 1 at 0/1.
    auto mix = [&](recomp_func_t f) { return [this, f] { call(f, rec, 1, 0, 1); }; };
    // The end is exclusive. The joint interpolation covers parts 0 to 4 and the blend parts 6 to
    // 11, so part 5 is written by neither.
    const Form forms[] = {
        {"load", after_set(loadRaceMotionAnimationFrame), 0, 12, true},
        {"looping step", after_set(stepRaceMotionLoopingAnimation), 0, 12, true},
        {"until-end step", after_set(stepRaceMotionAnimationUntilEnd), 0, 12, true},
        {"joint load", after_set(loadRaceMotionJointAnimationFrame), 6, 12, false},
        {"joint looping step", after_set(stepRaceMotionLoopingJointAnimation), 6, 12, false},
        {"joint until-end step", after_set(stepRaceMotionJointAnimationUntilEnd), 6, 12, false},
        {"interpolation", mix(interpolateRaceMotionAnimationFrame), 0, 12, true},
        {"joint interpolation", mix(interpolateRaceMotionJointAnimationFrame), 0, 5, true},
        {"blend", mix(blendRaceMotionJointAnimation), 6, 12, false},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.name);
        // Without a fresh fill, values left by the previous form would pass for writes of this
        // one, as the forms all produce key 0.
        fill_motion_fields();
        f.run();
        expect_stack_balanced();
        for (uint32_t p = 0; p < race_player::part_count; p++) {
            SCOPED_TRACE(testing::Message() << "part " << p);
            // The links come from the character's data, and no playback form may touch them.
            EXPECT_EQ(rdram.r8(part(p), mp::link), sentinel);
            EXPECT_EQ(rdram.r8(part(p), mp::second_link), sentinel);
            const bool keyed = p >= f.first && p < f.end;
            const bool mirrored = f.positions && p >= 12;
            for (uint32_t axis = 0; axis < 3; axis++) {
                const int16_t r = keyed      ? angle(key0, (int)p, (int)axis)
                                  : mirrored ? angle(key0, 0, (int)axis)
                                             : sentinel16;
                EXPECT_EQ(rot(p, axis), r) << "axis " << axis;
                // A key's six positions are two triples, so part 1's z is entry 5. Parts 12 and 13
                // copy only the rotation of part 0 and keep their own position.
                const int32_t q = f.positions && p < 2 ? position(key0, (int)(3 * p + axis)) : sentinel32;
                EXPECT_EQ(pos(p, axis), q) << "axis " << axis;
            }
        }
    }
}

TEST_F(MotionTest, InterpolationGoesTheShortWayAndTruncates) {
    plant_bank(racer, clips);
    struct Case {
        const char* name;
        int32_t n, d;
        uint32_t part, axis;
        int32_t expected;
    };
    // The difference is wrapped to the short way first, then scaled and truncated. From 0xF00 to
    // 0x100 it is +0x200, a quarter of which is 0x80. From 0x100 to 0xF00 it is -512, and a third
    // gives -170. From 0 to 0x808 it is 2056 - 4096 = -0x7F8. The sum is never wrapped back, so
    // results may pass 0x1000.
    const Case cases[] = {
        {"x 0xF00 to 0x100 at 1/4", 1, 4, 0, 0, 0xF80},
        {"at 1/1 the result is not wrapped", 1, 1, 0, 0, 0x1100},
        {"y 0x100 to 0xF00 at 1/3 truncates toward zero", 1, 3, 0, 1, 0x100 - 170},
        {"half a turn goes upwards", 1, 3, 1, 1, 682},
        {"past half a turn goes the other way", 1, 3, 1, 0, -0x7F8 / 3},
        {"past key 1", 2, 1, 0, 0, 0x1300},
        {"before key 0", -1, 4, 0, 0, 0xE80},
        {"a zero denominator gives key 0", 5, 0, 0, 0, 0xF00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        call(interpolateRaceMotionAnimationFrame, rec, 0, c.n, c.d);
        EXPECT_EQ(rot(c.part, c.axis), c.expected);
    }
    call(interpolateRaceMotionAnimationFrame, rec, 0, 1, 3);
    // Position 100 moves a third of the way to 103, which is 101 * 0x4000 = 0x194000.
    EXPECT_EQ(pos(0, 0), 0x194000);
    // The step is -163840 / 3, truncated toward zero to -54613.
    EXPECT_EQ(pos(0, 1), (200 << 14) + (-10 << 14) / 3);
    call(interpolateRaceMotionAnimationFrame, rec, 0, 7, 0);
    EXPECT_EQ(pos(0, 1), 200 << 14);
    // The keys were decoded into the workspace.
    using ws = motion::workspace;
    // Workspace angles are 32 bits wide and indexed by three times the part plus the axis.
    EXPECT_EQ(rdram.s32(motion::workspace_address, ws::rotations0[0]), 0xF00);
    EXPECT_EQ(rdram.s32(motion::workspace_address, ws::rotations1[0]), 0x100);
    EXPECT_EQ(rdram.s32(motion::workspace_address, ws::rotations1[3 * 1 + 0]), 0x808);
    EXPECT_EQ(rdram.s32(motion::workspace_address, ws::positions1[1]), 190 << 14);
}

TEST_F(MotionTest, InterpolationFollowsTheShortestWayWithinOne) {
    // The fixed seed makes a failing trial repeatable.
    std::mt19937 gen(20261215);
    // Small positions keep the products in range: a difference is at most 128 * 0x4000 and n at
    // most 600 in size, which multiply to about 1.26 billion, inside a signed 32-bit value. The
    // denominator starts at 1 because zero has a rule of its own.
    std::uniform_int_distribution<int> byte(0, 255), small(-64, 64), den(1, 300), num(-300, 600);
    for (int trial = 0; trial < 200; trial++) {
        Key a, b;
        for (int p = 0; p < 12; p++) {
            for (int i = 0; i < 4; i++) a.rotations[p][i] = (uint8_t)byte(gen), b.rotations[p][i] = (uint8_t)byte(gen);
        }
        for (int i = 0; i < 6; i++) a.positions[i] = (int16_t)small(gen), b.positions[i] = (int16_t)small(gen);
        call(initRelocatableHeap);
        plant_bank(racer, {{a, b}});
        // This spreads the factor from -1 to 2, so points before key 0 and past key 1 are covered
        // as well. The division truncates, which is why the reference factor is taken from the
        // final n and d.
        const int32_t d = den(gen), n = num(gen) * d / 300;
        call(interpolateRaceMotionAnimationFrame, rec, 0, n, d);
        const double f = (double)n / d;
        for (int p = 0; p < 12; p++) {
            for (int axis = 0; axis < 3; axis++) {
                const double from = angle(a, p, axis);
                // Adding 8192 keeps the argument of fmod positive, since a negative one would give
                // a negative remainder. For 0xF00 to 0x100 this is -3584 + 8192 = 4608, leaving
                // 512. Exactly 2048 is not reduced, matching the rule that half a turn goes
                // upwards.
                double diff = std::fmod(angle(b, p, axis) - from + 8192.0, 4096.0);
                if (diff > 2048.0) diff -= 4096.0;
                // Truncation loses less than one unit, so a tolerance of 1 is enough for any
                // factor.
                EXPECT_LE(std::abs(rot((uint32_t)p, (uint32_t)axis) - (from + diff * f)), 1.0)
                    << "part " << p << " axis " << axis << " n " << n << " d " << d;
            }
        }
        for (int i = 0; i < 6; i++) {
            const double ref = position(a, i) + ((double)position(b, i) - position(a, i)) * f;
            EXPECT_LE(std::abs(pos((uint32_t)i / 3, (uint32_t)i % 3) - ref), 1.0) << "position " << i;
        }
    }
}

TEST_F(MotionTest, TheBankMayMoveBetweenSteps) {
    // The filler is allocated ahead of the bank so that freeing it later leaves a gap for the
    // compaction to close.
    const int16_t filler = (int16_t)call(allocRelocatableHeapBlock, 0x400u);
    plant_bank(racer, clips);
    const GameAddr before = bank_base(racer);
    call(setRaceMotionAnimation, rec, 1);
    call(stepRaceMotionLoopingAnimation, rec);
    EXPECT_EQ(rot(3, 0), angle(stepping_key(0), 3, 0));

    call(freeRelocatableHeapBlock, (int32_t)filler);
    call(compactRelocatableHeap);
    // If the bank stayed where it was, the overwrite below would destroy the live keys and the
    // test would prove nothing.
    ASSERT_LT(bank_base(racer), before) << "the compaction did not move the bank";
    // A stale copy at the old place must not be what is read.
    for (uint32_t i = 0; i < 0x400; i++) rdram.w8(before + i, 0xEE);

    // Playback resumes at key 1 because the record keeps offsets relative to the bank, not
    // addresses, and the base is looked up again on each call.
    call(stepRaceMotionLoopingAnimation, rec);
    EXPECT_EQ(rot(3, 0), angle(stepping_key(1), 3, 0));
    EXPECT_EQ(pos(1, 2), position(stepping_key(1), 5));
    call(interpolateRaceMotionAnimationFrame, rec, 1, 1, 1);
    EXPECT_EQ(rot(9, 2), angle(stepping_key(1), 9, 2));
}

TEST_F(MotionTest, AnEmptyBankSlotChangesNothing) {
    // The whole test depends on the slot holding -1, the mark of an empty one.
    ASSERT_EQ(rdram.s16(drimzel::assets::slot_address(motion::bank_slot(racer))), -1);
    const std::vector<uint8_t> record = rdram.read_bytes(rec, race_player::size);
    const std::vector<uint8_t> workspace = rdram.read_bytes(motion::workspace_address, motion::workspace::size);
    for (recomp_func_t f : {loadRaceMotionAnimationFrame, loadRaceMotionJointAnimationFrame,
                            stepRaceMotionLoopingAnimation, stepRaceMotionLoopingJointAnimation}) {
        call(f, rec);
    }
    // Without a bank the until-end steps report the end at once, so a caller waiting for it is
    // released.
    EXPECT_EQ(call(stepRaceMotionAnimationUntilEnd, rec), 1);
    EXPECT_EQ(call(stepRaceMotionJointAnimationUntilEnd, rec), 1);
    call(setRaceMotionAnimation, rec, 1);
    for (recomp_func_t f : {interpolateRaceMotionAnimationFrame, interpolateRaceMotionJointAnimationFrame,
                            blendRaceMotionJointAnimation}) {
        call(f, rec, 1, 1, 2);
    }
    expect_stack_balanced();
    // The whole record is compared, so neither the pose nor the clip fields may change, even after
    // a clip was set.
    EXPECT_EQ(rdram.read_bytes(rec, race_player::size), record);
    EXPECT_EQ(rdram.read_bytes(motion::workspace_address, motion::workspace::size), workspace);
}

// Mended: a parent or mirror part past the 14 parts (a byte of the
// cartridge's data) is refused, part 0 standing in, with one warning; the
// game's transforms read the part records past the racer's own with it.
// The first two parts' links are no parents and stay as they are.
TEST_F(MotionTest, PartLinksPastTheFourteenPartsTakePartZero) {
    write_field(rdram, rec, "character_index", 2);
    // Index 13 is the last valid one and stays, while 14 is the first to be replaced. Part 0's
    // second link of 0xFF is replaced too: only the first links of parts 0 and 1 are exempt.
    plant_character_parts(rdram, 2,
                          {4, {0xFF, 0xFF, 14, 13}, {0xFF, 3, 2, 0x20}, {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}}});
    drimzel::log::Capture log;
    call(initRaceMotionModelParts, rec);
    const uint8_t links[] = {0xFF, 0xFF, 0, 13}, seconds[] = {0, 3, 2, 0};
    for (uint32_t p = 0; p < 4; p++) {
        SCOPED_TRACE(testing::Message() << "part " << p);
        EXPECT_EQ(rdram.r8(part(p), mp::link), links[p]);
        EXPECT_EQ(rdram.r8(part(p), mp::second_link), seconds[p]);
    }
    // Three links are replaced here, 0xFF, 14 and 0x20, but only the first one met is reported.
    // The assertion stops the test before an empty list could be indexed.
    ASSERT_EQ(log.lines().size(), 1u) << log.text();
    EXPECT_EQ(log.lines()[0].text, "[WARN] initRaceMotionModelParts: motion part index 0xFF from the cartridge's data "
                                   "is past its 14 entries; motion part 0 stands in (reported once)");
}

TEST_F(MotionTest, ModelPartsComeFromTheCharacter) {
    write_field(rdram, rec, "character_index", 2);
    plant_character_parts(
        rdram, 2, {4, {0xFF, 0, 1, 1}, {0, 3, 2, 1}, {{1, 2, 3}, {-1, -2, -3}, {0x7FFF, 0, 0}, {0, 0, -0x8000}}});
    call(initRaceMotionModelParts, rec);
    EXPECT_EQ(field16("motion_part_count"), 4);
    const uint8_t links[] = {0xFF, 0, 1, 1}, seconds[] = {0, 3, 2, 1};
    const int32_t rest[4][3] = {{1, 2, 3}, {-1, -2, -3}, {0x7FFF, 0, 0}, {0, 0, -0x8000}};
    for (uint32_t p = 0; p < race_player::part_count; p++) {
        SCOPED_TRACE(testing::Message() << "part " << p);
        // The character has four parts, so the records behind them must keep every sentinel byte.
        if (p >= 4) {
            EXPECT_EQ(rdram.read_bytes(part(p), mp::size), std::vector<uint8_t>(mp::size, sentinel));
            continue;
        }
        EXPECT_EQ(rdram.r8(part(p), mp::link), links[p]);
        EXPECT_EQ(rdram.r8(part(p), mp::second_link), seconds[p]);
        for (uint32_t axis = 0; axis < 3; axis++) {
            EXPECT_EQ(rot(p, axis), 0);
            EXPECT_EQ(pos(p, axis), rest[p][axis] * 0x4000);
        }
    }

    // A count past the record's 14 parts is held to 14.
    fill_motion_fields();
    // Links 9 and 8 are valid, so only the count is out of range here.
    CharacterParts many{16, std::vector<uint8_t>(16, 9), std::vector<uint8_t>(16, 8),
                        std::vector<std::array<int16_t, 3>>(16, {4, 5, 6})};
    plant_character_parts(rdram, 2, many);
    call(initRaceMotionModelParts, rec);
    EXPECT_EQ(field16("motion_part_count"), 14);
    EXPECT_EQ(rdram.r8(part(13), mp::link), 9);
    EXPECT_EQ(pos(13, 2), 6 << 14);
    const NamedField& count = racer_field("motion_part_count");
    // Writing a fifteenth part would run past the array into the playback fields, so these bytes
    // must still hold the sentinel.
    const std::vector<uint8_t> after = rdram.read_bytes(rec + count.offset + count.bytes, 0x16);
    EXPECT_EQ(after, std::vector<uint8_t>(0x16, sentinel));
}

} // namespace
