// The real widgets under the offscreen platform: ids, texts, states and
// layout of the three dialogs, the commands driven by clicks, the program
// entry, and screenshots of the dialogs (copied to TALV_SCREENSHOT_DIR when
// it names a folder).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "3dsfile.h"
#include "3dsrobj.h"
#include "bytestream.h"
#include "meshport_dialogs.h"
#include "meshport_dialogs_qt.h"
#include "model.h"
#include "msgbox.h"
#include "run_program.h"
#include "scratch.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

class QtApplication : public ::testing::Environment {
  public:
    void SetUp() override {
        // QApplication keeps references to argc and argv for its whole life, so they are static
        // here rather than locals that would vanish once SetUp returns.
        static int argc = 1;
        static char name[] = "meshport_dialog_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    // Resetting destroys the one application after the last test, because gtest runs TearDown of a
    // global environment only once every test is done.
    void TearDown() override { app_.reset(); }

  private:
    std::unique_ptr<QApplication> app_;
};
// Registering at namespace scope adds the environment before the tests run, and gtest takes
// ownership of the object; the variable exists only so that the call is made.
[[maybe_unused]] ::testing::Environment* const kQtApplication =
    ::testing::AddGlobalTestEnvironment(new QtApplication);

// Object name that marks the polling timers WhenModal creates, so that DropPendingModalActions can
// find exactly those among the application's children.
const char kPollName[] = "modal-poll";

// Acts on the next modal dialog (other than `besides`) once it is up. The
// modal dialog's own event loop runs the polling timer.
// A dialog that never shows up, or one the action fails to close, is
// rejected after a while so that a broken test fails instead of hanging.
void WhenModal(std::function<void(QWidget*)> act, QWidget* besides = nullptr) {
    // The timer is parented to the application, so it outlives the calling test's stack frame and
    // can be found as a direct child of qApp.
    auto* timer = new QTimer(qApp);
    timer->setObjectName(kPollName);
    // A lambda that is not mutable cannot change its own captures, so the tick count lives behind
    // a shared pointer that every timeout of this connection increments.
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, act, besides, ticks] {
        QWidget* w = QApplication::activeModalWidget();
        // Once time is up, the test fails, and whatever dialog is up (unless it is `besides`) is
        // rejected so that the exec waiting on it returns.
        if (++*ticks > 4000) { // about 20 seconds
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no modal dialog to act on";
            if (auto* d = qobject_cast<QDialog*>(w); d && d != besides) d->reject();
            return;
        }
        // The poller keeps waiting while no modal widget exists, while the one up is the dialog
        // the caller said to ignore, or while it is not shown yet.
        if (!w || w == besides || !w->isVisible()) return;
        // The timer stops before the action runs, because the action may spin an event loop itself
        // (a click that opens another modal dialog), and the timer must not fire again into that
        // loop.
        timer->stop();
        timer->deleteLater();
        act(w);
        // The guard uses w as its context object, so Qt drops it if the dialog is destroyed before
        // the delay runs out.
        if (QApplication::activeModalWidget() == w) {
            // Whatever the action left open is closed, so the test goes on.
            QTimer::singleShot(20000, w, [w] {
                if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) {
                    ADD_FAILURE() << "a modal dialog stayed open";
                    d->reject();
                }
            });
        }
    });
    // A timer fires only while some event loop runs, and normally that is the exec of the modal
    // dialog the caller opens right after this call.
    timer->start(5);
}

// Pollers left over by a failed test must not act on a later test's dialogs.
void DropPendingModalActions() {
    // Deleting a leftover poller also drops its connection, so its action can never run against a
    // dialog from another test.
    for (QTimer* t : qApp->findChildren<QTimer*>(kPollName, Qt::FindDirectChildrenOnly))
        delete t;
}

// Buttons are found by object name, which the dialogs set to their control ids, anywhere below
// root; ASSERT_NE in this void helper returns from the helper only, so the caller goes on but the
// test is marked as failed.
void Click(QWidget* root, const char* id) {
    auto* button = root->findChild<QAbstractButton*>(id);
    ASSERT_NE(button, nullptr) << id;
    QTest::mouseClick(button, Qt::LeftButton);
}

// What AnswerMessage read from a message box before closing it; buttons is how many buttons the
// box had.
struct Box {
    QString title, text;
    int buttons = 0;
};

