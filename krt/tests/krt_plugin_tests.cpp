// krt.bmi as its host uses it: opened with dlopen, asked through its four
// exports, and driven through the class descriptor and KrtBitmapIO.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bmm.h"
#include "bmm_dialog.h"
#include "bmm_plugins.h"
#include "bytestream.h"
#include "krt.h"
#include "msgbox.h"
#include "run_program.h"
#include "scratch.h"
#include "test_files.h"

namespace {

using testkit::Exists;
using testkit::ListFolder;
using testkit::ReadBytes;
using testkit::WriteBytes;

// These must equal KrtWrittenKey0 and KrtWrittenKey1 of the plug-in's header; the one-by-one test
// reads them from bytes 36 to 43 of a written file.
constexpr uint32_t kKey0 = 0x12345678, kKey1 = 0x23456789;

// Palette entry k of the test files is (0, k, 255 - k, 3k).
uint8_t Entry(int k, int channel) {
    // The third channel wraps through the mask, so entry 100 gives 300 & 255 = 44.
    const int c[3] = {k, 255 - k, (k * 3) & 255};
    return static_cast<uint8_t>(c[channel]);
}

uint8_t Pixel(uint32_t x, uint32_t y, int level) {
    // The index wraps in eight bits; on level 0 pixel (15, 7) is 15 + 21 = 36, and each further
    // level adds 50, so every level's data differs.
    return static_cast<uint8_t>(x + y * 3 + level * 50);
}

// A KRT file of the given make-up, written with the texture library.
void WriteKrt(const std::string& path, int w, int h, int levels, bool extra, int sections) {
    KrtPalettePool* pool = KrtPalettePoolCreate();
    KrtTexture* t = KrtCreate(w, h, extra, levels);
    ASSERT_NE(t, nullptr);
    // Each palette entry is four bytes, a zero byte followed by the three channels from Entry, and
    // there are 256 entries in all.
    uint8_t entries[1024];
    for (int k = 0; k < 256; ++k) {
        entries[k * 4] = 0;
        for (int c = 0; c < 3; ++c)
            entries[k * 4 + 1 + c] = Entry(k, c);
    }
    t->palette = KrtPalettePoolFind(pool, 7, 8, entries);
    for (int i = 0; i < levels; ++i)
        for (uint32_t y = 0; y < t->levels[i].height; ++y)
            for (uint32_t x = 0; x < t->levels[i].width; ++x)
                t->levels[i].data[y * t->levels[i].pitch + x] = Pixel(x, y, i);
    // Sections are named part0, part1 and so on, and each one carries the four bytes of "data".
    for (int s = 0; s < sections; ++s)
        KrtAddSection(t, ("part" + std::to_string(s)).c_str(), "data", 4);
    ByteStream* st = OpenFileByteStream(path.c_str(), "wb");
    ASSERT_NE(st, nullptr);
    // ASSERT_* inside a void helper returns only from the helper, so the calling test carries on
    // after a failure here.
    ASSERT_EQ(KrtSave(t, nullptr, st), 0);
    ASSERT_EQ(CloseFileByteStream(st), 1);
    KrtFree(t);
    KrtPalettePoolFree(pool);
}

// A true-colour bitmap of w x h whose pixel (x, y) is colour(x, y) (8-bit channels).
template <class F> void FillBitmap(Bitmap* map, int w, int h, F colour) {
    BitmapInfo bi;
    bi.SetWidth(w);
    bi.SetHeight(h);
    // 64-bit true-colour storage holds 16-bit channels, and multiplying an 8-bit value by 257
    // spreads it over the full range, so 0x10 becomes 0x1010.
    BitmapStorage* s = BMMCreateStorage(map->Manager(), BmmTypeTrue64);
    ASSERT_EQ(s->Allocate(&bi, map->Manager(), BmmOpenWrite), 1);
    std::vector<BMM_Color_64> row(w);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint32_t c = colour(x, y);
            row[x] = {uint16_t((c >> 16 & 255) * 257), uint16_t((c >> 8 & 255) * 257),
                      uint16_t((c & 255) * 257), 0xFFFF};
        }
        s->PutPixels(0, y, row.data(), w);
    }
    map->SetStorage(s);
}

uint32_t FewColours(int x, int y) {
    // k runs from 0 to 39, so at most 40 distinct colours appear; for example (1, 2) gives k = 33,
    // which yields red 198, green 167 and blue 1089 % 256 = 65.
    int k = (x * 7 + y * 13) % 40;
    return uint32_t(k * 6) << 16 | uint32_t(200 - k) << 8 | uint32_t(k * k % 256);
}

