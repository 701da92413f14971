// The reports of the inspection tools are their whole product: a report that
// could not be written (a full disk, a closed pipe) must not end with status 0.
#pragma once

#include <ostream>

// Flushes out and returns status, or 1 with a line on err naming the program
// when anything written to out was lost.
inline int FinishToolOutput(const char* program, int status, std::ostream& out, std::ostream& err) {
    out.flush();
    if (out) return status;
    err << program << ": could not write the output\n";
    return 1;
}
