/*
 * Loads a level editor world file and either describes it, as readable text or as one JSON object,
 * or compiles it as a level and reports the compiler's figures. WorldInfoMain parses the command
 * line, calls InspectWorldFile to load the world and learn the file's size and container, then
 * hands the world to WorldSummaryText, WorldSummaryJson or LevelReport. Both summaries share
 * Count, TextureCounts, BrushNumbers and NodeRows, and take property values from ValueText or
 * ValueJson. Exit status is 0 on success, 1 for a file that cannot be loaded or compiled, and 2
 * for a bad command line.
 */
#include "worldinfo_tool.h"

#include "level.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>

#include "cli.h"
#include "quoting.h"

namespace {

const char kUsage[] = "usage: worldinfo [--json] [--bsp] FILE.ed\n"
                      "       worldinfo --help | --version\n";

const char kHelp[] = "Shows what a world file of the level editor (plain or compressed) holds:\n"
                     "its header, brush, polygon and vertex counts, the textures used with the\n"
                     "number of polygons naming each, and the node tree with every object's\n"
                     "class, name, flags and properties.\n"
                     "\n"
                     "  --json      print the summary as one JSON object\n"
                     "  --bsp       compile the level (every brush, movable ones included) and\n"
                     "              show brushes, faces before and after hidden-face removal,\n"
                     "              leaves, portals, visible sets, compile time and any leak\n"
                     "  --help      show this text\n"
                     "  --version   show the version\n"
                     "\n"
                     "A file that cannot be loaded gets a one-line reason on standard error and\n"
                     "exit status 1; a bad command line exit status 2.\n";

// Indexed by property type code; TypeName maps any code of 8 or more to "unknown" rather than
// reading past the table.
const char* const kTypeNames[] = {"string", "vector", "vector2", "real",
                                  "long",   "byte",   "real2",   "rotation"};

const char* TypeName(uint32_t type) {
    return type < 8 ? kTypeNames[type] : "unknown";
}

// Only brush and object2 nodes have their own names; every other kind, the root included, prints
// as "object".
const char* KindName(uint32_t kind) {
    switch (kind) {
    case kNodeBrush:
        return "brush";
    case kNodeObject2:
        return "object2";
    default:
        return "object";
    }
}

// Shortest text that reads back as the same float, for both outputs.
std::string FloatText(float f) {
    char buf[32];
    // With no precision given, std::to_chars writes the shortest digits that read back as the same
    // float; for example, 0.1f gives "0.1" and 300 gives "300".
    auto r = std::to_chars(buf, buf + sizeof(buf), f);
    return std::string(buf, r.ptr);
}

// JSON numbers must be finite; a NaN or infinity in a file shows as null.
nlohmann::ordered_json JsonFloat(float f) {
    if (!std::isfinite(f)) return nullptr;
    // Going through the shortest text rather than widening the float keeps the JSON readable: 0.1f
    // becomes the double 0.1, not 0.100000001490116.
    return std::strtod(FloatText(f).c_str(), nullptr);
}

std::string Hex(uint32_t v) {
    char buf[16];
    // Eight upper-case hex digits after 0x; for example, 0x20 gives "0x00000020".
    snprintf(buf, sizeof(buf), "0x%08X", v);
    return buf;
}

// A comma-separated list in parentheses; for example, {1.5, -2, 0.1} gives "(1.5, -2, 0.1)".
std::string Floats(const float* v, int n) {
    std::string out = "(";
    for (int i = 0; i < n; i++)
        out += (i ? ", " : "") + FloatText(v[i]);
    return out + ")";
}

nlohmann::ordered_json FloatsJson(const float* v, int n) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (int i = 0; i < n; i++)
        a.push_back(JsonFloat(v[i]));
    return a;
}

// Copies the four stored bytes into an integer, so a long value is reported by its exact bits and
// never read as a float.
uint32_t LongValue(const CRealProp& p) {
    uint32_t v;
    memcpy(&v, p.m_Value, 4);
    return v;
}

