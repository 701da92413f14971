// Why a model file did not load: the error record the loaders fill, with its
// code, the byte offset of the bad field and a text that says what and where.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "bytestream.h"
#include "load_error.h"
#include "model_fixture.h"

using namespace fixture;

namespace {

// Loads from memory at the given version and checks the rule that a null model and a failed record
// always go together. The stream is freed before returning, and the model is freed by ModelPtr.
LoadError LoadErrorOf(const Bytes& bytes, int version = 6) {
    ByteStream* s = NewMemByteStreamFrom(bytes.data(), static_cast<uint32_t>(bytes.size()));
    LoadError err;
    ModelPtr m(LoadModelVersion(s, version, &err));
    FreeMemByteStream(s);
    EXPECT_EQ(m == nullptr, err.Failed());
    return err;
}

// Overwrites bytes starting at at in a copy; at plus the list's length must stay within the size,
// because the copy does not grow.
Bytes Patched(const Bytes& b, size_t at, std::initializer_list<uint8_t> bytes) {
    Bytes out = b;
    std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<long>(at));
    return out;
}

Bytes WithU32(const Bytes& b, size_t at, uint32_t v) {
    Bytes out = b;
    PutU32(out, at, v);
    return out;
}

// The worked example: sections at 0 (Header), 44 (Geometry), 193 (Nodes),
// 251 (Animation) and 399 (AnimDims), 425 bytes in all.
TEST(LoadError, SaysWhatAndWhere) {
    Bytes good = SaveToBytes(MakeExampleModel().get());
    // This size pins the layout that the offsets below are traced from. Header's name takes bytes
    // 0–7 and its next field 8–11; the header text's length is at 12 and its text at 14. So a
    // patch at 14 changes the text's first letter, and a patch at 2 the first letter of "Header".
    ASSERT_EQ(good.size(), 425u);
    Bytes v5 = good;
    // Overwrites the 28 bytes of header text in place, so only its last character changes, and the
    // error points at the text's length field at 12.
    memcpy(v5.data() + 14, "VestmarkExport Model File v5", 28);
    ModelPtr longCommand = MakeExampleModel();
    // The 16-bit length field holds 600. The error offset 42 is the command string's length field:
    // 12 + 2 + 28.
    longCommand->m_CommandString = InternString(longCommand.get(), std::string(600, 'k').c_str());
    // Geometry starts at 44, its next field at 54 and its body at 58. After the 24-byte box come
    // the LOD count at 82, the 2-byte LOD table at 86 and the triangle count at 88: 0x7FFFFFFF ×
    // 33 = 70866960351 bytes. The single triangle's corners take 116–121, so 118 is its second
    // corner. The vertex count is at 125, the base count at 129, and vertex 0 starts at 133 with
    // its node byte at 148.
    const struct {
        const char* what;
        Bytes bytes;
        LoadErrorCode code;
        // -1 marks an error tied to no byte, as for a missing section.
        int64_t offset;
        std::string text;
    } cases[] = {
        {"empty", {}, LOAD_NOT_THIS_KIND, 0, "the file is empty"},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'},
         LOAD_NOT_THIS_KIND, 0, "not a model file (no section header at byte 0)"},
        {"version 5", v5, LOAD_NOT_THIS_KIND, 12,
         "a version-5 model, not version 6 (header text \"VestmarkExport Model File v5\")"},
        {"wrong case", Patched(good, 14, {'v'}), LOAD_NOT_THIS_KIND, 12,
         "not a model file (header text \"vestmarkExport Model File v6\")"},
        {"control bytes", Patched(good, 14, {'\n', '"'}), LOAD_NOT_THIS_KIND, 12,
         "not a model file (header text \"\\x0A\\x22stmarkExport Model File v6\")"},
        {"another format", Bytes{0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}, LOAD_NOT_THIS_KIND, 2,
         "not a model file (section chain at byte 2 leads to byte 4294967294, past the end of "
         "the file at byte 10)"},
        {"cut in the header text", Bytes(good.begin(), good.begin() + 30), LOAD_NOT_THIS_KIND, 12,
         "not a model file (file ends at byte 30 in its header text)"},
        {"no Header", Patched(good, 2, {'X'}), LOAD_NOT_THIS_KIND, -1,
         "not a model file (no \"Header\" section)"},
        {"no Nodes", Patched(good, 195, {'X'}), LOAD_NOT_THIS_KIND, -1, "no \"Nodes\" section"},
        {"cut in a section header", Bytes(good.begin(), good.begin() + 200), LOAD_TRUNCATED, 193,
         "section header at byte 193 runs past the end of the file at byte 200"},
        {"cut before a count's records", Bytes(good.begin(), good.begin() + 300), LOAD_TRUNCATED,
         266, "animation count 1 at byte 266 needs 58 bytes, but the file ends at byte 300"},
        {"cut in a body", Bytes(good.begin(), good.begin() + 420), LOAD_TRUNCATED, 413,
         "file ends at byte 420 in the AnimDims section, expected 425"},
        {"chain past the end", WithU32(good, 8, 5000), LOAD_TRUNCATED, 8,
         "section chain at byte 8 leads to byte 5000, past the end of the file at byte 425"},
        {"chain back to itself", WithU32(good, 8, 0), LOAD_BAD_VALUE, 8,
         "section chain loops at byte 8"},
        {"chain back to Geometry", WithU32(good, 262, 44), LOAD_BAD_VALUE, 262,
         "section chain loops at byte 262"},
        {"huge count", WithU32(good, 88, 0x7FFFFFFF), LOAD_TRUNCATED, 88,
         "triangle count 2147483647 at byte 88 needs 70866960351 bytes, but the file ends at "
         "byte 425"},
        {"base count", WithU32(good, 129, 4), LOAD_BAD_VALUE, 129,
         "base vertex count 4 at byte 129 is more than the 3 vertices"},
        {"triangle corner", Patched(good, 118, {9}), LOAD_BAD_VALUE, 118,
         "vertex index 9 out of range at byte 118 (triangle 0, 3 vertices)"},
        {"vertex node", Patched(good, 148, {1}), LOAD_BAD_VALUE, 148,
         "vertex 0 at byte 148 names node 1, but the node count is 1"},
        {"vertex list", Patched(good, 243, {3}), LOAD_BAD_VALUE, 243,
         "vertex index 3 out of range at byte 243 (vertex list of node \"root\", 3 vertices)"},
        {"long string", SaveToBytes(longCommand.get()), LOAD_BAD_VALUE, 42,
         "string of 600 bytes at byte 42 is longer than the 499 the reader takes"},
    };
    // Animation starts at 251, its next field is at 262 and its count at 266. Nodes starts at 193,
    // its name's first letter is at 195, and its 7-byte name ends at 200, hence the cut-header
    // case.
    for (const auto& c : cases) {
        LoadError err = LoadErrorOf(c.bytes);
        EXPECT_EQ(err.code, c.code) << c.what;
        EXPECT_EQ(err.offset, c.offset) << c.what;
        EXPECT_EQ(err.text, c.text) << c.what;
    }
}

