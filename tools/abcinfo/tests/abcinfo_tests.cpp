// abcinfo: the summary and JSON of loaded models, the reasons given for bad
// files, and the program itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

#include "abcinfo_tool.h"
#include "load_error.h"
#include "model_fixture.h"
#include "run_program.h"
#include "sample_v5.h"
#include "test_files.h"

using namespace fixture;
using json = nlohmann::ordered_json;

namespace {

using testkit::ReadText;
using testkit::RunResult;

// Collects the member names of one level of a JSON object into a set, so a test can compare key
// sets whatever their order; nlohmann's key() throws if given an array's iterator.
std::set<std::string> Keys(const json& j) {
    std::set<std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it)
        out.insert(it.key());
    return out;
}

// Writes the bytes to a fixed scratch file, loads it and returns the summary JSON, or JSON null
// when the load fails; reason, when given, receives the loader's text in either case. The model is
// freed before returning, so only the JSON outlives the call.
json Inspect(const Bytes& bytes, bool geometry, std::string* reason = nullptr) {
    std::string path = "abcinfo_inspect.abc";
    testkit::WriteBytes(path, bytes);
    std::vector<AbcSectionInfo> sections;
    LoadError why;
    CModel* m = InspectAbcFile(path, &sections, &why);
    if (reason) *reason = why.text;
    if (!m) return nullptr;
    json j = AbcSummaryJson(m, sections, geometry);
    FreeModel(m);
    return j;
}

// Pins the exact key set at each nesting level, so an added or renamed field fails here; the first
// load leaves geometry off and the second turns it on.
TEST(AbcInfoJson, KeysAreExactlyTheDocumentedOnes) {
    json j = Inspect(SaveToBytes(MakeRichModel().get()), false);
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(Keys(j), (std::set<std::string>{"sections", "commandString", "lodCount",
                                              "vertexCount", "baseVertexCount", "triangleCount",
                                              "box", "radius", "nodes", "animations", "strips"}));
    EXPECT_EQ(Keys(j["sections"][0]), (std::set<std::string>{"name", "offset", "next"}));
    EXPECT_EQ(Keys(j["box"]), (std::set<std::string>{"min", "max"}));
    EXPECT_EQ(Keys(j["nodes"][0]), (std::set<std::string>{"name", "index", "parent", "flags",
                                                          "vertexList", "childCount"}));
    EXPECT_EQ(Keys(j["animations"][0]),
              (std::set<std::string>{"name", "length", "box", "radius", "dims", "keyframes"}));
    EXPECT_EQ(Keys(j["animations"][0]["keyframes"][0]),
              (std::set<std::string>{"time", "box", "string"}));
    EXPECT_EQ(Keys(j["strips"]), (std::set<std::string>{"shorts", "words", "triangles"}));

    // The same rich model saved again, now with geometry, must add exactly the vertices and
    // triangles arrays.
    json g = Inspect(SaveToBytes(MakeRichModel().get()), true);
    EXPECT_TRUE(g.contains("vertices") && g.contains("triangles"));
    EXPECT_EQ(Keys(g["vertices"][0]), (std::set<std::string>{"pos", "normal", "node", "uv"}));
    EXPECT_EQ(Keys(g["triangles"][0]), (std::set<std::string>{"corners", "uv", "normal", "node"}));
}