// A storage whose rows can be read only a given number of times: the palette
// is worked out, then the write runs out of rows.
class FailingStorage : public BitmapStorage {
  public:
    FailingStorage(int w, int h, int reads) : BitmapStorage(BmmTypeTrue64), reads_(reads) {
        bi_.SetWidth(w);
        bi_.SetHeight(h);
    }
    int Allocate(const BitmapInfo*, BitmapManager*, int) override { return 1; }
    int SetPalette(int, int, const BMM_Color_48*) override { return 0; }
    int GetPalette(int, int, BMM_Color_48*) const override { return 0; }
    int PutIndexPixels(int, int, const uint8_t*, int) override { return 0; }
    int GetIndexPixels(int, int, uint8_t*, int) const override { return 0; }
    int PutPixels(int, int, const BMM_Color_64*, int) override { return 0; }
    int GetPixels(int x, int y, BMM_Color_64* px, int count) const override {
        // reads_ counts down on every call, out-of-range calls included, and once it reaches zero
        // every later call fails.
        if (reads_-- <= 0 || !InRow(x, y, count)) return 0;
        for (int i = 0; i < count; ++i)
            px[i] = {uint16_t(x + i), 0, 0, 0xFFFF};
        return 1;
    }

  private:
    // The count is mutable because GetPixels is const but still has to count down.
    mutable int reads_;
};

class KrtPlugin : public ::testing::Test {
  protected:
    // The plug-in is loaded once for the whole suite, and each test makes its own KrtBitmapIO from
    // the class descriptor.
    static void SetUpTestSuite() {
        std::string path = testkit::ProgramPath("krt.bmi");
        ASSERT_FALSE(path.empty()) << "TALV_BIN_DIR is not set";
        std::string why;
        ASSERT_TRUE(BmmLoadPlugin(path, &plugin_, &why)) << why;
    }
    static void TearDownTestSuite() { BmmUnloadPlugin(&plugin_); }

    void SetUp() override {
        ASSERT_NE(plugin_.handle, nullptr);
        desc_ = plugin_.LibClassDesc(0);
        ASSERT_NE(desc_, nullptr);
        // Create hands back the object as a BitmapIO pointer, matching the cast inside the
        // descriptor, and io_ deletes it after each test.
        io_.reset(static_cast<BitmapIO*>(desc_->Create(0)));
        ASSERT_NE(io_, nullptr);
        // The manager's error state and error box are process-wide; clearing the error and
        // pointing the box at box_ lets each test see only the errors it caused itself.
        TheManager()->ClearError();
        TheManager()->SetErrorBox(&box_, "host");
        TheManager()->SetDither(true);
    }
    void TearDown() override {
        io_.reset();
        // The box is detached before box_ is destroyed along with the fixture.
        TheManager()->SetErrorBox(nullptr, "");
    }

    // The last error the plug-in reported, as the host shows it.
    std::string Shown() const { return box_.shown.empty() ? "" : box_.shown.back().text; }

    static BmmPlugin plugin_;
    ClassDesc* desc_ = nullptr;
    std::unique_ptr<BitmapIO> io_;
    RecordingMsgBox box_;
};
BmmPlugin KrtPlugin::plugin_;

TEST_F(KrtPlugin, ExportsAnswerAsTheHostExpects) {
    EXPECT_EQ(plugin_.LibNumberClasses(), 1);
    EXPECT_EQ(plugin_.LibClassDesc(1), nullptr);
    EXPECT_EQ(plugin_.LibClassDesc(-1), nullptr);
    // This is the interface version the plug-in reports through LibVersion, checked against the
    // value the host expects.
    EXPECT_EQ(plugin_.LibVersion(), 0x07D00500ul);
    const char* description = plugin_.LibDescription();
    ASSERT_NE(description, nullptr); // the module handle was recorded at load
    EXPECT_NE(std::string(description).find("KRT"), std::string::npos);
}

