// PI transfers: ROM reads, SRAM through the save buffer, completion messages.
#include <unistd.h>

#include <filesystem>
#include <numeric>

#include "drimzel/log.hpp"
#include "kelvarn/lifecycle.hpp"
#include "kelvarn/mesgqueue.hpp"
#include "recomp/pi.hpp"
#include "recomp/rom.hpp"
#include "recomp/save.hpp"
#include "recomp/ultra_calls.hpp"
#include "testkit/game_test.hpp"

namespace {

// Drives PI transfers both directly through do_dma and do_rom_read and through the recompiled osPi
// and osEPi calls, with the arguments a game would pass. The fixture installs a ROM whose bytes
// follow from their offsets, so an expected word can be read off the device address. Completion
// messages wait outside game memory until delivered() moves them into the queue at this address.
// The last test covers the transfers that end the process.
constexpr uint32_t queue = 0x80123FF8;
constexpr uint32_t queue_messages = 0x80124100;

class PiTest : public testkit::GameTest {
protected:
    void SetUp() override {
        std::vector<uint8_t> rom(0x4000);
        std::iota(rom.begin(), rom.end(), 0); // byte i holds i & 0xFF
        recomp::set_rom_contents(std::move(rom));
        // A message left over from an earlier test would otherwise be counted by delivered().
        kelvarn::discard_external_messages();
        kelvarn::osCreateMesgQueue(rdram.get(), (int32_t)queue, (int32_t)queue_messages, 8);
    }
    void TearDown() override { kelvarn::discard_external_messages(); }
    // Moves the waiting messages into the game's queue and returns how many it holds. No test
    // receives from the queue, so the count adds up: a second transfer in the same test gives 2.
    int32_t delivered() {
        kelvarn::dequeue_external_messages(rdram.get());
        return rdram.s32(queue, kelvarn::mesg_queue::valid_count);
    }
};

TEST_F(PiTest, RomReadFollowsTheByteRule) {
    // Starts at the last byte of one word and ends inside the third, so neither end is aligned;
    // the bytes on both sides have to stay 0.
    recomp::do_rom_read(rdram.get(), 0x80200003, 0x10001001, 7);
    EXPECT_EQ(rdram.read_bytes(0x80200003, 7), (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}));
    EXPECT_EQ(rdram.r8(0x80200002), 0);
    EXPECT_EQ(rdram.r8(0x8020000A), 0);
}

TEST_F(PiTest, RomReadBeyondTheImageIsZeroFilled) {
    // Filled with ones so that the zeros expected below must have been written by the read.
    rdram.words(0x80200000, {0xFFFFFFFF, 0xFFFFFFFF});
    drimzel::log::Capture logged;
    // The image is 0x4000 bytes long, so the first four bytes come from its end and the other four
    // lie past it.
    recomp::do_rom_read(rdram.get(), 0x80200000, 0x10003FFC, 8);
    EXPECT_NE(logged.text().find("leaves the ROM"), std::string::npos);
    EXPECT_EQ(rdram.r32(0x80200000), 0xFCFDFEFFu);
    EXPECT_EQ(rdram.r32(0x80200004), 0u);
}

TEST_F(PiTest, StartDmaReadsTheRomRegionAndPostsItsMessage) {
    // osPiStartDma(request, priority, direction 0, device 0xB0001000) with the
    // game address, size and queue on the stack.
    call(osPiStartDma_recomp, 0x80300000u, 0, 0u, 0xB0001000u, 0x80210000u, 8u, queue);
    EXPECT_EQ(ctx.r2, 0u);
    // 0xB0001000 is physical 0x10001000, ROM offset 0x1000, where the byte pattern starts over at
    // 0.
    EXPECT_EQ(rdram.r32(0x80210000), 0x00010203u);
    EXPECT_EQ(rdram.r32(0x80210004), 0x04050607u);
    EXPECT_EQ(delivered(), 1);
    // Size 0 copies nothing and still posts.
    call(osPiStartDma_recomp, 0x80300000u, 0, 0u, 0xB0002000u, 0x80220000u, 0u, queue);
    EXPECT_EQ(rdram.r32(0x80220000), 0u);
    EXPECT_EQ(delivered(), 2);
    expect_stack_balanced();
}