// The next message box: records it and presses its OK button.
void AnswerMessage(Box* seen) {
    // If the widget is no QMessageBox, the assertion returns from the action alone, so the widget
    // stays open until the guard in WhenModal rejects it.
    WhenModal([seen](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr) << w->metaObject()->className();
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->buttons = static_cast<int>(box->buttons().size());
        // Pressing OK ends the box's exec, so the code that showed the box and the Click that led
        // to it both return.
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
}

// Saves a screenshot into the test's scratch folder, and a copy into the
// folder TALV_SCREENSHOT_DIR names, where one is named, to be looked at.
void SaveScreenshot(QWidget* w, const char* file) {
    // The widget is shown and pending events are handled so that layout and painting are done
    // before grab renders it.
    w->show();
    QApplication::processEvents();
    // A relative name is taken from the working directory, which is the test's scratch folder the
    // comment above refers to.
    QString path = QDir::current().filePath(QString::fromUtf8(file));
    EXPECT_TRUE(w->grab().save(path, "PNG")) << path.toStdString();
    const char* keep = std::getenv("TALV_SCREENSHOT_DIR");
    // An unset or empty variable means the only copy is the one in the scratch folder.
    if (!keep || !*keep) return;
    std::error_code ec;
    // The error_code overload turns a failed copy into a test failure instead of an exception that
    // would end the test.
    fs::copy_file(path.toStdString(), fs::path(keep) / file, fs::copy_options::overwrite_existing,
                  ec);
    EXPECT_FALSE(ec) << "cannot copy " << file << " to " << keep << ": " << ec.message();
}

// A screenshot worth looking at: a picture of the whole dialog, with more in
// it than its background (text and control frames add colours).
void ExpectShowsTheDialog(const QWidget* w, const char* file) {
    // The picture is read back from disk, so this also checks that the PNG was really written and
    // can be decoded.
    QImage image(QDir::current().filePath(QString::fromUtf8(file)));
    ASSERT_FALSE(image.isNull()) << file << " cannot be read";
    // grab renders in device pixels, so the expected size is the widget size times its pixel
    // ratio; for example, a 431 by 211 dialog at ratio 2 gives an 862 by 422 image.
    const QSize want = w->size() * w->devicePixelRatio();
    EXPECT_EQ(image.width(), want.width()) << file;
    EXPECT_EQ(image.height(), want.height()) << file;
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    // Every pixel is counted; a grab showing only the background has one colour, so fewer than
    // three distinct colours counts as blank.
    EXPECT_GE(colours.size(), 3u) << file << " is blank";
}

// One call of the conversion function as the main dialog made it: the input paths in the order
// passed, the output path and the animation name.
struct Call {
    std::vector<std::string> files;
    std::string output;
    std::string animName;
};

// A control of a dialog template: kind, text, place in dialog units.
struct TemplateControl {
    const char* id; // null for a static
    const char* kind;
    const char* text;
    // Place and size in dialog units; CheckTemplate turns them into pixels with
    // DialogBaseUnits::Map for the dialogs' font.
    int x, y, w, h;
    bool enabled;
};

// Checks the title and the pixel size of the dialog, then each listed control: it is found by
// object name, or for a static by its text, and then its class name, text, geometry and enabled
// state are compared.
void CheckTemplate(QDialog* dialog, const char* caption, int w, int h,
                   const std::vector<TemplateControl>& controls) {
    // Base units come from the same font the dialogs use, so the expected pixels follow whatever
    // font the platform resolves.
    DialogBaseUnits u = BaseUnitsOf(MeshportDialogFont());
    EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8(caption));
    EXPECT_EQ(dialog->size(), u.Map(0, 0, w, h).size()) << caption;
    for (const TemplateControl& c : controls) {
        QWidget* widget = nullptr;
        if (c.id) {
            widget = dialog->findChild<QWidget*>(c.id);
        } else {
            // Statics have no id, so they are matched by text; when several labels share a text,
            // the last one found is checked.
            for (QLabel* label : dialog->findChildren<QLabel*>())
                if (label->text() == QString::fromUtf8(c.text)) widget = label;
        }
        ASSERT_NE(widget, nullptr) << caption << ": " << (c.id ? c.id : c.text);
        // The trace is set after the assertion, so every check below names the dialog and the
        // control it concerns.
        SCOPED_TRACE(std::string(caption) + ": " + (c.id ? c.id : c.text));
        EXPECT_STREQ(widget->metaObject()->className(), c.kind);
        QString text;
        // Only buttons and labels supply a text; for any other kind the text stays empty, so its
        // template text must be "".
        if (auto* b = qobject_cast<QAbstractButton*>(widget)) text = b->text();
        if (auto* l = qobject_cast<QLabel*>(widget)) text = l->text();
        EXPECT_EQ(text, QString::fromUtf8(c.text));
        // With base units 6 by 13, a control at 61, 109, 50, 14 maps to QRect(92, 177, 75, 23), as
        // the DialogUnits test shows.
        QRect place = u.Map(c.x, c.y, c.w, c.h);
        if (qobject_cast<QLabel*>(widget) || qobject_cast<QCheckBox*>(widget)) {
            // Texts may widen their control to be read in full, never move it.
            EXPECT_EQ(widget->pos(), place.topLeft());
            EXPECT_EQ(widget->height(), place.height());
            EXPECT_GE(widget->width(), place.width());
            EXPECT_LE(widget->sizeHint().width(), widget->width());
            EXPECT_LE(widget->geometry().right(), dialog->width());
        } else {
            // Controls without text, such as buttons, lists and fields, must sit exactly on the
            // mapped rectangle.
            EXPECT_EQ(widget->geometry(), place);
        }
        EXPECT_EQ(widget->isEnabled(), c.enabled);
    }
}

// A 3DS file with one mesh "box": the first `corners` corners of a cube of
// edge `size`, and the cube's faces between them (12 for all 8 corners).
void WriteBoxFile(const std::string& path, float size, uint16_t corners = 8) {
    const uint16_t faces[12][3] = {{0, 1, 3}, {0, 3, 2}, {4, 6, 7}, {4, 7, 5},
                                   {0, 4, 5}, {0, 5, 1}, {2, 3, 7}, {2, 7, 6},
                                   {0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3}};
    std::vector<Face3ds> kept;
    for (const auto& f : faces)
        if (f[0] < corners && f[1] < corners && f[2] < corners)
            kept.push_back({f[0], f[1], f[2], 0});
    // The errors are cleared first so that the flag checked at the end reflects only the calls
    // made here.
    ClearErrors3ds();
    MeshRecord3ds* mesh = nullptr;
    // The mesh gets room for `corners` vertices and texture vertices, and for exactly as many
    // faces as were kept.
    NewMesh3ds(&mesh, corners, static_cast<uint16_t>(kept.size()), MESH_TEXVERTS);
    std::snprintf(mesh->name, sizeof mesh->name, "box");
    std::copy(kept.begin(), kept.end(), mesh->faces);
    for (int i = 0; i < corners; i++) {
        mesh->vertices[i] = {(i & 1) * size, ((i >> 1) & 1) * size, ((i >> 2) & 1) * size};
        mesh->texVertices[i] = {float(i & 1), float((i >> 1) & 1)};
    }
    // The twelve floats are a 3 by 3 identity followed by a zero translation, so the corners keep
    // the coordinates written above.
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    std::copy(identity, identity + 12, mesh->localMatrix);
    Database3ds* db = nullptr;
    NewDatabase3ds(&db);
    StartDatabase3ds(db, DB_MESH_DATA);
    StoreMesh3ds(db, mesh);
    File3ds* file = OpenDataFile3ds(path.c_str(), "wb");
    SaveDatabase3ds(file, db);
    CloseDataFile3ds(file);
    DeleteDatabase3ds(&db);
    DeleteMesh3ds(&mesh);
    // The flag is checked after the database and the mesh are freed, so a failing write leaves
    // nothing allocated.
    ASSERT_FALSE(errorflag3ds) << path;
}