// A 300-level chain passes the 256-level limit and a 200-level chain stays under it.
TEST(LoadError, TheNodeTreeIsBoundedWithAReason) {
    LoadError err = LoadErrorOf(SaveToBytes(MakeChain(300).get()));
    EXPECT_EQ(err.code, LOAD_TOO_LARGE);
    EXPECT_EQ(err.text.rfind("node tree deeper than 256 levels at byte ", 0), 0u) << err.text;
    EXPECT_FALSE(LoadErrorOf(SaveToBytes(MakeChain(200).get())).Failed());
}

TEST(LoadError, EveryCutFileHasAReasonWithinWhatIsLeft) {
    Bytes b = SaveToBytes(MakeRichModel().get());
    // Every proper prefix, from the empty file up to one byte short, must fail with an offset no
    // later than the cut.
    for (size_t n = 0; n < b.size(); n++) {
        LoadError err = LoadErrorOf(Bytes(b.begin(), b.begin() + static_cast<long>(n)));
        ASSERT_TRUE(err.Failed()) << n;
        EXPECT_TRUE(err.code == LOAD_TRUNCATED || err.code == LOAD_NOT_THIS_KIND) << n;
        EXPECT_LE(err.offset, static_cast<int64_t>(n)) << n << ": " << err.text;
        EXPECT_FALSE(err.text.empty()) << n;
    }
}

TEST(LoadError, Version5FilesAndTheOtherWayRound) {
    Bytes v6 = SaveToBytes(MakeExampleModel().get());
    LoadError err = LoadErrorOf(v6, 5);
    EXPECT_EQ(err.code, LOAD_NOT_THIS_KIND);
    EXPECT_EQ(err.text,
              "a version-6 model, not version 5 (header text \"VestmarkExport Model File v6\")");
}

TEST(LoadError, FilesThatCannotBeOpened) {
    LoadError err;
    EXPECT_EQ(LoadModelFile("no/such/model.abc", 6, &err), nullptr);
    EXPECT_EQ(err.code, LOAD_CANNOT_OPEN);
    EXPECT_EQ(err.text, "not found");
    EXPECT_EQ(LoadErrorLine("no/such/model.abc", err), "no/such/model.abc: not found");

    // The result is not checked, so a folder left by an earlier run serves just as well.
    mkdir("load_error_folder.abc", 0777);
    // The record is reused, so it is cleared between loads.
    err.Clear();
    EXPECT_EQ(LoadModelFile("load_error_folder.abc", 6, &err), nullptr);
    EXPECT_EQ(err.code, LOAD_CANNOT_OPEN);
    EXPECT_EQ(err.text, "is a folder");
    rmdir("load_error_folder.abc");

    EXPECT_EQ(OpenFailureText(EACCES), std::string("cannot open: ") + strerror(EACCES));
}

TEST(LoadError, AFileOnDiskLoadsAndACutOneSaysWhere) {
    Bytes good = SaveToBytes(MakeExampleModel().get());
    const char* path = "load_error_cut.abc";
    FILE* f = fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    fwrite(good.data(), 1, good.size(), f);
    fclose(f);
    LoadError err;
    ModelPtr m(LoadModelFile(path, 6, &err));
    EXPECT_NE(m, nullptr);
    EXPECT_FALSE(err.Failed());

    // A cut on disk must give the same code, offset and text as the 420-byte in-memory cut above.
    ASSERT_EQ(truncate(path, 420), 0);
    m.reset(LoadModelFile(path, 6, &err));
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(err.code, LOAD_TRUNCATED);
    EXPECT_EQ(err.offset, 413);
    EXPECT_EQ(err.text, "file ends at byte 420 in the AnimDims section, expected 425");
    remove(path);
}

} // namespace