TEST(AbcInfoJson, DescribesTheModel) {
    ModelPtr src = MakeRichModel();
    Bytes bytes = SaveToBytes(src.get());
    json j = Inspect(bytes, true);
    ASSERT_TRUE(j.is_object());

    // The section list is checked against a separate read of the saved bytes: each offset is the
    // section's start, and next is the raw 32-bit value stored in its next field.
    std::vector<Section> chain = ReadSections(bytes);
    ASSERT_EQ(j["sections"].size(), chain.size());
    for (size_t i = 0; i < chain.size(); i++) {
        EXPECT_EQ(j["sections"][i]["name"], chain[i].name);
        EXPECT_EQ(j["sections"][i]["offset"], chain[i].start);
        EXPECT_EQ(j["sections"][i]["next"], GetU32(bytes, chain[i].nextField));
    }
    EXPECT_EQ(j["commandString"], "LODSTARTDIST 100;LODMAXDIST 5000");
    EXPECT_EQ(j["lodCount"], 2);
    EXPECT_EQ(j["vertexCount"], 6);
    EXPECT_EQ(j["baseVertexCount"], 6);
    EXPECT_EQ(j["triangleCount"], 4);

    // Pre-order, with parents.
    const json& nodes = j["nodes"];
    ASSERT_EQ(nodes.size(), 4u);
    const char* names[] = {"root", "body", "arm", "hand"};
    // Parent indexes follow pre-order: body and arm hang under root (0), hand under arm (2), and
    // the root's parent is -1.
    const int parents[] = {-1, 0, 0, 2};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(nodes[i]["name"], names[i]);
        EXPECT_EQ(nodes[i]["index"], i);
        EXPECT_EQ(nodes[i]["parent"], parents[i]);
    }
    // Flags are compared as the raw number; the text summary spells the same value out as 0x06
    // with words.
    EXPECT_EQ(nodes[1]["flags"], 6);
    EXPECT_EQ(nodes[3]["vertexList"], json::array({3, 4, 5}));
    EXPECT_EQ(nodes[0]["childCount"], 2);

    const json& walk = j["animations"][0];
    EXPECT_EQ(walk["name"], "Walk");
    EXPECT_EQ(walk["length"], 200);
    ASSERT_EQ(walk["keyframes"].size(), 3u);
    EXPECT_EQ(walk["keyframes"][2]["time"], 200);
    EXPECT_EQ(walk["keyframes"][1]["string"], "step");
    // Exact float equality holds because 6.5 and -7.0, like 0.125 and -0.5 below, are exactly
    // representable in binary.
    EXPECT_EQ(walk["dims"][0], 6.5);
    EXPECT_EQ(walk["box"]["min"][0], -7.0);
    EXPECT_EQ(j["strips"]["shorts"], 3);
    EXPECT_EQ(j["strips"]["words"], 2);
    EXPECT_EQ(j["strips"]["triangles"], 2);

    // Geometry as the loader leaves it: floats print as the floats they are.
    EXPECT_EQ(j["triangles"][2]["corners"], json::array({3, 4, 5}));
    EXPECT_EQ(j["triangles"][2]["node"], 3);
    EXPECT_EQ(j["triangles"][0]["uv"][0][0], 0.125);
    EXPECT_EQ(j["vertices"][1]["pos"][1], -0.5);
    EXPECT_EQ(j["vertices"][4]["node"], 3);

    // Static models have no strips and no animations.
    ModelPtr none(CreateModel());
    FinishNodes(none.get());
    json s = Inspect(SaveToBytes(none.get()), false);
    EXPECT_TRUE(s["strips"].is_null());
    EXPECT_TRUE(s["animations"].empty());
}

