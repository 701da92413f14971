// ABC files: the writer's exact layout, the reader, both stream families, and
// damaged or hostile files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "bytestream.h"
#include "cstream.h"
#include "model_fixture.h"

using namespace fixture;

namespace {

// A version-5 magic. It is copied over the header's 28 magic bytes to get a file the version-6
// reader must refuse, and it heads the files that LoadV5 reads.
const char kMagicV5[] = "VestmarkExport Model File v5";

// Names and magics are stored without a terminator, so the text is taken by length.
std::string TextAt(const Bytes& b, size_t at, size_t n) {
    return std::string(reinterpret_cast<const char*>(b.data()) + at, n);
}

// memcpy avoids unaligned reads from the byte buffer.
uint16_t GetU16(const Bytes& b, size_t at) {
    uint16_t v;
    memcpy(&v, b.data() + at, 2);
    return v;
}

float GetF32(const Bytes& b, size_t at) {
    float v;
    memcpy(&v, b.data() + at, 4);
    return v;
}

// Loads through a memory stream and reports where the stream was left.
ModelPtr LoadAndTell(const Bytes& bytes, uint32_t* pos) {
    // The position is taken before the stream is freed, so a test can see at which field the
    // loader stopped.
    ByteStream* s = NewMemByteStreamFrom(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ModelPtr m(LoadModel(s));
    *pos = s->Tell(s);
    FreeMemByteStream(s);
    return m;
}

// Each section is a u16 name length, the name, a u32 offset of the next section, then its body. In
// the example, Header spans 0..43, Geometry 44..192, Nodes 193..250, Animation 251..398 and
// AnimDims 399..424.
TEST(SaveModel, WorkedExampleByteForByte) {
    ModelPtr m = MakeExampleModel();
    Bytes b = SaveToBytes(m.get());
    ASSERT_EQ(b.size(), 425u);

    // Header.
    EXPECT_EQ(GetU16(b, 0), 6);
    EXPECT_EQ(TextAt(b, 2, 6), "Header");
    // Header is 2 + 6 + 4 + 2 + 28 + 2 = 44 bytes, so its next field points at Geometry.
    EXPECT_EQ(GetU32(b, 8), 44u);
    EXPECT_EQ(GetU16(b, 12), 28);
    EXPECT_EQ(TextAt(b, 14, 28), kModelMagicV6);
    EXPECT_EQ(GetU16(b, 42), 0); // empty command string

    // The last section's next field holds kNoSection instead of an offset.
    std::vector<Section> s = ReadSections(b);
    ASSERT_EQ(s.size(), 5u);
    const char* names[] = {"Header", "Geometry", "Nodes", "Animation", "AnimDims"};
    const uint32_t starts[] = {0, 44, 193, 251, 399};
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ(s[i].name, names[i]);
        EXPECT_EQ(s[i].start, starts[i]);
        EXPECT_EQ(GetU32(b, s[i].nextField), i + 1 < 5 ? starts[i + 1] : kNoSection);
    }

    // Geometry: box from the animation, no LOD levels, then the records.
    EXPECT_EQ(GetF32(b, 58), -6.0f);
    EXPECT_EQ(GetF32(b, 70), 5.0f);
    EXPECT_EQ(GetU32(b, 82), 0u);
    EXPECT_EQ(GetU16(b, 86), 0);
    // 88 is the triangle count. The next 24 bytes hold the triangle's three UV pairs, then come
    // the corners at 116, 118 and 120, and the three normal bytes end at 124.
    EXPECT_EQ(GetU32(b, 88), 1u);
    EXPECT_EQ(GetF32(b, 92), m->m_pTriUVs[0].m_uv[0][0]);
    EXPECT_EQ(GetU16(b, 116), 0);
    EXPECT_EQ(GetU16(b, 118), 1);
    EXPECT_EQ(GetU16(b, 120), 2);
    EXPECT_EQ(b[124], 127); // normal z
    // Vertex count, then base vertex count. Vertex records start at 133 and take 20 bytes each, so
    // vertex 1's x sits at 153 and is 1 + 1 from SetGeometry.
    EXPECT_EQ(GetU32(b, 125), 3u);
    EXPECT_EQ(GetU32(b, 129), 3u);
    EXPECT_EQ(GetF32(b, 133 + 20), 2.0f); // vertex 1, x

    // Nodes.
    EXPECT_EQ(GetU16(b, 228), 4);
    EXPECT_EQ(TextAt(b, 230, 4), "root");
    EXPECT_EQ(b[236], 0x06);
    EXPECT_EQ(GetU32(b, 237), 3u);
    EXPECT_EQ(GetU16(b, 245), 2);
    EXPECT_EQ(GetU32(b, 247), 0u);

    // Animation: one animation, one keyframe, one anim-node record.
    EXPECT_EQ(GetU32(b, 266), 1u);
    EXPECT_EQ(TextAt(b, 272, 4), "Idle");
    EXPECT_EQ(GetU32(b, 304), 1u);
    // The keyframe's time and box take 308..335, so its string length sits at 336. The anim node's
    // position and quaternion follow at 338, with w at 362, and the vertex data starts at 366.
    EXPECT_EQ(GetU16(b, 336), 0);         // keyframe string
    EXPECT_EQ(GetF32(b, 338 + 24), 1.0f); // quaternion w
    EXPECT_EQ(b[366], m->m_pAnims[0].m_RootNode.m_pVertData[0]);

    // AnimDims.
    EXPECT_EQ(GetF32(b, 413), m->m_pAnims[0].m_vDims[0]);
}

// The ByteStream memory writer, CMemStream, CFileStream and the ByteStream file writer must all
// produce the same bytes.
TEST(SaveModel, BothStreamFamiliesWriteTheSameBytes) {
    ModelPtr m = MakeRichModel();
    Bytes expected = SaveToBytes(m.get());

    CMemStream mem;
    SaveModel(m.get(), &mem);
    EXPECT_EQ(Bytes(mem.m_pBuffer, mem.m_pBuffer + mem.GetLen()), expected);

    // A relative temporary name, removed before the last check.
    const char* name = "abc_streams.abc";
    {
        // The enclosing block ends the CFileStream's life, so the file is closed before
        // OpenFileByteStream reads it back.
        CFileStream f;
        ASSERT_TRUE(f.Open(name, "wb"));
        SaveModel(m.get(), &f);
    }
    ByteStream* in = OpenFileByteStream(name, "rb");
    ASSERT_NE(in, nullptr);
    Bytes fromFile(ByteStreamSize(in));
    in->Read(in, fromFile.data(), static_cast<uint32_t>(fromFile.size()));
    CloseFileByteStream(in);
    EXPECT_EQ(fromFile, expected);

    ByteStream* out = OpenFileByteStream(name, "wb");
    SaveModel(m.get(), out);
    // The test expects CloseFileByteStream to return 1 after a successful save.
    EXPECT_EQ(CloseFileByteStream(out), 1);
    in = OpenFileByteStream(name, "rb");
    Bytes again(ByteStreamSize(in));
    in->Read(in, again.data(), static_cast<uint32_t>(again.size()));
    CloseFileByteStream(in);
    remove(name);
    EXPECT_EQ(again, expected);
}

// The rich model has strip data, so its file gets a sixth section. The example has none, so its
// chain ends at AnimDims.
TEST(SaveModel, WritesStripsOnlyWhenTheModelHasThem) {
    ModelPtr rich = MakeRichModel();
    std::vector<Section> s = ReadSections(SaveToBytes(rich.get()));
    ASSERT_EQ(s.size(), 6u);
    EXPECT_EQ(s[5].name, "TriStrips");
    ModelPtr plain = MakeExampleModel();
    EXPECT_EQ(FindIn(ReadSections(SaveToBytes(plain.get())), "TriStrips"), nullptr);
}

// With no animation, the writer stores an inverted box: min 500000 and max -500000 on every axis.
TEST(SaveModel, ModelWithoutAnimationsGetsTheWideBox) {
    ModelPtr m(CreateModel());
    Bytes b = SaveToBytes(m.get());
    std::vector<Section> sections = ReadSections(b);
    const Section* g = FindIn(sections, "Geometry");
    ASSERT_NE(g, nullptr);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(GetF32(b, g->body + 4 * i), 500000.0f);
        EXPECT_EQ(GetF32(b, g->body + 12 + 4 * i), -500000.0f);
    }
}