TEST_F(KrtPlugin, TheClassDescriptorAnswersInSlotOrder) {
    EXPECT_EQ(desc_->IsPublic(), 1);
    EXPECT_EQ(desc_->BeginCreate(nullptr), 0);
    EXPECT_EQ(desc_->EndCreate(nullptr), 0);
    EXPECT_STREQ(desc_->ClassName(), "KRT");
    EXPECT_EQ(desc_->SuperClassID(), 0xB30u);
    EXPECT_EQ(desc_->ClassID(), (ClassIdPair{0x19181716, 0}));
    EXPECT_STREQ(desc_->Category(), "Bitmap I/O");
    EXPECT_EQ(desc_->OkToCreate(nullptr), 1);
    EXPECT_EQ(desc_->HasClassParams(), 0);
    // The edit and reset calls answer nothing; calling them with null and zero only checks that
    // they return.
    desc_->EditClassParams(nullptr);
    desc_->ResetClassParams(0);
    EXPECT_EQ(desc_->NumActionTables(), 0);
    EXPECT_EQ(desc_->GetActionTable(0), nullptr);
    EXPECT_EQ(desc_->IsManipulator(), 0);
}

TEST_F(KrtPlugin, ConstantAnswersOfTheBitmapIo) {
    EXPECT_EQ(io_->ExtCount(), 1);
    EXPECT_STREQ(io_->Ext(0), "krt");
    EXPECT_STREQ(io_->Ext(1), "");
    EXPECT_STREQ(io_->LongDesc(), "KRT Image File");
    EXPECT_STREQ(io_->ShortDesc(), "KRT");
    EXPECT_GT(strlen(io_->AuthorName()), 0u);
    EXPECT_GT(strlen(io_->CopyrightMessage()), 0u);
    EXPECT_EQ(io_->Version(), 100u);
    EXPECT_EQ(io_->Capability(), 7);
    EXPECT_EQ(io_->LoadConfigure(nullptr), 1);
    EXPECT_EQ(io_->SaveConfigure(nullptr), 1);
    EXPECT_EQ(io_->EvaluateConfigure(), 1);
    EXPECT_EQ(io_->ShowImage(nullptr, nullptr), 0); // the base's
    // Close with nothing open answers 0, the same answer it gives after a load.
    EXPECT_EQ(io_->Close(0), 0);

    BmmPluginSet set;
    // Looking up "KRT" in upper case still finds an IO even though Ext answers "krt", while "png"
    // finds none among the plug-ins in these folders.
    set.LoadFolders({testkit::ScratchDir(), std::string(getenv("TALV_BIN_DIR"))});
    std::unique_ptr<BitmapIO> found(set.CreateIoFor("KRT"));
    EXPECT_NE(found, nullptr);
    EXPECT_EQ(set.CreateIoFor("png"), nullptr);
}

TEST_F(KrtPlugin, TheAboutBoxIsHandedToTheHostAsData) {
    std::string text;
    intptr_t result = 0;
    // The installed shower receives the dialog that ShowAbout opens, checks that it is resource
    // 101, and records its text and its result; it is removed again straight after.
    BmmSetDialogShower([&](BmmDialog* dlg, void*) {
        EXPECT_EQ(dlg->tmpl->id, 101);
        result = BmmShowDialogAsText(dlg, &text);
        return result;
    });
    io_->ShowAbout(nullptr);
    BmmSetDialogShower(nullptr);
    EXPECT_EQ(result, 1);
    // rfind at position 0 checks that the text starts with the dialog's title followed by its
    // first text line.
    EXPECT_EQ(
        text.rfind("About KRT Handler for 3DSMax\n  KRT Texture Manager for 3DStudio MAX\n", 0), 0u)
        << text;
    EXPECT_NE(text.find("[ OK ]"), std::string::npos);
}

TEST_F(KrtPlugin, ImageInformationGivesTheShapeOfLevelZero) {
    // The file is 64 x 32 with four levels, extra blocks and two sections, and only level 0's
    // shape is reported.
    WriteKrt("multi.krt", 64, 32, 4, true, 2);
    BitmapInfo bi;
    bi.SetName("multi.krt");
    // Aspect 3 and last frame 9 are set beforehand so the test shows GetImageInfo overwriting them
    // with 1 and 0.
    bi.SetAspect(3);
    bi.SetLastFrame(9);
    EXPECT_EQ(io_->GetImageInfo(&bi), BmmOk);
    EXPECT_EQ(bi.Width(), 64);
    EXPECT_EQ(bi.Height(), 32);
    EXPECT_EQ(bi.Aspect(), 1.0f);
    EXPECT_EQ(bi.Gamma(), 1.0f);
    EXPECT_EQ(bi.FirstFrame(), 0);
    EXPECT_EQ(bi.LastFrame(), 0);
    EXPECT_EQ(bi.Type(), BmmTypePaletted);
}

