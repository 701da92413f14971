// Every test of a test program runs inside a scratch folder of its own: the
// kit's main makes it with mkdtemp under $TMPDIR (default /tmp), changes into
// it for the test, and removes it afterwards unless the test failed (then its
// path is printed). Relative paths in a test therefore land there.
#pragma once

#include <string>

namespace testkit {

// The running test's scratch folder as an absolute path; "" outside a test.
std::string ScratchDir();

// The absolute path of name inside the running test's scratch folder.
std::string ScratchPath(const std::string& name);

// Makes name (and any folder above it) inside the scratch folder, empty, and
// returns its absolute path; "" (and a test failure) when it cannot be made.
std::string ScratchFolder(const std::string& name);

} // namespace testkit