// Vector2 values print three components, like vector values, and an unknown type prints "?".
std::string ValueText(const CBaseProp& prop) {
    switch (prop.m_nType) {
    case kPropString:
        return Quoted(static_cast<const CStringProp&>(prop).GetText());
    case kPropVector:
    case kPropVector2:
        return Floats(static_cast<const CVectorProp&>(prop).m_Vec, 3);
    case kPropReal:
    case kPropReal2:
        return FloatText(static_cast<const CRealProp&>(prop).GetReal());
    case kPropLong:
        // Not a number to any command: its bits as they are.
        return Hex(LongValue(static_cast<const CRealProp&>(prop)));
    case kPropByte:
        return std::to_string(static_cast<const CByteProp&>(prop).m_Value);
    case kPropRotation:
        return Floats(static_cast<const CRotationProp&>(prop).m_Quat, 4);
    default:
        return "?";
    }
}

// The JSON counterpart of ValueText. Strings stay raw and unquoted, non-finite reals become null,
// a long is an unsigned integer, and an unknown type is null.
nlohmann::ordered_json ValueJson(const CBaseProp& prop) {
    switch (prop.m_nType) {
    case kPropString:
        return static_cast<const CStringProp&>(prop).m_Text;
    case kPropVector:
    case kPropVector2:
        return FloatsJson(static_cast<const CVectorProp&>(prop).m_Vec, 3);
    case kPropReal:
    case kPropReal2:
        return JsonFloat(static_cast<const CRealProp&>(prop).GetReal());
    case kPropLong:
        return LongValue(static_cast<const CRealProp&>(prop));
    case kPropByte:
        return static_cast<const CByteProp&>(prop).m_Value;
    case kPropRotation:
        return FloatsJson(static_cast<const CRotationProp&>(prop).m_Quat, 4);
    default:
        return nullptr;
    }
}

// Polygons per texture name, in byte order of the names.
std::map<std::string, size_t> TextureCounts(const CWorld& world) {
    // std::map keeps names sorted by byte comparison, so "sky" comes before "stone\wall"; a name
    // used on several brushes collects a single count.
    std::map<std::string, size_t> counts;
    for (const auto& brush : world.m_Brushes)
        for (const auto& poly : brush->m_Polys)
            counts[poly->m_pTexture]++;
    return counts;
}

struct Totals {
    size_t polygons = 0, vertices = 0;
};

// Sums over the brush list, which includes brushes that are not placed in the node tree.
Totals Count(const CWorld& world) {
    Totals t;
    for (const auto& brush : world.m_Brushes) {
        t.polygons += brush->m_Polys.size();
        t.vertices += brush->m_Verts.size();
    }
    return t;
}

// Each brush's place in the brush list, which is its number in the file.
std::unordered_map<const CWorldNode*, size_t> BrushNumbers(const CWorld& world) {
    // Lets a brush node reached through the tree be printed with its index in the brush list.
    std::unordered_map<const CWorldNode*, size_t> numbers;
    for (size_t i = 0; i < world.m_Brushes.size(); i++)
        numbers[world.m_Brushes[i].get()] = i;
    return numbers;
}

// Nodes in tree order with their depth and parent, without recursion: a
// world built in code may nest deeper than a file may.
struct NodeRow {
    const CWorldNode* node;
    int depth;
    int parent; // row of the parent, -1 for the root
};

std::vector<NodeRow> NodeRows(const CWorld& world) {
    std::vector<NodeRow> rows;
    // The walk starts from the root at depth 0 with parent -1.
    std::vector<NodeRow> stack{{&world.m_Root, 0, -1}};
    while (!stack.empty()) {
        NodeRow row = stack.back();
        stack.pop_back();
        // The row's index is fixed before its children are pushed, so each child records its
        // parent's row.
        int self = static_cast<int>(rows.size());
        rows.push_back(row);
        const auto& children = row.node->m_Children;
        // Children are pushed last to first so the first child is popped next, giving pre-order:
        // the root is row 0, its first child row 1, that child's first child row 2, and so on.
        for (size_t i = children.size(); i-- > 0;)
            stack.push_back({children[i], row.depth + 1, self});
    }
    return rows;
}

} // namespace