// Looks for fixed pieces of the text instead of comparing all of it, so layout elsewhere may
// change; each miss prints the missing piece and the whole summary.
TEST(AbcInfoText, SummaryNamesEverything) {
    Bytes bytes = SaveToBytes(MakeRichModel().get());
    std::string path = "abcinfo_text.abc";
    testkit::WriteBytes(path, bytes);
    std::vector<AbcSectionInfo> sections;
    LoadError why;
    CModel* m = InspectAbcFile(path, &sections, &why);
    ASSERT_NE(m, nullptr);
    std::string text = AbcSummaryText(m, sections);
    FreeModel(m);
    for (const char* part :
         {"\"TriStrips\"", "LODSTARTDIST 100", "LOD count: 2", "vertices: 6 (base 6)",
          "triangles: 4", "    \"hand\"  #3  flags 0x06 (owns vertices, deforming)  vertex list 3",
          "\"Walk\"  length 200  keyframes 3: 0, 100, 200",
          "strips: 3 shorts, 2 words, 2 triangles"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

TEST(AbcInfoReasons, BadFilesSayWhy) {
    Bytes good = SaveToBytes(MakeExampleModel().get());
    // Copies the good file and overwrites bytes from offset at, giving each case its own file.
    auto patched = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        Bytes b = good;
        std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<long>(at));
        return b;
    };
    // Only the header text changes, so a version-6 body carries the version-5 wording and is read
    // as a damaged version-5 file, with the offsets where it stops fitting that layout.
    Bytes v5 = good;
    memcpy(v5.data() + 14, "VestmarkExport Model File v5", 28);
    // 0x7FFFFFFF triangles need 33 bytes each, 70866960351 in all, against a 425-byte file; the
    // reason quotes that full product, which does not fit in 32 bits.
    Bytes hugeTris = good;
    PutU32(hugeTris, 88, 0x7FFFFFFF);
    // Writing 44 into the field at byte 262 makes the chain lead back to a section already
    // visited, which the loader reports as a loop at 262.
    Bytes cycle = good;
    PutU32(cycle, 262, 44);
    // Each case pairs a file with its exact one-line reason; for example the cut at byte 300 falls
    // inside the 58 bytes that one animation needs from byte 266.
    const struct {
        const char* what;
        Bytes bytes;
        std::string reason;
    } cases[] = {
        {"empty", {}, "the file is empty"},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'},
         "not a model file (no section header at byte 0)"},
        {"version 5 magic, version 6 body", v5,
         "damaged version-5 model: file ends at byte 425 in the Nodes section, expected 523"},
        {"wrong case", patched(14, {'v'}),
         "not a model file (header text \"vestmarkExport Model File v6\")"},
        {"no Nodes", patched(195, {'X'}), "no \"Nodes\" section"},
        {"truncated", Bytes(good.begin(), good.begin() + 300),
         "animation count 1 at byte 266 needs 58 bytes, but the file ends at byte 300"},
        {"short body", Bytes(good.begin(), good.begin() + 420),
         "file ends at byte 420 in the AnimDims section, expected 425"},
        {"huge count", hugeTris,
         "triangle count 2147483647 at byte 88 needs 70866960351 bytes, but the file ends at "
         "byte 425"},
        {"cycle", cycle, "section chain loops at byte 262"},
        {"bad corner", patched(118, {9}),
         "vertex index 9 out of range at byte 118 (triangle 0, 3 vertices)"},
    };
    // Every bad file must load as nothing (JSON null) and give exactly its expected reason.
    for (const auto& c : cases) {
        std::string reason;
        json j = Inspect(c.bytes, false, &reason);
        EXPECT_TRUE(j.is_null()) << c.what;
        EXPECT_EQ(reason, c.reason) << c.what;
    }
    // Failures before any model bytes are read: a missing path, a folder and a device, each with
    // its own short text.
    std::vector<AbcSectionInfo> sections;
    LoadError why;
    EXPECT_EQ(InspectAbcFile("no/such/file.abc", &sections, &why), nullptr);
    EXPECT_EQ(why.code, LOAD_CANNOT_OPEN);
    EXPECT_EQ(why.text, "not found");
    why.Clear();
    EXPECT_EQ(InspectAbcFile(".", &sections, &why), nullptr);
    EXPECT_EQ(why.text, "is a folder");
    why.Clear();
    // /dev/null opens but is not a regular file, so it is refused by type rather than read as an
    // empty file.
    EXPECT_EQ(InspectAbcFile("/dev/null", &sections, &why), nullptr);
    EXPECT_EQ(why.text, "cannot open: not a regular file");
}

