// The upgrade from version 5 to 6: what the new file holds, byte for byte
// where it matters, and that the user's file survives every failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bytestream.h"
#include "model.h"
#include "run_program.h"
#include "sample_v5.h"
#include "test_files.h"
#include "uplevel.h"

namespace {

using Bytes = std::vector<uint8_t>;

using testkit::ReadBytes;
using testkit::WriteBytes;

// memcpy copies sizeof(T) bytes at pos into a T, so any offset works whatever its alignment; the
// caller must keep pos + sizeof(T) within b.
template <class T> T At(const Bytes& b, size_t pos) {
    T v;
    memcpy(&v, b.data() + pos, sizeof(T));
    return v;
}

// The bounds of one section's body, as FindBody finds them.
struct Section {
    size_t body; // first byte after the header
    size_t end;  // the next section's start, or the file's end
};

// Walks the section chain from position 0.
bool FindBody(const Bytes& b, const std::string& name, Section* out) {
    // Each section starts with a 16-bit name length, the name and a 32-bit offset of the next
    // section; for example, a six-letter name at 0 puts the body at 0 + 2 + 6 + 4 = 12.
    size_t pos = 0;
    // The cap of 64 sections stops a chain whose offsets loop back.
    for (int guard = 0; guard < 64 && pos + 6 <= b.size(); guard++) {
        uint16_t len = At<uint16_t>(b, pos);
        std::string got(reinterpret_cast<const char*>(b.data() + pos + 2), len);
        uint32_t next = At<uint32_t>(b, pos + 2 + len);
        if (got == name) {
            *out = {pos + 2 + len + 4, next == kNoSection ? b.size() : next};
            return true;
        }
        if (next == kNoSection) return false;
        pos = next;
    }
    return false;
}

std::string ReadString(const Bytes& b, size_t* pos) {
    // A string is a 16-bit length followed by that many bytes, with no terminator; pos moves past
    // both.
    uint16_t len = At<uint16_t>(b, *pos);
    std::string s(reinterpret_cast<const char*>(b.data() + *pos + 2), len);
    *pos += 2 + len;
    return s;
}

class Upgrade : public ::testing::Test {
  protected:
    // Each test writes a fresh version-5 sample under its own test name and keeps those bytes in
    // v5_ to compare against later.
    void SetUp() override {
        path_ =
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".abc";
        ASSERT_TRUE(WriteSampleModelV5(path_));
        v5_ = ReadBytes(path_);
    }
    void TearDown() override { remove(path_.c_str()); }

    // Calls RunUplevel in-process with string streams; errText is optional for tests that only
    // check standard output.
    int Run(const std::vector<std::string>& args, std::string* text,
            std::string* errText = nullptr) {
        std::ostringstream out, err;
        int status = RunUplevel(args, out, err);
        *text = out.str();
        if (errText) *errText = err.str();
        return status;
    }

    std::string path_;
    Bytes v5_;
};

TEST_F(Upgrade, WritesVersion6WithTheCommandStringUnchanged) {
    std::string text;
    ASSERT_EQ(Run({path_}, &text), 0);
    EXPECT_EQ(text, path_ + " upgraded to version 6.\n");
    Bytes v6 = ReadBytes(path_);
    Section header;
    ASSERT_TRUE(FindBody(v6, "Header", &header));
    size_t pos = header.body;
    // The header body holds two strings. The first is rewritten in its version-6 form, while the
    // second, the command string, keeps its LOD keys exactly as they were.
    EXPECT_EQ(ReadString(v6, &pos), "VestmarkExport Model File v6");
    EXPECT_EQ(ReadString(v6, &pos), "LODSTARTDIST 150;LODMAXDIST 9000");

    // Loading the upgraded file with the normal loader shows it reads back: three nodes and two
    // animations, the second named Wave with three key frames.
    ByteStream* s = OpenFileByteStream(path_.c_str(), "rb");
    CModel* m = LoadModel(s);
    CloseFileByteStream(s);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->m_nNodes, 3u);
    EXPECT_EQ(m->m_nAnims, 2u);
    EXPECT_STREQ(m->m_pAnims[1].m_pName, "Wave");
    EXPECT_EQ(m->m_pAnims[1].m_nKeyFrames, 3u);
    FreeModel(m);
}

