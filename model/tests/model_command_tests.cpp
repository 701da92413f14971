// The command string: statements, tokens, and the LOD settings they set.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "model_fixture.h"

using namespace fixture;

namespace {

// result is ParseStatement's return value; tokens are copied out of the parse buffer.
struct Statement {
    int result;
    std::vector<std::string> tokens;
};

// Every statement of text, including the last (result 0) one.
std::vector<Statement> Parse(const char* text) {
    std::vector<Statement> out;
    const char* cursor = text;
    // Room for kMaxTokens tokens of up to kMaxTokenLen characters plus a terminator each. tokens
    // points into it, so they are copied before the next call reuses the buffer.
    char buf[kMaxTokens * (kMaxTokenLen + 1)];
    char* tokens[kMaxTokens];
    // At most 100 statements, so a parser that never returns 0 cannot hang the test.
    for (int guard = 0; guard < 100; guard++) {
        // If ParseStatement leaves n at -1, no tokens are copied.
        int n = -1;
        Statement s;
        s.result = ParseStatement(&cursor, buf, tokens, &n);
        for (int i = 0; i < n; i++)
            s.tokens.push_back(tokens[i]);
        out.push_back(s);
        if (!s.result) break;
    }
    return out;
}

// The expectations show newline and tab as breaks. Newline ends a statement, so in "a\r\nb" the
// carriage return and the newline each end one, giving an extra empty statement.
TEST(ParseStatement, SplitsStatementsAndTokens) {
    const struct {
        const char* text;
        std::vector<Statement> expected;
    } cases[] = {
        {"", {{0, {}}}},
        {"   ", {{0, {}}}},
        {"a b", {{0, {"a", "b"}}}},
        {"a b;c", {{1, {"a", "b"}}, {0, {"c"}}}},
        {"a;", {{1, {"a"}}, {0, {}}}},
        {";;", {{1, {}}, {1, {}}, {0, {}}}},
        {"  key   7  ;", {{1, {"key", "7"}}, {0, {}}}},
        {"a\nb", {{1, {"a"}}, {0, {"b"}}}},
        {"a\r\nb", {{1, {"a"}}, {1, {}}, {0, {"b"}}}},
        {"a\tb", {{1, {"a"}}, {0, {"b"}}}},
        // Quoted tokens keep spaces, semicolons and control characters.
        {"\"a b;c\nd\" e", {{0, {"a b;c\nd", "e"}}}},
        {"\"open to the end", {{0, {"open to the end"}}}},
        {"x\"y z", {{0, {"x\"y", "z"}}}},
        // An empty quoted token stops the parse.
        {"a \"\" b", {{0, {"a"}}}},
    };
    for (const auto& c : cases) {
        std::vector<Statement> got = Parse(c.text);
        ASSERT_EQ(got.size(), c.expected.size()) << c.text;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].result, c.expected[i].result) << c.text << " #" << i;
            EXPECT_EQ(got[i].tokens, c.expected[i].tokens) << c.text << " #" << i;
        }
    }
}

TEST(ParseStatement, TokenLengthAndCountLimits) {
    std::string eighty(80, 'x');
    // An 80-character token is kept whole.
    std::vector<Statement> got = Parse((eighty + " y;z").c_str());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].tokens, (std::vector<std::string>{eighty, "y"}));

    // One more character ends the whole parse, keeping only the tokens before it.
    got = Parse(("a " + std::string(81, 'x') + " y;z").c_str());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].result, 0);
    EXPECT_EQ(got[0].tokens, std::vector<std::string>{"a"});

    // The 30th token ends the parse; the buffer holds 30 full tokens.
    std::string many;
    // Each 80-character token uses letter 'a' + i % 26, so token 29 is all 'd'.
    for (int i = 0; i < 31; i++)
        many += std::string(80, static_cast<char>('a' + i % 26)) + " ";
    got = Parse(many.c_str());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].result, 0);
    ASSERT_EQ(got[0].tokens.size(), 30u);
    EXPECT_EQ(got[0].tokens[29], std::string(80, 'd'));
}

struct Settings {
    float start, increment, max, mip;
};

// Starts from a fresh model's defaults, parses text as its command string and returns the four LOD
// fields.
Settings ParseInto(const char* text) {
    ModelPtr m(CreateModel());
    m->m_CommandString = InternString(m.get(), text);
    ParseLODKeys(m.get());
    return {m->m_LODStartDist, m->m_LODIncrement, m->m_LODMaxDist, m->m_MipMapDistAdd};
}