bool InspectWorldFile(const std::string& path, CWorld& world, WorldFileInfo* info, LoadError* err) {
    struct stat st;
    // stat comes first, so a missing path reports the system text (such as "No such file or
    // directory") and a folder gets its own reason instead of a failed open or load.
    if (stat(path.c_str(), &st) != 0) {
        err->Set(LOAD_CANNOT_OPEN, -1, strerror(errno));
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        err->Set(LOAD_CANNOT_OPEN, -1, "is a folder");
        return false;
    }
    CFileStream file;
    if (!file.Open(path.c_str(), "rb")) {
        err->Set(LOAD_CANNOT_OPEN, -1, strerror(errno));
        return false;
    }
    // The size comes from stat, so it is the on-disk size whether the body is plain or compressed.
    info->size = static_cast<uint64_t>(st.st_size);
    uint32_t version = 0;
    // The loader fills err itself on failure; the version it reads is not used further here.
    int result = world.Load(file, version, err);
    if (result != kLoadOk) return false;
    // The loader keeps no trace of the container; the header's byte says it.
    uint8_t head[5] = {};
    // The first five bytes are read again after the load, which has moved the file position; a
    // nonzero byte 4 means the compressed container.
    file.SeekTo(0);
    // With throwing turned off, a failed read yields false and the file is reported as plain.
    file.SetThrowOnError(false);
    info->compressed = file.Read(head, 5) && head[4] != 0;
    return true;
}

std::string WorldSummaryText(const CWorld& world, const WorldFileInfo& info) {
    const Totals totals = Count(world);
    std::string out;
    out += "file: " + std::to_string(info.size) + " bytes, " +
           (info.compressed ? "compressed" : "plain") + "\n";
    // Shows the constant kWorldVersion, since WorldFileInfo carries no version of its own.
    out += "version: " + std::to_string(kWorldVersion) + "\n";
    out += "header text: " + Quoted(world.m_HeaderText) + "\n";
    out += "brushes: " + std::to_string(world.m_Brushes.size()) + "\n";
    out += "polygons: " + std::to_string(totals.polygons) + "\n";
    out += "vertices: " + std::to_string(totals.vertices) + "\n";
    const auto textures = TextureCounts(world);
    out += "textures: " + std::to_string(textures.size()) + "\n";
    // One line per texture, with the singular "polygon" used only for a count of exactly 1.
    for (const auto& [name, count] : textures)
        out += "  " + Quoted(name) + "  " + std::to_string(count) +
               (count == 1 ? " polygon\n" : " polygons\n");
    const std::vector<NodeRow> rows = NodeRows(world);
    const auto brushNumbers = BrushNumbers(world);
    out += "nodes: " + std::to_string(rows.size()) + "\n";
    for (const NodeRow& row : rows) {
        const CWorldNode& n = *row.node;
        // Two spaces per depth level plus two, so the root is indented 2 and its children 4;
        // property lines add two more.
        std::string indent(static_cast<size_t>(2 * (row.depth + 1)), ' ');
        out += indent + KindName(n.m_nKind);
        if (n.m_nKind == kNodeBrush) {
            const auto& b = static_cast<const CBrush&>(n);
            // at() expects every brush node in the tree to be in m_Brushes; a brush node missing
            // from the list makes it throw std::out_of_range.
            out += " " + std::to_string(brushNumbers.at(&n)) + " (" +
                   std::to_string(b.m_Verts.size()) + " vertices, " +
                   std::to_string(b.m_Polys.size()) + " polygons)";
        }
        out += "  class " + Quoted(n.m_ClassName) + "  name " + Quoted(n.m_Name) + "  flags " +
               Hex(n.m_nFlags) + "\n";
        for (const CBaseProp* p : n.m_Props)
            out += indent + "  " + Quoted(p->m_Name) + " " + TypeName(p->m_nType) + " = " +
                   ValueText(*p) + "  flags " + Hex(p->m_nFlags) + "\n";
    }
    return out;
}

