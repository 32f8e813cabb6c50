// The OS layer's audio hand-off, address translation and error exits.
#include <mutex>
#include <vector>

#include "drimzel/log.hpp"
#include "kelvarn/error_handling.hpp"
#include "kelvarn/os.hpp"
#include "recomp/ultra_calls.hpp"
#include "testkit/game_test.hpp"

namespace {

// The callbacks registered below get no context argument, so what they receive, and the queue
// length they report, live in this global.
struct AudioLog {
    std::vector<std::pair<int16_t*, size_t>> submitted;
    std::vector<uint32_t> rates;
    size_t queued_frames = 0;
} g_audio;

void submit(int16_t* samples, size_t count) { g_audio.submitted.emplace_back(samples, count); }
size_t queued() { return g_audio.queued_frames; }
void set_rate(uint32_t hz) { g_audio.rates.push_back(hz); }

class AudioTest : public testkit::GameTest {
protected:
    AudioTest() {
        // Cleared before init_audio, which already reports a rate through the new callback;
        // clearing later would lose that first entry.
        g_audio = AudioLog{};
        kelvarn::set_audio_callbacks({submit, queued, set_rate});
        kelvarn::init_audio();
    }
    // Takes the callbacks out again, so later tests do not write into g_audio.
    ~AudioTest() override {
        kelvarn::set_audio_callbacks({});
        kelvarn::init_audio();
    }
};

TEST_F(AudioTest, BuffersAreHandedOverInPlace) {
    // One byte does not fill a 16-bit sample, so nothing is submitted.
    call(osAiSetNextBuffer_recomp, 0x80200000u, 1);
    EXPECT_TRUE(g_audio.submitted.empty());
    EXPECT_EQ(call(osAiSetNextBuffer_recomp, 0x80200000u, 8), 0);
    ASSERT_EQ(g_audio.submitted.size(), 1u);
    EXPECT_EQ((uint8_t*)g_audio.submitted[0].first, rdram.get() + 0x200000);
    // The count is in 16-bit samples, not bytes: 8 bytes make 4.
    EXPECT_EQ(g_audio.submitted[0].second, 4u);
    // A buffer that does not lie in the writable game memory is not handed over.
    call(osAiSetNextBuffer_recomp, 0x9FFFFFFCu, 8);
    call(osAiSetNextBuffer_recomp, 0x00001000u, 8);
    EXPECT_EQ(g_audio.submitted.size(), 1u);
}

TEST_F(AudioTest, RemainingBytesKeepHalfAFrameInReserve) {
    // The expected values are 4 bytes per queued frame less a reserve of rate / 60 bytes, held at
    // 0 from below. At 48000 the reserve is 800 bytes: 201 frames give 804 - 800 = 4, and 150
    // frames give 0. At 32000 it is 533 after integer division: 1200 - 533 = 667.
    struct {
        uint32_t rate;
        size_t frames;
        uint32_t bytes;
    } cases[] = {{48000, 150, 0}, {48000, 200, 0}, {48000, 201, 4}, {48000, 300, 400}, {32000, 300, 667}};
    for (auto c : cases) {
        call(osAiSetFrequency_recomp, c.rate);
        g_audio.queued_frames = c.frames;
        call(osAiGetLength_recomp);
        EXPECT_EQ(ctx.r2, (gpr)c.bytes) << c.rate << " " << c.frames;
    }
    // Five calls but six rates: the first 48000 comes from init_audio in the fixture.
    EXPECT_EQ(g_audio.rates, (std::vector<uint32_t>{48000, 48000, 48000, 48000, 48000, 32000}));
    // Without a callback 100 bytes count as queued.
    kelvarn::set_audio_callbacks({});
    // The reserve is 6000 / 60 = 100 bytes, which uses up the assumed 100 exactly; at 1200 it is
    // 20, which leaves 80.
    kelvarn::set_audio_frequency(6000);
    EXPECT_EQ(kelvarn::get_remaining_audio_bytes(), 0u);
    kelvarn::set_audio_frequency(1200);
    EXPECT_EQ(kelvarn::get_remaining_audio_bytes(), 80u);
}

TEST_F(AudioTest, SetFrequencyReturnsItZeroExtended) {
    call(osAiSetFrequency_recomp, 0x80000000u);
    // The top bit is set on purpose: a sign-extended result would be 0xFFFFFFFF80000000 and fail
    // here.
    EXPECT_EQ(ctx.r2, (gpr)0x80000000u);
}

// From 0x80000000 to 0xBFFFFFFF only the low 29 bits remain, so 0xB0000000 becomes 0x10000000.
// Addresses on either side of that range come back unchanged, which the cases check at both edges.
TEST(VirtualToPhysical, CachedAndUncachedSegmentsLoseTheirTopBits) {
    struct {
        uint32_t in, out;
    } cases[] = {{0x80000400, 0x400}, {0xB0000000, 0x10000000}, {0x400, 0x400},           {0x9FFFFFFF, 0x1FFFFFFF},
                 {0xA0000000, 0},     {0xBFFFFFFF, 0x1FFFFFFF}, {0xC0000000, 0xC0000000}, {0x7FFFFFFF, 0x7FFFFFFF}};
    for (auto c : cases) {
        recomp_context ctx;
        recomp_init_context(&ctx);
        // The argument goes in sign-extended, as a 32-bit value sits in a 64-bit register, while
        // the result is expected zero-extended.
        ctx.r4 = (gpr)(int32_t)c.in;
        osVirtualToPhysical_recomp(nullptr, &ctx);
        EXPECT_EQ(ctx.r2, (gpr)c.out) << std::hex << c.in;
    }
}

std::vector<std::string> g_errors;
void record_error(const char* text) { g_errors.push_back(text); }

// The text is logged once, as an error of the os channel, whether or not a
// display is registered; the display only shows it.
TEST(ErrorHandling, MessageBoxLogsTheTextOnceAndCallsTheDisplay) {
    for (const bool display : {true, false}) {
        SCOPED_TRACE(display ? "with a display" : "without a display");
        // Emptied in each round, or the text shown in the first would still be there in the round
        // without a display.
        g_errors.clear();
        kelvarn::error_handling::set_callbacks({display ? record_error : nullptr});
        drimzel::log::Capture capture;
        kelvarn::error_handling::message_box("Something failed");
        const std::vector<drimzel::log::Capture::Line> lines = capture.lines();
        // An assertion that ends the test, because the checks below index lines[0].
        ASSERT_EQ(lines.size(), 1u) << capture.text();
        EXPECT_EQ(lines[0].level, drimzel::log::Level::Error);
        EXPECT_EQ(lines[0].channel, "os");
        EXPECT_EQ(lines[0].text, "Something failed");
        EXPECT_EQ(g_errors, display ? std::vector<std::string>{"Something failed"} : std::vector<std::string>{});
    }
    kelvarn::error_handling::set_callbacks({});
}

TEST(ErrorHandling, QuickExitPrintsWhereAndEndsWithTheStatus) {
    // In this style the child process runs the test program afresh up to this statement instead of
    // continuing from a bare fork, which matters once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(kelvarn::error_handling::quick_exit("events.cpp", 42, "task_thread_func", 3),
                testing::ExitedWithCode(3),
                "^Exiting with exit status '3'\\. Function task_thread_func, at file events\\.cpp:42\n$");
}

} // namespace
