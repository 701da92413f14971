// The main dialog's commands, checks and messages, through a recording
// stand-in for the screen.
#include <gtest/gtest.h>

#include <deque>
#include <unistd.h>

#include "meshport_dialog_logic.h"
#include "scratch.h"
#include "test_files.h"

namespace {

// One conversion request, captured exactly as the logic passed it.
struct Call {
    std::vector<std::string> files;
    std::string output;
    std::string animName;
};

// Implements MeshportUi by recording what the logic shows and answering each question from preset
// values.
class RecordingUi : public MeshportUi {
  public:
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    std::vector<std::string> ChooseInputFiles() override {
        // Each AddFiles consumes one queued answer, front first; an empty queue answers like a
        // cancelled file dialog.
        if (openAnswers.empty()) return {};
        auto files = openAnswers.front();
        openAnswers.pop_front();
        return files;
    }
    std::string ChooseOutputFile() override { return saveAnswer; }
    bool EditOptions(OptionsFields& fields) override {
        // The fields are recorded as shown, before editing. Without an edit function the result is
        // Cancel; otherwise optionsOk decides whether OK or Cancel is answered.
        shownOptions.push_back(fields);
        if (!editOptions) return false;
        editOptions(fields);
        return optionsOk;
    }
    void ShowAbout() override { ++aboutShown; }
    void ShowInputFiles(const std::vector<std::string>& files) override { listShown = files; }
    std::string OutputText() override { return output; }
    void SetOutputText(const std::string& text) override { output = text; }
    void EndDialog() override { ++ended; }

    std::deque<std::vector<std::string>> openAnswers;
    std::string saveAnswer;
    std::function<void(OptionsFields&)> editOptions;
    bool optionsOk = true;
    std::vector<OptionsFields> shownOptions;
    std::vector<std::string> messages;
    std::vector<std::string> listShown;
    std::string output;
    int aboutShown = 0;
    int ended = 0;
};

// Members initialize in declaration order, so ui, calls and result exist before logic is built.
// logic's converter records each call and returns result, which a test may change between Convert
// calls.
class MainDialogLogic : public ::testing::Test {
  protected:
    RecordingUi ui;
    std::vector<Call> calls;
    MeshportResult result{kMeshportOk, ""};
    MeshportDialogLogic logic{ui, [this](const std::vector<std::string>& files,
                                         const std::string& output, const std::string& anim) {
                                  calls.push_back({files, output, anim});
                                  return result;
                              }};
};

} // namespace