TEST_F(Upgrade, NodesGetEmptyVertexListsAndAnimNodesUnitScale) {
    std::string text;
    ASSERT_EQ(Run({path_}, &text), 0);
    Bytes v6 = ReadBytes(path_);

    Section nodes;
    ASSERT_TRUE(FindBody(v6, "Nodes", &nodes));
    size_t pos = nodes.body;
    const char* names[] = {"body", "head", "arm"};
    for (const char* name : names) {
        // Node records are checked in file order; ending exactly on nodes.end shows that no node
        // carries extra bytes.
        pos += 24;
        EXPECT_EQ(ReadString(v6, &pos), name);
        pos += 2 + 1;                         // index, flags
        EXPECT_EQ(At<uint32_t>(v6, pos), 0u); // vertex list count
        pos += 4 + 4;                         // count, child count
    }
    EXPECT_EQ(pos, nodes.end);

    Section anims;
    ASSERT_TRUE(FindBody(v6, "Animation", &anims));
    pos = anims.body;
    // Each animation has a name, 28 skipped bytes, a key frame count k, then k key frames of 28
    // bytes plus a string each.
    uint32_t nAnims = At<uint32_t>(v6, pos);
    pos += 4;
    ASSERT_EQ(nAnims, 2u);
    for (uint32_t a = 0; a < nAnims; a++) {
        ReadString(v6, &pos);
        pos += 4 + 24;
        uint32_t k = At<uint32_t>(v6, pos);
        pos += 4;
        for (uint32_t i = 0; i < k; i++) {
            pos += 4 + 24;
            ReadString(v6, &pos);
        }
        for (int node = 0; node < 3; node++) {
            // For every node, k transforms of 28 bytes come before six floats that must read 1, 1,
            // 1, 0, 0, 0; the version-5 reader leaves that scale at zero.
            pos += k * 28; // transforms, then no vertex data
            const float expect[6] = {1, 1, 1, 0, 0, 0};
            for (int f = 0; f < 6; f++)
                EXPECT_EQ(At<float>(v6, pos + f * 4), expect[f]);
            pos += 24;
        }
    }
    // Landing exactly on the section end shows the animation layout has nothing extra.
    EXPECT_EQ(pos, anims.end);
}

TEST_F(Upgrade, KeepsStripsAndCoordinatesAsStored) {
    std::string text;
    ASSERT_EQ(Run({path_}, &text), 0);
    Bytes v6 = ReadBytes(path_);

    Section oldStrips, newStrips;
    ASSERT_TRUE(FindBody(v5_, "TriStrips", &oldStrips));
    ASSERT_TRUE(FindBody(v6, "TriStrips", &newStrips));
    // The strip data must be copied byte for byte.
    EXPECT_EQ(Bytes(v5_.begin() + oldStrips.body, v5_.begin() + oldStrips.end),
              Bytes(v6.begin() + newStrips.body, v6.begin() + newStrips.end));

    // The first triangle's first coordinate is 0 in the sample: no clamping.
    Section geometry;
    ASSERT_TRUE(FindBody(v6, "Geometry", &geometry));
    size_t firstTri = geometry.body + 24 + 4 + 2 + 4;
    EXPECT_EQ(At<float>(v6, firstTri), 0.0f);
    EXPECT_EQ(At<float>(v6, firstTri + 4), 0.0f);
}

TEST_F(Upgrade, TheReaderParsesTheLodKeysAndLeavesScaleZero) {
    ByteStream* s = OpenFileByteStream(path_.c_str(), "rb");
    // LoadModelV5 reads the old file directly: the LOD distances come from the command string's
    // keys, the root scale stays 0, and this sample has 2 strip words.
    CModel* m = LoadModelV5(s);
    CloseFileByteStream(s);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->m_LODStartDist, 150.0f);
    EXPECT_EQ(m->m_LODMaxDist, 9000.0f);
    EXPECT_EQ(m->m_LODIncrement, 7.0f);
    EXPECT_EQ(m->m_pAnims[0].m_RootNode.m_vScale[0], 0.0f);
    EXPECT_EQ(m->m_pTriUVs[0].m_uv[0][0], 0.0f);
    EXPECT_EQ(m->m_nStripWords, 2u);
    FreeModel(m);
}

TEST_F(Upgrade, FailuresSayWhyAndLeaveTheFileAsItWas) {
    std::string text, err;
    ASSERT_EQ(Run({path_}, &text, &err), 0);
    EXPECT_EQ(text, path_ + " upgraded to version 6.\n");
    EXPECT_EQ(err, "");
    Bytes v6 = ReadBytes(path_);

    // A second run finds version 6.
    EXPECT_EQ(Run({path_}, &text, &err), 1);
    // A refused file gets a short line on standard output and the detail on standard error, and it
    // keeps its version-6 bytes.
    EXPECT_EQ(text, path_ + " is not model version 5.\n");
    EXPECT_EQ(err, path_ + ": a version-6 model, not version 5 (header text \"VestmarkExport Model "
                           "File v6\")\n");
    EXPECT_EQ(ReadBytes(path_), v6);

    // A missing file is reported as an opening error with status 1.
    EXPECT_EQ(Run({"no/such/model.abc"}, &text, &err), 1);
    EXPECT_EQ(text, "Error opening no/such/model.abc for reading.\n");
    EXPECT_EQ(err, "no/such/model.abc: not found\n");

    // An empty file is rejected as not version 5, with "the file is empty" as the reason.
    WriteBytes(path_, {});
    EXPECT_EQ(Run({path_}, &text, &err), 1);
    EXPECT_EQ(text, path_ + " is not model version 5.\n");
    EXPECT_EQ(err, path_ + ": the file is empty\n");
}

