// The batch commands on worlds built in code, and their helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "scratch.h"
#include "world_fixture.h"
#include "worldfix.h"

namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

// The command's report; what it said on the error stream goes to err.
std::string RunCmd(WorldCommandFn fn, CWorld& world, const Args& args, int expect = 0,
                   std::string* err = nullptr) {
    // Keeping the report and the error stream in separate buffers lets each test check them apart.
    std::ostringstream out, errors;
    // Commands return an exit code. Successful runs expect 0, and the refusal tests pass 1.
    EXPECT_EQ(fn(world, args, out, errors), expect);
    // With no err buffer, any text on the error stream fails the test, so a plain success must
    // also be silent.
    if (err)
        *err = errors.str();
    else
        EXPECT_EQ(errors.str(), "");
    return out.str();
}

using testkit::ScratchFolder;

// Creates any missing parent folders, then writes a one-byte file. Only the path matters to the
// directory scans, not the contents.
void Touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

// Only ASCII letters are folded. '[' and '{', and '@' and '`', differ by the same bit as upper and
// lower case letters, yet stay unequal. The non-ASCII pair is not folded either. Slash and
// backslash are different characters, and two empty strings are equal.
TEST(TextHelpers, EqualNoCaseUpperCasesOnlyLetters) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"Wall", "wALL", true}, {"wall", "walls", false}, {"", "", true},
        {"[", "{", false},      {"@", "`", false},        {"\xe9", "\xc9", false},
        {"a\\B", "A\\b", true}, {"a/b", "a\\b", false},   {"z", "Z", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EqualNoCase(c.a, c.b), c.equal) << c.a << " " << c.b;
}

// Only a backslash separates folders. A forward slash stays part of the name, and a trailing
// backslash leaves an empty file part.
TEST(TextHelpers, FilePartIsAfterTheLastBackslash) {
    EXPECT_STREQ(FilePart("a\\b\\c.tga"), "c.tga");
    EXPECT_STREQ(FilePart("plain"), "plain");
    EXPECT_STREQ(FilePart("a/b"), "a/b");
    EXPECT_STREQ(FilePart("dir\\"), "");
}

// Leading whitespace is skipped and the longest decimal prefix is read. "1e" gives 1 because an
// exponent with no digits is dropped, and "0x10" stops at the x after reading 0. Text with no
// leading decimal digits, including inf and nan, gives 0.
TEST(TextHelpers, ParseNumberTakesTheLongestDecimalPrefix) {
    struct Case {
        const char* text;
        double value;
    };
    const Case cases[] = {
        {"  1.5", 1.5}, {"-2e3", -2000}, {"abc", 0}, {"1e", 1},  {".5", 0.5},
        {"3.x", 3},     {"0x10", 0},     {"inf", 0}, {"nan", 0}, {"+.e1", 0},
        {"\t\n7", 7},   {"1e+2z", 100},  {"-", 0},   {"", 0},    {"5.", 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseNumber(c.text), c.value) << c.text;
}

// Hamilton product, for a reference rotation built from axis rotations.
void QuatMul(const double a[4], const double b[4], double r[4]) {
    // Quaternions are stored as x, y, z, w with the scalar in index 3. The scalar part is the
    // product of the two w values minus the dot product of the vector parts.
    r[3] = a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2];
    r[0] = a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1];
    r[1] = a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0];
    r[2] = a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3];
}

// The reference rotation is the Hamilton product qy·qx·qz, built from half-angle axis quaternions.
// Each component of EulerToQuat's result must agree with it within 1e-5.
TEST(EulerToQuat, MatchesYThenXThenZ) {
    const float angles[][3] = {{0.3f, 0.2f, 0.1f}, {-1.0f, 2.0f, 0.5f}, {1.2f, -0.7f, 2.9f}};
    for (const auto& e : angles) {
        double qx[4] = {sin(e[0] / 2.0), 0, 0, cos(e[0] / 2.0)};
        double qy[4] = {0, sin(e[1] / 2.0), 0, cos(e[1] / 2.0)};
        double qz[4] = {0, 0, sin(e[2] / 2.0), cos(e[2] / 2.0)};
        double t[4], ref[4];
        QuatMul(qy, qx, t);
        QuatMul(t, qz, ref);
        // q and -q are the same rotation. The reference is flipped to a non-negative w because the
        // test expects EulerToQuat to return that sign for these angles.
        if (ref[3] < 0)
            for (double& v : ref)
                v = -v;
        float q[4];
        EulerToQuat(e, q);
        for (int i = 0; i < 4; i++)
            EXPECT_NEAR(q[i], ref[i], 1e-5) << e[0] << " " << e[1] << " " << e[2] << " " << i;
    }
}

