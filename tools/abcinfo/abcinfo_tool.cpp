/*
 * Inspects an ABC model file for the abcinfo command. It first walks the file's linked chain of
 * sections on its own, recording each section's name, offset and next pointer, then loads the
 * whole model through LoadCurrentModelFile. AbcSummaryText and AbcSummaryJson turn the loaded
 * CModel, plus that section list, into plain text or a JSON object, and the JSON can also list
 * every vertex and triangle. AbcInfoMain parses the command line, calls InspectAbcFile, prints one
 * summary and frees the model, exiting 0 on success, 1 when loading fails and 2 on bad usage.
 */
#include "abcinfo_tool.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <set>
#include <sys/stat.h>

#include "bytestream.h"
#include "cli.h"
#include "load_error.h"
#include "quoting.h"

namespace {

const char kUsage[] = "usage: abcinfo [--json [--geometry]] FILE.abc\n"
                      "       abcinfo --help | --version\n";

const char kHelp[] = "Shows what an ABC model file (version 6) holds: its section chain, command\n"
                     "string, counts, node tree, animations and strip tables.\n"
                     "\n"
                     "  --json       print the summary as one JSON object\n"
                     "  --geometry   with --json, also list every vertex and triangle\n"
                     "  --help       show this text\n"
                     "  --version    show the version\n"
                     "\n"
                     "A file that cannot be loaded gets a one-line reason on standard error and\n"
                     "exit status 1.\n";

// Fewest bytes a section header needs; WalkChain treats any position with less room left as a
// broken chain.
constexpr uint32_t kMinSectionHeader = 6;

// Owns one byte stream for a scope. s is null when opening failed; otherwise the destructor closes
// it, and copying is deleted so it is closed only once.
struct FileStream {
    ByteStream* s;
    explicit FileStream(const std::string& path) : s(OpenFileByteStream(path.c_str(), "rb")) {}
    ~FileStream() {
        if (s) CloseFileByteStream(s);
    }
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;
};

// Walks the chain from 0. Returns true when it ends properly; otherwise
// *brokenAt is where it went wrong (a short header, a next field leading out
// of the file or back to a section already seen).
bool WalkChain(ByteStream* s, std::vector<AbcSectionInfo>* out, uint32_t* brokenAt) {
    uint32_t size = ByteStreamSize(s);
    // Offsets already visited. A next pointer back into this set ends the walk, so a looping chain
    // cannot run forever.
    std::set<uint32_t> seen;
    uint32_t pos = 0;
    for (;;) {
        *brokenAt = pos;
        // pos > size is tested first so that size - pos cannot wrap. For example, with size 100,
        // pos 96 leaves 4 bytes, which is under 6, so the walk fails.
        if (pos > size || size - pos < kMinSectionHeader) return false;
        s->Seek(s, pos);
        char name[256];
        s->ReadString(s, name, sizeof(name));
        // The next field's own offset, reported as brokenAt when the pointer it holds is bad.
        uint32_t nextAt = s->Tell(s);
        uint32_t next = StreamRead<uint32_t>(s);
        // A failed read ends the walk before this section is recorded.
        if (s->Failed(s)) return false;
        // Recorded before its next pointer is checked, so a broken chain still lists every section
        // read up to the break.
        out->push_back({name, pos, next});
        seen.insert(pos);
        if (next == kNoSection) return true;
        *brokenAt = nextAt;
        // size is at least 6 here because the first check passed, so size - kMinSectionHeader does
        // not wrap. A next of 0 after the first section is caught as already seen.
        if (next > size - kMinSectionHeader || seen.count(next)) return false;
        pos = next;
    }
}

// Shortest text that reads back as the same float, for both outputs.
std::string FloatText(float f) {
    char buf[32];
    // to_chars with no format gives the shortest text that reads back as the same float,
    // independent of locale.
    auto r = std::to_chars(buf, buf + sizeof(buf), f);
    return std::string(buf, r.ptr);
}

// The float as the double of its shortest text, so the JSON shows 0.1 rather
// than 0.10000000149011612; read back without the locale's help.
double JsonFloat(float f) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof(buf), f);
    double d = 0;
    std::from_chars(buf, r.ptr, d);
    return d;
}