using testkit::ScratchDir;

// Each test gets a shown main dialog. Its conversion only records the call in calls and returns
// result, and its file dialog is a stub that records how each QFileDialog was set up and returns
// the next queued answer.
class MainDialogWidgets : public ::testing::Test {
  protected:
    void SetUp() override {
        dialog = std::make_unique<MeshportMainDialog>([this](const std::vector<std::string>& files,
                                                             const std::string& output,
                                                             const std::string& anim) {
            calls.push_back({files, output, anim});
            // A test sets result before clicking Convert to choose what the conversion reports.
            return result;
        });
        // Counts finished signals: 1 once the dialog has ended, through a successful Convert or
        // through Quit, and 0 while it stays open.
        QObject::connect(dialog.get(), &QDialog::finished, [this](int) { ++finished; });
        dialog->runFileDialog = [this](QFileDialog& fd) {
            seenDialogs.push_back(&fd);
            fileDialogTitles.push_back(fd.windowTitle());
            fileDialogFilters.push_back(fd.nameFilters());
            fileDialogModes.push_back({fd.acceptMode(), fd.fileMode()});
            fileDialogSuffixes.push_back(fd.defaultSuffix());
            overwritePrompts.push_back(!fd.testOption(QFileDialog::DontConfirmOverwrite));
            // Answers are used in order; when the queue is empty the stub returns an empty list,
            // which the dialog handles like a cancelled file dialog.
            QStringList answer = answers.empty() ? QStringList() : answers.front();
            if (!answers.empty()) answers.erase(answers.begin());
            return answer;
        };
        dialog->show();
    }
    void TearDown() override {
        // The dialog is destroyed before leftover pollers are dropped, so no pending action can
        // reach a later test.
        dialog.reset();
        DropPendingModalActions();
    }

    // A fresh dialog for the next case of a table.
    void Restart() {
        // The queued answers and the recorded file-dialog settings are kept; each case of a table
        // assigns its own answers.
        TearDown();
        calls.clear();
        finished = 0;
        SetUp();
    }

    template <typename W> W* Control(const char* id) { return dialog->findChild<W*>(id); }
    // The list ("1001") shows file names only, in the dialog's order.
    QStringList Listed() {
        QStringList items;
        auto* list = Control<QListWidget>("1001");
        for (int i = 0; i < list->count(); i++)
            items << list->item(i)->text();
        return items;
    }
    // Each item's tooltip holds the folder of its file, without a trailing slash.
    QStringList Tips() {
        QStringList tips;
        auto* list = Control<QListWidget>("1001");
        for (int i = 0; i < list->count(); i++)
            tips << list->item(i)->toolTip();
        return tips;
    }

    std::vector<Call> calls;
    // By default the conversion succeeds and carries no message.
    MeshportResult result{kMeshportOk, ""};
    int finished = 0;
    // Each entry is the list of paths that one opening of the file dialog returns; an empty entry
    // stands for Cancel.
    std::vector<QStringList> answers;
    std::vector<QFileDialog*> seenDialogs;
    QStringList fileDialogTitles;
    std::vector<QStringList> fileDialogFilters;
    std::vector<std::pair<QFileDialog::AcceptMode, QFileDialog::FileMode>> fileDialogModes;
    QStringList fileDialogSuffixes;
    std::vector<bool> overwritePrompts;
    std::unique_ptr<MeshportMainDialog> dialog;
};

} // namespace

// Map scales x and widths by cx/4 and y and heights by cy/8, rounding to the nearest pixel: 61*6/4
// = 91.5 gives 92, 109*13/8 = 177.125 gives 177, and 14*13/8 = 22.75 gives 23.
TEST(DialogUnits, MapWithRounding) {
    DialogBaseUnits u{6, 13};
    EXPECT_EQ(u.Map(61, 109, 50, 14), QRect(92, 177, 75, 23));
    EXPECT_EQ(u.Map(0, 0, 287, 130), QRect(0, 0, 431, 211));
    DialogBaseUnits v{7, 14};
    EXPECT_EQ(v.Map(57, 7, 162, 40), QRect(100, 12, 284, 70));
}

// The font's real metrics depend on the platform, so only plausible ranges of base units are
// checked.
TEST(DialogUnits, EightPointSansSerif) {
    QFont font = MeshportDialogFont();
    EXPECT_EQ(font.pointSize(), 8);
    EXPECT_EQ(font.styleHint(), QFont::SansSerif);
    DialogBaseUnits u = BaseUnitsOf(font);
    EXPECT_GE(u.cx, 4);
    EXPECT_LE(u.cx, 9);
    EXPECT_GE(u.cy, 9);
    EXPECT_LE(u.cy, 18);
}