// Keeps the last assertion's expression and module, so a test can tell which check fired.
struct AssertLog {
    static inline std::string expr, module;
    static void Record(const char* e, const char* mod, int) {
        expr = e;
        module = mod;
    }
};

// The handler is reset right after the save, so later assertions are not recorded here. An empty
// result means nothing was written before the refusal.
TEST(SaveModel, RefusesANullCommandStringWithoutWriting) {
    ModelPtr m = MakeExampleModel();
    m->m_CommandString = nullptr;
    SetModelAssertHandler(AssertLog::Record);
    Bytes b = SaveToBytes(m.get());
    SetModelAssertHandler(nullptr);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(AssertLog::expr, "pModel->m_CommandString");
    EXPECT_EQ(AssertLog::module, "model_save");
}

// A stream whose every write fails.
class FailingStream : public CStream {
  public:
    // Reports every write through CStream's error path. Whether that throws depends on the
    // stream's throw switch.
    int Write(const void*, uint32_t) override {
        RaiseError(CTalvIOException::kWrite);
        return 0;
    }
    int Read(void*, uint32_t) override { return 0; }
    uint32_t GetPos() override { return 0; }
    uint32_t GetLen() override { return 0; }
    int SeekTo(uint32_t) override { return 1; }
};

// The switch starts on, so the first failed write leaves SaveModel as a CTalvIOException. With it
// off, the same save returns normally.
TEST(SaveModel, FailedCStreamWriteThrowsWhileTheSwitchIsOn) {
    ModelPtr m = MakeExampleModel();
    FailingStream s;
    try {
        SaveModel(m.get(), &s);
        FAIL() << "no exception";
    } catch (const CTalvIOException& e) {
        EXPECT_EQ(e.m_nCode, CTalvIOException::kWrite);
    }
    s.SetThrowOnError(false);
    EXPECT_NO_THROW(SaveModel(m.get(), &s));
}

