/*
 * Checks the logging calls from the printf-style format to the line a sink receives. All tests but
 * the last put a log::Capture in scope, log, and compare the text it holds. The last runs without
 * one and points descriptor 2 at a temporary file to read what the default sink wrote.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "drimzel/log.hpp"

namespace log = drimzel::log;

namespace {

TEST(Log, CaptureKeepsLevelChannelAndTheFormattedLine) {
    log::Capture capture;
    log::info(log::host, "Save directory: %s\n", "/tmp/saves");
    log::warning(log::game, "[WARN] slot %d stays empty", 3);
    log::error(log::render, "%s failed with error code 0x%X.", "vkCreateDevice", 0xC4u);

    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].level, log::Level::Info);
    EXPECT_EQ(lines[0].channel, "host");
    // The line's own newline is dropped; the sink writes one per line.
    EXPECT_EQ(lines[0].text, "Save directory: /tmp/saves");
    EXPECT_EQ(lines[1].level, log::Level::Warning);
    EXPECT_EQ(lines[2].text, "vkCreateDevice failed with error code 0xC4.");
    EXPECT_EQ(capture.text(),
              "Save directory: /tmp/saves\n[WARN] slot 3 stays empty\nvkCreateDevice failed with error code 0xC4.\n");
}

TEST(Log, DebugLinesOnlyForChannelsSwitchedOn) {
    log::Capture capture;
    log::set_debug(log::mods, false);
    log::debug(log::mods, "hidden");
    log::set_debug(log::mods, true);
    log::debug(log::mods, "shown %d", 1);
    log::debug(log::render, "other channel");
    // The switch is set by a free function, not through the capture, so the test turns it off
    // itself before later tests run.
    log::set_debug(log::mods, false);
    EXPECT_EQ(capture.text(), "shown 1\n");
}

TEST(Log, NestedCapturesRestoreTheOuterOne) {
    log::Capture outer;
    {
        log::Capture inner;
        log::info(log::os, "inner");
        EXPECT_EQ(inner.text(), "inner\n");
    }
    log::info(log::os, "outer");
    EXPECT_EQ(outer.text(), "outer\n");
}

TEST(Log, LinesFromManyThreadsArriveWhole) {
    log::Capture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; i++) log::info(log::os, "thread %d line %d", t, i);
        });
    }
    for (auto& th : threads) th.join();
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1600u);
    // With position 0, rfind can match only at the start, so this is a prefix test. The count
    // above, 8 threads times 200 lines, shows that none was lost or split in two.
    for (const auto& line : lines) EXPECT_EQ(line.text.rfind("thread ", 0), 0u) << line.text;
}

TEST(Log, LongLinesAreNotCut) {
    log::Capture capture;
    const std::string long_text(5000, 'x');
    log::info(log::host, "%s", long_text.c_str());
    EXPECT_EQ(capture.lines().at(0).text, long_text);
}

// The default sink writes each line whole to standard error.
TEST(Log, DefaultSinkWritesLinesToStandardError) {
    char path[] = "/tmp/dzl-log-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Text still buffered from earlier must leave before descriptor 2 changes, or it would land in
    // the file.
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(fd, 2);
    log::info(log::host, "first %d", 1);
    log::warning(log::host, "second\n");
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string written(64, '\0');
    // Descriptor 2 shared this file's offset, which now stands after the written text, so the read
    // names offset 0. The two lines give n = 8 + 7 = 15, and the resize drops the unused zeros.
    const ssize_t n = pread(fd, written.data(), written.size(), 0);
    close(fd);
    unlink(path);
    ASSERT_GE(n, 0);
    written.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(written, "first 1\nsecond\n");
}

} // namespace
