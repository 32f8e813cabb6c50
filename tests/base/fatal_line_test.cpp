#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "drimzel/fatal_line.hpp"

namespace {

using drimzel::FatalLine;

// The line as the C library's snprintf formats it, the oracle for every
// conversion the writer supports.
template <typename... Args>
std::string printf_text(const char* format, Args... args) {
    char text[FatalLine::capacity + 1];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}
template <typename... Args>
std::string fatal_text(const char* format, Args... args) {
    return std::string(FatalLine().append(format, args...).text());
}
#define EXPECT_FORMATS_AS_PRINTF(...) EXPECT_EQ(fatal_text(__VA_ARGS__), printf_text(__VA_ARGS__))

TEST(FatalLine, FormatsItsFieldsAsPrintfDoes) {
    // The runtime's lines.
    EXPECT_FORMATS_AS_PRINTF("Failed to find function at 0x%08X (called from %s)\n", 0x80123450u, "updateRaceCameras");
    EXPECT_FORMATS_AS_PRINTF("Duplicate manual patch symbol address: %08X\n", 0x8F000010u);
    EXPECT_FORMATS_AS_PRINTF("Event %u triggered, but only %zu events have been registered!\n", 2u, (size_t)2);
    EXPECT_FORMATS_AS_PRINTF("Exiting with exit status '%i'. Function %s, at file %s:%i\n", -3, "run_hook",
                             "mod_hooks.cpp", 63);
    // Hexadecimal: zero, the widest value, padding shorter and longer than
    // the digits.
    EXPECT_FORMATS_AS_PRINTF("%X %08X %08X %X %2X", 0u, 0u, 0xFFFFFFFFu, 0xC4u, 0x1234u);
    EXPECT_FORMATS_AS_PRINTF("%zX", SIZE_MAX);
    // Decimal: the ends of each type, the sign inside a zero pad and
    // outside a space pad.
    EXPECT_FORMATS_AS_PRINTF("%u %u %zu", 0u, UINT_MAX, SIZE_MAX);
    EXPECT_FORMATS_AS_PRINTF("%d %i %d %zd", INT_MIN, INT_MAX, 0, (ssize_t)PTRDIFF_MIN);
    EXPECT_FORMATS_AS_PRINTF("[%05d] [%5d] [%05u] [%2d]", -42, -42, 42u, -420);
    EXPECT_FORMATS_AS_PRINTF("100%% %s%s", "", "done");
}

TEST(FatalLine, WritesWhatItCannotFormatAsItStands) {
    // An unknown conversion stops the formatting, so no later field reads
    // an argument meant for another.
    EXPECT_EQ(fatal_text("at %u, %f then %u\n", 7u, 1.5, 8u), "at 7, %f then %u\n");
    EXPECT_EQ(fatal_text("%s\n", static_cast<const char*>(nullptr)), "(null)\n");
}

TEST(FatalLine, CutsALongLineAtTheBufferAndEndsItWithANewline) {
    const std::string fits(FatalLine::capacity - 1, 'a');
    EXPECT_EQ(fatal_text("%s\n", fits.c_str()), fits + "\n");

    const std::string longer(FatalLine::capacity + 100, 'b');
    const std::string cut = fatal_text("%s\n", longer.c_str());
    EXPECT_EQ(cut, std::string(FatalLine::capacity - 1, 'b') + "\n");
    // The same when the parts come one at a time.
    FatalLine line;
    line.append("%s", fits.c_str()).append("%u", 12345u).append(" more\n");
    EXPECT_EQ(line.text(), fits + "\n");
}

std::string read_to_end(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, (size_t)n);
    return text;
}

TEST(FatalLine, WritesTheLineToTheDescriptorItIsGiven) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    errno = ENOENT;
    drimzel::write_fatal_line(fds[1], "Unexpected RSP task %u\n", 7u);
    drimzel::write_fatal_line(fds[1], "Invalid audio sample count: %zu\n", (size_t)32770);
    EXPECT_EQ(errno, ENOENT);
    close(fds[1]);
    const std::string read_back = read_to_end(fds[0]);
    close(fds[0]);
    EXPECT_EQ(read_back, "Unexpected RSP task 7\nInvalid audio sample count: 32770\n");

    // A descriptor that refuses: false, and errno as it was.
    errno = ENOENT;
    EXPECT_FALSE(FatalLine().append("lost\n").write_to(-1));
    EXPECT_EQ(errno, ENOENT);
}

std::atomic<int> interruptions{0};
void count_interruption(int) { interruptions.fetch_add(1); }

// Whether the thread waits in write(2), from the kernel's own view of it.
bool waits_in_write(pid_t thread) {
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
    std::string number;
    in >> number;
    return number == "1";
}

template <typename Condition>
void wait_until(Condition condition) {
    while (!condition()) std::this_thread::yield();
}

TEST(FatalLine, WriteAllGoesOnAfterAShortAndAnInterruptedWrite) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int pipe_size = fcntl(fds[1], F_GETPIPE_SZ);
    ASSERT_GT(pipe_size, 0);
    std::string data((size_t)pipe_size * 2 + 100, '\0');
    for (size_t i = 0; i < data.size(); i++) data[i] = (char)('a' + i % 26);

    // Without SA_RESTART a signal ends a blocked write(2): short when it had
    // written part, EINTR when nothing.
    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = count_interruption;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    interruptions = 0;

    std::atomic<pid_t> writer_id{0};
    std::atomic<bool> finished{false};
    bool written = false;
    std::thread writer([&] {
        writer_id = gettid();
        written = drimzel::write_all(fds[1], data.data(), data.size());
        finished = true;
        close(fds[1]);
    });
    wait_until([&] { return writer_id.load() != 0; });
    // The pipe full and the writer waiting for room: the first write has
    // put part of the data.
    wait_until([&] {
        int queued = 0;
        ioctl(fds[0], FIONREAD, &queued);
        return finished || (queued == pipe_size && waits_in_write(writer_id));
    });
    if (!finished) pthread_kill(writer.native_handle(), SIGUSR1);
    wait_until([&] { return finished || interruptions.load() == 1; });
    // The short write came back; the writer waits again with nothing written.
    wait_until([&] { return finished || waits_in_write(writer_id); });
    if (!finished) pthread_kill(writer.native_handle(), SIGUSR1);
    wait_until([&] { return finished || interruptions.load() == 2; });

    // To the end, which the writer marks by closing its side.
    const std::string read_back = read_to_end(fds[0]);
    writer.join();
    sigaction(SIGUSR1, &previous, nullptr);
    close(fds[0]);
    EXPECT_EQ(interruptions.load(), 2);
    EXPECT_TRUE(written);
    EXPECT_EQ(read_back, data);
}

} // namespace