// BeginSection returns the offset of the new section's next field and patches the previous field.
// For "A" that is 2 + 1 = 3; the placeholder ends at 7 and "xy" at 9. "BC" therefore starts at 9,
// its field is at 9 + 2 + 2 = 13, the first field receives 9, and the total is 13 + 4 = 17.
TEST(BeginSection, PatchesThePreviousNextField) {
    ByteStream* s = NewMemByteStream();
    uint32_t first = BeginSection(s, "A", kNoSection);
    EXPECT_EQ(first, 3u);
    s->Write(s, "xy", 2);
    uint32_t second = BeginSection(s, "BC", first);
    EXPECT_EQ(second, 13u);
    uint32_t size = 0;
    const uint8_t* d = MemByteStreamData(s, &size);
    Bytes b(d, d + size);
    FreeMemByteStream(s);
    EXPECT_EQ(size, 17u);
    EXPECT_EQ(GetU32(b, 3), 9u);
    EXPECT_EQ(GetU32(b, 13), kNoSection);

    // The CStream overload must build the same 17 bytes.
    CMemStream c;
    EXPECT_EQ(BeginSection(&c, "A", kNoSection), 3u);
    c.Write("xy", 2);
    EXPECT_EQ(BeginSection(&c, "BC", 3), 13u);
    EXPECT_EQ(Bytes(c.m_pBuffer, c.m_pBuffer + c.GetLen()), b);
}

TEST(LoadModel, ReadsTheWorkedExampleBack) {
    ModelPtr src = MakeExampleModel();
    // A stored 7 must load as 0, because indices come from the tree, not from the file.
    src->m_RootNode.m_iIndex = 7; // the reader recomputes indices
    Bytes b = SaveToBytes(src.get());
    ModelPtr m = LoadFromBytes(b);
    ASSERT_NE(m, nullptr);

    EXPECT_STREQ(m->m_RootNode.m_pName, "root");
    EXPECT_EQ(m->m_RootNode.m_iIndex, 0);
    EXPECT_EQ(m->m_RootNode.m_Flags, 0x06);
    ASSERT_EQ(m->m_RootNode.m_nVertexList, 3u);
    for (uint16_t i = 0; i < 3; i++)
        EXPECT_EQ(m->m_RootNode.m_pVertexList[i], i);
    // One deforming node gives one node, one deforming node and one matrix.
    EXPECT_EQ(m->m_nNodes, 1u);
    EXPECT_EQ(m->m_nDeformNodes, 1u);
    EXPECT_EQ(m->m_nMatrices, 1u);

    ASSERT_EQ(m->m_nVerts, 3u);
    EXPECT_EQ(m->m_nBaseVerts, 3u);
    for (uint32_t v = 0; v < 3; v++) {
        EXPECT_EQ(memcmp(m->m_pVerts[v].m_vPos, src->m_pVerts[v].m_vPos, 12), 0);
        EXPECT_EQ(memcmp(m->m_pVerts[v].m_Normal, src->m_pVerts[v].m_Normal, 3), 0);
    }
    ASSERT_EQ(m->m_nTris, 1u);
    EXPECT_EQ(memcmp(m->m_pTris[0].m_Corners, src->m_pTris[0].m_Corners, 6), 0);
    EXPECT_EQ(memcmp(&m->m_pTriUVs[0], &src->m_pTriUVs[0], sizeof(CTriUVs)), 0);
    EXPECT_EQ(m->m_pTris[0].m_iNode, 0);

    ASSERT_EQ(m->m_nAnims, 1u);
    const CModelAnim& a = m->m_pAnims[0];
    EXPECT_STREQ(a.m_pName, "Idle");
    ASSERT_EQ(a.m_nKeyFrames, 1u);
    EXPECT_EQ(a.m_pKeyFrames[0].m_Time, 0u);
    EXPECT_STREQ(a.m_pKeyFrames[0].m_pString, "");
    EXPECT_EQ(
        memcmp(&a.m_pKeyFrames[0].m_Box, &src->m_pAnims[0].m_pKeyFrames[0].m_Box, sizeof(CBox)), 0);
    // Anim nodes link back to the loaded model's node and to their own animation.
    EXPECT_EQ(a.m_RootNode.m_pNode, &m->m_RootNode);
    EXPECT_EQ(a.m_RootNode.m_pAnim, &a);
    ASSERT_NE(a.m_pDeformNodes, nullptr);
    EXPECT_EQ(a.m_pDeformNodes[0], &a.m_RootNode);
    EXPECT_EQ(memcmp(a.m_RootNode.m_pVertData, src->m_pAnims[0].m_RootNode.m_pVertData, 9), 0);
    EXPECT_EQ(memcmp(a.m_vDims, src->m_pAnims[0].m_vDims, 12), 0);

    // Box and radius recomputed from the animations.
    EXPECT_EQ(m->m_Box.m_vMin[0], -6.0f);
    EXPECT_EQ(m->m_Box.m_vMax[2], 7.0f);
    EXPECT_FLOAT_EQ(m->m_Radius, std::sqrt(25.0f + 36.0f + 49.0f));
    EXPECT_FLOAT_EQ(a.m_Radius, m->m_Radius);
    ASSERT_NE(m->m_pProjUVs, nullptr);
}