// Files the reader must refuse, and what each operation answers for them.
struct BadFile {
    const char* what;
    std::vector<uint8_t> (*make)(const std::vector<uint8_t>& good);
    bool infoRefuses = true; // image information reads no sections
};

// The offsets here are measured against the 8 x 8, two-level, one-section file made below. Cutting
// 41 bytes removes the 36-byte section and 5 bytes of level data, while cutting 2 stays inside the
// section, which image information does not read.
const BadFile kBadFiles[] = {
    // The good file ends with one section of 32 + 4 bytes.
    {"ends in the level data",
     [](const std::vector<uint8_t>& g) { return std::vector<uint8_t>(g.begin(), g.end() - 41); }},
    {"ends in the palette",
     [](const std::vector<uint8_t>& g) {
         // Byte 500 lies past the 36-byte header and inside the palette, which starts at byte 36
         // and runs for 1032 bytes.
         return std::vector<uint8_t>(g.begin(), g.begin() + 500);
     }},
    {"ends in a section",
     [](const std::vector<uint8_t>& g) { return std::vector<uint8_t>(g.begin(), g.end() - 2); },
     false},
    {"version 0",
     [](const std::vector<uint8_t>& g) {
         auto b = g;
         // Zeroing bytes 4 to 7 gives version 0, whereas written files carry -2.
         b[4] = b[5] = b[6] = b[7] = 0;
         return b;
     }},
    {"16 levels",
     [](const std::vector<uint8_t>& g) {
         auto b = g;
         // Byte 12 becomes 16, a level count the reader refuses.
         b[12] = 16;
         return b;
     }},
    {"empty level 0",
     [](const std::vector<uint8_t>& g) {
         auto b = g;
         // In the 8 x 8 file this leaves level 0 with no pixels.
         b[8] = b[9] = 0;
         return b;
     }},
    {"empty file", [](const std::vector<uint8_t>&) { return std::vector<uint8_t>(); }},
};

TEST_F(KrtPlugin, BadAndTruncatedFilesAreRefusedByInformationAndLoad) {
    WriteKrt("good.krt", 8, 8, 2, false, 1);
    std::vector<uint8_t> good = ReadBytes("good.krt");
    for (const BadFile& f : kBadFiles) {
        SCOPED_TRACE(f.what);
        WriteBytes("bad.krt", f.make(good));
        BitmapInfo bi;
        bi.SetName("bad.krt");
        EXPECT_EQ(io_->GetImageInfo(&bi), f.infoRefuses ? BmmBadFileHeader : BmmOk);
        Bitmap map;
        int status = -1;
        // Every bad file fails the load with code 6, including the one that image information
        // accepted.
        EXPECT_EQ(io_->Load(&bi, &map, &status), nullptr);
        EXPECT_EQ(status, BmmInvalidFormat);
        EXPECT_EQ(io_->OpenMode(), BmmNotOpen); // a failed load leaves nothing open
    }
    BitmapInfo missing;
    missing.SetName("missing.krt");
    EXPECT_EQ(io_->GetImageInfo(&missing), BmmFileNotFound);
    EXPECT_EQ(missing.Type(), BmmTypeNone); // not touched before the file opened
    int status = -1;
    Bitmap map;
    EXPECT_EQ(io_->Load(&missing, &map, &status), nullptr);
    EXPECT_EQ(status, BmmFileNotFound);
}