// "1.5abc" reads its number prefix 1.5. "1e-60" underflows to 0 as a float, and 0, "-0", "0.000",
// "abc", "x2" and "" all become 1.0. Exact float comparison works because every expected value is
// exactly representable.
TEST(ScaleText, ParsesAsTheCConversionWithZeroMeaningOne) {
    struct Case {
        const char* text;
        float scale;
    } cases[] = {
        {"1.000000", 1.0f}, {"2.5", 2.5f},  {"  2.5", 2.5f}, {"+3", 3.0f},    {"-2", -2.0f},
        {"1.5abc", 1.5f},   {"1e2", 100.f}, {"0", 1.0f},     {"0.000", 1.0f}, {"-0", 1.0f},
        {"abc", 1.0f},      {"", 1.0f},     {"1e-60", 1.0f}, {"x2", 1.0f},    {".5", 0.5f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseScale(c.text), c.scale) << '"' << c.text << '"';
}

// 0.1f is not exact as a float, but it rounds to "0.100000" at six decimals.
TEST(ScaleText, ShowsSixDecimals) {
    struct Case {
        float scale;
        const char* text;
    } cases[] = {
        {1.0f, "1.000000"},   {0.5f, "0.500000"},     {2.25f, "2.250000"},
        {-1.5f, "-1.500000"}, {100.0f, "100.000000"}, {0.1f, "0.100000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatScale(c.scale), c.text) << c.scale;
}

// Each value has at most six decimals, so formatting and parsing give back the same float, e.g.
// 1234.5 -> "1234.500000" -> 1234.5.
TEST(ScaleText, RoundTripsThroughTheField) {
    for (float scale : {1.0f, 0.25f, 3.5f, 1234.5f})
        EXPECT_EQ(ParseScale(FormatScale(scale)), scale);
}

// Letter case is ignored ("a" before "B"), and "A" comes before "a" only when the paths otherwise
// tie. Duplicates survive sorting, because removing them is AddFiles' job. The folder is compared
// first, so "/a/z" precedes "/z/a".
TEST(InputList, SortsAlphabeticallyWithoutRegardToCase) {
    struct Case {
        std::vector<std::string> in, out;
    } cases[] = {
        {{"/m/b.3ds", "/m/a.3ds"}, {"/m/a.3ds", "/m/b.3ds"}},
        {{"/m/B.3ds", "/m/a.3ds"}, {"/m/a.3ds", "/m/B.3ds"}},
        {{"/m/a.3ds", "/m/A.3ds"}, {"/m/A.3ds", "/m/a.3ds"}},
        {{"/m/walk10.3ds", "/m/walk02.3ds", "/m/walk01.3ds"},
         {"/m/walk01.3ds", "/m/walk02.3ds", "/m/walk10.3ds"}},
        {{"/z/a.3ds", "/a/z.3ds"}, {"/a/z.3ds", "/z/a.3ds"}},
        {{"/m/a.3ds", "/m/a.3ds"}, {"/m/a.3ds", "/m/a.3ds"}},
    };
    // Sorting the reversed input must give the same result, so the order cannot depend on the
    // order of adding.
    for (Case& c : cases) {
        auto sorted = c.in;
        SortInputFiles(sorted);
        EXPECT_EQ(sorted, c.out);
        std::reverse(c.in.begin(), c.in.end());
        SortInputFiles(c.in);
        EXPECT_EQ(c.in, c.out) << "order of adding must not matter";
    }
}

// Numbers compare by value in folder names as well as file names: walk_2 before walk_10, and m2
// before m10.
TEST(InputList, SortsInNaturalOrder) {
    std::vector<std::string> want = {"/m/walk_1.3ds", "/m/walk_2.3ds", "/m/walk_10.3ds",
                                     "/m2/walk_1.3ds", "/m10/walk_1.3ds"};
    std::vector<std::string> files = want;
    std::reverse(files.begin(), files.end());
    SortInputFiles(files);
    EXPECT_EQ(files, want);
}

// A file at the root keeps "/" as its folder; a bare name has an empty folder.
TEST(InputList, ShowsTheNameWithTheFolderAsTooltip) {
    struct Case {
        const char *path, *name, *folder;
    } cases[] = {
        {"/m/walk_1.3ds", "walk_1.3ds", "/m"},
        {"/home/art/take 2/walk_10.3ds", "walk_10.3ds", "/home/art/take 2"},
        {"/walk.3ds", "walk.3ds", "/"},
        {"walk.3ds", "walk.3ds", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ListedName(c.path), c.name) << c.path;
        EXPECT_EQ(ListedFolder(c.path), c.folder) << c.path;
    }
}

TEST_F(MainDialogLogic, StartsWithTheDefaultSettingsAndNothingListed) {
    const MeshportSettings& s = logic.Settings();
    EXPECT_EQ(s.animName, "Idle");
    EXPECT_EQ(s.scale, 1.0f);
    EXPECT_TRUE(s.deformation);
    EXPECT_TRUE(s.saveUV);
    EXPECT_FALSE(s.modifyScaling);
    EXPECT_FALSE(s.appendAnim);
    EXPECT_TRUE(logic.InputFiles().empty());
}

// After each add, the screen shows the whole merged list, not only the newly chosen files.
TEST_F(MainDialogLogic, AddFilesKeepsTheListSortedOverSeveralAdds) {
    ui.openAnswers = {{"/m/b.3ds"}, {"/m/a.3ds"}, {"/m/d.3ds", "/m/c.3ds"}};
    logic.AddFiles();
    EXPECT_EQ(ui.listShown, (std::vector<std::string>{"/m/b.3ds"}));
    logic.AddFiles();
    EXPECT_EQ(ui.listShown, (std::vector<std::string>{"/m/a.3ds", "/m/b.3ds"}));
    logic.AddFiles();
    std::vector<std::string> all{"/m/a.3ds", "/m/b.3ds", "/m/c.3ds", "/m/d.3ds"};
    EXPECT_EQ(ui.listShown, all);
    EXPECT_EQ(logic.InputFiles(), all);
}

TEST_F(MainDialogLogic, AddFilesKeepsTheNaturalOrder) {
    ui.openAnswers = {{"/m/walk_10.3ds", "/m/walk_2.3ds"}, {"/m/walk_1.3ds"}};
    logic.AddFiles();
    logic.AddFiles();
    EXPECT_EQ(ui.listShown,
              (std::vector<std::string>{"/m/walk_1.3ds", "/m/walk_2.3ds", "/m/walk_10.3ds"}));
}

TEST_F(MainDialogLogic, AFileAlreadyListedIsNotAddedAgain) {
    // The same file however it is named: the same path, another spelling of
    // its folder, a link to it; a file of the same name elsewhere is another.
    std::string a = testkit::ScratchPath("walk_1.3ds");
    std::string other = testkit::ScratchFolder("take2") + "/walk_1.3ds";
    ASSERT_TRUE(testkit::WriteText(a, "a"));
    ASSERT_TRUE(testkit::WriteText(other, "b"));
    // The link sits in the scratch folder and points at a, so adding it must count as adding a.
    ASSERT_EQ(symlink(a.c_str(), testkit::ScratchPath("link.3ds").c_str()), 0);
    ui.openAnswers = {{a, a},
                      {testkit::ScratchDir() + "/take2/../walk_1.3ds"},
                      {testkit::ScratchPath("link.3ds"), other},
                      {"/m/none.3ds"},
                      {"/m/none.3ds", "/m/none.3ds"}};
    // Five adds: a duplicate within one choice, a ".." spelling, a link together with a different
    // file, and a path that does not exist, chosen once alone and twice together.
    for (size_t i = 0; i < 5; i++)
        logic.AddFiles();
    // want is sorted with the same function as the logic, so the check does not depend on where
    // the scratch folder sorts relative to /m.
    std::vector<std::string> want = {"/m/none.3ds", a, other};
    SortInputFiles(want);
    EXPECT_EQ(logic.InputFiles(), want);
    EXPECT_EQ(ui.listShown, logic.InputFiles());
}

// The second, empty answer acts as a cancel and must leave the first file listed.
TEST_F(MainDialogLogic, CancelledAddFilesChangesNothing) {
    ui.openAnswers = {{"/m/a.3ds"}, {}};
    logic.AddFiles();
    logic.AddFiles();
    EXPECT_EQ(logic.InputFiles(), (std::vector<std::string>{"/m/a.3ds"}));
}

TEST_F(MainDialogLogic, ClearEmptiesTheList) {
    ui.openAnswers = {{"/m/a.3ds", "/m/b.3ds"}};
    logic.AddFiles();
    logic.Clear();
    EXPECT_TRUE(logic.InputFiles().empty());
    EXPECT_TRUE(ui.listShown.empty());
}

TEST_F(MainDialogLogic, SaveAsFillsTheOutputFieldUnlessCancelled) {
    ui.output = "/old.abc";
    ui.saveAnswer = "";
    logic.SaveAs();
    EXPECT_EQ(ui.output, "/old.abc");
    ui.saveAnswer = "/out/model.abc";
    logic.SaveAs();
    EXPECT_EQ(ui.output, "/out/model.abc");
}

TEST_F(MainDialogLogic, AboutAndQuit) {
    logic.About();
    EXPECT_EQ(ui.aboutShown, 1);
    EXPECT_EQ(ui.ended, 0);
    logic.Quit();
    EXPECT_EQ(ui.ended, 1);
}

// The output is checked before the input, so an empty output with files listed still reports
// kMsgNoOutput. Each case uses a fresh screen and logic and expects exactly one message, no
// conversion and no end.
TEST_F(MainDialogLogic, ConvertChecksOutputThenInput) {
    struct Case {
        const char* output;
        std::vector<std::string> files;
        const char* message;
    } cases[] = {
        {"", {}, kMsgNoOutput},
        {"", {"/m/a.3ds"}, kMsgNoOutput},
        {"/out.abc", {}, kMsgNoInput},
    };
    for (const Case& c : cases) {
        RecordingUi screen;
        int converted = 0;
        MeshportDialogLogic dialog(screen, [&](auto&, auto&, auto&) {
            ++converted;
            return MeshportResult{kMeshportOk, ""};
        });
        screen.output = c.output;
        // With no files, the queue stays empty and AddFiles sees a cancel.
        if (!c.files.empty()) screen.openAnswers = {c.files};
        dialog.AddFiles();
        dialog.Convert();
        EXPECT_EQ(screen.messages, (std::vector<std::string>{c.message})) << c.output;
        EXPECT_EQ(converted, 0);
        EXPECT_EQ(screen.ended, 0);
    }
}

// The output is refused when it equals an input under another spelling ("/./") and also for a
// listed path that does not exist on disk. The file's content, the output field and the list must
// all stay unchanged.
TEST_F(MainDialogLogic, ConvertRefusesAnOutputThatIsAnInput) {
    std::string a = testkit::ScratchPath("walk_1.3ds");
    ASSERT_TRUE(testkit::WriteText(a, "pose"));
    ui.openAnswers = {{a, "/m/walk_2.3ds"}};
    logic.AddFiles();
    for (std::string output :
         {a, testkit::ScratchDir() + "/./walk_1.3ds", std::string("/m/walk_2.3ds")}) {
        ui.messages.clear();
        ui.output = output;
        logic.Convert();
        EXPECT_EQ(ui.messages, (std::vector<std::string>{kMsgOutputIsInput})) << output;
        EXPECT_EQ(ui.output, output);
    }
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(ui.ended, 0);
    EXPECT_EQ(testkit::ReadText(a), "pose");
    EXPECT_EQ(logic.InputFiles().size(), 2u);
}

// Two single-file adds in reverse order must reach the converter sorted, with the default
// animation name; success shows no message and ends the dialog.
TEST_F(MainDialogLogic, ConvertHandsOverTheSortedListAndEndsOnSuccess) {
    ui.openAnswers = {{"/m/b.3ds"}, {"/m/a.3ds"}};
    logic.AddFiles();
    logic.AddFiles();
    ui.output = "/out/walk.abc";
    logic.Convert();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].files, (std::vector<std::string>{"/m/a.3ds", "/m/b.3ds"}));
    EXPECT_EQ(calls[0].output, "/out/walk.abc");
    EXPECT_EQ(calls[0].animName, "Idle");
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(ui.ended, 1);
}

// The converter's message is shown as it is, except that an empty one is replaced by
// kMsgLoadFailed. A failure keeps the list and the output and does not end the dialog.
TEST_F(MainDialogLogic, FailedConvertShowsTheMessageAndKeepsEverything) {
    struct Case {
        MeshportResult result;
        std::string shown;
    } cases[] = {
        {{kMeshportLoadFailed, kMsgLoadFailed}, kMsgLoadFailed},
        {{kMeshportCountMismatch, " Count Mismatch ! 8 vs. 12"}, " Count Mismatch ! 8 vs. 12"},
        {{kMeshportWriteFailed, " ERROR: Could not write /ro/x.abc"},
         " ERROR: Could not write /ro/x.abc"},
        {{kMeshportLoadFailed, ""}, kMsgLoadFailed}, // never an empty box
    };
    ui.openAnswers = {{"/m/a.3ds", "/m/b.3ds"}};
    logic.AddFiles();
    ui.output = "/out/x.abc";
    for (const Case& c : cases) {
        ui.messages.clear();
        result = c.result;
        logic.Convert();
        EXPECT_EQ(ui.messages, (std::vector<std::string>{c.shown}));
        EXPECT_EQ(ui.ended, 0);
        EXPECT_EQ(logic.InputFiles().size(), 2u);
        EXPECT_EQ(ui.output, "/out/x.abc");
    }
    // A later try goes through once the files are fixed.
    result = {kMeshportOk, ""};
    logic.Convert();
    EXPECT_EQ(ui.ended, 1);
    // Four failed tries plus the final success give five converter calls, since each failure still
    // runs the conversion.
    EXPECT_EQ(calls.size(), 5u);
}

TEST_F(MainDialogLogic, OptionsShowTheSettings) {
    logic.Options();
    ASSERT_EQ(ui.shownOptions.size(), 1u);
    const OptionsFields& f = ui.shownOptions[0];
    EXPECT_EQ(f.animName, "Idle");
    // The scale appears as FormatScale gives it, with six decimals.
    EXPECT_EQ(f.scaleText, "1.000000");
    EXPECT_TRUE(f.deformation);
    EXPECT_FALSE(f.modifyScaling);
    EXPECT_TRUE(f.saveUV);
    EXPECT_FALSE(f.appendAnim);
}

// A zero scale is replaced by 1 when the dialog opens, so it stays 1 even after Cancel.
TEST_F(MainDialogLogic, OptionsTurnAZeroScaleIntoOneBeforeShowing) {
    logic.Settings().scale = 0.0f;
    ui.optionsOk = false;
    logic.Options();
    EXPECT_EQ(ui.shownOptions.at(0).scaleText, "1.000000");
    EXPECT_EQ(logic.Settings().scale, 1.0f);
}

// Cancel keeps the stored name, scale and UV flag. OK stores an empty name, and an unreadable or
// zero scale becomes 1.0.
TEST_F(MainDialogLogic, OptionsCancelKeepsAndOkTakesTheFields) {
    struct Case {
        bool ok;
        const char* name;
        const char* scale;
        bool saveUV;
        const char* wantName;
        float wantScale;
        bool wantUV;
    } cases[] = {
        {false, "Walk", "2.5", false, "Idle", 1.0f, true},
        {true, "Walk", "2.5", false, "Walk", 2.5f, false},
        {true, "", "abc", true, "", 1.0f, true},
        {true, "Run", "0", true, "Run", 1.0f, true},
        {true, "Run", "0.000000", true, "Run", 1.0f, true},
    };
    for (const Case& c : cases) {
        RecordingUi screen;
        std::string converted;
        MeshportDialogLogic dialog(screen, [&](auto&, auto&, const std::string& anim) {
            converted = anim;
            return MeshportResult{kMeshportOk, ""};
        });
        screen.optionsOk = c.ok;
        screen.editOptions = [&](OptionsFields& f) {
            f.animName = c.name;
            f.scaleText = c.scale;
            f.saveUV = c.saveUV;
        };
        dialog.Options();
        EXPECT_EQ(dialog.Settings().animName, c.wantName) << c.name;
        EXPECT_EQ(dialog.Settings().scale, c.wantScale) << c.scale;
        EXPECT_EQ(dialog.Settings().saveUV, c.wantUV);
        // The name the conversion gets is the stored one.
        screen.openAnswers = {{"/m/a.3ds", "/m/b.3ds"}};
        dialog.AddFiles();
        screen.output = "/o.abc";
        dialog.Convert();
        EXPECT_EQ(converted, c.wantName);
    }
}

// Flags the user cannot change in the Options dialog are still stored on OK and shown when the
// dialog opens again. ScaleFieldEnabled simply mirrors the Modify scaling flag.
TEST_F(MainDialogLogic, OptionsOkStoresTheInertFlags) {
    ui.editOptions = [](OptionsFields& f) {
        f.deformation = false;
        f.modifyScaling = true;
        f.appendAnim = true;
    };
    logic.Options();
    EXPECT_FALSE(logic.Settings().deformation);
    EXPECT_TRUE(logic.Settings().modifyScaling);
    EXPECT_TRUE(logic.Settings().appendAnim);
    ui.editOptions = [](OptionsFields&) {};
    logic.Options();
    EXPECT_TRUE(ui.shownOptions.at(1).modifyScaling);
    EXPECT_TRUE(ScaleFieldEnabled(true));
    EXPECT_FALSE(ScaleFieldEnabled(false));
}