// Without strips the vertices' coordinates stay 0; the scene exporter's
// reader takes the triangles' coordinates into them.
TEST(LoadModel, VertexCoordinatesFromTheTrianglesOnlyForTheSceneExporter) {
    const struct {
        const char* reader;
        ModelLoadOptions options;
        bool fromTriangles;
    } cases[] = {
        {"converters", {}, false},
        {"scene exporter", kSceneExporterLoad, true},
    };
    // The same bytes are loaded with each option set.
    Bytes b = SaveToBytes(MakeExampleModel().get());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reader);
        ModelPtr m = LoadFromBytes(b, c.options);
        ASSERT_NE(m, nullptr);
        for (int k = 0; k < 3; k++) {
            const float* uv = m->m_pTriUVs[0].m_uv[k];
            // SetGeometry gives every corner a u of at least 0.125, so a copied coordinate can
            // never look like the untouched 0.
            ASSERT_NE(uv[0], 0.0f); // else the cases could not tell the readers apart
            EXPECT_EQ(m->m_pVerts[k].m_u, c.fromTriangles ? uv[0] : 0.0f) << k;
            EXPECT_EQ(m->m_pVerts[k].m_v, c.fromTriangles ? uv[1] : 0.0f) << k;
        }
    }
}

// The scene exporter saves again the models it reads, so its reader must
// round-trip them too.
TEST(LoadModel, SaveLoadSaveIsByteForByte) {
    // Both readers, both models, and both the memory and file paths: a second save must equal the
    // first byte for byte.
    for (const ModelLoadOptions& options : {ModelLoadOptions{}, kSceneExporterLoad}) {
        SCOPED_TRACE(options.m_CopyUVsToVerts ? "scene exporter" : "converters");
        for (auto make : {MakeExampleModel, MakeRichModel}) {
            ModelPtr src = make();
            Bytes first = SaveToBytes(src.get());
            ModelPtr m = LoadFromBytes(first, options);
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(SaveToBytes(m.get()), first);
            ModelPtr viaFile = LoadFromFile(first, "abc_roundtrip.abc", options);
            ASSERT_NE(viaFile, nullptr);
            EXPECT_EQ(SaveToBytes(viaFile.get()), first);
        }
    }
}

TEST(LoadModel, KeepsStripsAndLODTable) {
    ModelPtr m = LoadFromBytes(SaveToBytes(MakeRichModel().get()));
    ASSERT_NE(m, nullptr);
    // The LOD table holds m_nLODs + 1 entries, so index 2 is valid for two levels.
    ASSERT_EQ(m->m_nLODs, 2u);
    EXPECT_EQ(m->m_pLODTable[2], 7);
    ASSERT_EQ(m->m_nStripTris, 2u);
    // Strip triangles must point into the newly loaded triangle array.
    EXPECT_EQ(m->m_pStripTris[0], &m->m_pTris[2]);
    EXPECT_EQ(m->m_pStripWords[1], 0xDEADBEEFu);
    EXPECT_EQ(m->m_pVerts[3].m_iNode, 3);
    // Triangle 2's corners are 3, 4 and 5, and vertex 3's node is 3, while the saved triangle said
    // 1.
    EXPECT_EQ(m->m_pTris[2].m_iNode, 3); // derived from the first corner
    EXPECT_STREQ(m->m_pAnims[0].m_pKeyFrames[1].m_pString, "step");
}

