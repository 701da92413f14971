// The message boxes: what each kind shows and which answer it gives.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "msgbox.h"
#include "msgbox_qt.h"

namespace {

// One row per style: the answer a box gives when nobody can choose.
struct StyleCase {
    MsgBoxStyle style;
    MsgBoxAnswer unattended;
};
const StyleCase kStyles[] = {
    {MsgBoxStyle::Ok, MsgBoxAnswer::Ok},
    {MsgBoxStyle::OkCancel, MsgBoxAnswer::Cancel},
    {MsgBoxStyle::YesNo, MsgBoxAnswer::No},
};

TEST(MsgBox, TheStandardErrorBoxWritesALineAndLeavesThingsAsTheyAre) {
    for (const StyleCase& c : kStyles) {
        std::ostringstream err;
        StderrMsgBox box(err);
        EXPECT_EQ(box.Show("MESHPORT", " ERROR: Cannot write file!", c.style, MsgBoxIcon::Error),
                  c.unattended);
        // The text begins with a space, so the line has two spaces after the colon: the caption,
        // ": ", then the text unchanged.
        EXPECT_EQ(err.str(), "MESHPORT:  ERROR: Cannot write file!\n");
        EXPECT_EQ(UnattendedAnswer(c.style), c.unattended);
    }
}

TEST(MsgBox, TheRecordingBoxKeepsEveryBoxAndGivesThePresetAnswer) {
    RecordingMsgBox box;
    EXPECT_EQ(box.Show("A", "first", MsgBoxStyle::Ok, MsgBoxIcon::None), MsgBoxAnswer::Ok);
    // A new preset answer affects later calls only; shown keeps every call in order.
    box.answer = MsgBoxAnswer::Yes;
    EXPECT_EQ(box.Show("B", "second", MsgBoxStyle::YesNo, MsgBoxIcon::Question), MsgBoxAnswer::Yes);
    ASSERT_EQ(box.shown.size(), 2u);
    EXPECT_EQ(box.shown[1].caption, "B");
    EXPECT_EQ(box.shown[1].text, "second");
    EXPECT_EQ(box.shown[1].style, MsgBoxStyle::YesNo);
    EXPECT_EQ(box.shown[1].icon, MsgBoxIcon::Question);
    EXPECT_EQ(box.Texts(), (std::vector<std::string>{"first", "second"}));
}

class QtBox : public ::testing::Test {
  protected:
    // QApplication needs argc and argv that outlive it, hence the statics; one is made only when
    // none exists, so an application made elsewhere is reused.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "msgbox_tests";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) app_ = std::make_unique<QApplication>(argc, argv);
    }
    // Destroys only the application this suite made; app_ is empty otherwise.
    static void TearDownTestSuite() { app_.reset(); }

    // Acts on the message box once it is up; gives up after a while so a
    // broken test fails instead of hanging.
    void WhenShown(std::function<void(QMessageBox*)> act) {
        // Parented to the application so it outlives this call; Show blocks in exec() and the
        // timer fires inside that event loop.
        auto* timer = new QTimer(qApp);
        // A shared counter so every copy of the lambda sees the same ticks; 2000 ticks at 5 ms
        // give up after about ten seconds.
        auto ticks = std::make_shared<int>(0);
        QObject::connect(timer, &QTimer::timeout, [timer, act, ticks] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box && ++*ticks < 2000) return;
            timer->stop();
            // deleteLater rather than delete, because this runs inside the timer's own timeout
            // signal.
            timer->deleteLater();
            if (!box) {
                ADD_FAILURE() << "no message box";
                return;
            }
            act(box);
        });
        timer->start(5);
    }

    static std::unique_ptr<QApplication> app_;
};
std::unique_ptr<QApplication> QtBox::app_;

TEST_F(QtBox, ShowsCaptionTextButtonsAndIconAndGivesTheButtonPressed) {
    struct Case {
        MsgBoxStyle style;
        MsgBoxIcon icon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::Icon qtIcon;
        QMessageBox::StandardButton press; // NoButton: Escape
        MsgBoxAnswer answer;
    };
    // Each style has one case answered by Escape (press NoButton): OK for Ok, Cancel for
    // OK/Cancel, No for Yes/No.
    const Case cases[] = {
        {MsgBoxStyle::Ok, MsgBoxIcon::None, QMessageBox::Ok, QMessageBox::NoIcon, QMessageBox::Ok,
         MsgBoxAnswer::Ok},
        {MsgBoxStyle::Ok, MsgBoxIcon::Error, QMessageBox::Ok, QMessageBox::Critical,
         QMessageBox::NoButton, MsgBoxAnswer::Ok},
        {MsgBoxStyle::OkCancel, MsgBoxIcon::Warning, QMessageBox::Ok | QMessageBox::Cancel,
         QMessageBox::Warning, QMessageBox::Ok, MsgBoxAnswer::Ok},
        {MsgBoxStyle::OkCancel, MsgBoxIcon::Information, QMessageBox::Ok | QMessageBox::Cancel,
         QMessageBox::Information, QMessageBox::NoButton, MsgBoxAnswer::Cancel},
        {MsgBoxStyle::YesNo, MsgBoxIcon::Question, QMessageBox::Yes | QMessageBox::No,
         QMessageBox::Question, QMessageBox::Yes, MsgBoxAnswer::Yes},
        {MsgBoxStyle::YesNo, MsgBoxIcon::Question, QMessageBox::Yes | QMessageBox::No,
         QMessageBox::Question, QMessageBox::No, MsgBoxAnswer::No},
        {MsgBoxStyle::YesNo, MsgBoxIcon::None, QMessageBox::Yes | QMessageBox::No,
         QMessageBox::NoIcon, QMessageBox::NoButton, MsgBoxAnswer::No},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        QString title, text;
        QMessageBox::StandardButtons buttons;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // Armed before Show because exec() blocks; capturing by reference holds because the lambda
        // runs inside this iteration's Show.
        WhenShown([&](QMessageBox* box) {
            title = box->windowTitle();
            text = box->text();
            buttons = box->standardButtons();
            icon = box->icon();
            if (c.press == QMessageBox::NoButton)
                QTest::keyClick(box, Qt::Key_Escape);
            else
                QTest::mouseClick(box->button(c.press), Qt::LeftButton);
        });
        QtMsgBox box;
        // Non-ASCII text checks that the caption and text pass through UTF-8 unchanged.
        EXPECT_EQ(box.Show("MESHPORT", "Größe: 3 vs. 4", c.style, c.icon), c.answer);
        EXPECT_EQ(title, "MESHPORT");
        EXPECT_EQ(text, QString::fromUtf8("Größe: 3 vs. 4"));
        EXPECT_EQ(buttons, c.buttons);
        EXPECT_EQ(icon, c.qtIcon);
    }
}

} // namespace
