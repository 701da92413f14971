// Running a program as a user would, without a shell: arguments as given,
// text on its standard input, its two outputs and its exit status collected
// apart.
#pragma once

#include <string>
#include <vector>

namespace testkit {

struct RunResult {
    int status = -1; // exit status; -1 when it did not exit by itself or never started
    int signal = 0;  // the signal that ended it, 0 when it exited
    std::string out; // standard output
    std::string err; // standard error (and why it could not be started)
};

// The path of this build's program name: $TALV_BIN_DIR/name; "" when
// TALV_BIN_DIR is not set.
std::string ProgramPath(const std::string& name);

// Runs program (a path, or a bare name found in $TALV_BIN_DIR) with args and
// input on its standard input, in folder dir when one is given. A program
// still running after two minutes is killed. Status -1 and the reason in err
// when it cannot be started.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& input = "", const std::string& dir = "");

// The words of a line split at spaces, for arguments written as one string.
std::vector<std::string> Words(const std::string& line);

} // namespace testkit