TEST_F(MainDialogWidgets, MatchesTheTemplate) {
    CheckTemplate(dialog.get(), "MESHPORT - Convert 3DS Files to ABC", 287, 130,
                  {
                      {"1", "QPushButton", "Convert", 61, 109, 50, 14, true},
                      {"2", "QPushButton", "Quit", 181, 109, 50, 14, true},
                      {nullptr, "QLabel", "Input files :", 14, 23, 35, 8, true},
                      {"1001", "QListWidget", "", 57, 7, 162, 40, true},
                      {"1002", "QPushButton", "Add files", 221, 13, 50, 14, true},
                      {"1013", "QPushButton", "Clear", 222, 30, 50, 14, true},
                      {nullptr, "QLabel", "Output file :", 15, 62, 37, 8, true},
                      {"1003", "QLineEdit", "", 57, 59, 161, 14, true},
                      {"1004", "QPushButton", "Save as", 222, 59, 50, 14, true},
                      {"1006", "QPushButton", "Options", 121, 83, 50, 14, true},
                      {"1005", "QPushButton", "About", 121, 109, 50, 14, true},
                  });
    // Convert is the default button, so Return in the dialog converts.
    EXPECT_TRUE(Control<QPushButton>("1")->isDefault());
    auto* list = Control<QListWidget>("1001");
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::NoSelection);
    EXPECT_EQ(list->count(), 0);
    EXPECT_TRUE(Control<QLineEdit>("1003")->text().isEmpty());
    EXPECT_EQ(Control<QLineEdit>("1003")->maxLength(), 4095);
}

TEST_F(MainDialogWidgets, AddFilesListsNamesSortedWithTheFolderAsTooltip) {
    // The list is ordered by full path, not by file name: /m/d.3ds sorts before /n/c.3ds, so d.3ds
    // is listed before c.3ds. The fourth, empty answer adds nothing.
    answers = {{"/m/b.3ds"}, {"/m/a.3ds"}, {"/m/d.3ds", "/n/c.3ds"}, {}};
    Click(dialog.get(), "1002");
    EXPECT_EQ(Listed(), QStringList({"b.3ds"}));
    Click(dialog.get(), "1002");
    EXPECT_EQ(Listed(), QStringList({"a.3ds", "b.3ds"}));
    Click(dialog.get(), "1002");
    Click(dialog.get(), "1002"); // cancelled
    EXPECT_EQ(Listed(), QStringList({"a.3ds", "b.3ds", "d.3ds", "c.3ds"}));
    EXPECT_EQ(Tips(), QStringList({"/m", "/m", "/m", "/n"}));
    EXPECT_EQ(dialog->Logic().InputFiles(),
              (std::vector<std::string>{"/m/a.3ds", "/m/b.3ds", "/m/d.3ds", "/n/c.3ds"}));

    // All four openings used the same setup, so only the first one is inspected.
    ASSERT_EQ(fileDialogTitles.size(), 4u);
    EXPECT_EQ(fileDialogTitles[0], "Choose files to convert");
    EXPECT_EQ(fileDialogFilters[0], QStringList({"3DStudio mesh file (*.3ds)"}));
    EXPECT_EQ(fileDialogModes[0].first, QFileDialog::AcceptOpen);
    EXPECT_EQ(fileDialogModes[0].second, QFileDialog::ExistingFiles);
    EXPECT_EQ(fileDialogSuffixes[0], "3ds");

    Click(dialog.get(), "1013");
    EXPECT_TRUE(Listed().isEmpty());
}

// The real file dialog comes up modally, set up for several existing files;
// cancelling it adds nothing. (Choosing files in it depends on a folder
// listing made in a thread, so the choice itself is tested with the stub.)
TEST_F(MainDialogWidgets, AddFilesShowsTheRealFileDialogAndCancelAddsNothing) {
    QString title;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    dialog->runFileDialog = [&](QFileDialog& fd) {
        // The non-native dialog is a Qt widget, so the poller can find it as the active modal
        // widget and reject it.
        fd.setOption(QFileDialog::DontUseNativeDialog);
        WhenModal(
            [&](QWidget* w) {
                auto* fd = qobject_cast<QFileDialog*>(w);
                ASSERT_NE(fd, nullptr);
                title = fd->windowTitle();
                mode = fd->fileMode();
                fd->reject();
            },
            dialog.get());
        // Follows the hook's contract: the selected paths when the dialog is accepted, an empty
        // list when it is cancelled.
        return fd.exec() == QDialog::Accepted ? fd.selectedFiles() : QStringList();
    };
    Click(dialog.get(), "1002");
    EXPECT_EQ(title, QStringLiteral("Choose files to convert"));
    EXPECT_EQ(mode, QFileDialog::ExistingFiles);
    EXPECT_TRUE(Listed().isEmpty());
}

TEST_F(MainDialogWidgets, SaveAsFillsTheOutputField) {
    answers = {{"/out/model.abc"}, {}};
    Click(dialog.get(), "1004");
    EXPECT_EQ(Control<QLineEdit>("1003")->text(), "/out/model.abc");
    Click(dialog.get(), "1004"); // cancelled: the field keeps its name
    EXPECT_EQ(Control<QLineEdit>("1003")->text(), "/out/model.abc");
    ASSERT_EQ(fileDialogTitles.size(), 2u);
    EXPECT_EQ(fileDialogTitles[0], "Save as ...");
    EXPECT_EQ(fileDialogFilters[0], QStringList({"Talverin model file (*.abc)"}));
    EXPECT_EQ(fileDialogModes[0].first, QFileDialog::AcceptSave);
    EXPECT_EQ(fileDialogSuffixes[0], "abc");
    // A prompt is recorded when DontConfirmOverwrite is not set, so replacing an existing output
    // is confirmed.
    EXPECT_TRUE(overwritePrompts[0]);
}

