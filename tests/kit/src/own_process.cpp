/*
 * Runs the current test again, alone, in a new process of the same program, with an environment
 * variable naming it. A test branches on the result: false means this is the child and the body
 * should run; true means the parent has waited for the child and reported any failure, so nothing
 * is left to run.
 */
#include "testkit/own_process.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace testkit {

namespace {

// Holds, in the child, the full name of the test it was started for.
constexpr const char* own_process_variable = "DRIMZEL_TEST_OWN_PROCESS";

} // namespace

bool ran_in_own_process() {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    // The name is compared too, so a marker set for another test does not count.
    if (const char* running = std::getenv(own_process_variable); running != nullptr && name == running) {
        return false;
    }

    std::string filter = "--gtest_filter=" + name;
    std::string program = "/proc/self/exe";
    std::vector<char*> argv = {program.data(), filter.data(), nullptr};
    std::string marker = std::string(own_process_variable) + "=" + name;
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; e++) {
        // An inherited marker is left out, as getenv in the child could find it before the new
        // one.
        if (std::strncmp(*e, own_process_variable, std::strlen(own_process_variable)) != 0) env.push_back(*e);
    }
    env.push_back(marker.data());
    env.push_back(nullptr);

    // The child writes to the same output: its report appears in order.
    std::fflush(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), env.data());
    // posix_spawn returns the error number itself, so errno is not read here.
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << name << " in a process of its own: " << std::strerror(spawned);
        return true;
    }
    int status = 0;
    pid_t waited = 0;
    // A signal handled in the parent can interrupt the wait with the child still running.
    do {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != child) {
        ADD_FAILURE() << "lost the process of " << name << ": " << std::strerror(errno);
    } else if (WIFSIGNALED(status)) {
        ADD_FAILURE() << name << " in its own process ended by signal " << WTERMSIG(status);
    } else if (WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << name << " failed in its own process (status " << WEXITSTATUS(status)
                      << "; its report is above)";
    }
    return true;
}

} // namespace testkit
