// Scene capture through the plug-in: scenes built in code, checked in the
// file the export writes.
#include <gtest/gtest.h>

#include "scenecast_fixture.h"

using namespace scenefix;

namespace {

TEST(Capture, Smoke) {
    SaaScene s;
    AddQuad(s, "q", -1);
    ExportRun run = RunExport(s);
    ASSERT_EQ(run.answer, 0);
}

} // namespace