// The first three cases are stopped by the dialog's own checks, an empty output before empty
// input; the next two show the conversion's own message; the last one succeeds.
TEST_F(MainDialogWidgets, ConvertChecksAndMessages) {
    struct Case {
        const char* output;
        QStringList files;
        MeshportResult result;
        const char* message; // null: no message, the dialog ends
    } cases[] = {
        {"", {}, {kMeshportOk, ""}, kMsgNoOutput},
        {"", {"/m/a.3ds"}, {kMeshportOk, ""}, kMsgNoOutput},
        {"/o/x.abc", {}, {kMeshportOk, ""}, kMsgNoInput},
        {"/o/x.abc",
         {"/m/a.3ds", "/m/b.3ds"},
         {kMeshportLoadFailed, kMsgLoadFailed},
         kMsgLoadFailed},
        {"/o/x.abc",
         {"/m/a.3ds", "/m/b.3ds"},
         {kMeshportCountMismatch, " Count Mismatch ! 8 vs. 9"},
         " Count Mismatch ! 8 vs. 9"},
        {"/o/x.abc", {"/m/b.3ds", "/m/a.3ds"}, {kMeshportOk, ""}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message ? c.message : "success");
        // Each case starts from a fresh dialog with no files and default settings.
        Restart();
        answers = {c.files};
        Click(dialog.get(), "1002");
        Control<QLineEdit>("1003")->setText(c.output);
        result = c.result;
        RecordingMsgBox box;
        dialog->messageBox = &box;
        Click(dialog.get(), "1");
        if (c.message) {
            ASSERT_EQ(box.shown.size(), 1u);
            EXPECT_EQ(box.shown[0].caption, "MESHPORT");
            EXPECT_EQ(box.shown[0].text, c.message);
            EXPECT_EQ(box.shown[0].style, MsgBoxStyle::Ok);
            EXPECT_EQ(finished, 0);
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_EQ(Listed().size(), c.files.size()); // kept for another try
            EXPECT_EQ(Control<QLineEdit>("1003")->text(), c.output);
        } else {
            EXPECT_TRUE(box.shown.empty());
            EXPECT_EQ(finished, 1);
            EXPECT_FALSE(dialog->isVisible());
        }
        // The conversion runs only with both an output name and at least one file, so the checks
        // that fail before it never call it.
        bool converts = *c.output && !c.files.isEmpty();
        ASSERT_EQ(calls.size(), converts ? 1u : 0u);
        if (converts) {
            // The files arrive sorted even when b.3ds was chosen before a.3ds.
            EXPECT_EQ(calls[0].files, (std::vector<std::string>{"/m/a.3ds", "/m/b.3ds"}));
            EXPECT_EQ(calls[0].output, "/o/x.abc");
            // Without a visit to Options, the animation name is the default "Idle".
            EXPECT_EQ(calls[0].animName, "Idle");
        }
    }
}

// The output names the first input by a different spelling, with an extra "./" component; the
// dialog must still refuse it, and the existing file must keep its contents.
TEST_F(MainDialogWidgets, ConvertRefusesAnOutputThatIsAnInput) {
    std::string pose = testkit::ScratchPath("walk_1.3ds");
    ASSERT_TRUE(testkit::WriteText(pose, "pose"));
    answers = {{QString::fromStdString(pose), "/m/walk_2.3ds"}};
    Click(dialog.get(), "1002");
    QString output = QString::fromStdString(testkit::ScratchDir() + "/./walk_1.3ds");
    Control<QLineEdit>("1003")->setText(output);
    RecordingMsgBox box;
    dialog->messageBox = &box;
    Click(dialog.get(), "1");
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].caption, "MESHPORT");
    EXPECT_EQ(box.shown[0].text, kMsgOutputIsInput);
    EXPECT_EQ(box.shown[0].style, MsgBoxStyle::Ok);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(finished, 0);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(Listed().size(), 2); // kept for another try
    EXPECT_EQ(Control<QLineEdit>("1003")->text(), output);
    EXPECT_EQ(testkit::ReadText(pose), "pose");
}

// walk_2 is chosen twice, once through "./", and is listed once; numbers in names compare by
// value, so walk_2 comes before walk_10.
TEST_F(MainDialogWidgets, AddFilesTakesEachFileOnceInNaturalOrder) {
    QString dir = QString::fromStdString(testkit::ScratchDir());
    for (const char* name : {"walk_1.3ds", "walk_2.3ds", "walk_10.3ds"})
        ASSERT_TRUE(testkit::WriteText(testkit::ScratchPath(name), name));
    answers = {{dir + "/walk_10.3ds", dir + "/walk_2.3ds"},
               {dir + "/walk_1.3ds", dir + "/./walk_2.3ds"}};
    Click(dialog.get(), "1002");
    Click(dialog.get(), "1002");
    EXPECT_EQ(Listed(), QStringList({"walk_1.3ds", "walk_2.3ds", "walk_10.3ds"}));
    EXPECT_EQ(Tips(), QStringList({dir, dir, dir}));
}

// Deformation, scaling and appending are shown disabled; the scale field opens only with modify
// scaling, as OptionsScaleField shows.
TEST_F(MainDialogWidgets, OptionsShowTheSettingsAndCancelKeepsThem) {
    bool checked = false;
    WhenModal([&](QWidget* w) {
        checked = true;
        CheckTemplate(
            qobject_cast<QDialog*>(w), "MESHPORT - Options", 288, 167,
            {
                {"1", "QPushButton", "OK", 66, 146, 50, 14, true},
                {"2", "QPushButton", "Cancel", 177, 146, 50, 14, true},
                {nullptr, "QLabel", "Animation name :", 19, 18, 55, 8, true},
                {"1007", "QLineEdit", "", 77, 15, 196, 14, true},
                {nullptr, "QLabel", "Scale :", 50, 34, 23, 8, true},
                {"1009", "QLineEdit", "", 77, 32, 52, 14, false},
                {"1012", "QCheckBox", "Handle consecutive files as a deformation to the first file",
                 24, 55, 191, 10, false},
                {"1011", "QCheckBox", "Modify scaling", 24, 67, 61, 10, false},
                {"1008", "QCheckBox", "Save UV coordinates", 23, 78, 83, 10, true},
                {"1010", "QCheckBox", "Append animation to existing file as different animation",
                 24, 89, 185, 10, false},
            });
        EXPECT_TRUE(w->findChild<QPushButton*>("1")->isDefault());
        EXPECT_EQ(w->findChild<QLineEdit*>("1007")->text(), "Idle");
        EXPECT_EQ(w->findChild<QLineEdit*>("1009")->text(), "1.000000");
        EXPECT_TRUE(w->findChild<QCheckBox*>("1012")->isChecked());
        EXPECT_FALSE(w->findChild<QCheckBox*>("1011")->isChecked());
        EXPECT_TRUE(w->findChild<QCheckBox*>("1008")->isChecked());
        EXPECT_FALSE(w->findChild<QCheckBox*>("1010")->isChecked());
        // The name and the UV box are changed and then cancelled, so the settings below must be
        // unchanged.
        w->findChild<QLineEdit*>("1007")->setText("Walk");
        Click(w, "1008");
        Click(w, "2");
    });
    Click(dialog.get(), "1006");
    EXPECT_TRUE(checked);
    EXPECT_EQ(dialog->Logic().Settings().animName, "Idle");
    EXPECT_TRUE(dialog->Logic().Settings().saveUV);
}

