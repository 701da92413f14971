// The bitmap manager stand-in: storages, bitmaps, numbered names, errors and
// the plug-in loader's refusals (krt/tests loads a real plug-in).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bmm.h"
#include "bmm_plugins.h"
#include "msgbox.h"
#include "test_files.h"

namespace {

// The least BitmapIO: the base's own operations are what is tested.
class BareIo : public BitmapIO {
  public:
    // Extension and description answers are empty; only the calls the tests below use do anything.
    int ExtCount() override { return 0; }
    const char* Ext(int) override { return ""; }
    const char* LongDesc() override { return ""; }
    const char* ShortDesc() override { return ""; }
    const char* AuthorName() override { return ""; }
    const char* CopyrightMessage() override { return ""; }
    unsigned int Version() override { return 1; }
    int Capability() override { return 0; }
    void ShowAbout(void*) override {}
    int LoadConfigure(void*) override { return 1; }
    int SaveConfigure(void*) override { return 1; }
    int EvaluateConfigure() override { return 1; }
    int GetImageInfo(BitmapInfo* info) override {
        // The width of 7 lets the GetImageInfoDlg test see that this method was called.
        info->SetWidth(7);
        return BmmOk;
    }
    BitmapStorage* Load(BitmapInfo*, Bitmap*, int* status) override {
        *status = BmmInvalidFormat;
        return nullptr;
    }
    int OpenOutput(BitmapInfo* info, Bitmap* bitmap) override {
        // Stores into the base's bi and map, which ProcessImageIOError falls back to when given no
        // info.
        bi = *info;
        map = bitmap;
        return BmmOk;
    }
    int Write(int) override { return BmmOk; }
    int Close(int) override { return 0; }
};

// Builds an info that has only a width and a height.
BitmapInfo Shape(int w, int h) {
    BitmapInfo bi;
    bi.SetWidth(w);
    bi.SetHeight(h);
    return bi;
}

TEST(BmmNumberedName, PutsTheFrameAsFourDigitsBeforeTheExtension) {
    struct Case {
        const char* name;
        int frame;
        const char* numbered; // null: refused
    };
    // The frame goes in four digits before the last extension of the final path part, so the dot
    // in "maps.v2" is not an extension and ".krt" alone is a whole name. Frames outside 0 to 9999,
    // BmmSingleFrame, an empty name and a trailing slash are refused.
    const Case cases[] = {
        {"fire.krt", 5, "fire0005.krt"},
        {"fire.krt", 0, "fire0000.krt"},
        {"fire.krt", 9999, "fire9999.krt"},
        {"fire", 12, "fire0012"},
        {"maps.v2/fire", 12, "maps.v2/fire0012"},
        {"a/b.c.krt", 3, "a/b.c0003.krt"},
        {"a/.krt", 3, "a/.krt0003"},
        {"fire.krt", 10000, nullptr},
        {"fire.krt", -1, nullptr},
        {"fire.krt", BmmSingleFrame, nullptr},
        {"", 1, nullptr},
        {"textures/", 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.frame));
        // The sentinel shows that a refused call leaves the output untouched.
        std::string out = "unchanged";
        int ok = BMMCreateNumberedFilename(c.name, c.frame, &out);
        EXPECT_EQ(ok, c.numbered ? 1 : 0);
        EXPECT_EQ(out, c.numbered ? c.numbered : "unchanged");
    }
}

TEST(BmmStorage, PalettedStorageKeepsIndicesAndLooksColoursUp) {
    BitmapStorage* s = BMMCreateStorage(TheManager(), BmmTypePaletted);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Type(), BmmTypePaletted);
    BitmapInfo bi = Shape(4, 2);
    bi.SetName("x.krt");
    // Allocate answers 1 on success and keeps the info's name.
    ASSERT_EQ(s->Allocate(&bi, TheManager(), BmmOpenRead), 1);
    EXPECT_EQ(s->Width(), 4);
    EXPECT_EQ(s->Height(), 2);
    EXPECT_EQ(s->Info().Name(), "x.krt");
    BMM_Color_48 pal[256] = {};
    // Entries that are not set stay zero.
    pal[3] = {0x1000, 0x2000, 0x3000};
    pal[255] = {0xFF00, 0, 0x0100};
    EXPECT_EQ(s->SetPalette(0, 256, pal), 1);
    // Entry 200 plus 57 entries reaches entry 256, one past the end.
    EXPECT_EQ(s->SetPalette(200, 57, pal), 0); // past entry 255
    const uint8_t row[4] = {3, 255, 3, 0};
    EXPECT_EQ(s->PutIndexPixels(0, 1, row, 4), 1);
    // Four pixels from x = 1 would end at 5, past a width of 4.
    EXPECT_EQ(s->PutIndexPixels(1, 1, row, 4), 0); // past the row's end
    // y = 2 equals the height, one row past the last.
    EXPECT_EQ(s->PutIndexPixels(0, 2, row, 4), 0); // past the last row
    EXPECT_EQ(s->PutIndexPixels(-1, 0, row, 1), 0);
    uint8_t back[4] = {};
    EXPECT_EQ(s->GetIndexPixels(0, 1, back, 4), 1);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 4), std::vector<uint8_t>(row, row + 4));
    BMM_Color_64 colours[4];
    // Index 255 looks up red 0xFF00 and blue 0x0100, and index 3 looks up green 0x2000; alpha
    // comes out as 0xFFFF.
    EXPECT_EQ(s->GetPixels(0, 1, colours, 4), 1);
    EXPECT_EQ(colours[1].r, 0xFF00);
    EXPECT_EQ(colours[1].b, 0x0100);
    EXPECT_EQ(colours[2].g, 0x2000);
    EXPECT_EQ(colours[0].a, 0xFFFF);
    // A paletted storage refuses colour writes.
    EXPECT_EQ(s->PutPixels(0, 0, colours, 1), 0); // paletted: indices only
    s->DeleteThis();
}

