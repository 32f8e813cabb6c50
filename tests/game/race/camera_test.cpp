// The race cameras: the mode switch and its lock, the reset of the four
// records, and the per-frame dispatch through a synthetic mode table whose
// entries are probe functions; the call seam the race tests fake
// neighbours through.
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "drimzel/log.hpp"
#include "game/race/camera_modes.hpp"
#include "game/sections.hpp"
#include "recomp/overlays.hpp"
#include "testkit/race.hpp"
#include "testkit/race_scene.hpp"

namespace {

using testkit::GameAddr;
using testkit::race::camera_at;
using rc = drimzel::race::race_camera;

// Probe functions at test addresses, one per mode of the synthetic table.
constexpr GameAddr probe_base = 0x80E64000u;
constexpr GameAddr probe(uint32_t mode) { return probe_base + 16 * mode; }
constexpr GameAddr replacement = 0x80E64200u;

struct Update {
    uint32_t mode_probe;
    GameAddr camera; // currentRaceCamera during the call
    bool operator==(const Update&) const = default;
};
std::vector<Update>& runs() {
    static std::vector<Update> r;
    return r;
}

// What the probe of each mode does besides logging itself.
enum class Action { none, set_count_1, set_count_4, replace_update };
Action& action(uint32_t mode) {
    static Action a[drimzel::race::camera_mode_count]{};
    return a[mode];
}

template <uint32_t M>
void probe_fn(uint8_t* rdram, recomp_context* ctx) {
    GameAddr cam = recomp::get(rdram, drimzel::race::current_race_camera);
    runs().push_back({M, cam});
    switch (action(M)) {
    case Action::none:
        break;
    case Action::set_count_1:
        recomp::set(rdram, drimzel::race::racer_count, (uint8_t)1);
        break;
    case Action::set_count_4:
        recomp::set(rdram, drimzel::race::racer_count, (uint8_t)4);
        break;
    case Action::replace_update:
        // An entry function: installs its per-frame function and runs it once.
        recomp::set(rdram, cam, rc::update_function, replacement);
        recomp::call_address(rdram, ctx, replacement);
        break;
    }
}
void replacement_fn(uint8_t* rdram, recomp_context*) {
    runs().push_back({100, recomp::get(rdram, drimzel::race::current_race_camera)});
}

class CameraTest : public testkit::GameTest {
protected:
    void SetUp() override {
        runs().clear();
        std::array<GameAddr, drimzel::race::camera_mode_count> table{};
        for (uint32_t m = 0; m < table.size(); m++) {
            table[m] = probe(m);
            action(m) = Action::none;
        }
        testkit::race::write_camera_modes(rdram, table);
        register_probes(std::make_integer_sequence<uint32_t, 8>{});
        testkit::register_function(replacement, replacement_fn);
    }
    template <uint32_t... M>
    void register_probes(std::integer_sequence<uint32_t, M...>) {
        (testkit::register_function(probe(M), probe_fn<M>), ...);
    }
    void set_mode(uint32_t camera, uint32_t mode) { call(setRaceCameraMode, (uint16_t)camera, (uint16_t)mode); }
    uint16_t mode(uint32_t camera) const { return rdram.r16(camera_at(camera), rc::mode); }
    uint32_t update(uint32_t camera) const { return rdram.r32(camera_at(camera), rc::update_function); }
    void racer_count(int8_t n) { rdram.w8(drimzel::race::racer_count, (uint8_t)n); }
    void frame() {
        call(updateRaceCameras);
        expect_stack_balanced();
    }
};

TEST_F(CameraTest, ModeChangeAndTheLock) {
    set_mode(2, 5);
    EXPECT_EQ(mode(2), 5);
    EXPECT_EQ(update(2), probe(5));
    EXPECT_TRUE(runs().empty()); // the entry runs at the next update, not now

    rdram.w8(drimzel::race::camera_lock, 1);
    set_mode(2, 6);
    EXPECT_EQ(mode(2), 5);
    EXPECT_EQ(update(2), probe(5));
    call(setRaceCameraModeForced, (uint16_t)2, (uint16_t)6);
    EXPECT_EQ(mode(2), 6);
    EXPECT_EQ(update(2), probe(6));

    // Under the lock the reset keeps camera 0's mode and function for all.
    set_mode(0, 0);
    call(setRaceCameraModeForced, (uint16_t)0, (uint16_t)3);
    call(resetRaceCameras);
    for (uint32_t n = 0; n < 4; n++) {
        EXPECT_EQ(mode(n), 3) << n;
        EXPECT_EQ(update(n), probe(3)) << n;
    }
}

// After a reset the four records are byte for byte camera 0's, except the
// index; camera 0 has the reset fields cleared and the rest kept.
TEST_F(CameraTest, ResetMakesFourEqualRecords) {
    std::mt19937 rng(12);
    std::vector<uint8_t> before;
    for (uint32_t n = 0; n < 4; n++)
        for (uint32_t off = 0; off < rc::size; off++) rdram.w8(camera_at(n) + off, (uint8_t)rng());
    before = rdram.read_bytes(camera_at(0), rc::size);
    call(resetRaceCameras);
    expect_stack_balanced();

    const auto first = rdram.read_bytes(camera_at(0), rc::size);
    for (uint32_t n = 0; n < 4; n++) {
        SCOPED_TRACE(n);
        EXPECT_EQ(rdram.r16(camera_at(n), rc::camera_index), n);
        auto bytes = rdram.read_bytes(camera_at(n), rc::size);
        EXPECT_TRUE(std::equal(bytes.begin() + 2, bytes.end(), first.begin() + 2));
    }
    // Camera 0: the reset fields cleared, mode 0 and its function, the rest
    // as it was.
    std::vector<uint8_t> expected = before;
    auto zero = [&](uint32_t off, uint32_t bytes) { std::memset(expected.data() + off, 0, bytes); };
    zero(rc::camera_index.offset(), 2 + 2 + 6); // index, mode, pitch, yaw, roll
    zero(rc::eye[0].offset(), 12 + 4 + 4);      // eye, orbit distance, eye raise
    zero(rc::active.offset(), 1);
    const GameAddr entry = probe(0);
    for (uint32_t k = 0; k < 4; k++) expected[rc::update_function.offset() + k] = (uint8_t)(entry >> (24 - 8 * k));
    EXPECT_EQ(first, expected);
}

TEST_F(CameraTest, DispatchRunsTheRacerCountOfCameras) {
    for (uint32_t n = 0; n < 4; n++) set_mode(n, n + 1);
    racer_count(3);
    frame();
    EXPECT_EQ(runs(), (std::vector<Update>{{1, camera_at(0)}, {2, camera_at(1)}, {3, camera_at(2)}}));

    // The count is a signed byte: 0 and negative counts run nothing.
    for (int8_t count : {0, -1, -128}) {
        runs().clear();
        racer_count(count);
        frame();
        EXPECT_TRUE(runs().empty()) << (int)count;
    }
}

// The count is read again before each comparison.
TEST_F(CameraTest, AnUpdateMayChangeTheRacerCount) {
    for (uint32_t n = 0; n < 4; n++) set_mode(n, 1);
    set_mode(0, 2);
    action(2) = Action::set_count_1;
    racer_count(4);
    frame();
    EXPECT_EQ(runs(), (std::vector<Update>{{2, camera_at(0)}}));

    runs().clear();
    action(2) = Action::set_count_4;
    racer_count(2);
    frame();
    EXPECT_EQ(runs(),
              (std::vector<Update>{{2, camera_at(0)}, {1, camera_at(1)}, {1, camera_at(2)}, {1, camera_at(3)}}));
}

TEST_F(CameraTest, ModeChangesTakeEffectAtTheNextUpdate) {
    racer_count(1);
    set_mode(0, 3);
    set_mode(0, 4);
    frame();
    EXPECT_EQ(runs(), (std::vector<Update>{{4, camera_at(0)}}));

    // An entry function installs its per-frame function, which runs at once
    // and then every frame.
    runs().clear();
    action(5) = Action::replace_update;
    set_mode(0, 5);
    frame();
    frame();
    EXPECT_EQ(runs(), (std::vector<Update>{{5, camera_at(0)}, {100, camera_at(0)}, {100, camera_at(0)}}));
}

TEST_F(CameraTest, SingleCameraUpdate) {
    set_mode(2, 7);
    racer_count(0);
    call(updateRaceCamera, 2u);
    EXPECT_EQ(runs(), (std::vector<Update>{{7, camera_at(2)}}));
    EXPECT_EQ(rdram.r32(drimzel::race::current_race_camera), camera_at(2));
}

// ---- A cartridge's mode table ----

// The user's cartridge holds the game's own addresses of the mode
// functions, which are not the host's: once bound at the game start, each
// mode runs its camera. Here every mode holds the test cartridge's word.
class CartridgeCameraTest : public testkit::GameTest {
protected:
    static constexpr GameAddr cartridge_word(uint32_t mode) { return testkit::race::cartridge_camera_mode_word(mode); }