TEST(EulerToQuat, IdentityAndHalfTurn) {
    const float zero[3] = {0, 0, 0};
    float q[4];
    EulerToQuat(zero, q);
    // Zero angles must give the exact identity (0, 0, 0, 1), not just something close to it.
    EXPECT_EQ(q[0], 0.0f);
    EXPECT_EQ(q[1], 0.0f);
    EXPECT_EQ(q[2], 0.0f);
    EXPECT_EQ(q[3], 1.0f);

    // T is 0 here, so the largest diagonal entry (Y) decides.
    const float halfY[3] = {0, 3.14159265f, 0};
    // A half turn about Y must come out as (0, 1, 0, 0).
    EulerToQuat(halfY, q);
    EXPECT_NEAR(q[0], 0, 1e-6);
    EXPECT_NEAR(q[1], 1, 1e-6);
    EXPECT_NEAR(q[2], 0, 1e-6);
    EXPECT_NEAR(q[3], 0, 1e-6);
    // At w = 0, both signs of x describe the same half turn about X, so only the magnitude of x is
    // checked.
    const float halfX[3] = {3.14159265f, 0, 0};
    EulerToQuat(halfX, q);
    EXPECT_NEAR(std::fabs(q[0]), 1, 1e-6);
    EXPECT_NEAR(q[3], 0, 1e-6);
}

// Looking up a lowercased name must return the canonical mixed-case entry with its minimum
// argument count. "Rename" and "RenameTextures" must both fail, so the match is on the whole name,
// not a prefix or a near spelling.
TEST(CommandTable, NamesMatchIgnoringCase) {
    const struct {
        const char* name;
        size_t minArgs;
    } expected[] = {{"RenameTexture", 2},   {"RenameProp", 2},      {"RenameClass", 2},
                    {"RenameClassProp", 3}, {"EulerToRotation", 1}, {"SetPropVal", 2},
                    {"FindTextures", 1},    {"FindFiles", 3},       {"SwapProps", 2}};
    for (const auto& e : expected) {
        std::string lower = e.name;
        for (char& c : lower)
            c = static_cast<char>(tolower(c));
        const WorldCommand* cmd = FindWorldCommand(lower.c_str());
        ASSERT_NE(cmd, nullptr) << e.name;
        EXPECT_STREQ(cmd->name, e.name);
        EXPECT_EQ(cmd->minArgs, e.minArgs);
    }
    EXPECT_EQ(FindWorldCommand("Rename"), nullptr);
    EXPECT_EQ(FindWorldCommand("RenameTextures"), nullptr);
}

TEST(RenameTexture, RenamesIgnoringCaseAndCounts) {
    CWorld world;
    // The first brush has two polygons, so three polygons match "OLD\\WALL" ignoring case.
    // "old\\wall2" does not, because the whole name must match.
    AddTriangle(world, "Old\\Wall", 2);
    AddTriangle(world, "old\\wall");
    AddTriangle(world, "old\\wall2");
    // The third argument goes beyond the two required, and it does not make the command fail.
    EXPECT_EQ(RunCmd(RenameTexture, world, {"OLD\\WALL", "new\\stone", "extra"}),
              "Renamed 3 textures.\n");
    const char* name = world.m_Brushes[0]->m_Polys[0]->m_pTexture;
    EXPECT_STREQ(name, "new\\stone");
    // These are pointer comparisons, so every renamed polygon must point at one shared texture
    // string.
    EXPECT_EQ(world.m_Brushes[0]->m_Polys[1]->m_pTexture, name);
    EXPECT_EQ(world.m_Brushes[1]->m_Polys[0]->m_pTexture, name);
    EXPECT_STREQ(world.m_Brushes[2]->m_Polys[0]->m_pTexture, "old\\wall2");
    EXPECT_EQ(RunCmd(RenameTexture, world, {"nothing", "x"}), "Renamed 0 textures.\n");
}

