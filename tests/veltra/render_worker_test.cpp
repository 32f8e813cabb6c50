// The render worker on the recording back end: what it makes, what one
// execution submits and waits for, and the order it releases its objects in.

#include <gtest/gtest.h>

#include "pelvrin_fake/fake_render.h"
#include "veltra/render_worker.hpp"

using namespace pelvrin;
using namespace pelvrin::fake;
using Veltra::RenderWorker;
using Veltra::RenderWorkerExecution;

namespace {

// The log is declared before the device because members are built in declaration order and the
// device takes it. The shared pointer lets a test ask it for parents, violations and destruction
// order after the worker has gone.
class RenderWorkerTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
    FakeDevice device{log, 0};
};

TEST_F(RenderWorkerTest, MakesItsQueueListAndFenceOnTheDevice) {
    for (RenderCommandListType type : {RenderCommandListType::DIRECT, RenderCommandListType::COPY}) {
        RenderWorker worker(&device, "Texture Copy", type);
        EXPECT_EQ(worker.device, &device);
        EXPECT_EQ(worker.name, "Texture Copy");
        // A dynamic_cast to a reference throws std::bad_cast on a mismatch, so an object of
        // another type fails the test here.
        auto& queue = dynamic_cast<FakeCommandQueue&>(*worker.commandQueue);
        auto& list = dynamic_cast<FakeCommandList&>(*worker.commandList);
        auto& fence = dynamic_cast<FakeCommandFence&>(*worker.commandFence);
        EXPECT_EQ(queue.type, type);
        EXPECT_EQ(list.type, type);
        EXPECT_EQ(log->object(list.tracker.id()).parent, queue.tracker.id()) << "the list comes from the queue";
        EXPECT_EQ(log->object(fence.tracker.id()).parent, device.tracker.id());
    }
    EXPECT_TRUE(log->violations().empty());
}

// Explicit form and scope form alike: one submission of the one list with no
// semaphores, signalling the worker's fence, and one wait on that fence per
// submission, the second begin only after the first wait.
TEST_F(RenderWorkerTest, EachExecutionSubmitsOnceAndIsWaitedFor) {
    RenderWorker worker(&device, "Workload Graphics", RenderCommandListType::DIRECT);
    auto& queue = dynamic_cast<FakeCommandQueue&>(*worker.commandQueue);
    auto& list = dynamic_cast<FakeCommandList&>(*worker.commandList);

    // The steps are spelled out so that the state between submitting and waiting can be looked at.
    list.begin();
    list.dispatch(1, 2, 3);
    list.end();
    worker.execute();
    EXPECT_EQ(queue.submissions.size(), 1u);
    EXPECT_TRUE(queue.waitedFences.empty()) << "execute does not wait";
    worker.wait();

    // The execution goes out of scope at the end of each pass; the list is ended, submitted and
    // waited for by then, as the counts after the loop require.
    for (uint32_t groups : {4u, 5u}) {
        RenderWorkerExecution execution(&worker);
        EXPECT_TRUE(list.recording);
        // Both counts are 1 on the first pass and 2 on the second. A scope that left without
        // waiting would show here as 1 against 2.
        EXPECT_EQ(queue.waitedFences.size(), queue.submissions.size()) << "begun after the last wait";
        worker.commandList->dispatch(groups, 1, 1);
    }

    ASSERT_EQ(queue.submissions.size(), 3u);
    EXPECT_EQ(queue.waitedFences, std::vector<RenderCommandFence*>(3, worker.commandFence.get()));
    // The three recordings differ only in this number, so a stale recording submitted again would
    // be noticed.
    const uint32_t expectedGroups[] = {1, 4, 5};
    for (size_t i = 0; i < 3; i++) {
        const FakeSubmission& submission = queue.submissions[i];
        EXPECT_EQ(submission.commandLists, std::vector<const RenderCommandList*>{&list});
        EXPECT_TRUE(submission.waitSemaphores.empty());
        EXPECT_TRUE(submission.signalSemaphores.empty());
        EXPECT_EQ(submission.signalFence, worker.commandFence.get());
        // Exactly three commands: nothing of an earlier recording is left on the reused list.
        EXPECT_EQ(commandNames(submission.commands[0]), (std::vector<std::string>{"begin", "dispatch", "end"}));
        EXPECT_EQ(commandsOf<CmdDispatch>(submission.commands[0])[0]->x, expectedGroups[i]);
    }
    EXPECT_EQ(dynamic_cast<FakeCommandFence&>(*worker.commandFence).signalCount, 3u);
    EXPECT_TRUE(log->violations().empty());
}

TEST_F(RenderWorkerTest, ReleasesFenceListAndQueueInThatOrder) {
    { RenderWorker worker(&device, "Present Graphics", RenderCommandListType::DIRECT); }
    // The device is still alive, so only the worker's own three objects are listed.
    EXPECT_EQ(log->destructionOrder(),
              (std::vector<std::string>{"RenderCommandFence", "RenderCommandList", "RenderCommandQueue"}));
    EXPECT_TRUE(log->violations().empty());
}

} // namespace