// A version-5 file cut short is a damaged version-5 file, not "not version 5";
// abcinfo says the same of it (its tests run the same cut).
TEST_F(Upgrade, ACutVersion5FileIsDamagedNotAnotherVersion) {
    // Keeps half of the sample's bytes, which still begin like a version-5 file.
    Bytes cut(v5_.begin(), v5_.begin() + static_cast<long>(v5_.size() / 2));
    WriteBytes(path_, cut);
    std::string text, err;
    EXPECT_EQ(Run({path_}, &text, &err), 1);
    // Unlike the other failures, nothing goes to standard output; both lines go to standard error,
    // and the cut file is left byte for byte.
    EXPECT_EQ(text, "");
    EXPECT_EQ(
        err.rfind(path_ + " is a damaged version-5 model; it was left as it was.\n" + path_ + ": ",
                  0),
        0u)
        << err;
    EXPECT_EQ(ReadBytes(path_), cut);
}

TEST_F(Upgrade, UsageMistakes) {
    std::string text, err;
    // With no arguments the status is 2, a short hint goes to standard output and the usage to
    // standard error.
    EXPECT_EQ(Run({}, &text, &err), 2);
    EXPECT_EQ(text, "uplevel <ABC filename>\n");
    EXPECT_EQ(err, "usage: uplevel FILE.abc [FILE.abc ...]\n");

    // Options are checked before any file is touched, so the file given after --bogus stays at
    // version 5.
    EXPECT_EQ(Run({"--bogus", path_}, &text, &err), 2);
    EXPECT_EQ(err, "uplevel: unknown option --bogus\nusage: uplevel FILE.abc [FILE.abc ...]\n");
    EXPECT_EQ(ReadBytes(path_), v5_);

    EXPECT_EQ(Run({"-h"}, &text, &err), 0);
    EXPECT_EQ(text.rfind("usage: uplevel", 0), 0u);
    EXPECT_EQ(Run({"--version"}, &text, &err), 0);
    EXPECT_EQ(text.rfind("uplevel ", 0), 0u);

    // After "--" a name that starts with a dash is a file.
    EXPECT_EQ(Run({"--", "-odd.abc"}, &text, &err), 1);
    EXPECT_EQ(text, "Error opening -odd.abc for reading.\n");
}

TEST_F(Upgrade, TheProgramUpgradesEveryFileGivenAndSaysSoForEach) {
    ASSERT_NE(getenv("TALV_BIN_DIR"), nullptr);
    std::string second = path_ + ".second.abc";
    ASSERT_TRUE(WriteSampleModelV5(second));
    // Runs the built program as its own process with two files, and each one is upgraded.
    testkit::RunResult r = testkit::RunProgram("uplevel", {path_, second});
    EXPECT_EQ(r.status, 0);
    for (const std::string& name : {path_, second}) {
        Bytes v6 = ReadBytes(name);
        ASSERT_GT(v6.size(), 44u);
        // Bytes 14 to 42 hold the header's first string: the body starts at 12 after the
        // six-letter "Header" name, then comes a 2-byte length.
        EXPECT_EQ(std::string(v6.begin() + 14, v6.begin() + 42), "VestmarkExport Model File v6");
    }
    EXPECT_EQ(r.out, path_ + " upgraded to version 6.\n" + second + " upgraded to version 6.\n");

    // One failure among good files: the others are still upgraded, the status is 1.
    ASSERT_TRUE(WriteSampleModelV5(second));
    r = testkit::RunProgram("uplevel", {second, "no_such.abc"});
    EXPECT_EQ(r.status, 1);
    Bytes v6 = ReadBytes(second);
    EXPECT_EQ(std::string(v6.begin() + 14, v6.begin() + 42), "VestmarkExport Model File v6");
    // Output lines follow the argument order; the missing file's detail goes to standard error and
    // makes the status 1.
    EXPECT_EQ(r.out, second + " upgraded to version 6.\nError opening no_such.abc for reading.\n");
    EXPECT_EQ(r.err, "no_such.abc: not found\n");
}

} // namespace