TEST_F(MainDialogWidgets, OptionsOkNamesTheAnimation) {
    WhenModal([](QWidget* w) {
        auto* name = w->findChild<QLineEdit*>("1007");
        name->clear();
        // The name is typed key by key, as a user would type it, rather than set as in the Cancel
        // test.
        QTest::keyClicks(name, "Walk");
        Click(w, "1008");
        Click(w, "1");
    });
    Click(dialog.get(), "1006");
    EXPECT_EQ(dialog->Logic().Settings().animName, "Walk");
    EXPECT_FALSE(dialog->Logic().Settings().saveUV);

    // Reopened, the dialog shows what OK stored.
    QString shownName;
    bool shownUV = true;
    WhenModal([&](QWidget* w) {
        shownName = w->findChild<QLineEdit*>("1007")->text();
        shownUV = w->findChild<QCheckBox*>("1008")->isChecked();
        // Escape closes the dialog without storing anything; the reopened dialog is only read.
        QTest::keyClick(w, Qt::Key_Escape);
    });
    Click(dialog.get(), "1006");
    EXPECT_EQ(shownName, "Walk");
    EXPECT_FALSE(shownUV);

    // A conversion after OK uses the name that OK stored.
    answers = {{"/m/a.3ds", "/m/b.3ds"}};
    Click(dialog.get(), "1002");
    Control<QLineEdit>("1003")->setText("/o/walk.abc");
    Click(dialog.get(), "1");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].animName, "Walk");
}

// Unreadable text, zero and an empty field all leave a scale of 1; " 0.5x" gives 0.5, so leading
// spaces and trailing text around a number are ignored.
TEST_F(MainDialogWidgets, OptionsScaleField) {
    struct Case {
        const char* typed;
        float scale;
    } cases[] = {{"abc", 1.0f}, {"0", 1.0f}, {"", 1.0f}, {"2.5", 2.5f}, {" 0.5x", 0.5f}};
    // Only with modify scaling on is the field open for typing.
    dialog->Logic().Settings().modifyScaling = true;
    for (const Case& c : cases) {
        bool enabled = false;
        WhenModal([&](QWidget* w) {
            auto* scale = w->findChild<QLineEdit*>("1009");
            enabled = scale->isEnabled();
            scale->setText(c.typed);
            // Return presses the default button, so each case is stored as OK stores it.
            QTest::keyClick(w, Qt::Key_Return); // the default button, OK
        });
        Click(dialog.get(), "1006");
        EXPECT_TRUE(enabled);
        EXPECT_EQ(dialog->Logic().Settings().scale, c.scale) << c.typed;
    }
    QString shown;
    // The stored scale is shown with six decimals, so 2.5 reads "2.500000".
    dialog->Logic().Settings().scale = 2.5f;
    WhenModal([&](QWidget* w) {
        shown = w->findChild<QLineEdit*>("1009")->text();
        Click(w, "2");
    });
    Click(dialog.get(), "1006");
    EXPECT_EQ(shown, "2.500000");
}

// The options dialog on its own, filled from default settings, in which modify scaling is off.
TEST(OptionsDialog, ModifyScalingSwitchesTheScaleField) {
    MeshportSettings settings;
    MeshportOptionsDialog dialog;
    dialog.SetFields(OptionsFieldsFor(settings));
    auto* scale = dialog.findChild<QLineEdit*>("1009");
    auto* modify = dialog.findChild<QCheckBox*>("1011");
    EXPECT_FALSE(scale->isEnabled());
    modify->setEnabled(true); // the user cannot; the box still answers a click
    dialog.show();
    // Clicked a few pixels in from the left edge and halfway down, where the check indicator is
    // drawn.
    QTest::mouseClick(modify, Qt::LeftButton, {}, QPoint(4, modify->height() / 2));
    EXPECT_TRUE(modify->isChecked());
    EXPECT_TRUE(scale->isEnabled());
    QTest::mouseClick(modify, Qt::LeftButton, {}, QPoint(4, modify->height() / 2));
    EXPECT_FALSE(scale->isEnabled());
    // Fields reads the controls back, so after a second click modify scaling is off again.
    EXPECT_FALSE(dialog.Fields().modifyScaling);
}

