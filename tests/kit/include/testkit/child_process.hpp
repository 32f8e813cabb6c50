// Running a piece of a test in a child process under a file-size limit, so
// that a write fails halfway as on a full disk (the limit binds root too).
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>

namespace testkit {

// Forks, limits the child's file sizes to limitBytes (SIGXFSZ ignored, so a
// write past the limit fails with EFBIG) and runs body there; returns the
// text body returned, or "<child failed>" when the child did not exit
// normally. The child dies after 60 s (a hang guard) and leaves through
// _exit, running no destructor. Fork only when the process's other threads
// hold no lock the body needs.
inline std::string run_with_file_size_limit(uint64_t limitBytes, const std::function<std::string()>& body) {
    int pipes[2];
    if (pipe(pipes) != 0) {
        return "<child failed>";
    }
    const pid_t child = fork();
    if (child < 0) {
        close(pipes[0]);
        close(pipes[1]);
        return "<child failed>";
    }
    if (child == 0) {
        close(pipes[0]);
        alarm(60);
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{rlim_t(limitBytes), rlim_t(limitBytes)};
        setrlimit(RLIMIT_FSIZE, &limit);
        const std::string message = body();
        [[maybe_unused]] ssize_t written = write(pipes[1], message.data(), message.size());
        _exit(0);
    }
    close(pipes[1]);
    std::string message;
    char buffer[512];
    for (ssize_t n; (n = read(pipes[0], buffer, sizeof buffer)) > 0;) {
        message.append(buffer, size_t(n));
    }
    close(pipes[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? message : "<child failed>";
}

} // namespace testkit