TEST_F(KrtPlugin, LoadShowsLevelZeroOfAFileWithLevelsExtraBlocksAndSections) {
    // The file is 16 x 8 with four levels, extra blocks and three sections; only level 0 is
    // loaded, so its pixels must equal Pixel(x, y, 0).
    WriteKrt("multi.krt", 16, 8, 4, true, 3);
    BitmapInfo bi;
    bi.SetName("multi.krt");
    Bitmap map;
    int status = -1;
    BitmapStorage* s = io_->Load(&bi, &map, &status);
    ASSERT_NE(s, nullptr);
    map.SetStorage(s);
    EXPECT_EQ(status, BmmOk);
    EXPECT_EQ(io_->OpenMode(), BmmOpenRead);
    EXPECT_EQ(s->Type(), BmmTypePaletted);
    EXPECT_EQ(s->Width(), 16);
    EXPECT_EQ(s->Height(), 8);
    EXPECT_EQ(s->Info().Name(), "multi.krt");
    EXPECT_EQ(bi.Width(), 16);
    EXPECT_EQ(bi.Type(), BmmTypePaletted);
    BMM_Color_48 pal[256];
    ASSERT_EQ(s->GetPalette(0, 256, pal), 1);
    for (int k : {0, 1, 100, 255}) {
        // An 8-bit palette channel lands in the high byte of the 16-bit colour, so entry 100 reads
        // back r = 100 << 8 = 25600, g = 155 << 8 and b = 44 << 8.
        EXPECT_EQ(pal[k].r, Entry(k, 0) << 8) << k;
        EXPECT_EQ(pal[k].g, Entry(k, 1) << 8) << k;
        EXPECT_EQ(pal[k].b, Entry(k, 2) << 8) << k;
    }
    std::vector<uint8_t> row(16);
    for (int y = 0; y < 8; ++y) {
        ASSERT_EQ(s->GetIndexPixels(0, y, row.data(), 16), 1);
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(row[x], Pixel(x, y, 0)) << x << "," << y;
    }

    // Loading again before Close is the host's mistake: code 12.
    Bitmap again;
    status = -1;
    EXPECT_EQ(io_->Load(&bi, &again, &status), nullptr);
    EXPECT_EQ(status, BmmInternalError);
    EXPECT_EQ(TheManager()->LastError().code, BmmInternalError);
    // The error box shows the file name and a colon, followed by the standard text of the code.
    EXPECT_EQ(Shown(), std::string("multi.krt: ") + BmmResultText(BmmInternalError));
    EXPECT_EQ(io_->Close(0), 0); // open for reading: 0
    EXPECT_EQ(io_->OpenMode(), BmmNotOpen);
    // After Close, the same object can load again.
    BitmapStorage* s2 = io_->Load(&bi, &again, &status);
    ASSERT_NE(s2, nullptr);
    again.SetStorage(s2);
}