TEST_F(MainDialogWidgets, AboutBoxClosesOnOkOnly) {
    bool checked = false;
    WhenModal([&](QWidget* w) {
        checked = true;
        EXPECT_EQ(w->windowTitle(), "About");
        QStringList texts;
        for (QLabel* l : w->findChildren<QLabel*>())
            texts << l->text();
        EXPECT_TRUE(texts.contains("MESHPORT"));
        EXPECT_TRUE(texts.contains("Version 1.00"));
        auto* ok = w->findChild<QPushButton*>("1");
        ASSERT_NE(ok, nullptr);
        EXPECT_EQ(ok->text(), "OK");
        DialogBaseUnits u = BaseUnitsOf(MeshportDialogFont());
        EXPECT_EQ(w->size(), u.Map(0, 0, 276, 140).size());
        // Neither Escape nor closing the window ends the About box; it stays visible until its OK
        // button is clicked.
        QTest::keyClick(w, Qt::Key_Escape);
        w->close();
        EXPECT_TRUE(w->isVisible());
        Click(w, "1");
    });
    Click(dialog.get(), "1005");
    EXPECT_TRUE(checked);
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(MainDialogWidgets, QuitEndsTheDialog) {
    Click(dialog.get(), "2");
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(calls.empty());
}

// Uses the real conversion, so files written by WriteBoxFile go through loading, checking and
// writing.
TEST(RealConversion, ConvertsFilesInListOrder) {
    fs::path dir = ScratchDir();
    // b holds the pose, a the geometry: the sorted list makes a the first file.
    WriteBoxFile((dir / "b.3ds").string(), 2.0f);
    WriteBoxFile((dir / "a.3ds").string(), 1.0f);
    WriteBoxFile((dir / "c.3ds").string(), 1.0f, 4);
    // An empty file with a .3ds name, which cannot be loaded.
    std::fclose(std::fopen((dir / "junk.3ds").c_str(), "w"));
    std::string out = (dir / "box.abc").string();

    MeshportMainDialog dialog(ConvertMeshFiles);
    int finished = 0;
    QObject::connect(&dialog, &QDialog::finished, [&](int) { ++finished; });
    std::vector<std::vector<const char*>> answers;
    // Each opening returns the next list of names, joined to the scratch folder.
    dialog.runFileDialog = [&](QFileDialog&) {
        QStringList files;
        for (const char* name : answers.front())
            files << QString::fromStdString((dir / name).string());
        answers.erase(answers.begin());
        return files;
    };
    dialog.show();

    // A file that is no 3DS file: the loading message, nothing written.
    answers = {{"junk.3ds", "a.3ds"}};
    Click(&dialog, "1002");
    dialog.findChild<QLineEdit*>("1003")->setText(QString::fromStdString(out));
    Box seen;
    // The answer is set up before the click, because Click blocks in the message box's exec, and
    // the poller presses OK from inside that loop.
    AnswerMessage(&seen);
    Click(&dialog, "1");
    EXPECT_EQ(seen.text, QString::fromUtf8(kMsgLoadFailed));
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(finished, 0);

    // A later file with other vertex counts: the mismatch message, the dialog stays.
    Click(&dialog, "1013");
    // Listed as a.3ds then c.3ds; the later file's count, 4, is reported before the first file's
    // count, 8.
    answers = {{"c.3ds", "a.3ds"}};
    Click(&dialog, "1002");
    seen = Box();
    AnswerMessage(&seen);
    Click(&dialog, "1");
    EXPECT_EQ(seen.text, " Count Mismatch ! 4 vs. 8");
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(finished, 0);

    // The next try starts clean; an output that cannot be written is reported.
    Click(&dialog, "1013");
    // Two openings give a.3ds then b.3ds after sorting: a supplies the geometry and b the
    // keyframe.
    answers = {{"b.3ds"}, {"a.3ds"}};
    Click(&dialog, "1002");
    Click(&dialog, "1002");
    // The folder "missing" is never created, so the output cannot be opened for writing.
    std::string unwritable = (dir / "missing" / "box.abc").string();
    dialog.findChild<QLineEdit*>("1003")->setText(QString::fromStdString(unwritable));
    seen = Box();
    AnswerMessage(&seen);
    Click(&dialog, "1");
    EXPECT_EQ(seen.title, "MESHPORT");
    EXPECT_EQ(seen.text, QString::fromUtf8(kMsgWriteFailed));
    EXPECT_EQ(finished, 0);
    EXPECT_FALSE(fs::exists(unwritable));

    dialog.findChild<QLineEdit*>("1003")->setText(QString::fromStdString(out));
    // Options stores the name "Grow" with OK before the conversion that succeeds.
    WhenModal([](QWidget* w) {
        w->findChild<QLineEdit*>("1007")->setText("Grow");
        Click(w, "1");
    });
    Click(&dialog, "1006");
    Click(&dialog, "1");
    // The last Convert opens no box, so any poller still queued is dropped here.
    DropPendingModalActions();
    EXPECT_EQ(finished, 1);
    ASSERT_TRUE(fs::exists(out));

    ByteStream* stream = OpenFileByteStream(out.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    CModel* model = LoadModel(stream);
    CloseFileByteStream(stream);
    ASSERT_NE(model, nullptr);
    // The model keeps the vertex count of a's cube, the first file.
    EXPECT_EQ(model->m_nVerts, 8u);
    ASSERT_EQ(model->m_nAnims, 1u);
    EXPECT_STREQ(model->m_pAnims[0].m_pName, "Grow");
    EXPECT_EQ(model->m_pAnims[0].m_nKeyFrames, 1u);
    // The single keyframe is b's cube, twice a's size: half-extent 1.
    EXPECT_FLOAT_EQ(model->m_pAnims[0].m_vDims[0], 1.0f);
    FreeModel(model);
}

TEST(Screenshots, OfTheThreeDialogs) {
    // The main dialog is filled with two files and an output name so that its screenshot shows a
    // dialog in use.
    MeshportMainDialog main([](auto&, auto&, auto&) { return MeshportResult{kMeshportOk, ""}; });
    main.runFileDialog = [](QFileDialog&) {
        return QStringList({"/home/artist/walk/walk02.3ds", "/home/artist/walk/walk01.3ds"});
    };
    main.show();
    Click(&main, "1002");
    main.findChild<QLineEdit*>("1003")->setText("/home/artist/walk.abc");
    SaveScreenshot(&main, "meshport_main_dialog.png");
    ExpectShowsTheDialog(&main, "meshport_main_dialog.png");

    MeshportSettings settings;
    // The Options and About dialogs are parented to the main dialog and are only shown, not run
    // modally, so they can be grabbed directly.
    MeshportOptionsDialog options(&main);
    options.SetFields(OptionsFieldsFor(settings));
    SaveScreenshot(&options, "meshport_options_dialog.png");
    ExpectShowsTheDialog(&options, "meshport_options_dialog.png");

    MeshportAboutDialog about(&main);
    SaveScreenshot(&about, "meshport_about_dialog.png");
    ExpectShowsTheDialog(&about, "meshport_about_dialog.png");
    options.hide();
    about.hide();
}

// ---- the program entry ----

namespace {

// Sets and unsets environment variables for one scope; on destruction every variable touched gets
// back the value it had before its first Set, and one that was unset is unset again.
class Environment {
  public:
    void Set(const char* name, const char* value) {
        // Only the first Set of a name saves the old value, so restoring ignores any values set in
        // between.
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~Environment() {
        for (auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// Usage line for batch mode that the program prints when it cannot show its dialog.
const char kBatchLine[] = "meshport [-a NAME | --anim NAME] -o OUT.abc FILE.3ds [FILE.3ds ...]";

} // namespace

// With no platform, or an empty one, DISPLAY or WAYLAND_DISPLAY must be set; "xcb" needs DISPLAY
// and "wayland" needs WAYLAND_DISPLAY, whatever else is set, while "offscreen" needs neither.
TEST(ProgramEntry, KnowsWhenThereIsADisplay) {
    struct Case {
        const char *platform, *display, *wayland;
        bool available;
    } cases[] = {
        {nullptr, nullptr, nullptr, false},    {"", nullptr, nullptr, false},
        {nullptr, ":0", nullptr, true},        {nullptr, nullptr, "wayland-0", true},
        {"xcb", nullptr, "wayland-0", false},  {"xcb", ":1", nullptr, true},
        {"wayland", ":0", nullptr, false},     {"wayland", nullptr, "wayland-0", true},
        {"offscreen", nullptr, nullptr, true},
    };
    for (const Case& c : cases) {
        // A fresh Environment for each case restores the variables at the end of the iteration, so
        // no case sees the previous one's values.
        Environment env;
        env.Set("QT_QPA_PLATFORM", c.platform);
        env.Set("DISPLAY", c.display);
        env.Set("WAYLAND_DISPLAY", c.wayland);
        EXPECT_EQ(MeshportDisplayAvailable(), c.available)
            << (c.platform ? c.platform : "-") << ' ' << (c.display ? c.display : "-") << ' '
            << (c.wayland ? c.wayland : "-");
    }
}

TEST(ProgramEntry, WithoutADisplayNamesTheBatchMode) {
    Environment env;
    env.Set("QT_QPA_PLATFORM", nullptr);
    env.Set("DISPLAY", nullptr);
    env.Set("WAYLAND_DISPLAY", nullptr);
    char name[] = "meshport";
    char* argv[] = {name, nullptr};
    int converted = 0;
    ::testing::internal::CaptureStderr();
    int status = RunMeshportDialogWith(1, argv, [&](auto&, auto&, auto&) {
        ++converted;
        return MeshportResult{kMeshportOk, ""};
    });
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find(kBatchLine), std::string::npos) << err;
    EXPECT_EQ(converted, 0);
}

TEST(ProgramEntry, ExitsWithZeroWhenTheDialogEnds) {
    char name[] = "meshport";
    char* argv[] = {name, nullptr};
    struct Case {
        const char* how;
        bool convert;
    } cases[] = {{"quit", false}, {"convert", true}};
    // The poller is set up before RunMeshportDialogWith, which runs the main dialog modally and
    // blocks until it ends; the poller then finds that dialog as the active modal widget.
    for (const Case& c : cases) {
        int converted = 0;
        WhenModal([&](QWidget* w) {
            auto* main = dynamic_cast<MeshportMainDialog*>(w);
            ASSERT_NE(main, nullptr);
            // Click returns void, so returning its result just ends the action after Quit.
            if (!c.convert) return Click(w, "2");
            main->runFileDialog = [](QFileDialog&) {
                return QStringList({"/m/a.3ds", "/m/b.3ds"});
            };
            Click(w, "1002");
            w->findChild<QLineEdit*>("1003")->setText("/o/x.abc");
            Click(w, "1");
        });
        int status = RunMeshportDialogWith(1, argv, [&](auto&, auto&, auto&) {
            ++converted;
            return MeshportResult{kMeshportOk, ""};
        });
        EXPECT_EQ(status, 0) << c.how;
        EXPECT_EQ(converted, c.convert ? 1 : 0) << c.how;
        // The Quit case leaves no box open, but a poller could still be queued, so it is dropped
        // before the next case.
        DropPendingModalActions();
    }
}

// The built program is started through env, which unsets or sets the display variables for that
// run only; without a build the test is skipped.
TEST(ProgramEntry, ProgramWithoutArgumentsAndWithoutDisplay) {
    std::string program = testkit::ProgramPath("meshport");
    if (program.empty() || !fs::exists(program)) GTEST_SKIP() << "no meshport built";
    const std::string environments[] = {
        "-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM",
        // A display that is named but cannot be reached.
        "-u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb DISPLAY=:987654",
    };
    for (const std::string& environment : environments) {
        std::vector<std::string> args = testkit::Words(environment);
        args.push_back(program);
        testkit::RunResult r = testkit::RunProgram("/usr/bin/env", args);
        std::string out = r.out + r.err;
        // A signal of 0 means the program ended on its own rather than crashing; then the status
        // must be 1 and the output must contain the usage line.
        ASSERT_EQ(r.signal, 0) << environment << '\n' << out;
        EXPECT_EQ(r.status, 1) << environment << '\n' << out;
        EXPECT_NE(out.find(kBatchLine), std::string::npos) << environment << '\n' << out;
    }
}