nlohmann::ordered_json Point(const float* p) {
    return nlohmann::ordered_json::array({JsonFloat(p[0]), JsonFloat(p[1]), JsonFloat(p[2])});
}

nlohmann::ordered_json Box(const CBox& box) {
    return {{"min", Point(box.m_vMin)}, {"max", Point(box.m_vMax)}};
}

std::string PointText(const float* p) {
    return "(" + FloatText(p[0]) + ", " + FloatText(p[1]) + ", " + FloatText(p[2]) + ")";
}

std::string BoxText(const CBox& box) {
    return PointText(box.m_vMin) + " to " + PointText(box.m_vMax);
}

std::string FlagsText(uint8_t flags) {
    static const struct {
        uint8_t bit;
        const char* name;
    } kFlagNames[] = {
        {kNodeEmpty, "empty"}, {kNodeOwnsVerts, "owns vertices"}, {kNodeDeforming, "deforming"}};
    // The hex form is always shown. Names follow only for the three bits listed above, so any
    // other set bit appears only in the hex.
    char hex[8];
    snprintf(hex, sizeof(hex), "0x%02X", flags);
    std::string names;
    for (const auto& f : kFlagNames) {
        if (!(flags & f.bit)) continue;
        if (!names.empty()) names += ", ";
        names += f.name;
    }
    return names.empty() ? hex : std::string(hex) + " (" + names + ")";
}

void NodeText(const CModelNode* node, int depth, std::string& out) {
    // Depth 0 indents two spaces and each level adds two more, placing the root just under the
    // "nodes:" line.
    out += std::string(2 * (depth + 1), ' ') + Quoted(node->m_pName) + "  #" +
           std::to_string(node->m_iIndex) + "  flags " + FlagsText(node->m_Flags) +
           "  vertex list " + std::to_string(node->m_nVertexList) + "\n";
    for (uint32_t i = 0; i < node->m_nChildren; i++)
        NodeText(&node->m_pChildren[i], depth + 1, out);
}

// Flattens the tree in pre-order. Each entry holds its parent's m_iIndex, with -1 passed for the
// root, and childCount lets a reader rebuild the shape.
void NodeJson(const CModelNode* node, int parent, nlohmann::ordered_json& out) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (uint32_t i = 0; i < node->m_nVertexList; i++)
        list.push_back(node->m_pVertexList[i]);
    out.push_back({{"name", node->m_pName},
                   {"index", node->m_iIndex},
                   {"parent", parent},
                   {"flags", node->m_Flags},
                   {"vertexList", list},
                   {"childCount", node->m_nChildren}});
    for (uint32_t i = 0; i < node->m_nChildren; i++)
        NodeJson(&node->m_pChildren[i], node->m_iIndex, out);
}

nlohmann::ordered_json Normal(const int8_t* n) {
    // Normal components stay the raw signed bytes; they are not scaled to unit length.
    return nlohmann::ordered_json::array({n[0], n[1], n[2]});
}

nlohmann::ordered_json UV(const float* uv) {
    return nlohmann::ordered_json::array({JsonFloat(uv[0]), JsonFloat(uv[1])});
}

} // namespace

CModel* InspectAbcFile(const std::string& path, std::vector<AbcSectionInfo>* sections,
                       LoadError* err) {
    // Cleared first so the caller never sees sections from an earlier call, even when this one
    // fails early.
    sections->clear();
    struct stat st;
    // stat comes before opening so that a missing file and a folder each get their own reason.
    if (stat(path.c_str(), &st) != 0) {
        err->Set(LOAD_CANNOT_OPEN, -1, OpenFailureText(errno));
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        err->Set(LOAD_CANNOT_OPEN, -1,
                 S_ISDIR(st.st_mode) ? "is a folder" : "cannot open: not a regular file");
        return nullptr;
    }
    {
        FileStream f(path);
        if (!f.s) {
            err->Set(LOAD_CANNOT_OPEN, -1, OpenFailureText(errno));
            return nullptr;
        }
        uint32_t brokenAt = 0;
        // Whether the chain ended properly is not used; sections holds whatever part was walked.
        // The stream closes at the end of this block, before the model loader opens the file
        // itself.
        WalkChain(f.s, sections, &brokenAt);
    }
    // A non-null model belongs to the caller, who releases it with FreeModel.
    return LoadCurrentModelFile(path.c_str(), err);
}