// A new name of 101 characters is refused with exit code 1, and the polygon keeps its old name.
// The later 100-character rename succeeds, so the limit of 100 is inclusive.
TEST(RenameTexture, RefusesANameTheFileCannotKeep) {
    CWorld world;
    AddTriangle(world, "a");
    std::string err;
    std::string out = RunCmd(RenameTexture, world, {"a", std::string(101, 'n')}, 1, &err);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "Texture name " + std::string(101, 'n') + " is longer than 100 characters.\n");
    EXPECT_STREQ(world.m_Brushes[0]->m_Polys[0]->m_pTexture, "a");
    RunCmd(RenameTexture, world, {"a", std::string(100, 'n')});
    EXPECT_EQ(strlen(world.m_Brushes[0]->m_Polys[0]->m_pTexture), 100u);
}

// Class and property names are matched case-sensitively. Node b, of class "light", and the
// property "speed" are left alone. Every property with the name in a matching object is renamed,
// whatever its type.
TEST(RenameCommands, ExactNamesEveryMatchAndCutToThirty) {
    CWorld world;
    world.m_Root.SetClassName("World");
    AddPropTo<CRealProp>(world.m_Root, kPropReal, "Speed");
    CWorldNode* a = AddNode(world.m_Root, "Light");
    AddPropTo<CRealProp>(*a, kPropReal, "Speed");
    AddPropTo<CByteProp>(*a, kPropByte, "Speed");
    AddPropTo<CByteProp>(*a, kPropByte, "speed");
    CBrush* brush = AddTriangle(world, "t");
    brush->SetClassName("Light");
    // The brush sits both in the world's brush list and under node a. It still counts once among
    // the "2 objects" in the report.
    a->AddChild(brush);
    AddPropTo<CRealProp>(*brush, kPropReal, "Speed");
    CWorldNode* b = AddNode(*brush, "light");
    AddPropTo<CRealProp>(*b, kPropReal, "Speed");

    // The three renamed properties are a's two "Speed" properties, one real and one byte, plus the
    // brush's one. The root's class is "World", so its property is skipped.
    EXPECT_EQ(RunCmd(RenameClassProp, world, {"Light", "Speed", "Velocity"}),
              "RenameClassProp: 3 properties renamed in 2 objects\n");
    EXPECT_STREQ(world.m_Root.m_Props[0]->m_Name, "Speed");
    EXPECT_STREQ(a->m_Props[0]->m_Name, "Velocity");
    EXPECT_STREQ(a->m_Props[1]->m_Name, "Velocity");
    EXPECT_STREQ(a->m_Props[2]->m_Name, "speed");
    EXPECT_STREQ(brush->m_Props[0]->m_Name, "Velocity");
    EXPECT_STREQ(b->m_Props[0]->m_Name, "Speed");

    // RenameProp ignores class, so it reaches the root's and b's "Speed" properties. The new name
    // is cut to its first 30 characters, ending at "Char".
    EXPECT_EQ(RunCmd(RenameProp, world, {"Speed", "ThisNameIsLongerThanThirtyCharacters"}),
              "RenameProp: 2 properties renamed in 2 objects\n");
    EXPECT_STREQ(world.m_Root.m_Props[0]->m_Name, "ThisNameIsLongerThanThirtyChar");
    EXPECT_STREQ(b->m_Props[0]->m_Name, "ThisNameIsLongerThanThirtyChar");
    EXPECT_STREQ(a->m_Props[2]->m_Name, "speed");

    // Only a and the brush carry "Light" exactly. The root is "World" and b is lowercase "light".
    EXPECT_EQ(RunCmd(RenameClass, world, {"Light", "Lamp"}), "RenameClass: 2 objects renamed\n");
    EXPECT_STREQ(a->m_ClassName, "Lamp");
    EXPECT_STREQ(brush->m_ClassName, "Lamp");
    EXPECT_STREQ(b->m_ClassName, "light");
    EXPECT_STREQ(world.m_Root.m_ClassName, "World");

    // Nothing to change is said, not silent.
    EXPECT_EQ(RunCmd(RenameProp, world, {"Nope", "x"}), "RenameProp: nothing matched\n");
    EXPECT_EQ(RunCmd(RenameClass, world, {"Nope", "x"}), "RenameClass: nothing matched\n");
    EXPECT_EQ(RunCmd(RenameClassProp, world, {"Lamp", "Nope", "x"}),
              "RenameClassProp: nothing matched\n");
    EXPECT_EQ(RunCmd(EulerToRotation, world, {"Nope"}), "EulerToRotation: nothing matched\n");
    EXPECT_EQ(RunCmd(SetPropVal, world, {"Nope", "1"}), "SetPropVal: nothing matched\n");
    // The name "Velocity" exists, yet the swap reports nothing matched because "Nope" is never
    // found.
    EXPECT_EQ(RunCmd(SwapProps, world, {"Nope", "Velocity"}), "SwapProps: nothing matched\n");
}

