// The version-6 ABC reader. The file is untrusted: every count is checked
// against the bytes the stream still holds before anything is allocated, the
// node tree is bounded, and every index the evaluation code follows is checked,
// so a damaged file loads as null instead of crashing or allocating wildly.
// The first thing found wrong is recorded, with its byte offset, in the
// caller's LoadError.
#include "model.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "bytestream.h"
#include "load_error.h"

static_assert(std::endian::native == std::endian::little, "ABC files are little-endian");

const char kModelMagicV6[] = "VestmarkExport Model File v6";
const char kModelMagicV5[] = "VestmarkExport Model File v5";

namespace {

// Node indices are int16, so a model holds at most 32768 nodes; the tree is
// read recursively, so its depth is bounded too. Vertex node bytes must name an
// existing node, which in practice keeps the nodes that own vertices below 256.
constexpr uint32_t kMaxNodes = 32768;
constexpr int kMaxNodeDepth = 256;

constexpr uint32_t kMagicCapacity = 100;
constexpr uint32_t kCommandCapacity = 500;
constexpr uint32_t kNameCapacity = 500;
constexpr uint32_t kSectionNameCapacity = 256;

// Smallest possible records, for checking counts before allocating.
constexpr uint64_t kMinSectionHeader = 2 + 4;
constexpr uint64_t kMinNodeRecord = 24 + 2 + 2 + 1 + 4 + 4;
constexpr uint64_t kMinKeyFrameRecord = 4 + 24 + 2;
constexpr uint64_t kAnimNodeFixed = 12 + 12;
constexpr uint64_t kMinAnimRecord = 2 + 4 + 24 + 4;
constexpr uint64_t kTriRecord = 33;
constexpr uint64_t kVertRecord = 20;

// A version-5 animation without keyframes takes no bytes per node in the file
// yet needs a whole anim-node tree in memory; the number of such nodes is
// bounded so that a small file cannot ask for gigabytes.
constexpr uint64_t kMaxDatalessAnimNodes = 1u << 18;

std::string N(uint64_t v) {
    return std::to_string(v);
}

// Text from the file, quoted for a message: control bytes and quotes escaped,
// so a foreign file cannot put anything odd on the user's terminal.
std::string QuotedText(const char* text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (const char* p = text; *p && out.size() < 60; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Reads with bounds: every read is checked against the stream's length first.
// On the first failure the reader stops for good, remembers where the bad
// field starts (so the caller can leave the stream there) and records why.
struct Reader {
    ByteStream* s;
    uint32_t size;
    int version; // 6, or 5 for the older layout the upgrader reads
    LoadError* err;
    ModelLoadOptions options;
    uint32_t pos = 0;
    bool bad = false;
    int64_t badAt = -1;             // where the bad field starts, -1 when no field is to blame
    const char* section = "Header"; // the section being read, for messages

    void Fail(LoadErrorCode code, int64_t at, std::string text) {
        if (bad) return;
        bad = true;
        badAt = at;
        if (err) err->Set(code, at, std::move(text));
    }
    // A field of n bytes at pos that the file does not hold.
    void FailShort(uint64_t n) {
        Fail(LOAD_TRUNCATED, pos,
             "file ends at byte " + N(size) + " in the " + section + " section, expected " +
                 N(pos + n));
    }
    void FailValue(uint32_t at, std::string text) { Fail(LOAD_BAD_VALUE, at, std::move(text)); }
    void FailMemory() {
        Fail(LOAD_NO_MEMORY, pos, std::string("not enough memory for the ") + section + " section");
    }
    // Checks an allocation; a null one fails the load.
    bool Have(const void* p) {
        if (!p) FailMemory();
        return p != nullptr;
    }

    uint64_t Remaining() const { return pos <= size ? size - pos : 0; }
    bool Get(void* dst, uint64_t n) {
        if (bad) return false;
        if (n > Remaining()) {
            FailShort(n);
            return false;
        }
        if (n) s->Read(s, dst, static_cast<uint32_t>(n));
        pos += static_cast<uint32_t>(n);
        return true;
    }
    template <class T> bool Value(T* v) { return Get(v, sizeof(T)); }
    // A count whose records (each at least minRecord bytes) must fit in what
    // remains after it. what names the count in messages ("vertex count").
    bool Count(uint32_t* n, uint64_t minRecord, const char* what) {
        uint32_t at = pos;
        if (!Value(n)) return false;
        uint64_t need = static_cast<uint64_t>(*n) * minRecord;
        if (need > Remaining()) {
            Fail(LOAD_TRUNCATED, at,
                 std::string(what) + " " + N(*n) + " at byte " + N(at) + " needs " + N(need) +
                     " bytes, but the file ends at byte " + N(size));
            return false;
        }
        return true;
    }
    bool String(char* dst, uint32_t capacity) {
        dst[0] = 0;
        uint32_t at = pos;
        uint16_t len = 0;
        if (!Value(&len)) return false;
        if (len > Remaining()) {
            pos = at;
            FailShort(2u + len);
            return false;
        }
        if (len < capacity) {
            if (!Get(dst, len)) return false;
            dst[len] = 0;
            return true;
        }
        // Longer than the reader takes: the stream variants differ here (the
        // file one cuts the string, the memory one refuses it), so the stream
        // itself reads it.
        s->Seek(s, at);
        s->ReadString(s, dst, capacity);
        pos = s->Tell(s);
        if (s->Failed(s) || pos > size) {
            pos = at;
            FailValue(at, "string of " + N(len) + " bytes at byte " + N(at) +
                              " is longer than the " + N(capacity - 1) + " the reader takes");
            return false;
        }
        return true;
    }
};

enum SectionLookup { kSectionAbsent = 0, kSectionFound = 1, kChainBroken = -1 };

// One section header of the chain: its name and its next field.
struct ChainLink {
    uint32_t nextAt; // position of the next field
    uint32_t next;
    bool ok; // false when the header does not fit in the file
};

// The name is cut to the buffer; no name searched for is anywhere near that
// long, so a cut one can never match.
ChainLink ReadLink(ByteStream* s, uint32_t size, uint32_t here, char* name) {
    name[0] = 0;
    if (here > size || size - here < kMinSectionHeader) return {here, 0, false};
    s->Seek(s, here);
    uint16_t len = StreamRead<uint16_t>(s);
    uint32_t nextAt = here + 2 + len;
    if (s->Failed(s) || static_cast<uint64_t>(len) + kMinSectionHeader > size - here)
        return {here, 0, false};
    uint32_t kept = len < kSectionNameCapacity ? len : kSectionNameCapacity - 1;
    s->Read(s, name, kept);
    name[kept] = 0;
    if (kept < len) s->Seek(s, nextAt);
    uint32_t next = StreamRead<uint32_t>(s);
    return {nextAt, next, !s->Failed(s)};
}

// After a loop was found with cycle length lam: the next field that first
// leads back to a section already visited, walking from the start.
uint32_t FirstLoopField(ByteStream* s, uint32_t size, uint64_t lam) {
    char name[kSectionNameCapacity];
    uint32_t ahead = 0, behind = 0, last = 0;
    for (uint64_t i = 0; i < lam; i++) {
        last = ahead;
        ahead = ReadLink(s, size, ahead, name).next;
    }
    while (ahead != behind) {
        last = ahead;
        ahead = ReadLink(s, size, ahead, name).next;
        behind = ReadLink(s, size, behind, name).next;
    }
    return ReadLink(s, size, last, name).nextAt;
}

// The section walk shared by FindSection and the loader. A chain that ends
// properly (0xFFFFFFFF) without the name means absent; a chain that leaves the
// stream, cannot be read or comes back to a section it has seen is broken, and
// why (when given) says where it went wrong. Loops are found with Brent's
// method, so the walk needs no memory however long the chain.
SectionLookup FindSectionIn(ByteStream* s, uint32_t size, const char* name, LoadError* why) {
    uint64_t maxVisits = 2 * (size / kMinSectionHeader + 1);
    char buf[kSectionNameCapacity];
    uint32_t here = 0, saved = 0;
    uint64_t power = 1, lam = 1;
    for (uint64_t visit = 0; visit < maxVisits; visit++) {
        ChainLink link = ReadLink(s, size, here, buf);
        if (!link.ok) {
            if (!why) return kChainBroken;
            if (here == 0 && size == 0)
                why->Set(LOAD_NOT_THIS_KIND, 0, "the file is empty");
            else if (here == 0)
                why->Set(LOAD_NOT_THIS_KIND, 0, "not a model file (no section header at byte 0)");
            else
                why->Set(LOAD_TRUNCATED, here,
                         "section header at byte " + N(here) +
                             " runs past the end of the file at byte " + N(size));
            return kChainBroken;
        }
        if (strcmp(buf, name) == 0) return kSectionFound;
        if (link.next == kNoSection) return kSectionAbsent;
        if (link.next > size - kMinSectionHeader) {
            if (why)
                why->Set(LOAD_TRUNCATED, link.nextAt,
                         "section chain at byte " + N(link.nextAt) + " leads to byte " +
                             N(link.next) + ", past the end of the file at byte " + N(size));
            return kChainBroken;
        }
        if (link.next == saved) {
            if (why) {
                uint32_t at = FirstLoopField(s, size, lam);
                why->Set(LOAD_BAD_VALUE, at, "section chain loops at byte " + N(at));
            }
            return kChainBroken;
        }
        if (power == lam) {
            saved = link.next;
            power *= 2;
            lam = 0;
        }
        lam++;
        here = link.next;
    }
    if (why) why->Set(LOAD_BAD_VALUE, here, "section chain runs longer than the file can hold");
    return kChainBroken;
}

// Finds a section for the loader; a broken chain fails the load, and so does
// a missing section that is required.
bool Find(Reader& r, const char* name, bool required) {
    if (r.bad) return false;
    LoadError why;
    SectionLookup found = FindSectionIn(r.s, r.size, name, &why);
    // A chain that breaks before the Header is found is no model's chain: the
    // writer puts the Header first, so a file cut short still has it.
    if (found == kChainBroken && strcmp(name, "Header") == 0 && why.code != LOAD_NOT_THIS_KIND)
        r.Fail(LOAD_NOT_THIS_KIND, why.offset, "not a model file (" + why.text + ")");
    else if (found == kChainBroken)
        r.Fail(why.code, why.offset, why.text);
    if (found == kSectionAbsent && required)
        r.Fail(LOAD_NOT_THIS_KIND, -1,
               strcmp(name, "Header") == 0 ? "not a model file (no \"Header\" section)"
                                           : std::string("no \"") + name + "\" section");
    if (found != kSectionFound) return false;
    r.pos = r.s->Tell(r.s);
    r.section = name;
    return true;
}

float ClampUV(float v) {
    if (!(v >= 0.0001f)) return 0.0001f;
    if (v > 0.9999f) return 0.9999f;
    return v;
}

bool ReadGeometry(Reader& r, CModel* m, uint32_t* vertsAtOut) {
    if (!r.Get(&m->m_Box, 24)) return false;
    if (!r.Count(&m->m_nLODs, 2, "LOD count")) return false;
    uint64_t lodEntries = static_cast<uint64_t>(m->m_nLODs) + 1;
    if (lodEntries * 2 > r.Remaining()) {
        r.FailShort(lodEntries * 2);
        return false;
    }
    m->m_pLODTable = static_cast<uint16_t*>(ModelAllocArray(lodEntries, 2));
    if (!r.Have(m->m_pLODTable) || !r.Get(m->m_pLODTable, lodEntries * 2)) return false;

    uint32_t nTris = 0;
    if (!r.Count(&nTris, kTriRecord, "triangle count")) return false;
    uint32_t trisAt = r.pos;
    m->m_pTris = static_cast<CModelTri*>(ModelAllocArray(nTris, sizeof(CModelTri)));
    m->m_pTriUVs = static_cast<CTriUVs*>(ModelAllocArray(nTris, sizeof(CTriUVs)));
    m->m_pProjUVs = static_cast<CTriUVs*>(ModelAllocArray(nTris, sizeof(CTriUVs)));
    if (!r.Have(m->m_pTris) || !r.Have(m->m_pTriUVs) || !r.Have(m->m_pProjUVs)) return false;
    m->m_nTris = nTris;
    // Records are fetched in blocks and decoded field by field.
    uint8_t block[kTriRecord * 256];
    for (uint32_t t = 0; t < nTris;) {
        uint32_t n = nTris - t < 256 ? nTris - t : 256;
        if (!r.Get(block, n * kTriRecord)) return false;
        for (uint32_t i = 0; i < n; i++, t++) {
            const uint8_t* rec = block + i * kTriRecord;
            float uv[6];
            memcpy(uv, rec, 24);
            for (int c = 0; c < 6; c++)
                m->m_pTriUVs[t].m_uv[c / 2][c % 2] = r.version == 5 ? uv[c] : ClampUV(uv[c]);
            memcpy(m->m_pTris[t].m_Corners, rec + 24, 6);
            memcpy(m->m_pTris[t].m_Normal, rec + 30, 3);
        }
    }

    uint32_t nVerts = 0;
    if (!r.Count(&nVerts, kVertRecord, "vertex count")) return false;
    uint32_t baseAt = r.pos;
    if (!r.Value(&m->m_nBaseVerts)) return false;
    if (m->m_nBaseVerts > nVerts) {
        r.FailValue(baseAt, "base vertex count " + N(m->m_nBaseVerts) + " at byte " + N(baseAt) +
                                " is more than the " + N(nVerts) + " vertices");
        return false;
    }
    uint32_t vertsAt = r.pos;
    *vertsAtOut = vertsAt;
    m->m_pVerts = static_cast<CModelVert*>(ModelAllocArray(nVerts, sizeof(CModelVert)));
    if (!r.Have(m->m_pVerts)) return false;
    m->m_nVerts = nVerts;
    uint8_t vblock[kVertRecord * 256];
    for (uint32_t v = 0; v < nVerts;) {
        uint32_t n = nVerts - v < 256 ? nVerts - v : 256;
        if (!r.Get(vblock, n * kVertRecord)) return false;
        for (uint32_t i = 0; i < n; i++, v++) {
            const uint8_t* rec = vblock + i * kVertRecord;
            CModelVert& vert = m->m_pVerts[v];
            memcpy(vert.m_vPos, rec, 12);
            memcpy(vert.m_Normal, rec + 12, 3);
            vert.m_iNode = rec[15];
            memcpy(&vert.m_iReplacement, rec + 16, 2);
            memcpy(&vert.m_iSecondRef, rec + 18, 2);
            if (v >= m->m_nBaseVerts && vert.m_iReplacement >= nVerts) {
                uint32_t at = vertsAt + v * static_cast<uint32_t>(kVertRecord) + 16;
                r.FailValue(at, "replacement vertex " + N(vert.m_iReplacement) + " of vertex " +
                                    N(v) + " out of range at byte " + N(at) + " (" + N(nVerts) +
                                    " vertices)");
                return false;
            }
        }
    }

    for (uint32_t t = 0; t < nTris; t++) {
        CModelTri& tri = m->m_pTris[t];
        for (int c = 0; c < 3; c++) {
            if (tri.m_Corners[c] >= nVerts) {
                uint32_t at = trisAt + t * static_cast<uint32_t>(kTriRecord) + 24 + 2 * c;
                r.FailValue(at, "vertex index " + N(tri.m_Corners[c]) + " out of range at byte " +
                                    N(at) + " (triangle " + N(t) + ", " + N(nVerts) + " vertices)");
                return false;
            }
        }
        tri.m_iNode = m->m_pVerts[tri.m_Corners[0]].m_iNode;
    }
    return true;
}

bool ReadNode(Reader& r, CModel* m, CModelNode* node, int depth, uint32_t* nNodes) {
    char name[kNameCapacity];
    if (!r.Get(&node->m_Box, 24) || !r.String(name, sizeof(name))) return false;
    node->m_pName = InternString(m, name);
    if (!r.Have(node->m_pName)) return false;
    if (!r.Value(&node->m_iIndex) || !r.Value(&node->m_Flags)) return false;

    // Version 5 has no vertex lists: every node's list is empty.
    uint32_t nList = 0;
    if (r.version != 5 && !r.Count(&nList, 2, "vertex list count")) return false;
    node->m_pVertexList = static_cast<uint16_t*>(ModelAllocArray(nList, 2));
    if (!r.Have(node->m_pVertexList)) return false;
    node->m_nVertexList = nList;
    uint32_t listAt = r.pos;
    if (!r.Get(node->m_pVertexList, static_cast<uint64_t>(nList) * 2)) return false;
    for (uint32_t i = 0; i < nList; i++) {
        if (node->m_pVertexList[i] >= m->m_nVerts) {
            r.FailValue(listAt + i * 2, "vertex index " + N(node->m_pVertexList[i]) +
                                            " out of range at byte " + N(listAt + i * 2) +
                                            " (vertex list of node " + QuotedText(name) + ", " +
                                            N(m->m_nVerts) + " vertices)");
            return false;
        }
    }

    uint32_t childrenAt = r.pos;
    uint32_t nChildren = 0;
    if (!r.Count(&nChildren, r.version == 5 ? kMinNodeRecord - 4 : kMinNodeRecord, "child count"))
        return false;
    if (nChildren > 0 && depth >= kMaxNodeDepth) {
        r.Fail(LOAD_TOO_LARGE, childrenAt,
               "node tree deeper than " + N(kMaxNodeDepth) + " levels at byte " + N(childrenAt));
        return false;
    }
    if (nChildren > kMaxNodes - *nNodes) {
        r.Fail(LOAD_TOO_LARGE, childrenAt,
               "more than " + N(kMaxNodes) + " nodes at byte " + N(childrenAt));
        return false;
    }
    *nNodes += nChildren;
    if (nChildren == 0) return true;
    node->m_pChildren = NewNodes(nChildren);
    if (!r.Have(node->m_pChildren)) return false;
    node->m_nChildren = nChildren;
    for (uint32_t i = 0; i < nChildren; i++)
        if (!ReadNode(r, m, &node->m_pChildren[i], depth + 1, nNodes)) return false;
    return true;
}

bool ReadAnimNode(Reader& r, CModelAnim* anim, CAnimNode* an, CModelNode* node) {
    an->m_pNode = node;
    an->m_pAnim = anim;
    uint64_t nKeys = anim->m_nKeyFrames;
    uint64_t vertBytes = nKeys * node->m_nVertexList * 3;
    // Version 5 stores transforms only; scale and translation stay 0 in memory.
    uint64_t fixed = r.version == 5 ? 0 : kAnimNodeFixed;
    if (nKeys * 28 + vertBytes + fixed > r.Remaining()) {
        r.FailShort(nKeys * 28 + vertBytes + fixed);
        return false;
    }
    an->m_pKeyFrames = static_cast<CNodeKeyFrame*>(ModelAllocArray(nKeys, sizeof(CNodeKeyFrame)));
    an->m_pVertData = static_cast<uint8_t*>(ModelAlloc(vertBytes));
    if (!r.Have(an->m_pKeyFrames) || !r.Have(an->m_pVertData)) return false;
    if (!r.Get(an->m_pKeyFrames, nKeys * 28) || !r.Get(an->m_pVertData, vertBytes)) return false;
    if (r.version != 5 && (!r.Get(an->m_vScale, 12) || !r.Get(an->m_vTranslation, 12)))
        return false;
    if (node->m_nChildren == 0) return true;
    an->m_pChildren =
        static_cast<CAnimNode*>(ModelAllocArray(node->m_nChildren, sizeof(CAnimNode)));
    if (!r.Have(an->m_pChildren)) return false;
    an->m_nChildren = node->m_nChildren;
    for (uint32_t i = 0; i < node->m_nChildren; i++)
        if (!ReadAnimNode(r, anim, &an->m_pChildren[i], &node->m_pChildren[i])) return false;
    return true;
}

float BoxRadius(const CBox& box) {
    float a = 0, b = 0;
    for (int i = 0; i < 3; i++) {
        a += box.m_vMin[i] * box.m_vMin[i];
        b += box.m_vMax[i] * box.m_vMax[i];
    }
    return std::sqrt(a > b ? a : b);
}

bool ReadAnimations(Reader& r, CModel* m) {
    uint32_t nAnims = 0;
    uint64_t minRecord =
        kMinAnimRecord + static_cast<uint64_t>(m->m_nNodes) * (r.version == 5 ? 0 : kAnimNodeFixed);
    if (!r.Count(&nAnims, minRecord, "animation count")) return false;
    m->m_pAnims = NewAnims(nAnims);
    if (!r.Have(m->m_pAnims)) return false;
    m->m_nAnims = nAnims;
    char text[kNameCapacity];
    uint64_t datalessAnimNodes = 0;
    for (uint32_t a = 0; a < nAnims; a++) {
        CModelAnim* anim = &m->m_pAnims[a];
        if (!r.String(text, sizeof(text))) return false;
        anim->m_pName = InternString(m, text);
        if (!r.Have(anim->m_pName)) return false;
        if (!r.Value(&anim->m_Length) || !r.Get(&anim->m_Box, 24)) return false;
        uint32_t nKeys = 0;
        if (!r.Count(&nKeys, kMinKeyFrameRecord, "keyframe count")) return false;
        if (r.version == 5 && nKeys == 0) {
            datalessAnimNodes += m->m_nNodes;
            if (datalessAnimNodes > kMaxDatalessAnimNodes) {
                r.Fail(LOAD_TOO_LARGE, r.pos - 4,
                       "animation " + N(a) + " at byte " + N(r.pos - 4) +
                           " has no keyframes, and the animations without keyframes need more "
                           "than " +
                           N(kMaxDatalessAnimNodes) + " anim nodes");
                return false;
            }
        }
        anim->m_pKeyFrames = NewKeyFrames(nKeys);
        if (!r.Have(anim->m_pKeyFrames)) return false;
        anim->m_nKeyFrames = nKeys;
        for (uint32_t k = 0; k < nKeys; k++) {
            CAnimKeyFrame* key = &anim->m_pKeyFrames[k];
            if (!r.Value(&key->m_Time) || !r.Get(&key->m_Box, 24) || !r.String(text, sizeof(text)))
                return false;
            key->m_pString = InternString(m, text);
            if (!r.Have(key->m_pString)) return false;
        }
        anim->m_Radius = BoxRadius(anim->m_Box);
        // A static animation (no keyframe) keeps dimensions 0.
        if (nKeys > 0) {
            const CBox& kb = anim->m_pKeyFrames[0].m_Box;
            for (int i = 0; i < 3; i++)
                anim->m_vDims[i] = -kb.m_vMin[i] > kb.m_vMax[i] ? -kb.m_vMin[i] : kb.m_vMax[i];
        }
        if (!ReadAnimNode(r, anim, &anim->m_RootNode, &m->m_RootNode)) return false;
        if (!BuildAnimTables(m, anim)) {
            r.FailMemory();
            return false;
        }
    }
    return true;
}

bool ReadStrips(Reader& r, CModel* m) {
    uint32_t n = 0;
    if (!r.Count(&n, 2, "strip short count")) return false;
    m->m_pStripShorts = static_cast<uint16_t*>(ModelAllocArray(n, 2));
    if (!r.Have(m->m_pStripShorts)) return false;
    m->m_nStripShorts = n;
    if (!r.Get(m->m_pStripShorts, static_cast<uint64_t>(n) * 2)) return false;

    if (!r.Count(&n, 4, "strip word count")) return false;
    m->m_pStripWords = static_cast<uint32_t*>(ModelAllocArray(n, 4));
    if (!r.Have(m->m_pStripWords)) return false;
    m->m_nStripWords = n;
    if (!r.Get(m->m_pStripWords, static_cast<uint64_t>(n) * 4)) return false;

    if (!r.Count(&n, 2, "strip triangle count")) return false;
    m->m_pStripTris = static_cast<CModelTri**>(ModelAllocArray(n, sizeof(CModelTri*)));
    if (!r.Have(m->m_pStripTris)) return false;
    m->m_nStripTris = n;
    for (uint32_t i = 0; i < n; i++) {
        uint16_t number = 0;
        uint32_t at = r.pos;
        if (!r.Value(&number)) return false;
        if (number >= m->m_nTris) {
            r.FailValue(at, "strip triangle " + N(number) + " out of range at byte " + N(at) +
                                " (" + N(m->m_nTris) + " triangles)");
            return false;
        }
        m->m_pStripTris[i] = &m->m_pTris[number];
    }

    for (uint32_t i = 0; i < m->m_nBaseVerts; i++)
        if (!r.Value(&m->m_pVerts[i].m_u) || !r.Value(&m->m_pVerts[i].m_v)) return false;
    return true;
}

bool ReadHeader(Reader& r, CModel* pModel) {
    char text[kCommandCapacity];
    if (!Find(r, "Header", true)) return false;
    uint32_t magicAt = r.pos;
    // Without its whole header text a file cannot be told for a model.
    uint32_t magicLen = sizeof(kModelMagicV6) - 1;
    if (r.Remaining() < 2 + magicLen) {
        r.Fail(LOAD_NOT_THIS_KIND, magicAt,
               "not a model file (file ends at byte " + N(r.size) + " in its header text)");
        return false;
    }
    if (!r.String(text, kMagicCapacity)) return false;
    const char* magic = r.version == 5 ? kModelMagicV5 : kModelMagicV6;
    if (strcmp(text, magic) != 0) {
        std::string header = "(header text " + QuotedText(text) + ")";
        if (strcmp(text, kModelMagicV5) == 0 || strcmp(text, kModelMagicV6) == 0)
            r.Fail(LOAD_NOT_THIS_KIND, magicAt,
                   std::string("a version-") + (r.version == 5 ? "6" : "5") +
                       " model, not version " + N(r.version) + " " + header);
        else
            r.Fail(LOAD_NOT_THIS_KIND, magicAt, "not a model file " + header);
        return false;
    }
    if (!r.String(text, kCommandCapacity)) return false;
    pModel->m_CommandString = InternString(pModel, text);
    if (!r.Have(pModel->m_CommandString)) return false;
    if (r.version == 5 || r.options.m_ParseLODKeys) ParseLODKeys(pModel);
    return true;
}

bool ReadModel(Reader& r, CModel* pModel) {
    if (!ReadHeader(r, pModel)) return false;

    uint32_t vertsAt = 0;
    if (!Find(r, "Geometry", true) || !ReadGeometry(r, pModel, &vertsAt)) return false;

    if (!Find(r, "Nodes", true)) return false;
    uint32_t nNodes = 1;
    if (!ReadNode(r, pModel, &pModel->m_RootNode, 0, &nNodes)) return false;
    if (!BuildNodeTables(pModel) || !BuildDeformingTable(pModel) || !AllocNodeMatrices(pModel)) {
        r.FailMemory();
        return false;
    }
    for (uint32_t v = 0; v < pModel->m_nVerts; v++) {
        if (pModel->m_pVerts[v].m_iNode >= pModel->m_nNodes) {
            uint32_t at = vertsAt + v * static_cast<uint32_t>(kVertRecord) + 15;
            r.FailValue(at, "vertex " + N(v) + " at byte " + N(at) + " names node " +
                                N(pModel->m_pVerts[v].m_iNode) + ", but the node count is " +
                                N(pModel->m_nNodes));
            return false;
        }
    }

    if (!Find(r, "Animation", true) || !ReadAnimations(r, pModel)) return false;

    // Static models (no animation, or no keyframe in the first) keep their
    // projected coordinates at 0.
    uint32_t iAnim = 0, iKeyFrame = 0;
    if (pModel->m_nAnims > 0 && pModel->m_pAnims[0].m_nKeyFrames > 0) {
        CModelAnim* pAnim = &pModel->m_pAnims[iAnim];
        if (!MODEL_CHECK(iAnim < pModel->m_nAnims, "model_load") ||
            !MODEL_CHECK(iKeyFrame < pAnim->m_nKeyFrames, "model_load"))
            return false;
        ComputeProjectedUVs(pModel, iAnim, iKeyFrame);
    }

    for (int i = 0; i < 3; i++) {
        pModel->m_Box.m_vMin[i] = 200.0f;
        pModel->m_Box.m_vMax[i] = -200.0f;
    }
    for (uint32_t a = 0; a < pModel->m_nAnims; a++) {
        const CBox& ab = pModel->m_pAnims[a].m_Box;
        for (int i = 0; i < 3; i++) {
            if (ab.m_vMin[i] < pModel->m_Box.m_vMin[i]) pModel->m_Box.m_vMin[i] = ab.m_vMin[i];
            if (ab.m_vMax[i] > pModel->m_Box.m_vMax[i]) pModel->m_Box.m_vMax[i] = ab.m_vMax[i];
        }
    }
    pModel->m_Radius = BoxRadius(pModel->m_Box);

    if (Find(r, "AnimDims", false)) {
        for (uint32_t a = 0; a < pModel->m_nAnims; a++)
            if (!r.Get(pModel->m_pAnims[a].m_vDims, 12)) return false;
    }
    if (Find(r, "TriStrips", false) && !ReadStrips(r, pModel)) return false;
    if (r.options.m_CopyUVsToVerts) CopyUVsToVerts(pModel);
    return !r.bad;
}

} // namespace

int FindSection(ByteStream* stream, const char* name) {
    if (!stream || !name) return 0;
    return FindSectionIn(stream, ByteStreamSize(stream), name, nullptr) == kSectionFound;
}

CModel* LoadModel(ByteStream* stream, LoadError* err, const ModelLoadOptions& options) {
    return LoadModelVersion(stream, 6, err, options);
}

CModel* LoadModelVersion(ByteStream* stream, int version, LoadError* err,
                         const ModelLoadOptions& options) {
    if (!stream || (version != 5 && version != 6)) {
        if (err) err->Set(LOAD_BAD_VALUE, -1, "no stream, or a version other than 5 and 6");
        return nullptr;
    }
    CModel* model = CreateModel();
    if (!model) {
        if (err) err->Set(LOAD_NO_MEMORY, -1, "not enough memory for a model");
        return nullptr;
    }
    Reader r{stream, ByteStreamSize(stream), version, err, options};
    bool ok = ReadModel(r, model);
    // Leave the stream at the bad field.
    if (r.bad && r.badAt >= 0) stream->Seek(stream, static_cast<uint32_t>(r.badAt));
    if (!ok || stream->Failed(stream)) {
        if (err && !r.bad) err->Set(LOAD_TRUNCATED, r.pos, "read error at byte " + N(r.pos));
        FreeModel(model);
        return nullptr;
    }
    return model;
}

CModel* LoadModelFile(const char* path, int version, LoadError* err,
                      const ModelLoadOptions& options) {
    ByteStream* s = path ? OpenFileByteStream(path, "rb") : nullptr;
    if (!s) {
        if (err) err->Set(LOAD_CANNOT_OPEN, -1, OpenFailureText(path ? errno : ENOENT));
        return nullptr;
    }
    CModel* model = LoadModelVersion(s, version, err, options);
    CloseFileByteStream(s);
    return model;
}

// True when the stream's Header section holds the older layout's text; *at
// is where that text starts.
static bool HeaderIsVersion5(ByteStream* s, int64_t* at) {
    if (FindSectionIn(s, ByteStreamSize(s), "Header", nullptr) != kSectionFound) return false;
    *at = s->Tell(s);
    char magic[kMagicCapacity];
    s->ReadString(s, magic, sizeof(magic));
    return !s->Failed(s) && strcmp(magic, kModelMagicV5) == 0;
}

CModel* LoadCurrentModelFile(const char* path, LoadError* err) {
    LoadError why;
    CModel* model = LoadModelFile(path, 6, &why);
    if (model || why.code != LOAD_NOT_THIS_KIND) {
        if (err) err->Set(why.code, why.offset, why.text);
        return model;
    }
    int64_t at = -1;
    bool older = false;
    if (ByteStream* s = OpenFileByteStream(path, "rb")) {
        older = HeaderIsVersion5(s, &at);
        CloseFileByteStream(s);
    }
    if (older) {
        // A good version-5 file only wants converting; a damaged one is said
        // to be damaged, as the upgrader says of it.
        LoadError v5;
        CModel* old = LoadModelFile(path, 5, &v5);
        why.Clear();
        if (old) {
            FreeModel(old);
            why.Set(LOAD_NOT_THIS_KIND, at,
                    "version-5 model; convert it to version 6 with uplevel");
        } else {
            why.Set(v5.code, v5.offset, "damaged version-5 model: " + v5.text);
        }
    }
    if (err) err->Set(why.code, why.offset, why.text);
    return nullptr;
}

int ReadModelDims(ByteStream* stream, float out[3]) {
    if (!stream || !out) return 0;
    uint32_t size = ByteStreamSize(stream);
    if (FindSectionIn(stream, size, "Dimensions", nullptr) == kSectionFound) {
        float dims[3];
        stream->Read(stream, dims, sizeof(dims));
        if (stream->Failed(stream)) return 0;
        memcpy(out, dims, sizeof(dims));
        return 1;
    }
    if (FindSectionIn(stream, size, "Animation", nullptr) != kSectionFound) return 0;
    if (StreamRead<uint32_t>(stream) == 0) return 0;
    char name[kNameCapacity];
    stream->ReadString(stream, name, sizeof(name));
    StreamRead<uint32_t>(stream); // length
    CBox box;
    stream->Read(stream, &box, sizeof(box));
    if (StreamRead<uint32_t>(stream) == 0) return 0;
    StreamRead<uint32_t>(stream); // first keyframe's time
    CBox first;
    stream->Read(stream, &first, sizeof(first));
    if (stream->Failed(stream)) return 0;
    for (int i = 0; i < 3; i++) {
        float a = std::fabs(first.m_vMin[i]), b = std::fabs(first.m_vMax[i]);
        out[i] = a > b ? a : b;
    }
    return 1;
}