// A good version-5 sample is named as version 5 and pointed at uplevel; the same file cut in half
// is called a damaged version-5 model, with a code other than LOAD_NOT_THIS_KIND.
TEST(AbcInfoReasons, Version5FilesGoodAndDamaged) {
    ASSERT_TRUE(WriteSampleModelV5("abcinfo_v5.abc"));
    std::vector<AbcSectionInfo> sections;
    LoadError why;
    EXPECT_EQ(InspectAbcFile("abcinfo_v5.abc", &sections, &why), nullptr);
    EXPECT_EQ(why.text, "version-5 model; convert it to version 6 with uplevel");

    std::ifstream in("abcinfo_v5.abc", std::ios::binary);
    Bytes v5((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Keeps the first half of the bytes, rounding down for an odd size.
    testkit::WriteBytes("abcinfo_v5.abc",
                        Bytes(v5.begin(), v5.begin() + static_cast<long>(v5.size() / 2)));
    why.Clear();
    EXPECT_EQ(InspectAbcFile("abcinfo_v5.abc", &sections, &why), nullptr);
    EXPECT_EQ(why.text.rfind("damaged version-5 model: ", 0), 0u) << why.text;
    EXPECT_NE(why.code, LOAD_NOT_THIS_KIND);
    remove("abcinfo_v5.abc");
}

// A root name holding byte 0xFF and control byte 0x01: the JSON must still parse, with 0xFF
// replaced by U+FFFD (EF BF BD) and 0x01 kept, while the text summary keeps 0xFF as it is and
// writes 0x01 as the four characters \x01.
TEST(AbcInfoMain, NamesThatAreNotUtf8StillGiveValidJson) {
    ModelPtr m = MakeExampleModel();
    m->m_RootNode.m_pName = InternString(m.get(), "ro\xFFot\x01");
    testkit::WriteBytes("abcinfo_bytes.abc", SaveToBytes(m.get()));
    char prog[] = "abcinfo", flag[] = "--json", file[] = "abcinfo_bytes.abc";
    char* argv[] = {prog, flag, file};
    std::ostringstream out, err;
    EXPECT_EQ(AbcInfoMain(3, argv, out, err), 0);
    json j = json::parse(out.str());
    EXPECT_EQ(j["nodes"][0]["name"], "ro\xEF\xBF\xBDot\x01");

    std::ostringstream text;
    char* argvText[] = {prog, file};
    EXPECT_EQ(AbcInfoMain(2, argvText, text, err), 0);
    EXPECT_NE(text.str().find("\"ro\xFFot\\x01\""), std::string::npos) << text.str();
}

// ---- the program ----

// env, when given, is one VAR=VALUE set for the program (through env(1)).
RunResult RunAbcInfo(const std::string& args, const std::string& env = "") {
    // Without env the program runs directly; with it, /usr/bin/env sets that one variable and then
    // runs the program's full path with the same words.
    if (env.empty()) return testkit::RunProgram("abcinfo", testkit::Words(args));
    std::vector<std::string> argv = {env, testkit::ProgramPath("abcinfo")};
    for (const std::string& w : testkit::Words(args))
        argv.push_back(w);
    return testkit::RunProgram("/usr/bin/env", argv);
}

// Fixture for the tests that start the built programs; without TALV_BIN_DIR they are skipped
// rather than failed.
class AbcInfoProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!getenv("TALV_BIN_DIR")) GTEST_SKIP() << "TALV_BIN_DIR not set";
    }
};

// Plain output is text, --json gives JSON without geometry, and adding --geometry brings in the
// six vertices; the text run must leave stderr empty.
TEST_F(AbcInfoProgram, GoodFileAsTextAndJson) {
    testkit::WriteBytes("abcinfo_good.abc", SaveToBytes(MakeRichModel().get()));
    RunResult text = RunAbcInfo("abcinfo_good.abc");
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("\"hand\""), std::string::npos);
    EXPECT_EQ(text.err, "");

    RunResult j = RunAbcInfo("--json abcinfo_good.abc");
    EXPECT_EQ(j.status, 0);
    json parsed = json::parse(j.out);
    EXPECT_EQ(parsed["nodes"].size(), 4u);
    EXPECT_FALSE(parsed.contains("vertices"));

    RunResult g = RunAbcInfo("--json --geometry abcinfo_good.abc");
    EXPECT_EQ(g.status, 0);
    EXPECT_EQ(json::parse(g.out)["vertices"].size(), 6u);
}

// Numbers are written the same under a locale with decimal commas.
TEST_F(AbcInfoProgram, OutputDoesNotDependOnTheLocale) {
    testkit::WriteBytes("abcinfo_locale.abc", SaveToBytes(MakeRichModel().get()));
    // Each form runs twice, once plainly and once with LC_ALL set to a decimal-comma locale, and
    // the two outputs must match byte for byte.
    for (const char* args : {"abcinfo_locale.abc", "--json --geometry abcinfo_locale.abc"}) {
        RunResult plain = RunAbcInfo(args);
        RunResult german = RunAbcInfo(std::string(args), "LC_ALL=de_DE.UTF-8");
        EXPECT_EQ(plain.status, 0);
        EXPECT_EQ(german.out, plain.out) << args;
    }
    // Checks the decimal point directly: 0.125, a UV value in the model, must appear with a dot.
    EXPECT_NE(RunAbcInfo("--json --geometry abcinfo_locale.abc").out.find("0.125"),
              std::string::npos);
    remove("abcinfo_locale.abc");
}