    void SetUp() override {
        drimzel::register_game_sections();
        recomp::overlays::init_overlays();
        load_overlays(0x1000, (int32_t)0x80000400u, 0x100000);
        for (uint32_t m = 0; m < drimzel::race::camera_mode_count; m++) {
            ASSERT_EQ(recomp::overlays::find_function((int32_t)cartridge_word(m)), nullptr) << m;
            rdram.w32(drimzel::race::camera_mode_table + 4 * m, cartridge_word(m));
        }
        // One-frame transitions from the origin, and flat ground for the
        // intro pan.
        for (uint16_t m = 8; m < 16; m++)
            rdram.w16(drimzel::race::rotation_transition::row(m), drimzel::race::rotation_transition::duration, 1);
        for (uint16_t m = 16; m < 29; m++)
            rdram.w16(drimzel::race::position_transition::row(m), drimzel::race::position_transition::duration, 1);
        ground.install();
        rdram.w8(drimzel::race::racer_count, 1);
    }
    void run_mode(uint16_t mode) {
        call(setRaceCameraModeForced, (uint16_t)0, mode);
        call(updateRaceCameras);
        expect_stack_balanced();
    }
    testkit::race::FakeGround ground = testkit::race::FakeGround::flat(0);
};

TEST_F(CartridgeCameraTest, EachModeRunsItsCameraOnceBound) {
    recomp::overlays::bind_code_tables(rdram.get());
    namespace v = drimzel::race::vram;
    // What camera 0 runs from the frame after the mode's entry; a mode whose
    // camera stands keeps the table's word.
    auto expected = [](uint32_t m) -> GameAddr {
        if (m >= 8 && m < 16) return v::updateRaceCameraRotationTransition;
        if (m >= 16 && m < 29) return v::updateRaceCameraPositionTransition;
        switch (m) {
        case 1:
            return v::updateRaceCameraFollowPlayer;
        case 3:
        case 4:
            return v::updateRaceCameraFixedPositionFollow;
        case 5:
            return v::updateRaceCameraChase;
        case 6:
            return v::updateRaceCameraCourseStart;
        case 7:
            return v::updateRaceCameraReplayPosition;
        case 29:
            return v::updateRaceCameraStaticFollow;
        case 30:
            return v::updateRaceCameraIntroPan;
        case 31:
            return v::updateRaceCameraMenuPreview;
        default:
            return cartridge_word(m); // 0 and 2: the empty updates
        }
    };
    drimzel::log::Capture log;
    for (uint16_t m = 0; m < drimzel::race::camera_mode_count; m++) {
        SCOPED_TRACE(m);
        run_mode(m);
        EXPECT_EQ(rdram.r32(camera_at(0), rc::update_function), expected(m));
        call(updateRaceCameras); // and the per-frame function runs
    }
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

// A word no binding knew leaves its camera standing, said once per camera
// and word, where the program used to end.
TEST_F(CartridgeCameraTest, AnUnknownFunctionLeavesTheCameraStanding) {
    call(setRaceCameraModeForced, (uint16_t)0, (uint16_t)1);
    const auto before = rdram.read_bytes(camera_at(0), rc::size);
    drimzel::log::Capture log;
    call(updateRaceCameras);
    call(updateRaceCameras);
    expect_stack_balanced();
    EXPECT_EQ(rdram.read_bytes(camera_at(0), rc::size), before);
    EXPECT_EQ(log.lines().size(), 1u) << log.text();
    EXPECT_TRUE(log.contains("camera 0 in mode 1 has no function at 0x8006D60C; it stands still")) << log.text();

    // Another word on the same camera is said again.
    run_mode(3);
    EXPECT_EQ(log.lines().size(), 2u) << log.text();
    EXPECT_TRUE(log.contains("camera 0 in mode 3 has no function at 0x8006D61C")) << log.text();
}

// A mode past the table's 32 entries is refused: the camera keeps its mode
// and function.
TEST_F(CartridgeCameraTest, AModePastTheTableIsRefused) {
    recomp::overlays::bind_code_tables(rdram.get());
    run_mode(1);
    drimzel::log::Capture log;
    for (uint16_t mode : {32, 33, 0xFFFF}) {
        call(setRaceCameraMode, (uint16_t)0, mode);
        call(setRaceCameraModeForced, (uint16_t)0, mode);
        EXPECT_EQ(rdram.r16(camera_at(0), rc::mode), 1) << mode;
        EXPECT_EQ(rdram.r32(camera_at(0), rc::update_function), drimzel::race::vram::updateRaceCameraFollowPlayer);
    }
    // Reported once for the run of the program.
    EXPECT_EQ(log.lines().size(), 1u) << log.text();
    EXPECT_TRUE(log.contains("camera 0 asked for mode 32 outside 0..31; the camera keeps its mode")) << log.text();
}

// A word of 0 (a table entry the cartridge leaves empty) is reported like any
// other word that names no function: once per camera, the camera standing.
TEST_F(CartridgeCameraTest, AWordOfZeroIsReportedOnce) {
    rdram.w32(drimzel::race::camera_mode_table + 4 * 5, 0);
    rdram.w8(drimzel::race::racer_count, 2);
    call(setRaceCameraModeForced, (uint16_t)0, (uint16_t)5);
    call(setRaceCameraModeForced, (uint16_t)1, (uint16_t)5);
    const auto before = rdram.read_bytes(camera_at(0), 2 * rc::size);
    drimzel::log::Capture log;
    for (int frame = 0; frame < 3; frame++) call(updateRaceCameras);
    expect_stack_balanced();
    EXPECT_EQ(rdram.read_bytes(camera_at(0), 2 * rc::size), before);
    ASSERT_EQ(log.lines().size(), 2u) << log.text();
    EXPECT_TRUE(log.contains("camera 0 in mode 5 has no function at 0x00000000; it stands still")) << log.text();
    EXPECT_TRUE(log.contains("camera 1 in mode 5 has no function at 0x00000000; it stands still")) << log.text();
}

// A real cartridge's table may give several modes one word: the modes of one
// function (the two fixed-position follows, the transition rows) bind it
// once, without a word; two modes of different functions (the reset's and
// the motion viewer's standing cameras) keep the first, said once. Every
// mode then runs the camera its word was bound to.
TEST_F(CartridgeCameraTest, ModesThatShareAWordBindItOnce) {
    namespace v = drimzel::race::vram;
    auto shared = [](uint32_t m) -> GameAddr {
        if (m == 2) return cartridge_word(0);
        if (m == 4) return cartridge_word(3);
        if (m >= 8 && m < 16) return cartridge_word(8);
        if (m >= 16 && m < 29) return cartridge_word(16);
        return cartridge_word(m);
    };
    for (uint32_t m = 0; m < drimzel::race::camera_mode_count; m++)
        rdram.w32(drimzel::race::camera_mode_table + 4 * m, shared(m));
    drimzel::log::Capture log;
    recomp::overlays::bind_code_tables(rdram.get());
    char said[96];
    std::snprintf(said, sizeof said, "entry 2 holds 0x%08X, already bound to noopRaceCameraUpdate", cartridge_word(0));
    ASSERT_EQ(log.lines().size(), 1u) << log.text();
    EXPECT_TRUE(log.contains(said)) << log.text();
    EXPECT_EQ(recomp::overlays::find_function((int32_t)cartridge_word(2)), nullptr);
    auto expected = [](uint32_t m) -> GameAddr {
        if (m >= 8 && m < 16) return v::updateRaceCameraRotationTransition;
        if (m >= 16 && m < 29) return v::updateRaceCameraPositionTransition;
        if (m == 3 || m == 4) return v::updateRaceCameraFixedPositionFollow;
        if (m == 1) return v::updateRaceCameraFollowPlayer;
        return 0; // the rest is the table's own test, EachModeRunsItsCameraOnceBound
    };
    for (uint16_t m : {0, 2, 1, 3, 4, 8, 12, 15, 16, 20, 28}) {
        SCOPED_TRACE(m);
        run_mode(m);
        const GameAddr want = expected(m);
        EXPECT_EQ(rdram.r32(camera_at(0), rc::update_function), want != 0 ? want : shared(m));
        call(updateRaceCameras);
    }
    EXPECT_EQ(log.lines().size(), 1u) << log.text(); // no camera stood on an unbound word
}

// ---- The call seam ----

// A fake stands in for its callee through direct calls and calls through a
// stored address, for the callee only, until the fakes are removed.
TEST_F(CameraTest, FakesReplaceTheirCalleeUntilRemoved) {
    int faked = 0;
    testkit::fake(probe_fn<1>, [&](uint8_t*, recomp_context* ctx) {
        faked++;
        recomp::ret(ctx, 77);
    });
    EXPECT_EQ(call(probe_fn<1>), 77);
    EXPECT_EQ(call_address(probe(1)), 77);
    call(probe_fn<2>);
    EXPECT_EQ(faked, 2);
    EXPECT_EQ(runs().size(), 1u);

    testkit::remove_fakes();
    call(probe_fn<1>);
    EXPECT_EQ(faked, 2);
    EXPECT_EQ(runs().size(), 2u);
    expect_stack_balanced();
}

// The fake ground and the fake racers keep the contracts of the functions
// they stand for: the surface index and height come back in v0.
TEST_F(CameraTest, FakeGroundAndRacers) {
    struct Case {
        const char* what;
        testkit::race::FakeGround ground;
        int32_t x, z;
        int16_t surface;
        int32_t height;
    };
    const Case cases[] = {
        {"flat", testkit::race::FakeGround::flat(0x50000), 0x300000, -0x200000, 0, 0x50000},
        {"before the step", testkit::race::FakeGround::step(0x10000, 0x100000, 0x80000), 0xFFFFF, 0, 0, 0x10000},
        {"on the step", testkit::race::FakeGround::step(0x10000, 0x100000, 0x80000), 0x100000, 0, 1, 0x90000},
        {"down the slope", testkit::race::FakeGround::slope(0, -0x8000), 0, 0x40000, 0, -0x20000},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.what);
        c.ground.install();
        int16_t s = (int16_t)call(findRaceCourseSurfaceFromHint, (int16_t)3, c.x, c.z);
        EXPECT_EQ(s, c.surface);
        EXPECT_EQ(call(getRaceCourseSurfaceHeight, s, c.x, c.z), c.height);
        EXPECT_EQ(c.ground.lookups, 1u);
        EXPECT_EQ(c.ground.heights, 1u);
        testkit::remove_fakes();
    }

    testkit::race::FakeRacers racers(rdram);
    racers.place(0, {0, 0, 0}, 0, -0x10000);     // heading 0: toward negative z
    racers.place(1, {0, 0, 0}, -1024, -0x20000); // a quarter turn: toward positive x
    racers.fake_updates(probe_fn<6>);
    call_address(probe(6));
    rdram.w8(drimzel::race::pause_flag, 1);
    call_address(probe(6));
    EXPECT_EQ(racers.frames(), 1u);
    EXPECT_EQ(racers.position(0), (testkit::race::Vec3{0, 0, -0x10000}));
    EXPECT_EQ(racers.position(1), (testkit::race::Vec3{0x20000, 0, 0}));
    EXPECT_TRUE(runs().empty());
}

} // namespace