// Only kPropVector properties named "Rot" are converted, and the kPropVector2 one stays where it
// was. Each converted property goes to the end of the list in its original order, with its flags
// cleared.
TEST(EulerToRotation, ConvertsTypeOneOnlyAndMovesItToTheEnd) {
    CWorld world;
    CWorldNode* n = AddNode(world.m_Root, "Thing");
    auto* first = AddPropTo<CVectorProp>(*n, kPropVector, "Rot");
    // Nonzero flags make it visible that the conversion resets them to 0.
    first->m_nFlags = 77;
    auto* second = AddPropTo<CVectorProp>(*n, kPropVector, "Rot");
    // A Y angle of pi should become a half turn about Y, so that quaternion's y component should
    // be about 1.
    second->m_Vec[1] = 3.14159265f;
    AddPropTo<CVectorProp2>(*n, kPropVector2, "Rot");
    AddPropTo<CByteProp>(*n, kPropByte, "After");
    AddPropTo<CVectorProp>(world.m_Root, kPropVector, "Rot");

    // Three properties are converted: two on n and one on the root, across two objects.
    EXPECT_EQ(RunCmd(EulerToRotation, world, {"Rot"}),
              "EulerToRotation: 3 properties converted in 2 objects\n");
    ASSERT_EQ(n->m_Props.size(), 4u);
    EXPECT_EQ(n->m_Props[0]->m_nType, static_cast<uint32_t>(kPropVector2));
    EXPECT_STREQ(n->m_Props[1]->m_Name, "After");
    for (int i : {2, 3}) {
        EXPECT_EQ(n->m_Props[i]->m_nType, static_cast<uint32_t>(kPropRotation));
        EXPECT_STREQ(n->m_Props[i]->m_Name, "Rot");
        EXPECT_EQ(n->m_Props[i]->m_nFlags, 0u);
    }
    const float* q0 = static_cast<CRotationProp*>(n->m_Props[2])->m_Quat;
    const float* q1 = static_cast<CRotationProp*>(n->m_Props[3])->m_Quat;
    // The first property had all-zero angles, so it becomes the exact identity quaternion.
    EXPECT_EQ(q0[3], 1.0f);
    EXPECT_NEAR(q1[1], 1.0f, 1e-6);
    EXPECT_EQ(world.m_Root.m_Props[0]->m_nType, static_cast<uint32_t>(kPropRotation));
}