TEST_F(PiTest, HandlesAndIoMessages) {
    EXPECT_EQ((uint32_t)call(osCartRomInit_recomp), recomp::cart_handle_address);
    EXPECT_EQ(rdram.r32(recomp::cart_handle_address, recomp::pi_handle::base_address), 0xB0000000u);
    EXPECT_EQ((uint32_t)call(osDriveRomInit_recomp), recomp::drive_handle_address);
    EXPECT_EQ(rdram.r8(recomp::drive_handle_address, recomp::pi_handle::type), 1);
    EXPECT_EQ(rdram.r32(recomp::drive_handle_address, recomp::pi_handle::base_address), 0xA6000000u);

    // osEPiStartDma through an I/O message record.
    constexpr uint32_t msg = 0x80250000;
    rdram.w32(msg, recomp::io_message::return_queue, queue);
    rdram.w32(msg, recomp::io_message::dram_address, 0x80260000);
    // Relative to the handle's base address: 0xB0000000 + 0x100 reaches ROM offset 0x100, whose
    // low byte is 0 again.
    rdram.w32(msg, recomp::io_message::device_address, 0x00000100);
    rdram.w32(msg, recomp::io_message::length, 4);
    call(osEPiStartDma_recomp, recomp::cart_handle_address, msg, 0u);
    EXPECT_EQ(rdram.r32(0x80260000), 0x00010203u);
    EXPECT_EQ(delivered(), 1);

    // osEPiReadIo: bus exactly 0x10000000 writes nothing; above it, one word.
    rdram.w32(0x80270000, 0xAAAAAAAA);
    call(osEPiReadIo_recomp, recomp::cart_handle_address, 0u, 0x80270000u);
    EXPECT_EQ(rdram.r32(0x80270000), 0xAAAAAAAAu);
    call(osEPiReadIo_recomp, recomp::cart_handle_address, 0x10u, 0x80270000u);
    EXPECT_EQ(rdram.r32(0x80270000), 0x10111213u);
}

TEST_F(PiTest, UnknownRegionsWarnAndPostNothing) {
    drimzel::log::Capture logged;
    // The last argument is the direction, 0 to read from the device and 1 to write to it.
    recomp::do_dma(rdram.get(), (int32_t)queue, 0x80200000, 0x04000000, 4, 0);
    recomp::do_dma(rdram.get(), (int32_t)queue, 0x80200000, 0x04000000, 4, 1);
    std::string err = logged.text();
    EXPECT_NE(err.find("[WARN] PI DMA read from unknown region, phys address 0x04000000\n"), std::string::npos);
    EXPECT_NE(err.find("[WARN] PI DMA write to unknown region, phys address 0x04000000\n"), std::string::npos);
    EXPECT_EQ(delivered(), 0);
}

TEST_F(PiTest, SramGoesThroughTheSaveBuffer) {
    char tmpl[] = "/tmp/dzl-pi-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    recomp::register_config_path(dir);
    recomp::GameEntry game;
    game.display_name = "PI test";
    game.game_id = u8"pitest";
    recomp::register_game(game);
    recomp::set_current_game(game.game_id, "");
    recomp::set_save_type(recomp::SaveType::Sram);
    kelvarn::init_saving(rdram.get());
    rdram.bytes(0x80200000, {9, 8, 7, 6});
    recomp::do_dma(rdram.get(), (int32_t)queue, 0x80200000, 0x08000010, 4, 1);
    // Reads back to a different address, so the bytes can only match if they went through the save
    // buffer.
    recomp::do_dma(rdram.get(), (int32_t)queue, 0x80300000, 0x08000010, 4, 0);
    EXPECT_EQ(rdram.read_bytes(0x80300000, 4), (std::vector<uint8_t>{9, 8, 7, 6}));
    EXPECT_EQ(delivered(), 2);
    // The exit flag has to be set before the join so that the saving thread ends; it is cleared
    // again for the tests that follow.
    kelvarn::set_exited(true);
    kelvarn::join_saving_thread();
    kelvarn::set_exited(false);
    recomp::set_save_type(recomp::SaveType::None);
    recomp::set_current_game(u8"", "");
    // Comes after the join, when the saving thread can no longer write into the directory.
    std::filesystem::remove_all(dir);
}

// EXPECT_EXIT runs each statement in a child process, so the exit does not end the test run.
// SaveType::None makes the SRAM read fatal.
TEST(PiDeathTest, FatalTransfers) {
    testkit::Rdram rdram;
    recomp::set_save_type(recomp::SaveType::None);
    EXPECT_EXIT(recomp::do_dma(rdram.get(), 0, 0x80200000, 0x08000000, 4, 0), testing::ExitedWithCode(1),
                "^Attempted to use SRAM saving with other save type\n");
    EXPECT_EXIT(recomp::do_dma(rdram.get(), 0, 0x80200000, 0x10000000, 4, 1), testing::ExitedWithCode(1),
                "^ROM DMA write unimplemented\n");
    recomp_context ctx{};
    EXPECT_EXIT(osEPiRawStartDma_recomp(rdram.get(), &ctx), testing::ExitedWithCode(1),
                "^Stub `osEPiRawStartDma_recomp` function called!\n(.|\n)*The application will close now, bye and good "
                "luck!\n");
}

} // namespace
