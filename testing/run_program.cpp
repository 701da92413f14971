#include "run_program.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testkit {

namespace {

constexpr int kTimeLimitSeconds = 120;

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// The pipes of one run, closed whatever way the run ends.
struct Pipes {
    int fds[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int* in = fds;         // [0] the program's standard input, [1] ours to write
    int* out = fds + 2;    // [0] ours to read, [1] the program's standard output
    int* err = fds + 4;    // the same for standard error
    int* failed = fds + 6; // the child writes errno here when exec fails
    bool Open() {
        for (int i = 0; i < 8; i += 2)
            if (pipe2(fds + i, O_CLOEXEC) != 0) return false;
        return true;
    }
    ~Pipes() {
        for (int& fd : fds)
            CloseFd(fd);
    }
};

// Writes input to the program and reads both of its outputs at once, so that
// neither side ever waits on a full pipe. False when the time limit passed.
bool Exchange(Pipes& p, const std::string& input, RunResult& r) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeLimitSeconds);
    size_t written = 0;
    if (input.empty()) CloseFd(p.in[1]);
    if (p.in[1] >= 0) fcntl(p.in[1], F_SETFL, O_NONBLOCK);
    while (p.out[0] >= 0 || p.err[0] >= 0) {
        pollfd fds[3] = {{p.in[1], POLLOUT, 0}, {p.out[0], POLLIN, 0}, {p.err[0], POLLIN, 0}};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        int n = poll(fds, 3, int(left.count()));
        if (n < 0 && errno != EINTR) return true;
        if (n <= 0) continue;
        if (fds[0].revents) {
            ssize_t w = write(p.in[1], input.data() + written, input.size() - written);
            if (w > 0) written += size_t(w);
            if (w < 0 && errno != EAGAIN && errno != EINTR)
                written = input.size(); // it stopped reading
            if (written == input.size()) CloseFd(p.in[1]);
        }
        for (int i = 1; i < 3; ++i) {
            if (!fds[i].revents) continue;
            char buf[4096];
            ssize_t got = read(fds[i].fd, buf, sizeof(buf));
            if (got > 0)
                (i == 1 ? r.out : r.err).append(buf, size_t(got));
            else if (got == 0 || (errno != EINTR && errno != EAGAIN))
                CloseFd(i == 1 ? p.out[0] : p.err[0]);
        }
    }
    return true;
}

} // namespace

std::string ProgramPath(const std::string& name) {
    const char* bin = getenv("TALV_BIN_DIR");
    return bin && *bin ? std::string(bin) + "/" + name : "";
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& input, const std::string& dir) {
    RunResult r;
    std::string path = program.find('/') == std::string::npos ? ProgramPath(program) : program;
    if (path.empty()) {
        r.err = "cannot run " + program + ": TALV_BIN_DIR is not set";
        return r;
    }
    Pipes p;
    if (!p.Open()) {
        r.err = "cannot run " + path + ": no pipes: " + strerror(errno);
        return r;
    }
    // Everything the child needs is made before the fork.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // A program that stops reading its input must not end the test program.
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);

    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        if ((dir.empty() || chdir(dir.c_str()) == 0) && dup2(p.in[0], 0) >= 0 &&
            dup2(p.out[1], 1) >= 0 && dup2(p.err[1], 2) >= 0)
            execv(path.c_str(), argv.data());
        int e = errno;
        if (write(p.failed[1], &e, sizeof(e)) < 0) _exit(127);
        _exit(127);
    }
    CloseFd(p.in[0]);
    CloseFd(p.out[1]);
    CloseFd(p.err[1]);
    CloseFd(p.failed[1]);
    if (pid < 0) {
        sigaction(SIGPIPE, &old, nullptr);
        r.err = "cannot run " + path + ": " + strerror(errno);
        return r;
    }
    bool inTime = Exchange(p, input, r);
    if (!inTime) kill(pid, SIGKILL);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    sigaction(SIGPIPE, &old, nullptr);

    int e = 0;
    if (read(p.failed[0], &e, sizeof(e)) == ssize_t(sizeof(e))) {
        r.err = "cannot run " + path + (dir.empty() ? "" : " in " + dir) + ": " + strerror(e);
        return r;
    }
    if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
    if (!inTime)
        r.err += "\n[killed: still running after " + std::to_string(kTimeLimitSeconds) + " s]\n";
    return r;
}

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    size_t at = 0;
    while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
        size_t end = line.find(' ', at);
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

} // namespace testkit