// In each object, only the first property with the name is considered. It is set only if its type
// is kPropReal or kPropReal2. Object k's kPropLong is skipped, and in s the byte property comes
// first, which hides the real one after it.
TEST(SetPropVal, SetsTheFirstRealOfTypeThreeOrSix) {
    CWorld world;
    CWorldNode* n = AddNode(world.m_Root, "Thing");
    auto* r3 = AddPropTo<CRealProp>(*n, kPropReal, "V");
    auto* again = AddPropTo<CRealProp>(*n, kPropReal, "V");
    CWorldNode* m = AddNode(world.m_Root, "Thing");
    auto* r6 = AddPropTo<CRealProp>(*m, kPropReal2, "V");
    CWorldNode* k = AddNode(world.m_Root, "Thing");
    auto* r4 = AddPropTo<CRealProp>(*k, kPropLong, "V");
    CWorldNode* s = AddNode(world.m_Root, "Thing");
    AddPropTo<CByteProp>(*s, kPropByte, "V");
    auto* hidden = AddPropTo<CRealProp>(*s, kPropReal, "V");

    // The value is echoed back exactly as given, blanks included, while the surrounding blanks are
    // ignored when parsing it as 25.
    EXPECT_EQ(RunCmd(SetPropVal, world, {"V", " 2.5e1 "}),
              "SetPropVal: 2 properties set to  2.5e1 \n");
    EXPECT_EQ(r3->GetReal(), 25.0f);
    EXPECT_EQ(again->GetReal(), 0.0f);
    EXPECT_EQ(r6->GetReal(), 25.0f);
    EXPECT_EQ(r4->GetReal(), 0.0f);
    EXPECT_EQ(hidden->GetReal(), 0.0f);

    // A numeric property is never given a word (which would read as 0).
    struct Refusal {
        const char* value;
        const char* err;
    };
    // Every refusal returns 1, writes nothing to the report and leaves r3 at 25. Trailing text, an
    // empty value, hex and nan are rejected as non-numbers. "1e50" parses as a number but exceeds
    // the float range, so it gets its own message.
    const Refusal refusals[] = {
        {"fast", "SetPropVal: \"fast\" is not a number.\n"},
        {"2.5e1xyz", "SetPropVal: \"2.5e1xyz\" is not a number.\n"},
        {"", "SetPropVal: \"\" is not a number.\n"},
        {"0x10", "SetPropVal: \"0x10\" is not a number.\n"},
        {"nan", "SetPropVal: \"nan\" is not a number.\n"},
        {"1e50", "SetPropVal: 1e50 does not fit a 32-bit float.\n"},
    };
    for (const Refusal& r : refusals) {
        std::string err;
        EXPECT_EQ(RunCmd(SetPropVal, world, {"V", r.value}, 1, &err), "") << r.value;
        EXPECT_EQ(err, r.err);
        EXPECT_EQ(r3->GetReal(), 25.0f) << r.value;
    }
    // -.5e-1 is -0.05, which is stored as the float nearest to it.
    EXPECT_EQ(RunCmd(SetPropVal, world, {"V", "-.5e-1"}),
              "SetPropVal: 2 properties set to -.5e-1\n");
    EXPECT_EQ(r6->GetReal(), -0.05f);
}

// Apart from surrounding blanks, the whole text must be one decimal number. "5." and "+.5" pass,
// but a lone "." or "-" fails. A comma is not a decimal point, and "1 2" fails because the second
// number is left over.
TEST(TextHelpers, IsWholeNumberAllowsOnlyBlanksAround) {
    for (const char* yes : {"1", " -2.5 ", "+.5", "5.", "1e3", "\t7\n", "-0"})
        EXPECT_TRUE(IsWholeNumber(yes)) << yes;
    for (const char* no : {"", " ", "x", "1x", "1 2", "1e", "-", ".", "inf", "0x1", "1,5"})
        EXPECT_FALSE(IsWholeNumber(no)) << no;
}

// In each object, the first property of each name is paired, and values are exchanged only when
// the two types are equal. Names and flags stay with their property. In m, kPropReal and
// kPropReal2 differ, so m is untouched and only one object is reported.
TEST(SwapProps, ExchangesValuesOfTheFirstOfEachNameWhenTypesMatch) {
    CWorld world;
    CWorldNode* n = AddNode(world.m_Root, "Thing");
    auto* a = AddPropTo<CStringProp>(*n, kPropString, "A");
    a->SetText("alpha");
    a->m_nFlags = 1;
    auto* b = AddPropTo<CStringProp>(*n, kPropString, "B");
    b->SetText("beta");
    b->m_nFlags = 2;
    auto* b2 = AddPropTo<CStringProp>(*n, kPropString, "B");
    b2->SetText("gamma");
    CWorldNode* m = AddNode(*n, "Thing");
    auto* ra = AddPropTo<CRealProp>(*m, kPropReal, "A");
    ra->SetReal(1);
    auto* rb = AddPropTo<CRealProp>(*m, kPropReal2, "B");
    rb->SetReal(2);

    EXPECT_EQ(RunCmd(SwapProps, world, {"A", "B"}), "SwapProps: values swapped in 1 object\n");
    EXPECT_EQ(a->m_Text, "beta");
    EXPECT_EQ(b->m_Text, "alpha");
    // b2 is the second "B" in n, so it takes no part in the swap.
    EXPECT_EQ(b2->m_Text, "gamma");
    EXPECT_EQ(a->m_nFlags, 1u);
    EXPECT_STREQ(a->m_Name, "A");
    EXPECT_EQ(ra->GetReal(), 1.0f);
    EXPECT_EQ(rb->GetReal(), 2.0f);
}