// Only the scene exporter's reader takes a version-6 file's LOD settings from
// its command string ("LODSTARTDIST 100;LODMAXDIST 5000").
TEST(LoadModel, LODSettingsFromTheCommandStringOnlyForTheSceneExporter) {
    const struct {
        const char* reader;
        ModelLoadOptions options;
        float start, max;
    } cases[] = {
        {"converters", {}, 200.0f, 200000.0f},
        {"scene exporter", kSceneExporterLoad, 100.0f, 5000.0f},
    };
    Bytes b = SaveToBytes(MakeRichModel().get());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reader);
        ModelPtr m = LoadFromBytes(b, c.options);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->m_LODStartDist, c.start);
        EXPECT_EQ(m->m_LODMaxDist, c.max);
    }
}

// Loaded coordinates are held within 0.0001..0.9999. Values below, and NaN, become 0.0001, and
// values above become 0.9999.
TEST(LoadModel, ClampsTriangleCoordinates) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float stored, read;
    } cases[] = {
        {0.0f, 0.0001f}, {1.0f, 0.9999f},    {-3.0f, 0.0001f},    {nan, 0.0001f},
        {0.5f, 0.5f},    {0.0001f, 0.0001f}, {0.99995f, 0.9999f}, {5e-5f, 0.0001f},
    };
    for (const auto& c : cases) {
        ModelPtr src = MakeExampleModel();
        // Only corner 1's v is varied. The other coordinates stay within the range.
        src->m_pTriUVs[0].m_uv[1][1] = c.stored;
        ModelPtr m = LoadFromBytes(SaveToBytes(src.get()));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->m_pTriUVs[0].m_uv[1][1], c.read) << c.stored;
    }
}

// An unknown "Notes" section is skipped, and sections are found by name along the chain, so the
// loaded model saves back to the original layout.
TEST(LoadModel, SectionOrderAndUnknownSectionsDoNotMatter) {
    Bytes original = SaveToBytes(MakeRichModel().get());
    std::vector<Section> s = ReadSections(original);
    auto body = [&](const char* name) { return BodyOf(original, *FindIn(s, name)); };
    Bytes shuffled = Rechain({{"TriStrips", body("TriStrips")},
                              {"Notes", Bytes{1, 2, 3}},
                              {"Animation", body("Animation")},
                              {"AnimDims", body("AnimDims")},
                              {"Nodes", body("Nodes")},
                              {"Header", body("Header")},
                              {"Geometry", body("Geometry")}});
    ModelPtr m = LoadFromBytes(shuffled);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(SaveToBytes(m.get()), original);
}

// The magic is compared exactly and with case: one lowered letter is enough to refuse the file.
TEST(LoadModel, RefusesOtherMagicsAndMissingSections) {
    Bytes good = SaveToBytes(MakeExampleModel().get());
    Bytes v5 = good;
    memcpy(v5.data() + 14, kMagicV5, 28);
    EXPECT_EQ(LoadFromBytes(v5), nullptr);
    Bytes lower = good;
    lower[14] = 'v'; // "vestmarkExport ..."
    EXPECT_EQ(LoadFromBytes(lower), nullptr);

    // A required section renamed is a missing section.
    for (size_t at : {2u, 46u, 195u, 253u}) {
        Bytes b = good;
        b[at] = 'X';
        EXPECT_EQ(LoadFromBytes(b), nullptr) << at;
    }
    Bytes noDims = good;
    noDims[401] = 'X';
    EXPECT_NE(LoadFromBytes(noDims), nullptr);
}

// Without AnimDims, each axis of an animation's dims is max(-min, max) of its first keyframe's
// box.
TEST(LoadModel, WithoutAnimDimsTakesTheFirstKeyframesBox) {
    ModelPtr src = MakeRichModel();
    Bytes b = SaveToBytes(src.get());
    std::vector<Section> s = ReadSections(b);
    std::vector<std::pair<std::string, Bytes>> parts;
    for (const Section& sec : s)
        if (sec.name != "AnimDims") parts.push_back({sec.name, BodyOf(b, sec)});
    ModelPtr m = LoadFromBytes(Rechain(parts));
    ASSERT_NE(m, nullptr);
    for (uint32_t a = 0; a < 2; a++) {
        const CBox& k0 = src->m_pAnims[a].m_pKeyFrames[0].m_Box;
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(m->m_pAnims[a].m_vDims[i], std::max(-k0.m_vMin[i], k0.m_vMax[i]));
    }
}