std::string AbcSummaryText(const CModel* m, const std::vector<AbcSectionInfo>& sections) {
    std::string out = "sections:\n";
    for (const AbcSectionInfo& s : sections) {
        char line[160];
        // A kNoSection next prints as "end", while the JSON keeps the raw number.
        std::string next = s.next == kNoSection ? "end" : std::to_string(s.next);
        // Lines longer than the 160-byte buffer are cut short.
        snprintf(line, sizeof(line), "  %-12s offset %-10u next %s\n", Quoted(s.name).c_str(),
                 s.offset, next.c_str());
        out += line;
    }
    out += "command string: " + Quoted(m->m_CommandString) + "\n";
    out += "LOD count: " + std::to_string(m->m_nLODs) + "\n";
    out += "vertices: " + std::to_string(m->m_nVerts) + " (base " +
           std::to_string(m->m_nBaseVerts) + ")\n";
    out += "triangles: " + std::to_string(m->m_nTris) + "\n";
    out += "box: " + BoxText(m->m_Box) + ", radius " + FloatText(m->m_Radius) + "\n";
    out += "nodes: " + std::to_string(m->m_nNodes) + "\n";
    NodeText(&m->m_RootNode, 0, out);
    out += "animations: " + std::to_string(m->m_nAnims) + "\n";
    for (uint32_t a = 0; a < m->m_nAnims; a++) {
        const CModelAnim& anim = m->m_pAnims[a];
        out += "  " + Quoted(anim.m_pName) + "  length " + std::to_string(anim.m_Length) +
               "  keyframes " + std::to_string(anim.m_nKeyFrames);
        // Key times follow the count after a colon and are separated by commas.
        for (uint32_t k = 0; k < anim.m_nKeyFrames; k++)
            out += (k ? ", " : ": ") + std::to_string(anim.m_pKeyFrames[k].m_Time);
        out += "\n    box " + BoxText(anim.m_Box) + ", radius " + FloatText(anim.m_Radius) +
               "\n    dimensions " + PointText(anim.m_vDims) + "\n";
    }
    if (m->m_pStripWords)
        out += "strips: " + std::to_string(m->m_nStripShorts) + " shorts, " +
               std::to_string(m->m_nStripWords) + " words, " + std::to_string(m->m_nStripTris) +
               " triangles\n";
    else
        out += "strips: none\n";
    return out;
}