nlohmann::ordered_json WorldSummaryJson(const CWorld& world, const WorldFileInfo& info) {
    using json = nlohmann::ordered_json;
    const Totals totals = Count(world);
    json j;
    // ordered_json keeps insertion order, so the keys appear in the order they are set here.
    j["fileSize"] = info.size;
    j["compressed"] = info.compressed;
    j["version"] = kWorldVersion;
    j["headerText"] = world.m_HeaderText;
    j["brushCount"] = world.m_Brushes.size();
    j["polygonCount"] = totals.polygons;
    j["vertexCount"] = totals.vertices;
    j["textures"] = json::array();
    for (const auto& [name, count] : TextureCounts(world))
        j["textures"].push_back({{"name", name}, {"polygons", count}});
    j["brushes"] = json::array();
    for (size_t i = 0; i < world.m_Brushes.size(); i++) {
        const CBrush& b = *world.m_Brushes[i];
        // inTree tells scripts which brushes the node tree does not reach; the text form lists
        // brushes only through tree nodes.
        j["brushes"].push_back({{"index", i},
                                {"vertices", b.m_Verts.size()},
                                {"polygons", b.m_Polys.size()},
                                {"inTree", b.m_bInTree}});
    }
    const auto brushNumbers = BrushNumbers(world);
    j["nodes"] = json::array();
    const std::vector<NodeRow> rows = NodeRows(world);
    for (size_t i = 0; i < rows.size(); i++) {
        const CWorldNode& n = *rows[i].node;
        json props = json::array();
        for (const CBaseProp* p : n.m_Props)
            props.push_back({{"name", p->m_Name},
                             {"type", p->m_nType},
                             {"typeName", TypeName(p->m_nType)},
                             {"flags", p->m_nFlags},
                             {"value", ValueJson(*p)}});
        // "brush" is set to null here and filled in below for brush nodes, so every node object
        // has the same keys in the same order.
        json node = {{"index", i},
                     {"parent", rows[i].parent},
                     {"kind", KindName(n.m_nKind)},
                     {"brush", nullptr},
                     {"class", n.m_ClassName},
                     {"name", n.m_Name},
                     {"flags", n.m_nFlags},
                     {"childCount", n.m_Children.size()},
                     {"properties", props}};
        if (n.m_nKind == kNodeBrush) node["brush"] = brushNumbers.at(&n);
        j["nodes"].push_back(node);
    }
    return j;
}