TEST(LoadModel, StaticModelsLoad) {
    // No animation at all.
    ModelPtr none(CreateModel());
    // No animation: the loaded box keeps min 200, and projected UVs stay 0.
    none->m_RootNode.m_pName = InternString(none.get(), "root");
    SetGeometry(none.get(), 3, {0, 1, 2});
    FinishNodes(none.get());
    ModelPtr m = LoadFromBytes(SaveToBytes(none.get()));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->m_nAnims, 0u);
    EXPECT_EQ(m->m_pProjUVs[0].m_uv[1][0], 0.0f);
    EXPECT_EQ(m->m_Box.m_vMin[0], 200.0f);

    // An animation without keyframes.
    CModelAnim* anim = AppendAnim(none.get(), 0, "Still");
    ASSERT_NE(anim, nullptr);
    BuildAnimTables(none.get(), anim);
    m = LoadFromBytes(SaveToBytes(none.get()));
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->m_nAnims, 1u);
    EXPECT_EQ(m->m_pAnims[0].m_nKeyFrames, 0u);
    EXPECT_EQ(m->m_pProjUVs[0].m_uv[0][1], 0.0f);
}

// 600 characters: the file reader keeps the first 499, while the memory reader refuses the whole
// model.
TEST(LoadModel, LongStringsAreCutToTheirCapacity) {
    ModelPtr src = MakeExampleModel();
    std::string longText(600, 'k');
    src->m_CommandString = InternString(src.get(), longText.c_str());
    Bytes b = SaveToBytes(src.get());
    ModelPtr fromFile = LoadFromFile(b, "abc_long.abc");
    ASSERT_NE(fromFile, nullptr);
    EXPECT_EQ(strlen(fromFile->m_CommandString), 499u);
    // The memory variant treats a string beyond the capacity as an error.
    EXPECT_EQ(LoadFromBytes(b), nullptr);
}

// Every prefix shorter than the whole file must fail. The file path tries every seventh length
// only, to limit temporary-file writes.
TEST(LoadModel, EveryTruncationLoadsAsNull) {
    for (auto make : {MakeExampleModel, MakeRichModel}) {
        Bytes b = SaveToBytes(make().get());
        for (size_t n = 0; n < b.size(); n++) {
            Bytes cut(b.begin(), b.begin() + n);
            EXPECT_EQ(LoadFromBytes(cut), nullptr) << n;
        }
    }
    Bytes b = SaveToBytes(MakeExampleModel().get());
    for (size_t n = 0; n < b.size(); n += 7) {
        Bytes cut(b.begin(), b.begin() + n);
        EXPECT_EQ(LoadFromFile(cut, "abc_cut.abc"), nullptr) << n;
    }
}

// Offsets of counts in the worked example; each, set huge, must be refused at
// that field, before anything is allocated or read for it.
TEST(LoadModel, HugeCountsAreRefusedAtTheirField) {
    const struct {
        const char* what;
        uint32_t at;
    } fields[] = {
        {"LOD count", 82},          {"triangle count", 88},     {"vertex count", 125},
        {"base vertex count", 129}, {"vertex list count", 237}, {"child count", 247},
        {"animation count", 266},   {"keyframe count", 304},
    };
    Bytes good = SaveToBytes(MakeExampleModel().get());
    for (const auto& f : fields) {
        // All bits set, 2^28, and 1000; each is more than the 425-byte file could hold.
        for (uint32_t value : {0xFFFFFFFFu, 0x10000000u, 1000u}) {
            Bytes b = good;
            PutU32(b, f.at, value);
            uint32_t pos = 0;
            EXPECT_EQ(LoadAndTell(b, &pos), nullptr) << f.what << " " << value;
            // The stream must be left at the count's own offset, showing that nothing was read
            // past it.
            EXPECT_EQ(pos, f.at) << f.what << " " << value;
        }
    }

    Bytes rich = SaveToBytes(MakeRichModel().get());
    std::vector<Section> sections = ReadSections(rich);
    const Section* strips = FindIn(sections, "TriStrips");
    ASSERT_NE(strips, nullptr);
    // TriStrips body: the short count, 3 shorts (6 bytes), the word count, 2 words (8 bytes), then
    // the strip triangle count.
    uint32_t counts[] = {strips->body, strips->body + 4 + 6, strips->body + 4 + 6 + 4 + 8};
    for (uint32_t at : counts) {
        Bytes b = rich;
        PutU32(b, at, 0xFFFFFFF0u);
        uint32_t pos = 0;
        EXPECT_EQ(LoadAndTell(b, &pos), nullptr) << at;
        EXPECT_EQ(pos, at);
    }
}

