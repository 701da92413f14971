// Key and word reading on a terminal.
#include "vramplan.h"

#include <cerrno>
#include <csignal>
#include <termios.h>
#include <unistd.h>

namespace {

// While a key is read the terminal has echo off; a signal in that moment must
// not leave the user's shell without echo.
struct termios g_saved;
volatile sig_atomic_t g_modified = 0;
int g_fd = 0;

void RestoreAndRaise(int sig) {
    if (g_modified) tcsetattr(g_fd, TCSANOW, &g_saved);
    signal(sig, SIG_DFL);
    raise(sig);
}

void InstallHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) {
        struct sigaction sa = {};
        sa.sa_handler = RestoreAndRaise;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

int ReadByte(int fd) {
    unsigned char c;
    ssize_t n;
    do
        n = read(fd, &c, 1);
    while (n < 0 && errno == EINTR);
    return n == 1 ? c : -1;
}

} // namespace

int TerminalVramInput::ReadKey() {
    struct termios old;
    if (tcgetattr(fd_, &old) != 0) return ReadByte(fd_);
    struct termios raw = old;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    InstallHandlers();
    g_saved = old;
    g_fd = fd_;
    g_modified = 1;
    tcsetattr(fd_, TCSANOW, &raw);
    int c = ReadByte(fd_);
    tcsetattr(fd_, TCSANOW, &old);
    g_modified = 0;
    // Without line editing Ctrl-D arrives as a byte; it still means the end.
    if (c == old.c_cc[VEOF]) return -1;
    return c;
}

bool TerminalVramInput::ReadWord(std::string& word) {
    std::string line;
    int c;
    while ((c = ReadByte(fd_)) >= 0 && c != '\n')
        line += static_cast<char>(c);
    if (c < 0 && line.empty()) return false;
    const char* blanks = " \t\r";
    size_t first = line.find_first_not_of(blanks);
    size_t last = line.find_last_not_of(blanks);
    word = first == std::string::npos ? "" : line.substr(first, last - first + 1);
    return true;
}