namespace {

// The compiled level's figures; exit status 1 when it cannot be compiled.
int LevelReport(const CWorld& world, const std::string& file, bool json, std::ostream& out,
                std::ostream& err) {
    CompiledLevel level;
    LevelError error;
    // The whole world goes to the compiler with default options; on failure only error.text is
    // printed and the status is 1.
    if (!CompileLevel(LevelInputFromWorld(world), LevelOptions(), &level, &error)) {
        err << "worldinfo: Error compiling " << file << ": " << error.text << "\n";
        return 1;
    }
    const LevelStats& s = level.stats;
    nlohmann::ordered_json j;
    j["brushes"] = s.brushes;
    j["faces_in"] = s.facesIn;
    j["faces_after_hidden_face_removal"] = s.facesAfterCsg;
    j["faces_out"] = s.facesOut;
    j["leaves"] = s.leaves;
    j["solid_leaves"] = s.solidLeaves;
    j["empty_leaves"] = s.emptyLeaves;
    j["portals"] = s.portals;
    // Visibility counts as present when the compiled level holds any visibility data; the tests
    // expect none for a leaking level.
    j["visibility"] = !level.visibility.empty();
    j["average_visible"] = s.averageVisible;
    j["largest_visible"] = s.largestVisible;
    j["compile_seconds"] = s.totalSeconds;
    j["leaks"] = s.leak.leaks;
    if (s.leak.leaks) {
        j["leak_object"] = s.leak.object;
        nlohmann::ordered_json path = nlohmann::ordered_json::array();
        for (const LevelPoint& p : s.leak.path)
            path.push_back({p[0], p[1], p[2]});
        j["leak_path"] = path;
    }
    j["warnings"] = level.warnings;
    if (json) {
        // The replace handler puts U+FFFD in place of invalid UTF-8 in strings, such as the leak
        // object's name, instead of throwing during dump.
        out << j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
        return 0;
    }
    // snprintf stops at the buffer size, so an overlong line is cut short rather than written past
    // the buffer.
    char line[256];
    snprintf(line, sizeof(line),
             "brushes: %zu\nfaces: %zu in, %zu after hidden-face removal, %zu drawn\n"
             "leaves: %zu (%zu solid, %zu empty)\nportals: %zu\n",
             s.brushes, s.facesIn, s.facesAfterCsg, s.facesOut, s.leaves, s.solidLeaves,
             s.emptyLeaves, s.portals);
    out << line;
    if (level.visibility.empty()) {
        out << "visible sets: none\n";
    } else {
        // The average is shown to one decimal; the largest set is a whole count.
        snprintf(line, sizeof(line), "visible sets: %.1f leaves on average, %zu at most\n",
                 s.averageVisible, s.largestVisible);
        out << line;
    }
    snprintf(line, sizeof(line), "compile time: %.3f s\n", s.totalSeconds);
    out << line;
    if (s.leak.leaks) {
        out << "leak: " << s.leak.object;
        for (const LevelPoint& p : s.leak.path) {
            // Points are rounded to whole units; for example, the test's start at 128 prints
            // "(128, 128, 128)".
            snprintf(line, sizeof(line), " -> (%.0f, %.0f, %.0f)", p[0], p[1], p[2]);
            out << line;
        }
        out << "\n";
    }
    // Compiler warnings go to standard output after the figures, one per line, and do not change
    // the status.
    for (const std::string& w : level.warnings)
        out << w << "\n";
    return 0;
}

} // namespace

int WorldInfoMain(int argc, char** argv, std::ostream& out, std::ostream& err) {
    // Options only set flags, so their order does not matter; help and version act as soon as they
    // are met and end the run with status 0.
    bool json = false, bsp = false, optionsDone = false;
    std::string file;
    bool haveFile = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (!optionsDone && (arg == "--help" || arg == "-h")) {
            out << kUsage << "\n" << kHelp;
            return 0;
        }
        if (!optionsDone && arg == "--version") {
            out << VersionLine("worldinfo") << "\n";
            return 0;
        }
        // After "--", every argument, even "--help" or one starting with a dash, is taken as the
        // file name.
        if (!optionsDone && arg == "--") {
            optionsDone = true;
        } else if (!optionsDone && arg == "--json") {
            json = true;
        } else if (!optionsDone && arg == "--bsp") {
            bsp = true;
        } else if (!optionsDone && IsOption(arg)) {
            err << "worldinfo: unknown option " << arg << "\n" << kUsage;
            return 2;
        } else if (!haveFile) {
            file = arg;
            haveFile = true;
        } else {
            err << "worldinfo: only one file, please\n" << kUsage;
            return 2;
        }
    }
    // With no file at all (for example, just "--json"), only the usage is printed, with status 2.
    if (!haveFile) {
        err << kUsage;
        return 2;
    }

    CWorld world;
    WorldFileInfo info;
    LoadError why;
    if (!InspectWorldFile(file, world, &info, &why)) {
        // LoadErrorLine gives "PATH: REASON", so the line reads "worldinfo: PATH: REASON".
        err << "worldinfo: " << LoadErrorLine(file, why) << "\n";
        return 1;
    }
    // --bsp takes priority over the summary; with --json as well, the level report is printed as
    // JSON.
    if (bsp) return LevelReport(world, file, json, out, err);
    // The dump settings match LevelReport's: two-space indent, with invalid UTF-8 replaced rather
    // than throwing.
    if (json)
        out << WorldSummaryJson(world, info)
                   .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
            << "\n";
    else
        out << WorldSummaryText(world, info);
    return 0;
}
