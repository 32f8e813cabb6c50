// The uploader's thread: waits that return at once, and shut-downs that stop
// promptly, right after construction or while another thread waits for a
// batch. The waits are hang guards, never timings. Built a second time under
// ThreadSanitizer (veltra_tsan_test).

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "pelvrin_fake/fake_render.h"
#include "testkit/threads.hpp"
#include "upload_fixture.hpp"
#include "veltra/buffer_uploader.hpp"

using namespace pelvrin;
using namespace pelvrin::fake;
using Veltra::BufferPair;
using Veltra::BufferUploader;
using Veltra::RenderWorker;

namespace {

using veltra_test::Gate;

// Whether a thread of this process sleeps in the kernel (state S), read
// from /proc.
bool isSleeping(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(in, line);
    // The state follows the parenthesised command name.
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

class BufferUploaderThreadTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
    FakeDevice device{log, 0};
    RenderWorker worker{&device, "Workload Graphics", RenderCommandListType::DIRECT};
};

TEST_F(BufferUploaderThreadTest, WaitWithNothingPendingReturnsAtOnce) {
    BufferUploader uploader(&device);
    testkit::join_or_abort([&] { uploader.wait(); }, "wait on a fresh uploader hung");

    BufferPair pair;
    const std::vector<uint8_t> data = veltra_test::pattern(256, 0);
    const BufferUploader::Upload upload = veltra_test::storageUpload(pair, data.data(), 0, 64, 4);
    uploader.submit(&worker, {upload});
    testkit::join_or_abort(
        [&] {
            uploader.wait();
            uploader.wait();
        },
        "wait after a finished batch hung");
    EXPECT_TRUE(log->violations().empty());
}

TEST_F(BufferUploaderThreadTest, AnUploaderDestroyedRightAfterConstructionStops) {
    testkit::join_or_abort(
        [&] {
            for (int i = 0; i < 200; i++) {
                BufferUploader uploader(&device);
            }
        },
        "destroying a fresh uploader hung");
}

// The thread is held inside the copy of a batch while another thread waits
// for that batch; then the uploader is destroyed. The waiter is released
// and the destructor returns.
TEST_F(BufferUploaderThreadTest, AnUploaderDestroyedWhileAThreadWaitsStops) {
    Gate gate;
    device.bufferMapHook = [&gate] { gate.arriveAndWait(); };
    auto uploader = std::make_unique<BufferUploader>(&device);
    BufferPair pair;
    const std::vector<uint8_t> data = veltra_test::pattern(256, 0);
    const BufferUploader::Upload upload = veltra_test::storageUpload(pair, data.data(), 0, 64, 4);
    uploader->submit(&worker, {upload});
    gate.waitForArrival();

    std::atomic<pid_t> waiterId{0};
    BufferUploader* waited = uploader.get();
    std::thread waiter([&waiterId, waited] {
        waiterId = gettid();
        waited->wait();
    });
    testkit::join_or_abort(
        [&] {
            // The waiter is inside wait once it sleeps: nothing else it does
            // before the wait can block while the batch is held.
            while (waiterId == 0 || !isSleeping(waiterId)) {
                std::this_thread::yield();
            }
        },
        "the waiter never reached wait");

    std::thread destroyer([&] { uploader.reset(); });
    gate.open();
    testkit::join_or_abort(
        [&] {
            waiter.join();
            destroyer.join();
        },
        "an uploader destroyed while a thread waits did not stop");
    EXPECT_EQ(uploader, nullptr);
    EXPECT_TRUE(log->violations().empty());
}

} // namespace
