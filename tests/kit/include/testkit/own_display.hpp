#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace testkit {

// An Xvfb server of the test's own, so that no other test's window shares
// its screen: on a display number the server picks and writes once it
// accepts connections (-displayfd); ended with the object. While it looks
// for a free number the server reports each one taken
// ("_XSERVTransSocketUNIXCreateListener: ...SocketCreateListener() failed",
// "server already running") and goes on to the next: what it writes is
// kept apart and shown only when it did not start.
class OwnDisplay {
public:
    OwnDisplay(int width, int height) {
        int fds[2];
        if (pipe(fds) != 0) return;
        char log_path[] = "/tmp/own-display-XXXXXX";
        const int log = mkstemp(log_path);
        if (log >= 0) unlink(log_path);
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            if (log >= 0) dup2(log, STDERR_FILENO);
            const std::string fd = std::to_string(fds[1]);
            const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
        if (log < 0) return;
        if (name_.empty()) {
            std::string said;
            char text[256];
            ssize_t n = 0;
            while ((n = pread(log, text, sizeof text, off_t(said.size()))) > 0) said.append(text, std::size_t(n));
            std::fprintf(stderr, "Xvfb did not start:\n%s", said.c_str());
        }
        close(log);
    }
    ~OwnDisplay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    OwnDisplay(const OwnDisplay&) = delete;
    OwnDisplay& operator=(const OwnDisplay&) = delete;

    // ":N", empty when the server did not start.
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

} // namespace testkit