TEST(LoadModel, IndicesOutOfRangeAreRefused) {
    const struct {
        const char* what;
        uint32_t at;
        uint16_t value;
        uint32_t reportedAt;
    } cases[] = {
        {"triangle corner", 118, 3, 118},
        {"vertex node byte", 148, 1, 148},
        {"vertex list entry", 243, 3, 243},
    };
    Bytes good = SaveToBytes(MakeExampleModel().get());
    for (const auto& c : cases) {
        Bytes b = good;
        if (std::string(c.what) == "vertex node byte")
            b[c.at] = static_cast<uint8_t>(c.value);
        else
            PutU16(b, c.at, c.value);
        uint32_t pos = 0;
        EXPECT_EQ(LoadAndTell(b, &pos), nullptr) << c.what;
        EXPECT_EQ(pos, c.reportedAt) << c.what;
    }

    Bytes rich = SaveToBytes(MakeRichModel().get());
    std::vector<Section> sections = ReadSections(rich);
    const Section* strips = FindIn(sections, "TriStrips");
    Bytes b = rich;
    // The first strip triangle index follows its count. 4 is one past the rich model's four
    // triangles.
    PutU16(b, strips->body + 4 + 6 + 4 + 8 + 4, 4); // strip triangle 4 of 4
    EXPECT_EQ(LoadFromBytes(b), nullptr);
}

TEST(LoadModel, NodeTreeDepthIsBounded) {
    // A chain of 200 nested nodes loads and one of 300 does not, so the depth limit lies between.
    EXPECT_NE(LoadFromBytes(SaveToBytes(MakeChain(200).get())), nullptr);
    EXPECT_EQ(LoadFromBytes(SaveToBytes(MakeChain(300).get())), nullptr);
}

TEST(FindSection, StopsOnACyclicChain) {
    Bytes b = SaveToBytes(MakeExampleModel().get());
    // 262 is Animation's next field (251 + 2 + 9). Pointing it at Geometry makes Geometry, Nodes
    // and Animation loop.
    PutU32(b, 251 + 2 + 9, 44); // Animation -> Geometry
    ByteStream* s = NewMemByteStreamFrom(b.data(), static_cast<uint32_t>(b.size()));
    EXPECT_EQ(FindSection(s, "Nowhere"), 0);
    // A section reached before the loop is still found, leaving the stream at Nodes' body: 193 + 2
    // + 5 + 4 = 204.
    EXPECT_EQ(FindSection(s, "Nodes"), 1);
    EXPECT_EQ(s->Tell(s), 204u);
    // The loader's search for the optional sections runs into the cycle: a bad file.
    EXPECT_EQ(LoadModel(s), nullptr);
    FreeMemByteStream(s);

    // Header's next field pointing at 0 loops on Header alone.
    PutU32(b, 8, 0); // Header -> itself
    s = NewMemByteStreamFrom(b.data(), static_cast<uint32_t>(b.size()));
    EXPECT_EQ(FindSection(s, "Nowhere"), 0);
    EXPECT_EQ(LoadModel(s), nullptr);
    FreeMemByteStream(s);
}

TEST(FindSection, IsExactAndCaseSensitive) {
    Bytes b = SaveToBytes(MakeExampleModel().get());
    ByteStream* s = NewMemByteStreamFrom(b.data(), static_cast<uint32_t>(b.size()));
    EXPECT_EQ(FindSection(s, "animation"), 0);
    EXPECT_EQ(FindSection(s, "Anim"), 0);
    EXPECT_EQ(FindSection(s, "AnimDims"), 1);
    // 413 is the AnimDims body: 399 + 2 + 8 + 4.
    EXPECT_EQ(s->Tell(s), 413u);
    EXPECT_EQ(FindSection(nullptr, "Header"), 0);
    FreeMemByteStream(s);
}

float ReadDims(const Bytes& b, int* found) {
    ByteStream* s = NewMemByteStreamFrom(b.data(), static_cast<uint32_t>(b.size()));
    // Preset to -1, so a call that writes nothing shows through.
    float out[3] = {-1, -1, -1};
    *found = ReadModelDims(s, out);
    FreeMemByteStream(s);
    return out[0];
}