TEST(BmmStorage, TrueColourStorageKeepsSixteenBitChannels) {
    BitmapStorage* s = BMMCreateStorage(TheManager(), BmmTypeTrue64);
    ASSERT_NE(s, nullptr);
    BitmapInfo bi = Shape(3, 3);
    ASSERT_EQ(s->Allocate(&bi, TheManager(), BmmOpenWrite), 1);
    // The colour fields are in the order r, g, b, a.
    const BMM_Color_64 row[3] = {{1, 2, 3, 4}, {0xFFFF, 0x8001, 7, 0}, {9, 9, 9, 9}};
    EXPECT_EQ(s->PutPixels(0, 2, row, 3), 1);
    BMM_Color_64 back[2];
    // Reading two pixels from x = 1 gives the second and third entries of row 2.
    EXPECT_EQ(s->GetPixels(1, 2, back, 2), 1);
    EXPECT_EQ(back[0].g, 0x8001);
    EXPECT_EQ(back[1].r, 9);
    const uint8_t idx[1] = {0};
    // A true-colour storage refuses both index writes and palettes.
    EXPECT_EQ(s->PutIndexPixels(0, 0, idx, 1), 0);
    BMM_Color_48 pal[1] = {};
    EXPECT_EQ(s->SetPalette(0, 1, pal), 0);
    s->DeleteThis();
}

TEST(BmmStorage, RefusesUnusableSizesAndUnknownTypes) {
    // Type 99 and BmmTypeNone are unknown, so no storage is made.
    EXPECT_EQ(BMMCreateStorage(TheManager(), 99), nullptr);
    EXPECT_EQ(BMMCreateStorage(TheManager(), BmmTypeNone), nullptr);
    for (int type : {BmmTypePaletted, BmmTypeTrue64}) {
        // Both storage types refuse every shape here: a zero or negative side, a width of 70000,
        // and 65535 by 65535.
        for (BitmapInfo bi :
             {Shape(0, 4), Shape(4, 0), Shape(-1, 4), Shape(70000, 1), Shape(65535, 65535)}) {
            BitmapStorage* s = BMMCreateStorage(TheManager(), type);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->Allocate(&bi, TheManager(), BmmOpenRead), 0)
                << bi.Width() << " x " << bi.Height();
            s->DeleteThis();
        }
    }
}

TEST(BmmBitmap, OwnsItsStorageAndUsesTheProcessManager) {
    Bitmap map;
    EXPECT_EQ(map.Manager(), TheManager());
    BitmapStorage* first = BMMCreateStorage(map.Manager(), BmmTypeTrue64);
    map.SetStorage(first);
    // SetStorage frees the storage it replaces, so first must not be deleted again.
    map.SetStorage(BMMCreateStorage(map.Manager(), BmmTypePaletted)); // frees the first
    EXPECT_EQ(map.Storage()->Type(), BmmTypePaletted);
    // ReleaseStorage hands ownership back, and the caller ends the storage with DeleteThis.
    BitmapStorage* released = map.ReleaseStorage();
    EXPECT_EQ(map.Storage(), nullptr);
    released->DeleteThis();
}

