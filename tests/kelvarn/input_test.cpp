// Controller reads, status queries and rumble, answered from a scripted host.
#include <vector>

#include "kelvarn/input.hpp"
#include "recomp/ultra_calls.hpp"
#include "testkit/game_test.hpp"

namespace {

using kelvarn::input::PadDescription;
using recomp::GameAddr;

constexpr GameAddr queue = 0x80300000u;
// Not aligned to a word, so the one-byte port mask has to be written at its exact byte address.
constexpr GameAddr pattern = 0x80301003u;
constexpr GameAddr records = 0x80302000u;
constexpr GameAddr pak = 0x80303000u;

// The scripted host: what each port holds and answers.
struct Host {
    // Each description is a pair of device type and pak type. The callbacks below index these
    // arrays by port, so a test changes what the runtime sees by assigning here.
    PadDescription ports[4]{};
    bool answers[4]{};
    uint16_t buttons[4]{};
    float x[4]{};
    float y[4]{};
    int polls = 0;
    std::vector<std::pair<int, bool>> rumble;
} g_host;

PadDescription describe(int port) { return g_host.ports[port]; }
// Returns false before touching the outputs, so a silent port supplies no values and its record
// must be left alone.
bool read(int port, uint16_t* buttons, float* x, float* y) {
    if (!g_host.answers[port]) return false;
    *buttons = g_host.buttons[port];
    *x = g_host.x[port];
    *y = g_host.y[port];
    return true;
}
void poll() { g_host.polls++; }
void rumble(int port, bool on) { g_host.rumble.emplace_back(port, on); }

class InputTest : public testkit::GameTest {
protected:
    // Callbacks and channel count are global to the runtime, so both are set afresh for each test.
    // The destructor puts them back, because tests lower the count to 2 or 0 and replace the
    // callbacks.
    InputTest() {
        g_host = Host{};
        // This program's host: a standard controller with a non-rumble pak on port 0.
        g_host.ports[0] = {1, 2};
        kelvarn::input::set_callbacks({poll, read, rumble, describe});
        kelvarn::osContSetCh(rdram.get(), 4);
    }
    ~InputTest() override {
        kelvarn::input::set_callbacks({});
        kelvarn::osContSetCh(rdram.get(), 4);
    }
    // The tests fill records with 0xEE before a call; bytes that still hold it afterwards were not
    // written.
    void fill(GameAddr at, uint32_t bytes, uint8_t v) {
        for (uint32_t i = 0; i < bytes; i++) rdram.w8(at + i, v);
    }
    // Pad records are six bytes apart: buttons at 0, stick x at 2, y at 3 and the error at 4. The
    // status records written by init and query are four bytes apart.
    GameAddr pad_record(uint32_t i) const { return records + 6 * i; }
};

// Half deflection gives 41, half of the 82 reached along an axis. A full diagonal gives 69 on each
// axis, a length of about 98, so the limit is not a circle of radius 82.
TEST(StickMapping, HostStickLandsOnTheOctagonalGate) {
    struct {
        float x, y;
        int sx, sy;
    } cases[] = {
        {1, 0, 82, 0},
        {0, -1, 0, -82},
        {-1, 0, -82, 0},
        {0, 1, 0, 82},
        {0.7071f, 0.7071f, 69, 69},
        {-0.7071f, -0.7071f, -69, -69},
        {0.5f, 0, 41, 0},
        {0, 0, 0, 0},
        {3, 0, 82, 0}, // beyond full deflection: held on the gate
    };
    for (auto c : cases) {
        kelvarn::input::StickPosition p = kelvarn::input::convert_to_n64_range(c.x, c.y);
        EXPECT_EQ(p.x, c.sx) << c.x << "," << c.y;
        EXPECT_EQ(p.y, c.sy) << c.x << "," << c.y;
    }
}

TEST_F(InputTest, InitReportsThisProgramsController) {
    fill(records, 16, 0xEE);
    rdram.w8(pattern, 0xEE);
    // A value no call here returns, so a function that forgot to set its result would be noticed.
    ctx.r2 = -5;
    call(osContInit_recomp, queue, pattern, records);
    EXPECT_EQ(ctx.r2, 0);
    // Bit n of the mask stands for port n, so 1 means port 0 alone.
    EXPECT_EQ(rdram.r8(pattern), 1u);
    EXPECT_EQ(rdram.r16(records + 0), 5u);
    EXPECT_EQ(rdram.r8(records + 2), 1u);
    EXPECT_EQ(rdram.r8(records + 3), 0u);
    for (uint32_t port = 1; port < 4; port++) {
        EXPECT_EQ(rdram.r8(records + 4 * port + 3), 8u) << port;
        EXPECT_EQ(rdram.r16(records + 4 * port), 0xEEEEu) << port; // only the error byte
    }
    ctx.r2 = -5;
    call(osMotorInit_recomp, queue, pak, 0);
    // The pak on port 0 is present but is not a rumble pak, which gives 11.
    EXPECT_EQ(ctx.r2, 11);

    // A device other than a controller, with nothing in its slot.
    g_host.ports[2] = {3, 0};
    call(osContInit_recomp, queue, pattern, records);
    // Bits 0 and 2 are now set. Port 2 answers without error, but its type is written as 0 since
    // it is not a controller, replacing the 0xEEEE left from before.
    EXPECT_EQ(rdram.r8(pattern), 5u);
    EXPECT_EQ(rdram.r16(records + 8), 0u);
    EXPECT_EQ(rdram.r8(records + 10), 0u);
    EXPECT_EQ(rdram.r8(records + 11), 0u);
}

// With no describe callback all ports count as empty: the mask is 0, the records receive just the
// error byte 8, and starting a motor gives 4.
TEST_F(InputTest, WithoutAHostDescriptionNoPortAnswers) {
    kelvarn::input::set_callbacks({});
    fill(records, 16, 0xEE);
    call(osContInit_recomp, queue, pattern, records);
    EXPECT_EQ(rdram.r8(pattern), 0u);
    for (uint32_t port = 0; port < 4; port++) {
        EXPECT_EQ(rdram.r8(records + 4 * port + 3), 8u);
        EXPECT_EQ(rdram.r16(records + 4 * port), 0xEEEEu);
    }
    ctx.r2 = -5;
    call(osMotorInit_recomp, queue, pak, 0);
    EXPECT_EQ(ctx.r2, 4);
}

TEST_F(InputTest, ReadDataWritesOnlyPadsThatAnswered) {
    for (int i = 0; i < 4; i++) {
        // Port 1 stays silent. The others get distinct buttons, such as 0x3034 for port 2, so a
        // mix-up of ports would show.
        g_host.answers[i] = i != 1;
        g_host.buttons[i] = (uint16_t)(0x1000 * (i + 1) + 0x34);
        g_host.x[i] = -1;
        g_host.y[i] = 0.5f;
    }
    fill(records, 24, 0xEE);
    call(osContStartReadData_recomp, queue);
    EXPECT_EQ(g_host.polls, 1);
    call(osContGetReadData_recomp, records);
    const kelvarn::input::StickPosition stick = kelvarn::input::convert_to_n64_range(-1, 0.5f);
    for (uint32_t i = 0; i < 4; i++) {
        if (i == 1) {
            EXPECT_EQ(rdram.read_bytes(pad_record(1), 6), std::vector<uint8_t>(6, 0xEE));
            continue;
        }
        EXPECT_EQ(rdram.r16(pad_record(i)), 0x1000u * (i + 1) + 0x34) << i;
        EXPECT_EQ((int8_t)rdram.r8(pad_record(i) + 2), stick.x) << i;
        EXPECT_EQ((int8_t)rdram.r8(pad_record(i) + 3), stick.y) << i;
        EXPECT_EQ(rdram.r8(pad_record(i) + 4), 0u) << i;
        // The sixth byte of a record is padding and must keep its old value.
        EXPECT_EQ(rdram.r8(pad_record(i) + 5), 0xEEu) << i;
    }

    // Two channels: only the first two records are read.
    fill(records, 24, 0xEE);
    call(osContSetCh_recomp, 2);
    call(osContGetReadData_recomp, records);
    EXPECT_EQ(rdram.r8(pad_record(0) + 4), 0u);
    // Record 1 is untouched because its port is silent, records 2 and 3 because they lie beyond
    // the channel count.
    for (uint32_t i = 1; i < 4; i++) EXPECT_EQ(rdram.read_bytes(pad_record(i), 6), std::vector<uint8_t>(6, 0xEE)) << i;

    // Without a read callback no record is written.
    kelvarn::input::set_callbacks({nullptr, nullptr, nullptr, describe});
    // Raises the count from 2 again, so that the untouched records below are due to the missing
    // callback and not to the channel limit.
    call(osContSetCh_recomp, 9);
    fill(records, 24, 0xEE);
    call(osContStartReadData_recomp, queue);
    call(osContGetReadData_recomp, records);
    EXPECT_EQ(rdram.read_bytes(records, 24), std::vector<uint8_t>(24, 0xEE));
}

TEST_F(InputTest, QueryFollowsTheChannelCount) {
    g_host.ports[1] = {1, 1};
    fill(records, 16, 0xEE);
    call(osContSetCh_recomp, 2);
    call(osContGetQuery_recomp, records);
    // In big-endian order each record is type 5, pak status 1 and error 0. The status is 1 for
    // both ports although their pak types differ.
    EXPECT_EQ(rdram.read_bytes(records, 8), (std::vector<uint8_t>{0, 5, 1, 0, 0, 5, 1, 0}));
    EXPECT_EQ(rdram.read_bytes(records + 8, 8), std::vector<uint8_t>(8, 0xEE));
    call(osContSetCh_recomp, 0);
    fill(records, 16, 0xEE);
    call(osContGetQuery_recomp, records);
    EXPECT_EQ(rdram.read_bytes(records, 16), std::vector<uint8_t>(16, 0xEE));
}

// A controller with a rumble pak gives 0, with an empty slot 1, with another pak 11; any other
// device gives 4 even if a pak is described. The status word becomes 8 on success alone, while the
// queue, the port and the byte at 0x65 are filled in for failures too.
TEST_F(InputTest, MotorInitCodes) {
    struct {
        PadDescription pad;
        int32_t code;
        uint32_t status;
    } cases[] = {
        {{1, 1}, 0, 8}, {{1, 0}, 1, 0}, {{1, 2}, 11, 0}, {{0, 1}, 4, 0}, {{2, 1}, 4, 0},
    };
    for (auto c : cases) {
        g_host.ports[3] = c.pad;
        fill(pak, 0x68, 0xEE);
        ctx.r2 = -5;
        call(osMotorInit_recomp, queue, pak, 3);
        EXPECT_EQ(ctx.r2, c.code) << c.pad.device_type << "/" << c.pad.pak_type;
        EXPECT_EQ(rdram.r32(pak + 0x00), c.status);
        EXPECT_EQ(rdram.r32(pak + 0x04), queue);
        EXPECT_EQ(rdram.r32(pak + 0x08), 3u);
        EXPECT_EQ(rdram.r8(pak + 0x65), 0xFFu);
    }
}

TEST_F(InputTest, RumbleNeedsAnInitialisedMotor) {
    g_host.ports[2] = {1, 1};
    // A zero status word marks a motor that was not initialised. Calls on it return 5 and must not
    // reach the host.
    rdram.w32(pak, 0);
    EXPECT_EQ(call(osMotorStart_recomp, pak), 5);
    EXPECT_EQ(call(__osMotorAccess_recomp, pak, 1), 5);
    EXPECT_TRUE(g_host.rumble.empty());

    EXPECT_EQ(call(osMotorInit_recomp, queue, pak, 2), 0);
    EXPECT_EQ(call(osMotorStart_recomp, pak), 0);
    EXPECT_EQ(call(osMotorStop_recomp, pak), 0);
    EXPECT_EQ(call(__osMotorAccess_recomp, pak, 7), 0);
    EXPECT_EQ(call(__osMotorAccess_recomp, pak, 0), 0);
    // The flag 7 arrives as true, so any nonzero value is expected to switch the motor on. The
    // port comes from the pak record filled in by osMotorInit.
    EXPECT_EQ(g_host.rumble, (std::vector<std::pair<int, bool>>{{2, true}, {2, false}, {2, true}, {2, false}}));

    // Without a rumble callback the calls still succeed.
    kelvarn::input::set_callbacks({nullptr, nullptr, nullptr, describe});
    EXPECT_EQ(call(osMotorStart_recomp, pak), 0);
    EXPECT_EQ(g_host.rumble.size(), 4u);
}

} // namespace