TEST_F(KrtPlugin, OpenOutputNamesTheSideThatIsNotAPowerOfTwo) {
    struct Case {
        int w, h;
        const char* message; // null: accepted
    };
    // 512 is a power of two but lies past the 256 limit, and 0 is refused as well, while 1 x 1 and
    // 256 x 2 pass. In the 512 x 512 case both sides fail, yet the message names the width.
    const Case cases[] = {
        {300, 256, "Image width is not a power of two (2,4,8,16,32,...)"},
        {256, 300, "Image height is not a power of two (2,4,8,16,32,...)"},
        {512, 512, "Image width is not a power of two (2,4,8,16,32,...)"},
        {0, 4, "Image width is not a power of two (2,4,8,16,32,...)"},
        {4, 3, "Image height is not a power of two (2,4,8,16,32,...)"},
        {1, 1, nullptr},
        {256, 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        TheManager()->ClearError();
        Bitmap map;
        BitmapInfo bi;
        bi.SetName("out.krt");
        bi.SetWidth(c.w);
        bi.SetHeight(c.h);
        int rc = io_->OpenOutput(&bi, &map);
        if (c.message) {
            EXPECT_EQ(rc, BmmErrorShown);
            EXPECT_EQ(TheManager()->LastError().text, c.message);
            EXPECT_EQ(Shown(), std::string("out.krt: ") + c.message);
            EXPECT_EQ(io_->OpenMode(), BmmNotOpen);
        } else {
            EXPECT_EQ(rc, BmmOk);
            EXPECT_EQ(io_->OpenMode(), BmmOpenWrite);
            // Close answers 1 because the object was open for output, and the object must be
            // closed before the next case opens it again.
            EXPECT_EQ(io_->Close(0), 1);
        }
    }
    // Opening for output creates no file; only Write does.
    EXPECT_FALSE(Exists("out.krt"));
}

TEST_F(KrtPlugin, OutputInTheWrongStateIsCode12) {
    BitmapInfo bi;
    bi.SetName("out.krt");
    bi.SetWidth(4);
    bi.SetHeight(4);
    EXPECT_EQ(io_->OpenOutput(&bi, nullptr), BmmInternalError); // no bitmap
    EXPECT_EQ(io_->Write(BmmSingleFrame), BmmInternalError);    // not opened
    Bitmap empty;                                               // a bitmap without storage
    // OpenOutput accepts a bitmap without storage, and only Write notices that there are no
    // pixels.
    ASSERT_EQ(io_->OpenOutput(&bi, &empty), BmmOk);
    EXPECT_EQ(io_->OpenOutput(&bi, &empty), BmmInternalError); // already open
    EXPECT_EQ(io_->Write(BmmSingleFrame), BmmInternalError);   // nothing to write
    EXPECT_EQ(TheManager()->LastError().code, BmmInternalError);
    // Frame -5 answers the numbered-name error, not the code 12 that a storage-less single-frame
    // write gave.
    EXPECT_EQ(io_->Write(-5), BmmNumberedNameError);
    EXPECT_EQ(TheManager()->LastError().code, BmmNumberedNameError);
    EXPECT_EQ(io_->Close(0), 1);
    EXPECT_FALSE(Exists("out.krt"));
}

TEST_F(KrtPlugin, AOneByOneImageWritesHeaderPaletteAndOneIndex) {
    Bitmap map;
    // The single colour 0x102030 has red 0x10, green 0x20 and blue 0x30.
    FillBitmap(&map, 1, 1, [](int, int) { return 0x102030u; });
    BitmapInfo bi;
    bi.SetName("one.krt");
    bi.SetWidth(1);
    bi.SetHeight(1);
    ASSERT_EQ(io_->OpenOutput(&bi, &map), BmmOk);
    ASSERT_EQ(io_->Write(BmmSingleFrame), BmmOk);
    EXPECT_EQ(io_->Close(0), 1);
    std::vector<uint8_t> bytes = ReadBytes("one.krt");
    // The file is 36 header bytes, then 1032 palette bytes (the 8-byte key and 256 four-byte
    // entries), then one index byte for the single pixel.
    ASSERT_EQ(bytes.size(), 36u + 1032u + 1u);
    KrtHeader h;
    memcpy(&h, bytes.data(), sizeof(h));
    EXPECT_EQ(h.reserved, 0u);
    EXPECT_EQ(h.version, -2);
    EXPECT_EQ(h.width, 1);
    EXPECT_EQ(h.height, 1);
    EXPECT_EQ(h.levelCount, 1);
    EXPECT_EQ(h.sectionCount, 0);
    EXPECT_EQ(h.flags, 0x8u);
    for (uint32_t w : h.reservedWords)
        EXPECT_EQ(w, 0u);
    uint32_t key[2];
    memcpy(key, bytes.data() + 36, 8);
    EXPECT_EQ(key[0], kKey0);
    EXPECT_EQ(key[1], kKey1);
    uint8_t index = bytes.back();
    // The index names whichever slot holds the colour; that slot's entry is a zero byte followed
    // by red, green and blue.
    const uint8_t* entry = bytes.data() + 36 + 8 + index * 4;
    EXPECT_EQ(entry[0], 0);
    EXPECT_EQ(entry[1], 0x10);
    EXPECT_EQ(entry[2], 0x20);
    EXPECT_EQ(entry[3], 0x30);
    // The object can be used again after Close.
    ASSERT_EQ(io_->OpenOutput(&bi, &map), BmmOk);
    EXPECT_EQ(io_->Write(BmmSingleFrame), BmmOk);
    EXPECT_EQ(io_->Close(0), 1);
}

TEST_F(KrtPlugin, FramesOfASequenceGetNumberedNames) {
    Bitmap map;
    FillBitmap(&map, 4, 4, FewColours);
    BitmapInfo bi;
    bi.SetName("fire.krt");
    bi.SetWidth(4);
    bi.SetHeight(4);
    ASSERT_EQ(io_->OpenOutput(&bi, &map), BmmOk);
    // Frame 5 is written as fire0005.krt, with the number padded to four digits before the
    // extension, and the plain name is not written.
    EXPECT_EQ(io_->Write(5), BmmOk);
    EXPECT_TRUE(Exists("fire0005.krt"));
    EXPECT_FALSE(Exists("fire.krt"));
    EXPECT_EQ(io_->Write(BmmSingleFrame), BmmOk);
    EXPECT_TRUE(Exists("fire.krt"));
    // The single-frame write goes to the plain name, and its bytes match the numbered file
    // exactly.
    EXPECT_EQ(ReadBytes("fire.krt"), ReadBytes("fire0005.krt"));
    io_->Close(0);
}

TEST_F(KrtPlugin, WrittenFilesReadBackWithTheirExactColours) {
    Bitmap map;
    // With at most 40 colours in the image, every colour should come back unchanged after the
    // round trip.
    FillBitmap(&map, 32, 16, FewColours);
    BitmapInfo bi;
    bi.SetName("round.krt");
    bi.SetWidth(32);
    bi.SetHeight(16);
    ASSERT_EQ(io_->OpenOutput(&bi, &map), BmmOk);
    ASSERT_EQ(io_->Write(BmmSingleFrame), BmmOk);
    io_->Close(0);

    BitmapInfo in;
    in.SetName("round.krt");
    Bitmap back;
    int status = -1;
    BitmapStorage* s = io_->Load(&in, &back, &status);
    ASSERT_NE(s, nullptr);
    back.SetStorage(s);
    io_->Close(0);
    std::vector<BMM_Color_64> a(32), b(32);
    for (int y = 0; y < 16; ++y) {
        map.Storage()->GetPixels(0, y, a.data(), 32);
        s->GetPixels(0, y, b.data(), 32);
        for (int x = 0; x < 32; ++x) {
            // The source holds c * 257 while the loaded palette holds c << 8, for example 0x1010
            // against 0x1000, so only the high bytes are compared.
            ASSERT_EQ(a[x].r >> 8, b[x].r >> 8) << x << "," << y;
            ASSERT_EQ(a[x].g >> 8, b[x].g >> 8) << x << "," << y;
            ASSERT_EQ(a[x].b >> 8, b[x].b >> 8) << x << "," << y;
        }
    }
}

TEST_F(KrtPlugin, AFailedWriteLeavesTheExistingFileAndNoTemporary) {
    // An existing 4 x 4 file sits at the target name, and both failures below must leave its bytes
    // unchanged.
    WriteKrt("keep.krt", 4, 4, 1, false, 0);
    std::vector<uint8_t> before = ReadBytes("keep.krt");
    BitmapInfo bi;
    bi.SetName("keep.krt");
    bi.SetWidth(4);
    bi.SetHeight(4);

    // Rows run out after the palette was made: answer 5.
    Bitmap map;
    // Six row reads on a 4-row image are enough for one pass over the rows but not for two.
    map.SetStorage(new FailingStorage(4, 4, 6));
    ASSERT_EQ(io_->OpenOutput(&bi, &map), BmmOk);
    EXPECT_EQ(io_->Write(BmmSingleFrame), BmmIoError);
    io_->Close(0);
    EXPECT_EQ(ReadBytes("keep.krt"), before);

    // No rows at all: no palette.
    map.SetStorage(new FailingStorage(4, 4, 0));
    ASSERT_EQ(io_->OpenOutput(&bi, &map), BmmOk);
    EXPECT_EQ(io_->Write(BmmSingleFrame), BmmErrorShown);
    EXPECT_EQ(Shown(), "keep.krt: Unable to create palette for image ?!");
    io_->Close(0);
    EXPECT_EQ(ReadBytes("keep.krt"), before);
    // Both failed writes leave no temporary file behind, so only keep.krt remains in the folder.
    EXPECT_EQ(ListFolder("."), std::vector<std::string>{"keep.krt"});
}

TEST_F(KrtPlugin, AFileThatCannotBeCreatedIsReported) {
    Bitmap map;
    FillBitmap(&map, 2, 2, FewColours);
    BitmapInfo bi;
    // For a name inside a missing folder, the box shows the plug-in's text followed by the
    // system's reason on a second line.
    bi.SetName("no-such-folder/out.krt");
    bi.SetWidth(2);
    bi.SetHeight(2);
    ASSERT_EQ(io_->OpenOutput(&bi, &map), BmmOk);
    EXPECT_EQ(io_->Write(BmmSingleFrame), BmmErrorShown);
    EXPECT_EQ(Shown(), "no-such-folder/out.krt: Unable to open file for writing.\n"
                       "no-such-folder/out.krt: cannot create a file in no-such-folder: No such "
                       "file or directory");
    io_->Close(0);
    // A folder with the output's name makes creation fail, and the second line reports that the
    // name is a folder.
    mkdir("out.krt", 0777); // a folder where the file should go
    bi.SetName("out.krt");
    ASSERT_EQ(io_->OpenOutput(&bi, &map), BmmOk);
    EXPECT_EQ(io_->Write(BmmSingleFrame), BmmErrorShown);
    EXPECT_EQ(Shown(), "out.krt: Unable to open file for writing.\nout.krt: is a folder");
    io_->Close(0);
}

} // namespace