// A polygon's texture name is matched, by its part after the last backslash and ignoring case,
// against files found under the folder. A match is given the relative path with backslashes.
// "Stone\\Wall" already equals "stone\\WALL" ignoring case, so it is neither changed nor counted.
TEST(FindTextures, SetsFoundPathsAndSkipsTooLongOnes) {
    fs::path dir = ScratchFolder("textures");
    Touch(dir / "stone" / "WALL");
    // The relative path here is 96 + 1 + 5 = 102 characters, above the 100-character limit for
    // texture names.
    const std::string longDir(96, 'd');
    Touch(dir / longDir / "crate");
    CWorld world;
    AddTriangle(world, "old\\wall");
    AddTriangle(world, "Stone\\Wall");
    AddTriangle(world, "crate");
    AddTriangle(world, "unknown");

    std::string err;
    // The exit code is still 0. A path that is too long only skips that texture, with the message
    // sent to the error stream.
    std::string out = RunCmd(FindTextures, world, {dir.string()}, 0, &err);
    EXPECT_EQ(out, "Reading directories...\n"
                   "wall set to stone\\WALL\n"
                   "FindTextures: 1 polygon changed, 1 texture name not found, 1 path too long\n");
    EXPECT_EQ(err, "crate not set to " + longDir + "\\crate: longer than 100 characters.\n");
    EXPECT_STREQ(world.m_Brushes[0]->m_Polys[0]->m_pTexture, "stone\\WALL");
    EXPECT_STREQ(world.m_Brushes[1]->m_Polys[0]->m_pTexture, "Stone\\Wall");
    EXPECT_STREQ(world.m_Brushes[2]->m_Polys[0]->m_pTexture, "crate");
    EXPECT_STREQ(world.m_Brushes[3]->m_Polys[0]->m_pTexture, "unknown");

    // A folder that is not there is an error, not an empty search.
    EXPECT_EQ(RunCmd(FindTextures, world, {(dir / "nowhere").string()}, 1, &err), "");
    EXPECT_EQ(err, "FindTextures: cannot read folder " + (dir / "nowhere").string() +
                       ": No such file or directory\n");
    // A path that names a file instead of a folder is also an error, with its own reason.
    EXPECT_EQ(RunCmd(FindTextures, world, {(dir / "stone" / "WALL").string()}, 1, &err), "");
    EXPECT_EQ(err, "FindTextures: cannot read folder " + (dir / "stone" / "WALL").string() +
                       ": not a folder\n");
}

// A change is reported once for each file part. "old\\wall" and "new\\wall" both end in "wall", so
// they share one line. The changed polygons add up to 3 + 2 + 1 + 2 = 8, and blank names are
// counted nowhere.
TEST(FindTextures, SaysEachChangeOnceHoweverManyPolygonsShareIt) {
    fs::path dir = ScratchFolder("textures-once");
    Touch(dir / "stone" / "WALL");
    Touch(dir / "Floor");
    CWorld world;
    AddTriangle(world, "old\\wall", 3);
    AddTriangle(world, "new\\wall", 2); // another name, the same line
    AddTriangle(world, "old\\wall", 1);
    AddTriangle(world, "x\\floor", 2);
    AddTriangle(world, "", 2); // no name: nothing to look for, nothing missing
    EXPECT_EQ(RunCmd(FindTextures, world, {dir.string()}), "Reading directories...\n"
                                                           "wall set to stone\\WALL\n"
                                                           "floor set to Floor\n"
                                                           "FindTextures: 8 polygons changed\n");
    // The second polygon of the "new\\wall" brush is checked, to show that every polygon of a
    // brush is updated.
    EXPECT_STREQ(world.m_Brushes[1]->m_Polys[1]->m_pTexture, "stone\\WALL");
    // After the first run, every name already matches, so the second run changes nothing and says
    // so.
    EXPECT_EQ(RunCmd(FindTextures, world, {dir.string()}),
              "Reading directories...\nFindTextures: nothing changed\n");
}