// The expectations show: only two-token statements set a key, key names ignore case, quotes are
// stripped, and later statements override earlier ones. A value with no number reads as 0, and a
// leading number is read up to the first bad character, as in "1e3x" giving 1000.
TEST(ParseLODKeys, SetsKeysFromTwoTokenStatements) {
    const Settings defaults{200.0f, 7.0f, 200000.0f, 0.0f};
    const struct {
        const char* text;
        Settings expected;
    } cases[] = {
        {"LODSTARTDIST 100;lodmaxdist 5000", {100.0f, 7.0f, 5000.0f, 0.0f}},
        {"LODSTARTDIST 100 5", defaults},
        {"FARAWAY 100", defaults},
        {"", defaults},
        {"LODSTARTDIST\n100", defaults},
        {"LODINCREMENT 3.5\nMipMapDistAdd -2", {200.0f, 3.5f, 200000.0f, -2.0f}},
        {"\"LODSTARTDIST \" 100", defaults},
        {"\"LODSTARTDIST\" \"12\"", {12.0f, 7.0f, 200000.0f, 0.0f}},
        {"LODMAXDIST abc", {200.0f, 7.0f, 0.0f, 0.0f}},
        {"LODMAXDIST 1e3x", {200.0f, 7.0f, 1000.0f, 0.0f}},
        {"x; LODSTARTDIST 1; y z w; LODSTARTDIST 2", {2.0f, 7.0f, 200000.0f, 0.0f}},
    };
    for (const auto& c : cases) {
        Settings got = ParseInto(c.text);
        EXPECT_EQ(got.start, c.expected.start) << c.text;
        EXPECT_EQ(got.increment, c.expected.increment) << c.text;
        EXPECT_EQ(got.max, c.expected.max) << c.text;
        EXPECT_EQ(got.mip, c.expected.mip) << c.text;
    }
}

// Sets LC_NUMERIC for one test, as a host or a dialog toolkit may do for the
// whole process, and puts the old one back.
class NumericLocale {
  public:
    // The old name is copied into a string before the second setlocale call, which may overwrite
    // the text the first call returned.
    explicit NumericLocale(const char* name) {
        const char* old = setlocale(LC_NUMERIC, nullptr);
        old_ = old ? old : "C";
        set_ = setlocale(LC_NUMERIC, name) != nullptr;
    }
    // Restores the saved LC_NUMERIC even when the test is skipped or fails.
    ~NumericLocale() { setlocale(LC_NUMERIC, old_.c_str()); }
    bool Set() const { return set_; }

  private:
    std::string old_;
    bool set_ = false;
};

TEST(ParseLODKeys, ReadsPointsWhateverTheProcessLocale) {
    NumericLocale german("de_DE.UTF-8");
    if (!german.Set()) GTEST_SKIP() << "no de_DE.UTF-8 locale (package locales-all)";
    // Confirms the locale is active: under comma rules, "3.5" reads as 3.0.
    ASSERT_EQ(strtod("3.5", nullptr), 3.0); // the locale really reads commas
    Settings got = ParseInto("LODINCREMENT 3.5;LODMAXDIST 1e3;MIPMAPDISTADD 2,5");
    EXPECT_EQ(got.increment, 3.5f);
    EXPECT_EQ(got.max, 1000.0f);
    EXPECT_EQ(got.mip, 2.0f); // a comma ends the number, as in the C locale
}

// Only m_DrawIndexedDist changes; the four LOD settings keep the defaults 200, 7, 200000 and 0.
TEST(ParseLODKeys, DrawIndexedDistSetsTheSceneExportersSettingOnly) {
    ModelPtr m(CreateModel());
    m->m_CommandString = InternString(m.get(), "DRAWINDEXEDDIST 42");
    ParseLODKeys(m.get());
    EXPECT_EQ(m->m_DrawIndexedDist, 42.0f);
    EXPECT_EQ(m->m_LODStartDist, 200.0f);
    EXPECT_EQ(m->m_LODIncrement, 7.0f);
    EXPECT_EQ(m->m_LODMaxDist, 200000.0f);
    EXPECT_EQ(m->m_MipMapDistAdd, 0.0f);
}

} // namespace