TEST(ReadModelDims, FirstKeyframeOrDimensionsSection) {
    ModelPtr src = MakeExampleModel();
    // The first keyframe's box runs from -9 to 2 in x, so the dimension is max(9, 2) = 9.
    src->m_pAnims[0].m_pKeyFrames[0].m_Box.m_vMin[0] = -9.0f;
    Bytes b = SaveToBytes(src.get());
    int found = 0;
    EXPECT_EQ(ReadDims(b, &found), 9.0f);
    EXPECT_EQ(found, 1);

    std::vector<Section> s = ReadSections(b);
    std::vector<std::pair<std::string, Bytes>> parts;
    for (const Section& sec : s)
        parts.push_back({sec.name, BodyOf(b, sec)});
    float dims[3] = {4.0f, 5.0f, 6.0f};
    // A "Dimensions" section is preferred over the keyframe box: 4 instead of 9.
    parts.push_back({"Dimensions", Bytes(reinterpret_cast<uint8_t*>(dims),
                                         reinterpret_cast<uint8_t*>(dims) + 12)});
    EXPECT_EQ(ReadDims(Rechain(parts), &found), 4.0f);
    EXPECT_EQ(found, 1);

    Bytes noKeys = b;
    // 304 is the keyframe count, 266 the animation count and 253 the first letter of "Animation".
    // Each change leaves nothing to measure.
    PutU32(noKeys, 304, 0);
    ReadDims(noKeys, &found);
    EXPECT_EQ(found, 0);
    Bytes noAnims = b;
    PutU32(noAnims, 266, 0);
    ReadDims(noAnims, &found);
    EXPECT_EQ(found, 0);
    Bytes noSection = b;
    noSection[253] = 'X';
    ReadDims(noSection, &found);
    EXPECT_EQ(found, 0);

    float out[3];
    EXPECT_EQ(ReadModelDims(nullptr, out), 0);
}

} // namespace

namespace {

// Little-endian fields appended to a section body.
struct Body {
    // Fields are appended as the raw bytes of each value, in the host's order.
    Bytes b;
    template <typename T> Body& put(T v) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
        b.insert(b.end(), p, p + sizeof(T));
        return *this;
    }
    // A u16 length followed by the characters, without a terminator, as strings are stored in the
    // file.
    Body& str(const char* s) {
        put(static_cast<uint16_t>(strlen(s)));
        b.insert(b.end(), s, s + strlen(s));
        return *this;
    }
    // 24 zero bytes, the size of a box.
    Body& box() {
        for (int i = 0; i < 6; i++)
            put(0.0f);
        return *this;
    }
};

// A version-5 file of a root with many children and animations without
// keyframes: each animation is a few bytes in the file but a whole tree of
// anim nodes in memory.
Bytes DatalessAnimationsV5(uint32_t nNodes, uint32_t nAnims) {
    // Header: the magic and an empty command string. Geometry: a zero box and zero counts in the
    // worked example's order (LOD count, a u16, triangles, vertices, base vertices).
    Body header, geometry, nodes, anims;
    header.str(kMagicV5).str("");
    geometry.box()
        .put<uint32_t>(0)
        .put<uint16_t>(0)
        .put<uint32_t>(0)
        .put<uint32_t>(0)
        .put<uint32_t>(0);
    // The root (i == 0) owns nNodes - 1 children and every other node none. Each record is a box,
    // name, index, zero flags and child count.
    for (uint32_t i = 0; i < nNodes; i++)
        nodes.box()
            .str("n")
            .put(static_cast<int16_t>(i))
            .put<uint8_t>(0)
            .put<uint32_t>(i == 0 ? nNodes - 1 : 0);
    anims.put(nAnims);
    // Each animation is a name, a u32, a box and a keyframe count of 0, which is 36 bytes on file.
    for (uint32_t a = 0; a < nAnims; a++)
        anims.str("a").put<uint32_t>(0).box().put<uint32_t>(0);
    return Rechain({{"Header", header.b},
                    {"Geometry", geometry.b},
                    {"Nodes", nodes.b},
                    {"Animation", anims.b}});
}

ModelPtr LoadV5(const Bytes& bytes) {
    ByteStream* s = NewMemByteStreamFrom(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // Version 5 makes the loader expect the version-5 magic in the header.
    ModelPtr m(LoadModelVersion(s, 5));
    FreeMemByteStream(s);
    return m;
}

} // namespace

TEST(LoadModel, Version5AnimationsWithoutKeyframesAreBounded) {
    EXPECT_NE(LoadV5(DatalessAnimationsV5(3, 2)), nullptr);
    // 2^18 anim nodes without data are the most a file may ask for.
    EXPECT_NE(LoadV5(DatalessAnimationsV5(32768, 8)), nullptr);
    EXPECT_EQ(LoadV5(DatalessAnimationsV5(32768, 9)), nullptr);
}