TEST(BmmErrors, TheManagerKeepsTheLastErrorAndShowsItWithTheFileName) {
    RecordingMsgBox box;
    // The manager is process-wide and box is local, so the box is removed again before the test
    // ends.
    TheManager()->SetErrorBox(&box, "krt");
    BareIo io;
    BitmapInfo bi;
    bi.SetName("fire.krt");
    // The text form shows "file: text" under the caption and answers BmmErrorShown.
    EXPECT_EQ(io.ProcessImageIOError(&bi, "Unable to open file for writing."), BmmErrorShown);
    EXPECT_EQ(TheManager()->LastError().file, "fire.krt");
    EXPECT_EQ(TheManager()->LastError().code, BmmErrorShown);
    // The code form keeps the code as given and takes its text from BmmResultText.
    EXPECT_EQ(io.ProcessImageIOError(&bi, BmmInternalError), BmmInternalError);
    EXPECT_EQ(TheManager()->LastError().code, BmmInternalError);
    EXPECT_EQ(TheManager()->LastError().text, BmmResultText(BmmInternalError));
    // One message is shown for each of the two calls.
    ASSERT_EQ(box.shown.size(), 2u);
    EXPECT_EQ(box.shown[0].caption, "krt");
    EXPECT_EQ(box.shown[0].text, "fire.krt: Unable to open file for writing.");
    // Without bi the object's own image is meant.
    BitmapInfo own;
    own.SetName("own.krt");
    Bitmap map;
    io.OpenOutput(&own, &map);
    io.ProcessImageIOError(nullptr, BmmIoError);
    EXPECT_EQ(TheManager()->LastError().file, "own.krt");
    // The box is unset before it goes out of scope, and the error is cleared so later tests start
    // fresh.
    TheManager()->SetErrorBox(nullptr, "");
    TheManager()->ClearError();
    EXPECT_EQ(TheManager()->LastError().text, "");
    // A code the table does not know gets the generic text.
    EXPECT_STREQ(BmmResultText(4242), "unknown error");
}

TEST(BmmBitmapIo, BaseOperationsAnswerTheirDefaults) {
    BareIo io;
    BitmapInfo bi;
    // Each base operation that BareIo does not override answers its default here.
    EXPECT_EQ(io.ShowImage(nullptr, &bi), 0);
    EXPECT_EQ(io.ShowControl(nullptr, 0), 0);
    EXPECT_EQ(io.ValidatePiData(&bi), 1);
    EXPECT_EQ(io.ChannelsRequired(), 0u);
    EXPECT_EQ(io.GetPaviFile(&bi), nullptr);
    EXPECT_EQ(io.EvalMatch("*.krt"), 1);
    // GetImageInfoDlg stores the name and then calls GetImageInfo, which sets the width to 7.
    EXPECT_EQ(io.GetImageInfoDlg(nullptr, &bi, "named.krt"), BmmOk);
    EXPECT_EQ(bi.Name(), "named.krt");
    EXPECT_EQ(bi.Width(), 7);
    std::string name;
    EXPECT_EQ(io.GetImageName(&bi, &name), BmmOk);
    EXPECT_EQ(name, "named.krt");
    // No output bitmap yet: no pixels and no palette.
    BMM_Color_64 px[1];
    // Nothing has been opened for output yet, so there is no bitmap to read pixels or a palette
    // from.
    EXPECT_EQ(io.GetOutputPixels(0, 0, 1, px), 0);
    BMM_Color_48 pal[256];
    EXPECT_EQ(io.CalcOutputPalette(256, pal), 0);
}

TEST(BmmPlugins, FoldersAreTheOverrideAloneOrTheProgramsOwnThenLibTalverin) {
    // An override folder is used alone.
    EXPECT_EQ(PluginFolders("/opt/x"), std::vector<std::string>{"/opt/x"});
    std::string own = ProgramFolder();
    ASSERT_FALSE(own.empty());
    // Without an override, the program's own folder comes first, then its ../lib/talverin.
    EXPECT_EQ(PluginFolders(""), (std::vector<std::string>{own, own + "/../lib/talverin"}));
}

TEST(BmmPlugins, FilesThatAreNotPluginsAreRefusedWithAReason) {
    // Both files go into the current folder, which LoadFolders(".") scans below; notes.txt is left
    // out by its extension.
    testkit::WriteText("bogus.bmi", "not a shared object");
    testkit::WriteText("notes.txt", "ignored: not a plug-in name");
    BmmPlugin p;
    std::string why;
    EXPECT_FALSE(BmmLoadPlugin("bogus.bmi", &p, &why));
    EXPECT_FALSE(why.empty());
    // A refused load leaves the plug-in reset, with a null handle.
    EXPECT_EQ(p.handle, nullptr);
    // A file that does not exist is refused too.
    EXPECT_FALSE(BmmLoadPlugin("missing.bmi", &p, &why));

    BmmPluginSet set;
    // A folder that cannot be opened yields no files and no problem, so bogus.bmi is the only
    // entry.
    EXPECT_EQ(set.LoadFolders({".", "no-such-folder"}), 0);
    ASSERT_EQ(set.Problems().size(), 1u);
    EXPECT_NE(set.Problems()[0].find("bogus.bmi"), std::string::npos);
    // No plug-in loaded, so no extension can be read.
    EXPECT_EQ(set.CreateIoFor("krt"), nullptr);
}

} // namespace
