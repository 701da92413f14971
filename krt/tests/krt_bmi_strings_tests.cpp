// krt.bmi's resources: the string lookup through the module handle, and the
// about dialog's procedure.
#include <gtest/gtest.h>

#include <string>

#include "krt_bmi_strings.h"

namespace {

// The module handle is process-wide: every test leaves it detached.
struct KrtStrings : ::testing::Test {
    // Detaching in both SetUp and TearDown keeps a handle attached by one test from changing what
    // the next test finds.
    void SetUp() override { KrtDetachModule(); }
    void TearDown() override { KrtDetachModule(); }
};

TEST_F(KrtStrings, NothingIsFoundBeforeTheLibraryIsAttached) {
    EXPECT_EQ(KrtModuleHandle(), nullptr);
    EXPECT_EQ(KrtGetString(KrtIdsClassName), nullptr);
}

TEST_F(KrtStrings, TheTableAnswersItsIdsInOneSharedBuffer) {
    int here = 0;
    // Any non-null address serves as the handle, since the lookup only checks that one is
    // recorded.
    KrtAttachModule(&here);
    struct Case {
        int id;
        const char* text;
    };
    const Case cases[] = {{26, "KRT"}, {27, "Bitmap I/O"}, {28, "KRT Image File"}};
    for (const Case& c : cases)
        EXPECT_STREQ(KrtGetString(c.id), c.text) << c.id;
    const char* description = KrtGetString(32);
    ASSERT_NE(description, nullptr);
    EXPECT_GT(strlen(description), 0u);
    // Every lookup answers the same buffer and overwrites the last answer.
    const char* first = KrtGetString(26);
    const char* second = KrtGetString(27);
    EXPECT_EQ(first, second);
    // The pointer taken for id 26 now reads the text of id 27, because the second lookup wrote
    // over the same buffer.
    EXPECT_STREQ(first, "Bitmap I/O");
    // Id 29 lies between the table's ids and 0 lies below them; neither is in the table, so both
    // answer null.
    EXPECT_EQ(KrtGetString(29), nullptr);
    EXPECT_EQ(KrtGetString(0), nullptr);
}

TEST_F(KrtStrings, TheFirstHandleIsKeptUntilDetached) {
    int a = 0, b = 0;
    KrtAttachModule(&a);
    // This second attach is ignored because a handle is already recorded.
    KrtAttachModule(&b);
    EXPECT_EQ(KrtModuleHandle(), &a);
    KrtDetachModule();
    // Once detached, every lookup fails again, though the table itself is unchanged.
    EXPECT_EQ(KrtGetString(26), nullptr);
    // After a detach a different handle can be recorded.
    KrtAttachModule(&b);
    EXPECT_EQ(KrtModuleHandle(), &b);
}

TEST(KrtAbout, TheResourceAndItsProcedure) {
    const BmmDialogTemplate* t = KrtAboutDialog();
    EXPECT_EQ(t->id, 101);
    EXPECT_STREQ(t->title, "About KRT Handler for 3DSMax");
    EXPECT_EQ(t->cx, 282);
    EXPECT_EQ(t->cy, 118);
    EXPECT_EQ(t->fontPoints, 8);
    EXPECT_STREQ(t->fontName, "MS Sans Serif");
    ASSERT_GE(t->itemCount, 2);
    const BmmDialogItem& top = t->items[0];
    EXPECT_STREQ(top.text, "KRT Texture Manager for 3DStudio MAX");
    EXPECT_EQ(top.x, 81);
    EXPECT_EQ(top.y, 7);
    EXPECT_EQ(top.cx, 130);
    EXPECT_EQ(top.cy, 8);
    const BmmDialogItem& ok = t->items[t->itemCount - 1];
    EXPECT_EQ(ok.kind, BmmItemKind::Button);
    EXPECT_EQ(ok.id, 1);
    EXPECT_STREQ(ok.text, "OK");
    EXPECT_EQ(ok.x, 113);
    EXPECT_EQ(ok.y, 97);
    EXPECT_EQ(ok.cx, 50);
    EXPECT_EQ(ok.cy, 14);

    // Controls 1 and 2 each end the dialog with result 1, while the initialisation message answers
    // 1 and leaves the dialog open.
    for (uintptr_t control : {1u, 2u}) {
        BmmDialog dlg;
        EXPECT_EQ(KrtAboutProc(&dlg, BmmMsgInitDialog, 0, 0), 1);
        EXPECT_FALSE(dlg.ended);
        EXPECT_EQ(KrtAboutProc(&dlg, BmmMsgCommand, control, 0), 1);
        EXPECT_TRUE(dlg.ended);
        EXPECT_EQ(dlg.result, 1);
    }
    BmmDialog other;
    // Control 3 and an unhandled message both answer 0 and leave the dialog open.
    EXPECT_EQ(KrtAboutProc(&other, BmmMsgCommand, 3, 0), 0);
    EXPECT_EQ(KrtAboutProc(&other, 0x200, 0, 0), 0);
    EXPECT_FALSE(other.ended);
}

} // namespace
