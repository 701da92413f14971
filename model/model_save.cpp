// The version-6 ABC writer. One writer serves both stream families: a small
// sink adapter per family gives it write, tell and seek, and the records are
// packed into a buffer so that big models are not written a few bytes a call.
#include "model.h"

#include <bit>
#include <cstring>

#include "bytestream.h"
#include "cstream.h"

static_assert(std::endian::native == std::endian::little, "ABC files are little-endian");

namespace {

struct ByteStreamSink {
    ByteStream* s;
    void Write(const void* src, uint32_t n) { s->Write(s, src, n); }
    uint32_t Tell() { return s->Tell(s); }
    void Seek(uint32_t pos) { s->Seek(s, pos); }
};

// With its throw switch on, a CStream raises CTalvIOException on a failed
// write or seek; it passes through the writer to the caller.
struct CStreamSink {
    CStream* s;
    void Write(const void* src, uint32_t n) { s->Write(src, n); }
    uint32_t Tell() { return s->GetPos(); }
    void Seek(uint32_t pos) { s->SeekTo(pos); }
};

template <class Sink> void PutString(Sink& sink, const char* text) {
    uint16_t len = static_cast<uint16_t>(strlen(text));
    sink.Write(&len, 2);
    sink.Write(text, len);
}

// Starts a section in the chain where each section is its name, then a 4-byte next-section field
// set to kNoSection, then its body; it returns the offset of that field. If previous is given,
// that earlier field is first patched to point at the new name. For example, Header's name takes
// bytes 0–7, so its field is at 8; when Geometry begins at 44, byte 8 gets 44.
template <class Sink> uint32_t BeginSectionOn(Sink sink, const char* name, uint32_t previous) {
    if (previous != kNoSection) {
        // Read before any seek: this is where the new section's name will start, and so the value
        // the earlier field must hold.
        uint32_t here = sink.Tell();
        sink.Seek(previous);
        sink.Write(&here, 4);
        // Returns to the end so the name is not written over the patched field.
        sink.Seek(here);
    }
    PutString(sink, name);
    uint32_t nextField = sink.Tell();
    uint32_t placeholder = kNoSection;
    sink.Write(&placeholder, 4);
    return nextField;
}

// Gathers small writes in a 16 KiB buffer and passes them to the sink in large pieces. Anything
// that uses the sink's position must call Flush first; Section does. The last Flush must be called
// by the user, or the buffered tail never reaches the stream.
template <class Sink> class ModelWriter {
  public:
    explicit ModelWriter(Sink sink) : m_Sink(sink) {}

    // Bytes that do not fit are preceded by a Flush, so output order is kept. For example, with
    // 16000 bytes used, a 500-byte Put flushes and then lands at 0. A Put of 16384 or more skips
    // the buffer entirely.
    void Put(const void* src, size_t n) {
        if (m_nUsed + n > sizeof(m_Buf)) Flush();
        if (n >= sizeof(m_Buf)) {
            // Big arrays go straight through, in pieces a uint32 count can carry.
            const uint8_t* p = static_cast<const uint8_t*>(src);
            while (n > 0) {
                uint32_t piece = n > 0x40000000 ? 0x40000000 : static_cast<uint32_t>(n);
                m_Sink.Write(p, piece);
                p += piece;
                n -= piece;
            }
            return;
        }
        memcpy(m_Buf + m_nUsed, src, n);
        m_nUsed += n;
    }
    // An array the model lacks is written as zeros, so the layout stays intact.
    void PutOrZeros(const void* src, size_t n) {
        if (src) {
            Put(src, n);
            return;
        }
        static const uint8_t zeros[256] = {};
        while (n > 0) {
            size_t piece = n < sizeof(zeros) ? n : sizeof(zeros);
            Put(zeros, piece);
            n -= piece;
        }
    }
    // Writes the raw in-memory bytes of v, so each field's width in the file is the width of its
    // declared type.
    template <class T> void Value(const T& v) { Put(&v, sizeof(T)); }
    // Same layout as PutString, a 2-byte length and then the bytes with no terminator, but
    // buffered. A null name is written as a zero length.
    void String(const char* text) {
        if (!text) text = "";
        uint16_t len = static_cast<uint16_t>(strlen(text));
        Value(len);
        Put(text, len);
    }
    void Flush() {
        if (m_nUsed) m_Sink.Write(m_Buf, static_cast<uint32_t>(m_nUsed));
        m_nUsed = 0;
    }
    // BeginSectionOn reads Tell and seeks. Unflushed bytes would make Tell report too early a
    // position, and the patch and the placeholder would land ahead of them.
    uint32_t Section(const char* name, uint32_t previous) {
        Flush();
        return BeginSectionOn(m_Sink, name, previous);
    }

  private:
    Sink m_Sink;
    // Count of bytes in m_Buf not yet given to the sink; Put keeps it at most sizeof(m_Buf).
    size_t m_nUsed = 0;
    uint8_t m_Buf[16384];
};

// Min then max, 12 bytes each (three floats), 24 bytes in all.
template <class W> void WriteBox(W& w, const CBox& box) {
    w.Put(box.m_vMin, 12);
    w.Put(box.m_vMax, 12);
}

template <class W> void WriteGeometry(W& w, CModel* pModel) {
    CBox box;
    // The starting values are beaten by any real box. With no animations, this inverted box is
    // written as it stands.
    for (int i = 0; i < 3; i++) {
        box.m_vMin[i] = 500000.0f;
        box.m_vMax[i] = -500000.0f;
    }
    for (uint32_t a = 0; a < pModel->m_nAnims; a++) {
        const CBox& ab = pModel->m_pAnims[a].m_Box;
        for (int i = 0; i < 3; i++) {
            if (ab.m_vMin[i] < box.m_vMin[i]) box.m_vMin[i] = ab.m_vMin[i];
            if (ab.m_vMax[i] > box.m_vMax[i]) box.m_vMax[i] = ab.m_vMax[i];
        }
    }
    WriteBox(w, box);

    w.Value(pModel->m_nLODs);
    // The table has one more entry than the LOD count, so a model with 0 LODs still writes 2 bytes
    // here.
    w.PutOrZeros(pModel->m_pLODTable, (static_cast<size_t>(pModel->m_nLODs) + 1) * 2);

    w.Value(pModel->m_nTris);
    for (uint32_t t = 0; t < pModel->m_nTris; t++) {
        // A 33-byte triangle record: 24 bytes of UVs at 0, 6 bytes of corners at 24, 3 bytes of
        // normal at 30. It is zero-initialised so that a model without UVs writes zeros there.
        uint8_t rec[33] = {};
        if (pModel->m_pTriUVs) memcpy(rec, &pModel->m_pTriUVs[t], 24);
        const CModelTri& tri = pModel->m_pTris[t];
        memcpy(rec + 24, tri.m_Corners, 6);
        memcpy(rec + 30, tri.m_Normal, 3);
        w.Put(rec, sizeof(rec));
    }

    w.Value(pModel->m_nVerts);
    w.Value(pModel->m_nBaseVerts);
    for (uint32_t i = 0; i < pModel->m_nVerts; i++) {
        const CModelVert& v = pModel->m_pVerts[i];
        // A 20-byte vertex record: position 0–11, normal 12–14, node 15, replacement 16–17, second
        // reference 18–19. Every byte is set, so no initialiser is needed.
        uint8_t rec[20];
        memcpy(rec, v.m_vPos, 12);
        memcpy(rec + 12, v.m_Normal, 3);
        rec[15] = v.m_iNode;
        memcpy(rec + 16, &v.m_iReplacement, 2);
        memcpy(rec + 18, &v.m_iSecondRef, 2);
        w.Put(rec, sizeof(rec));
    }
}

// Writes the node tree depth first, each node before its children, with 2-byte vertex-list
// entries. Recursion is as deep as the tree.
template <class W> void WriteNode(W& w, const CModelNode* node) {
    WriteBox(w, node->m_Box);
    w.String(node->m_pName);
    w.Value(node->m_iIndex);
    w.Value(node->m_Flags);
    w.Value(node->m_nVertexList);
    w.PutOrZeros(node->m_pVertexList, static_cast<size_t>(node->m_nVertexList) * 2);
    w.Value(node->m_nChildren);
    for (uint32_t i = 0; i < node->m_nChildren; i++)
        WriteNode(w, &node->m_pChildren[i]);
}

// One record per model node, following the node tree; an anim node the model
// lacks is written as an empty one so the file still mirrors the tree.
template <class W>
void WriteAnimNode(W& w, const CModelNode* node, const CAnimNode* an, uint32_t nKeys) {
    w.PutOrZeros(an ? an->m_pKeyFrames : nullptr, static_cast<size_t>(nKeys) * 28);
    // 3 bytes per listed vertex per keyframe; for example, 3 keyframes and 3 listed vertices give
    // 27 bytes. Keyframes above take 28 bytes each.
    size_t vertBytes = static_cast<size_t>(nKeys) * node->m_nVertexList * 3;
    w.PutOrZeros(an ? an->m_pVertData : nullptr, vertBytes);
    // Without listed vertices the quantization frame is unused; a neutral one
    // keeps models read without vertex data (version 5) evaluating correctly.
    static const float kUnitScale[3] = {1.0f, 1.0f, 1.0f};
    static const float kZero[3] = {0.0f, 0.0f, 0.0f};
    // The animation's own frame is written only when there is an anim node and the node lists
    // vertices.
    bool own = an && node->m_nVertexList > 0;
    w.Put(own ? an->m_vScale : kUnitScale, 12);
    w.Put(own ? an->m_vTranslation : kZero, 12);
    for (uint32_t i = 0; i < node->m_nChildren; i++) {
        // A child anim node is used only when the parent exists, has a children array and covers
        // index i; otherwise the subtree is written as zeros with neutral frames.
        const CAnimNode* child =
            an && an->m_pChildren && i < an->m_nChildren ? &an->m_pChildren[i] : nullptr;
        WriteAnimNode(w, &node->m_pChildren[i], child, nKeys);
    }
}

// For each animation: name, length, box, keyframe count and keyframe records (time, box, string),
// then the per-node records. These follow the model's node tree, not the animation's.
template <class W> void WriteAnimations(W& w, CModel* pModel) {
    w.Value(pModel->m_nAnims);
    for (uint32_t a = 0; a < pModel->m_nAnims; a++) {
        const CModelAnim& anim = pModel->m_pAnims[a];
        w.String(anim.m_pName);
        w.Value(anim.m_Length);
        WriteBox(w, anim.m_Box);
        w.Value(anim.m_nKeyFrames);
        for (uint32_t k = 0; k < anim.m_nKeyFrames; k++) {
            const CAnimKeyFrame& key = anim.m_pKeyFrames[k];
            w.Value(key.m_Time);
            WriteBox(w, key.m_Box);
            w.String(key.m_pString);
        }
        WriteAnimNode(w, &pModel->m_RootNode, &anim.m_RootNode, anim.m_nKeyFrames);
    }
}

// Strip triangles are stored as 16-bit indices into m_pTris. A null pointer, or one outside that
// array, becomes 0. Then a u,v pair is written for each base vertex, with 0,0 for any past
// m_nVerts.
template <class W> void WriteStrips(W& w, CModel* pModel) {
    w.Value(pModel->m_nStripShorts);
    w.PutOrZeros(pModel->m_pStripShorts, static_cast<size_t>(pModel->m_nStripShorts) * 2);
    w.Value(pModel->m_nStripWords);
    w.PutOrZeros(pModel->m_pStripWords, static_cast<size_t>(pModel->m_nStripWords) * 4);
    w.Value(pModel->m_nStripTris);
    for (uint32_t i = 0; i < pModel->m_nStripTris; i++) {
        const CModelTri* tri = pModel->m_pStripTris ? pModel->m_pStripTris[i] : nullptr;
        uint16_t number = 0;
        if (tri && tri >= pModel->m_pTris && tri < pModel->m_pTris + pModel->m_nTris)
            number = static_cast<uint16_t>(tri - pModel->m_pTris);
        w.Value(number);
    }
    for (uint32_t i = 0; i < pModel->m_nBaseVerts; i++) {
        bool have = i < pModel->m_nVerts;
        w.Value(have ? pModel->m_pVerts[i].m_u : 0.0f);
        w.Value(have ? pModel->m_pVerts[i].m_v : 0.0f);
    }
}

// Sections go in the fixed order Header, Geometry, Nodes, Animation, AnimDims and then,
// optionally, TriStrips. Each Section call patches the previous one's next field, so only the last
// keeps kNoSection.
template <class Sink> void WriteModel(CModel* pModel, Sink sink) {
    // Checked before anything is written, so a refused model leaves no half file.
    if (!pModel || !MODEL_CHECK(pModel->m_CommandString, "model_save")) return;
    ModelWriter<Sink> w(sink);

    uint32_t prev = w.Section("Header", kNoSection);
    w.String(kModelMagicV6);
    w.String(pModel->m_CommandString);

    prev = w.Section("Geometry", prev);
    WriteGeometry(w, pModel);

    prev = w.Section("Nodes", prev);
    WriteNode(w, &pModel->m_RootNode);

    prev = w.Section("Animation", prev);
    WriteAnimations(w, pModel);

    prev = w.Section("AnimDims", prev);
    // No count of its own: one 12-byte entry per animation. With one animation, AnimDims at 399
    // has its field at 409 and its body at 413–424.
    for (uint32_t a = 0; a < pModel->m_nAnims; a++)
        w.Put(pModel->m_pAnims[a].m_vDims, 12);

    if (pModel->m_pStripWords) {
        // The returned field is not kept, because no section follows this one.
        w.Section("TriStrips", prev);
        WriteStrips(w, pModel);
    }
    // Without this, up to 16 KiB of buffered bytes would never reach the stream.
    w.Flush();
}

} // namespace

void SaveModel(CModel* model, ByteStream* stream) {
    // A null stream writes nothing; a null model is refused inside WriteModel.
    if (stream) WriteModel(model, ByteStreamSink{stream});
}

void SaveModel(CModel* model, CStream* stream) {
    if (stream) WriteModel(model, CStreamSink{stream});
}

// For callers that write sections themselves: pass kNoSection first, then each returned offset to
// the next call. Writes go straight to the stream, with no buffering.
uint32_t BeginSection(ByteStream* stream, const char* name, uint32_t previous) {
    return BeginSectionOn(ByteStreamSink{stream}, name, previous);
}

uint32_t BeginSection(CStream* stream, const char* name, uint32_t previous) {
    return BeginSectionOn(CStreamSink{stream}, name, previous);
}
