// The order meshport takes its files in, and the one file it never writes.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "meshport.h"
#include "meshport_fixture.h"

TEST(NaturalOrder, WalkFramesComeInFrameOrder) {
    std::vector<std::string> want = {"walk_1.3ds", "walk_2.3ds", "walk_10.3ds"};
    std::vector<std::string> files = want;
    std::sort(files.begin(), files.end());
    do {
        std::vector<std::string> sorted = files;
        std::stable_sort(sorted.begin(), sorted.end(), NaturalLess);
        EXPECT_EQ(sorted, want);
    } while (std::next_permutation(files.begin(), files.end()));
}

TEST(NaturalOrder, ComparesPairs) {
    struct Case {
        const char *a, *b;
        bool less; // NaturalLess(a, b)
    } cases[] = {
        {"walk_2", "walk_10", true},
        {"walk_10", "walk_2", false},
        {"walk_9.3ds", "walk_10.3ds", true},
        // leading zeros: the number counts; the same number goes by the bytes
        {"walk_007", "walk_10", true},
        {"walk_010", "walk_9", false},
        {"walk_01", "walk_1", true},
        {"walk_1", "walk_01", false},
        {"walk_0", "walk_00", true},
        // case is ignored, except between names that differ only in case
        {"Walk_2", "walk_10", true},
        {"WALK_A", "walk_b", true},
        {"walk_b", "WALK_A", false},
        {"A.3ds", "a.3ds", true},
        {"a.3ds", "A.3ds", false},
        // no digits: as letters, a prefix first
        {"abc", "abd", true},
        {"ab", "abc", true},
        {"abc", "ab", false},
        {"b", "a", false},
        {"a", "a", false},
        {"", "a", true},
        // digits in the folder name count as well
        {"/take2/walk_9.3ds", "/take10/walk_1.3ds", true},
        {"/take10/a.3ds", "/take9/b.3ds", false},
        // a digit before a letter, as in the byte order
        {"walk_1", "walk_a", true},
        {"walk_a", "walk_1", false},
        // numbers longer than any integer type
        {"f_99999999999999999999999", "f_100000000000000000000000", true},
        {"f_100000000000000000000001", "f_100000000000000000000000", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NaturalLess(c.a, c.b), c.less) << '"' << c.a << "\" < \"" << c.b << '"';
        if (c.less) {
            EXPECT_FALSE(NaturalLess(c.b, c.a)) << c.b << " < " << c.a;
        }
    }
}

TEST_F(MeshportFiles, AnOutputThatIsAnInputIsNeverWritten) {
    std::string a = Make3ds("pose.3ds", {LineMesh("a", 4)});
    std::string b = Make3ds("pose2.3ds", {LineMesh("a", 4, 1.0f)});
    std::vector<uint8_t> before = ReadBytes(a);
    for (const std::string& out : {a, Path("./pose.3ds")}) {
        MeshportResult r = ConvertMeshFiles({b, a}, out, "Idle");
        EXPECT_EQ(r.status, kMeshportOutputIsInput) << out;
        EXPECT_EQ(r.message, kMsgOutputIsInput);
        EXPECT_EQ(r.detail, a + ": also named as the output");
        EXPECT_EQ(ReadBytes(a), before);
    }
}
