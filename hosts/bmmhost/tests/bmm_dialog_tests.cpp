// Dialog resources shown by the host: as text without a display, as a Qt
// window with one.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include "bmm_dialog.h"
#include "bmm_dialog_qt.h"

namespace {

// Two text items with id -1 and one OK button; all positions and sizes are in dialog units.
const BmmDialogItem kItems[] = {
    {BmmItemKind::Text, -1, "First line", 10, 5, 100, 8},
    {BmmItemKind::Text, -1, "Second line", 10, 15, 100, 8},
    {BmmItemKind::Button, BmmIdOk, "OK", 40, 40, 50, 14},
};
// 140 by 60 dialog units, in an 8-point font, with the three items above.
const BmmDialogTemplate kTemplate = {7, "Test dialog", 140, 60, 8, "MS Sans Serif", kItems, 3};

// Shared by every test, so each test clears it before use.
std::vector<std::pair<unsigned, uintptr_t>> received;

// Ends the dialog with 40 + the control id on OK or Cancel.
intptr_t EndingProc(BmmDialog* dlg, unsigned msg, uintptr_t wparam, intptr_t) {
    received.emplace_back(msg, wparam);
    // Init is answered with 1 and ends nothing.
    if (msg == BmmMsgInitDialog) return 1;
    if (msg == BmmMsgCommand && (wparam == BmmIdOk || wparam == BmmIdCancel)) {
        // OK with id 1 ends at 41, Cancel with id 2 at 42.
        BmmEndDialog(dlg, 40 + static_cast<intptr_t>(wparam));
        return 1;
    }
    return 0;
}

intptr_t StubbornProc(BmmDialog*, unsigned msg, uintptr_t, intptr_t) {
    // Logs every message with wparam 0 and never ends the dialog.
    received.emplace_back(msg, 0);
    return 0;
}

TEST(BmmDialogText, ShowsTheTitleLinesAndButtonsThenPressesTheFirstButton) {
    received.clear();
    BmmDialog dlg;
    dlg.tmpl = &kTemplate;
    dlg.proc = EndingProc;
    std::string text;
    // The text shower presses the first button, OK, so EndingProc ends the dialog with 41.
    EXPECT_EQ(BmmShowDialogAsText(&dlg, &text), 41);
    EXPECT_EQ(text, "Test dialog\n  First line\n  Second line\n  [ OK ]\n");
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].first, BmmMsgInitDialog);
    EXPECT_EQ(received[1], std::make_pair(BmmMsgCommand, uintptr_t(BmmIdOk)));
}

TEST(BmmDialogText, ADialogThatNeverEndsAnswersMinusOne) {
    received.clear();
    BmmDialog dlg;
    dlg.tmpl = &kTemplate;
    dlg.proc = StubbornProc;
    std::string text;
    // With no ending after trying every button and Cancel, the text shower answers -1.
    EXPECT_EQ(BmmShowDialogAsText(&dlg, &text), -1);
    EXPECT_EQ(received.size(), 3u); // init, OK, Cancel
}

TEST(BmmDialogBox, GoesToTheInstalledShowerAndRefusesMissingParts) {
    // A missing template or procedure is refused before any shower runs.
    EXPECT_EQ(BmmDialogBox(nullptr, nullptr, EndingProc), -1);
    EXPECT_EQ(BmmDialogBox(&kTemplate, nullptr, nullptr), -1);
    int shown = 0;
    // The installed shower replaces the default; it is removed afterwards so later tests use the
    // default again.
    BmmSetDialogShower([&](BmmDialog* dlg, void* parent) {
        ++shown;
        EXPECT_EQ(dlg->tmpl, &kTemplate);
        EXPECT_EQ(parent, &shown);
        BmmEndDialog(dlg, 9);
        BmmEndDialog(dlg, 10); // only the first end counts
        return dlg->result;
    });
    // The result is 9, since only the first BmmEndDialog counts.
    EXPECT_EQ(BmmDialogBox(&kTemplate, &shown, EndingProc), 9);
    BmmSetDialogShower(nullptr);
    EXPECT_EQ(shown, 1);
}

class BmmDialogQt : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // QApplication holds on to argc and argv, so they are static; a QApplication made
        // elsewhere is reused instead of making a second one.
        static int argc = 1;
        static char name[] = "bmm_tests";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) app_ = std::make_unique<QApplication>(argc, argv);
    }
    // Resets only the QApplication this suite made; one made elsewhere is left alone.
    static void TearDownTestSuite() { app_.reset(); }
    static std::unique_ptr<QApplication> app_;
};
std::unique_ptr<QApplication> BmmDialogQt::app_;

TEST_F(BmmDialogQt, ShowsTheResourceAndEndsThroughTheProcedure) {
    received.clear();
    BmmDialog dlg;
    dlg.tmpl = &kTemplate;
    dlg.proc = EndingProc;
    QString title;
    QStringList labels;
    QSize size;
    intptr_t result = BmmShowDialogQt(&dlg, nullptr, [&](QDialog* window) {
        title = window->windowTitle();
        size = window->size();
        for (QLabel* l : window->findChildren<QLabel*>())
            labels << l->text();
        // The OK button's object name comes from its id, 1.
        QPushButton* ok = window->findChild<QPushButton*>("item1");
        ASSERT_NE(ok, nullptr);
        EXPECT_EQ(ok->text(), "OK");
        // The click runs EndingProc right away, and its end reaches onEnd, which closes the window
        // with 41.
        ok->click();
    });
    EXPECT_EQ(result, 41);
    EXPECT_EQ(title, "Test dialog");
    EXPECT_TRUE(labels.contains("First line"));
    EXPECT_TRUE(labels.contains("Second line"));
    // 140 units at a quarter character width still come out wider than 60 units at an eighth of
    // the height.
    EXPECT_GT(size.width(), size.height()); // 140 x 60 dialog units
    EXPECT_EQ(received.front().first, BmmMsgInitDialog);
}

TEST_F(BmmDialogQt, ClosingTheWindowIsCancel) {
    received.clear();
    BmmDialog dlg;
    dlg.tmpl = &kTemplate;
    dlg.proc = EndingProc;
    // reject emits rejected, which sends Cancel to EndingProc, which ends the dialog with 42.
    intptr_t result = BmmShowDialogQt(&dlg, nullptr, [](QDialog* window) { window->reject(); });
    EXPECT_EQ(result, 42);
    EXPECT_EQ(received.back(), std::make_pair(BmmMsgCommand, uintptr_t(BmmIdCancel)));
}

} // namespace