TEST_F(AbcInfoProgram, AReportThatCannotBeWrittenIsAFailure) {
    // /dev/full accepts the open but fails every write, which the program must notice and turn
    // into status 1 with one line on stderr.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    testkit::WriteBytes("abcinfo_good.abc", SaveToBytes(MakeRichModel().get()));
    // Only a shell can hand the program a full standard output.
    RunResult r =
        testkit::RunProgram("/bin/sh", {"-c", "exec \"$0\" --json abcinfo_good.abc >/dev/full",
                                        testkit::ProgramPath("abcinfo")});
    // sh -c passes the program path as $0, and exec replaces the shell, so the status and signal
    // seen are the program's own; a zero signal rules out death by a signal.
    ASSERT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "abcinfo: could not write the output\n");
}

// The file cut at byte 200 breaks the section header that starts at 193; text and JSON modes give
// the same single stderr line and write nothing to stdout.
TEST_F(AbcInfoProgram, BadFilesGiveOneLineAndStatusOne) {
    Bytes good = SaveToBytes(MakeExampleModel().get());
    testkit::WriteBytes("abcinfo_cut.abc", Bytes(good.begin(), good.begin() + 200));
    const struct {
        const char* args;
        const char* line;
    } cases[] = {
        {"abcinfo_missing.abc", "abcinfo: abcinfo_missing.abc: not found\n"},
        {"abcinfo_cut.abc",
         "abcinfo: abcinfo_cut.abc: section header at byte 193 runs past the end of the file "
         "at byte 200\n"},
        {"--json abcinfo_cut.abc",
         "abcinfo: abcinfo_cut.abc: section header at byte 193 runs past the end of the file "
         "at byte 200\n"},
        {". ", "abcinfo: .: is a folder\n"},
    };
    for (const auto& c : cases) {
        RunResult r = RunAbcInfo(c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.err, c.line) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
    }
}

// Help and version succeed on stdout; each bad command line (none at all, an unknown flag,
// --geometry without --json, two files, a bare -x) must fail and print usage on stderr.
TEST_F(AbcInfoProgram, HelpVersionAndUsage) {
    RunResult help = RunAbcInfo("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: abcinfo"), std::string::npos);
    RunResult version = RunAbcInfo("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("abcinfo ", 0), 0u);
    for (const char* args : {"", "--bogus x.abc", "--geometry x.abc", "a.abc b.abc", "-x"}) {
        RunResult r = RunAbcInfo(args);
        EXPECT_NE(r.status, 0) << args;
        EXPECT_NE(r.err.find("usage: abcinfo"), std::string::npos) << args;
    }
}

// A version-5 file cut short: both programs call it a damaged version-5 model
// and give the same reason under it.
TEST_F(AbcInfoProgram, ACutVersion5FileIsDamagedForBothPrograms) {
    ASSERT_TRUE(WriteSampleModelV5("abcinfo_cut_v5.abc"));
    std::ifstream in("abcinfo_cut_v5.abc", std::ios::binary);
    Bytes v5((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    testkit::WriteBytes("abcinfo_cut_v5.abc",
                        Bytes(v5.begin(), v5.begin() + static_cast<long>(v5.size() - 10)));

    // The reason is taken from after abcinfo's fixed prefix with its newline included, so
    // uplevel's report must end with exactly the same text.
    RunResult info = RunAbcInfo("abcinfo_cut_v5.abc");
    EXPECT_EQ(info.status, 1);
    const std::string prefix = "abcinfo: abcinfo_cut_v5.abc: damaged version-5 model: ";
    ASSERT_EQ(info.err.rfind(prefix, 0), 0u) << info.err;
    std::string reason = info.err.substr(prefix.size());

    // uplevel runs through the shell with both outputs sent to files; it must exit 1, write
    // nothing to stdout, and say the file was left as it was.
    std::string cmd = std::string(getenv("TALV_BIN_DIR")) +
                      "/uplevel abcinfo_cut_v5.abc >abcinfo_run.out 2>abcinfo_run.err";
    int raw = std::system(cmd.c_str());
    // WIFEXITED guards WEXITSTATUS, which means something only after a normal exit.
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1);
    EXPECT_EQ(ReadText("abcinfo_run.out"), "");
    EXPECT_EQ(ReadText("abcinfo_run.err"),
              "abcinfo_cut_v5.abc is a damaged version-5 model; it was left as it was.\n"
              "abcinfo_cut_v5.abc: " +
                  reason);
    remove("abcinfo_cut_v5.abc");
}

} // namespace