// The arguments are the folder, the class and the property. Both names are compared ignoring case
// and searched at any depth, unlike RenameClass. Only string properties with that name in objects
// of that class are repaired, so "Skin" and the "Light" object keep their text.
TEST(FindFiles, RepairsStringPropertiesInEveryObject) {
    fs::path dir = ScratchFolder("files");
    Touch(dir / "models" / "Tree.abc");
    CWorld world;
    world.m_Root.SetClassName("Prop");
    auto* rootFile = AddPropTo<CStringProp>(world.m_Root, kPropString, "Filename");
    rootFile->SetText("old\\tree.abc");
    CWorldNode* deep = AddNode(*AddNode(world.m_Root, "Group"), "PROP");
    auto* deepFile = AddPropTo<CStringProp>(*deep, kPropString, "FILENAME");
    deepFile->SetText("x\\y\\TREE.ABC");
    auto* other = AddPropTo<CStringProp>(*deep, kPropString, "Skin");
    other->SetText("tree.abc");
    CWorldNode* wrongClass = AddNode(world.m_Root, "Light");
    auto* untouched = AddPropTo<CStringProp>(*wrongClass, kPropString, "Filename");
    untouched->SetText("tree.abc");

    std::string out = RunCmd(FindFiles, world, {dir.string(), "prop", "filename"});
    EXPECT_EQ(out, "Reading directories...\n"
                   "old\\tree.abc set to models\\Tree.abc\n"
                   "x\\y\\TREE.ABC set to models\\Tree.abc\n"
                   "FindFiles: 2 properties changed in 2 objects\n");
    EXPECT_EQ(rootFile->m_Text, "models\\Tree.abc");
    EXPECT_EQ(deepFile->m_Text, "models\\Tree.abc");
    EXPECT_EQ(other->m_Text, "tree.abc");
    EXPECT_EQ(untouched->m_Text, "tree.abc");

    // Already right in another case: nothing to change.
    deepFile->SetText("MODELS\\TREE.ABC");
    out = RunCmd(FindFiles, world, {dir.string(), "Prop", "Filename"});
    EXPECT_EQ(out, "Reading directories...\nFindFiles: nothing changed\n");
    EXPECT_EQ(deepFile->m_Text, "MODELS\\TREE.ABC");
}

// File properties allow up to 255 characters, more than the 100 allowed for textures. The
// 270-character path is refused on the error stream with exit code 0. "rock.abc" sits directly in
// the folder, so its relative path is only the file name, and "lost.abc" counts as not found.
TEST(FindFiles, RefusesAPathThePropertyCannotHold) {
    fs::path dir = ScratchFolder("files-long");
    const std::string a(200, 'a'), b(60, 'b');
    Touch(dir / a / b / "tree.abc"); // 200 + 1 + 60 + 1 + 8 = 270 characters
    Touch(dir / "rock.abc");
    CWorld world;
    world.m_Root.SetClassName("Prop");
    auto* tree = AddPropTo<CStringProp>(world.m_Root, kPropString, "File");
    tree->SetText("tree.abc");
    auto* rock = AddPropTo<CStringProp>(world.m_Root, kPropString, "File");
    rock->SetText("old\\rock.abc");
    auto* lost = AddPropTo<CStringProp>(world.m_Root, kPropString, "File");
    lost->SetText("lost.abc");
    std::string err;
    EXPECT_EQ(RunCmd(FindFiles, world, {dir.string(), "Prop", "File"}, 0, &err),
              "Reading directories...\n"
              "old\\rock.abc set to rock.abc\n"
              "FindFiles: 1 property changed in 1 object, 1 file not found, 1 path too long\n");
    EXPECT_EQ(err,
              "tree.abc not set to " + a + "\\" + b + "\\tree.abc: longer than 255 characters.\n");
    EXPECT_EQ(tree->m_Text, "tree.abc");
    EXPECT_EQ(rock->m_Text, "rock.abc");
}

} // namespace