nlohmann::ordered_json AbcSummaryJson(const CModel* m, const std::vector<AbcSectionInfo>& sections,
                                      bool geometry) {
    nlohmann::ordered_json j;
    j["sections"] = nlohmann::ordered_json::array();
    for (const AbcSectionInfo& s : sections)
        j["sections"].push_back({{"name", s.name}, {"offset", s.offset}, {"next", s.next}});
    j["commandString"] = m->m_CommandString;
    j["lodCount"] = m->m_nLODs;
    j["vertexCount"] = m->m_nVerts;
    j["baseVertexCount"] = m->m_nBaseVerts;
    j["triangleCount"] = m->m_nTris;
    j["box"] = Box(m->m_Box);
    j["radius"] = JsonFloat(m->m_Radius);
    j["nodes"] = nlohmann::ordered_json::array();
    NodeJson(&m->m_RootNode, -1, j["nodes"]);
    j["animations"] = nlohmann::ordered_json::array();
    for (uint32_t a = 0; a < m->m_nAnims; a++) {
        const CModelAnim& anim = m->m_pAnims[a];
        nlohmann::ordered_json keys = nlohmann::ordered_json::array();
        for (uint32_t k = 0; k < anim.m_nKeyFrames; k++) {
            const CAnimKeyFrame& key = anim.m_pKeyFrames[k];
            keys.push_back(
                {{"time", key.m_Time}, {"box", Box(key.m_Box)}, {"string", key.m_pString}});
        }
        j["animations"].push_back({{"name", anim.m_pName},
                                   {"length", anim.m_Length},
                                   {"box", Box(anim.m_Box)},
                                   {"radius", JsonFloat(anim.m_Radius)},
                                   {"dims", Point(anim.m_vDims)},
                                   {"keyframes", keys}});
    }
    // With no strip words loaded, the text says "none" and the JSON sets strips to null rather
    // than leaving it out.
    if (m->m_pStripWords)
        j["strips"] = {{"shorts", m->m_nStripShorts},
                       {"words", m->m_nStripWords},
                       {"triangles", m->m_nStripTris}};
    else
        j["strips"] = nullptr;
    if (!geometry) return j;

    j["vertices"] = nlohmann::ordered_json::array();
    for (uint32_t v = 0; v < m->m_nVerts; v++) {
        const CModelVert& vert = m->m_pVerts[v];
        // Copied into a pair so the same UV helper serves both vertices and triangle corners.
        float uv[2] = {vert.m_u, vert.m_v};
        j["vertices"].push_back({{"pos", Point(vert.m_vPos)},
                                 {"normal", Normal(vert.m_Normal)},
                                 {"node", vert.m_iNode},
                                 {"uv", UV(uv)}});
    }
    j["triangles"] = nlohmann::ordered_json::array();
    for (uint32_t t = 0; t < m->m_nTris; t++) {
        const CModelTri& tri = m->m_pTris[t];
        // m_pTriUVs is read at the triangle's own index, one UV set per triangle.
        const CTriUVs& uv = m->m_pTriUVs[t];
        j["triangles"].push_back(
            {{"corners", {tri.m_Corners[0], tri.m_Corners[1], tri.m_Corners[2]}},
             {"uv", {UV(uv.m_uv[0]), UV(uv.m_uv[1]), UV(uv.m_uv[2])}},
             {"normal", Normal(tri.m_Normal)},
             {"node", tri.m_iNode}});
    }
    return j;
}

int AbcInfoMain(int argc, char** argv, std::ostream& out, std::ostream& err) {
    // options turns false after "--"; from then on every argument is a file name.
    bool json = false, geometry = false, options = true;
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // --help and --version act as soon as they are reached, and arguments after them are never
        // parsed.
        if (options && (arg == "--help" || arg == "-h")) {
            out << kUsage << "\n" << kHelp;
            return 0;
        }
        if (options && arg == "--version") {
            out << VersionLine("abcinfo") << "\n";
            return 0;
        }
        if (options && arg == "--") {
            options = false;
        } else if (options && arg == "--json") {
            json = true;
        } else if (options && arg == "--geometry") {
            geometry = true;
        } else if (options && IsOption(arg)) {
            err << "abcinfo: unknown option " << arg << "\n" << kUsage;
            return 2;
        } else {
            files.push_back(arg);
        }
    }
    // Exit status 2 means bad usage: several files, no file, or --geometry without --json.
    if (files.size() > 1) {
        err << "abcinfo: only one file, please\n" << kUsage;
        return 2;
    }
    if (files.empty() || (geometry && !json)) {
        err << kUsage;
        return 2;
    }
    const std::string& file = files[0];

    std::vector<AbcSectionInfo> sections;
    LoadError why;
    CModel* model = InspectAbcFile(file, &sections, &why);
    if (!model) {
        // A failed load gives one line built by LoadErrorLine and exit 1.
        err << "abcinfo: " << LoadErrorLine(file, why) << "\n";
        return 1;
    }
    // The replace handler keeps dump from throwing on text that is not valid UTF-8.
    if (json)
        out << AbcSummaryJson(model, sections, geometry)
                   .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
            << "\n";
    else
        out << AbcSummaryText(model, sections);
    // Freed only after printing, since both summaries read the model.
    FreeModel(model);
    return 0;
}
