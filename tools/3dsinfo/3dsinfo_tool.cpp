/*
 * Implements the 3dsinfo command over the 3DS toolkit. Info3dsMain parses the command line and
 * LoadFile opens and loads the database. After that the run prints the chunk tree, saves the
 * database again through ReplaceFile, or has Collect3dsInfo copy meshes, keyframer settings and
 * object nodes into an Info3ds for Info3dsText or Info3dsJson. The toolkit reports through the
 * global errorflag3ds and a shared error list, so steps clear it before reading and drain it with
 * TakeErrors after. cutlongnames3ds and the name-change list are also global and are reset before
 * Info3dsMain returns.
 */
#include "3dsinfo_tool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>

#include "3dsnames.h"
#include "cli.h"
#include "load_error.h"
#include "safe_file.h"

namespace {

// Printed after every command-line error that gives status 2, and ahead of the help text.
const char kUsage[] = "usage: 3dsinfo [--json [--geometry] | --tree] FILE.3ds\n"
                      "       3dsinfo --resave IN.3ds OUT.3ds\n"
                      "       3dsinfo --fix IN.3ds OUT.3ds\n"
                      "       3dsinfo --help | --version\n";

const char kHelp[] =
    "Shows what a 3DS file holds, as the 3DS toolkit reads it: the database kind,\n"
    "the file, mesh and keyframer releases, every mesh and every object node.\n"
    "\n"
    "  --json       print the summary as one JSON object\n"
    "  --geometry   with --json, also list every mesh's vertices and faces\n"
    "  --tree       print the chunk tree: tag, name, position and size\n"
    "  --resave     load IN.3ds and save it again through the toolkit as OUT.3ds\n"
    "               (OUT must be another file; it is replaced only after a\n"
    "               complete write)\n"
    "  --fix        like --resave, but names too long for their field (as some\n"
    "               other exporters write them) are cut to it and kept unique;\n"
    "               each renaming is listed on standard error\n"
    "  --help       show this text\n"
    "  --version    show the version\n"
    "\n"
    "Toolkit errors are printed on standard error, with the reason a file cannot\n"
    "be loaded, and give exit status 1; a wrong command line gives 2.\n";

// Moves the error list's messages in front of those already taken (so that
// the whole list stays newest first) and clears it for the next reads.
void TakeErrors(std::vector<std::string>* into) {
    std::vector<std::string> batch;
    const ErrRec3ds* e = GetErrorList3ds();
    // Reading stops at the first entry with code 0 or after kErrorEntries3ds entries. Each message
    // goes to the front of batch, so a list of A then B becomes B, A.
    for (int i = 0; i < kErrorEntries3ds && e[i].code; ++i)
        batch.insert(batch.begin(), e[i].desc ? e[i].desc : ErrorText3ds(e[i].code));
    // Which string, where, comes first: the codes alone do not say.
    if (*ErrorDetail3ds()) batch.insert(batch.begin(), ErrorDetail3ds());
    into->insert(into->begin(), batch.begin(), batch.end());
    // Cleared so the next call does not take the same messages again.
    ClearErrors3ds();
}

// A name from a file, safe to print: bytes outside printable ASCII as \xNN.
std::string Printable(const char* s) {
    std::string out;
    // A null s gives an empty string. The backslash is escaped too, so "a\b" prints as a\x5Cb and
    // cannot be confused with an escape; byte 0xE9 prints as \xE9.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); p && *p; ++p) {
        if (*p >= 0x20 && *p < 0x7F && *p != '\\') {
            out += char(*p);
        } else {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02X", *p);
            out += buf;
        }
    }
    return out;
}

std::string Num(float v) {
    char buf[32];
    // %g keeps six significant digits and drops trailing zeros: 1.0f prints as 1 and 0.5f as 0.5.
    snprintf(buf, sizeof buf, "%g", double(v));
    return buf;
}

// Every other kind, DB_NONE included, reads as "not a 3DS database".
const char* KindName(int kind) {
    switch (kind) {
    case DB_MESH_DATA:
        return "mesh file";
    case DB_PROJECT:
        return "project file";
    case DB_MATERIAL_LIB:
        return "material library";
    default:
        return "not a 3DS database";
    }
}

MeshInfo3ds MeshInfo(const MeshRecord3ds* m) {
    // Value-initialised, so anything not copied below starts as zero or empty.
    MeshInfo3ds mi{};
    mi.name = m->name;
    mi.vertexCount = m->vertexCount;
    mi.faceCount = m->faceCount;
    mi.texVertexCount = m->texVertexCount;
    // A null groups array yields no groups whatever groupCount says.
    for (uint32_t g = 0; m->groups && g < m->groupCount; ++g)
        mi.groups.push_back({m->groups[g].name, m->groups[g].count});
    memcpy(mi.localMatrix, m->localMatrix, sizeof mi.localMatrix);
    // The arrays are copied because the same record is passed back to ReadMeshRecord3ds for the
    // next mesh and deleted after the loop.
    if (m->vertices) mi.vertices.assign(m->vertices, m->vertices + m->vertexCount);
    if (m->texVertices) mi.texVertices.assign(m->texVertices, m->texVertices + m->texVertexCount);
    if (m->faces) mi.faces.assign(m->faces, m->faces + m->faceCount);
    mi.hidden = m->hidden;
    mi.visLofter = m->visLofter;
    mi.matte = m->matte;
    mi.noCast = m->noCast;
    mi.fast = m->fast;
    mi.noReceiveShadow = m->noReceiveShadow;
    mi.frozen = m->frozen;
    mi.procedural = m->procedural;
    return mi;
}

NodeInfo3ds NodeInfo(const ObjectMotion3ds* m) {
    // The order must match the fields of NodeInfo3ds: three names, then position, rotation, scale,
    // morph and hide key counts.
    return {m->name,        m->parent,        m->instance,      m->posKeyCount,
            m->rotKeyCount, m->scaleKeyCount, m->morphKeyCount, m->hideKeyCount};
}

void TreeLines(const Chunk3dsNode* c, int depth, std::string* out) {
    // Siblings are walked in a loop and children by recursion; depth 2 indents four spaces through
    // the empty "%*s" field.
    for (; c; c = c->sibling) {
        const TagInfo3ds* info = LookupTag3ds(uint16_t(c->tag));
        // Skipping a chunk also skips its whole subtree.
        if (info->kind == TAGKIND_MEMORY) continue; // made on loading, never in the file
        const char* name = info->name;
        char line[160];
        // snprintf cuts any line longer than the 160-byte buffer.
        snprintf(line, sizeof line, "%*s0x%04X %s (position %u, size %u)\n", depth * 2, "",
                 unsigned(c->tag), name ? name : "-", unsigned(c->position), unsigned(c->size));
        *out += line;
        TreeLines(c->children, depth + 1, out);
    }
}

// Opens and loads a file. False when it cannot be used, with a one-line
// reason and why in err; toolkit messages go to errors.
bool LoadFile(const std::string& path, File3ds** file, Database3ds** db,
              std::vector<std::string>* errors, std::string* reason, LoadError* err) {
    // Cleared first so a flag left by earlier calls does not make this load look failed.
    ClearErrors3ds();
    std::error_code ec;
    // A folder is refused with its own reason before the toolkit tries to open it.
    if (std::filesystem::is_directory(path, ec)) {
        *reason = "is a folder, not a file";
        err->Set(LOAD_CANNOT_OPEN, -1, *reason);
        return false;
    }
    // Reset so only an error from this open adds the system reason.
    errno = 0;
    *file = OpenDataFile3ds(path.c_str(), "rb");
    if (errorflag3ds || !*file || !(*file)->file) {
        err->Set(LOAD_CANNOT_OPEN, -1,
                 std::string("cannot be opened") +
                     (errno ? std::string(": ") + strerror(errno) : ""));
        TakeErrors(errors);
        *reason = "cannot be opened";
        return false;
    }
    // NewDatabase3ds runs even when the file is not a database; the caller deletes db on every
    // path.
    NewDatabase3ds(db);
    LoadDatabase3ds(*file, *db, err);
    if (DatabaseKind3ds(*db) == DB_NONE) {
        // The toolkit's messages are dropped here; the reason "not a 3DS file" is reported
        // instead.
        ClearErrors3ds();
        *reason = "not a 3DS file";
        return false;
    }
    if (errorflag3ds) {
        TakeErrors(errors);
        *reason = "damaged 3DS file";
        return false;
    }
    return true;
}

void PrintErrors(const std::vector<std::string>& errors, std::ostream& err) {
    for (const std::string& e : errors)
        err << e << "\n";
}

} // namespace

Info3ds Collect3dsInfo(Database3ds* db) {
    Info3ds info{};
    ClearErrors3ds();
    info.kind = DatabaseKind3ds(db);
    info.fileRelease = GetM3dMagicRelease3ds(db);
    info.meshRelease = GetMeshRelease3ds(db);
    info.kfRelease = GetKfRelease3ds(db);
    // Messages from the release readers count as collection errors.
    TakeErrors(&info.errors);
    // Material libraries and unknown kinds stop here, with no meshes or keyframer read.
    if (info.kind != DB_MESH_DATA && info.kind != DB_PROJECT) return info;

    // Each list is walked once: fetching the n-th mesh or node walks from the
    // head of the list, which makes a file of many objects take quadratic time.
    UpdateNamedObjectList3ds(db);
    TakeErrors(&info.errors);
    MeshRecord3ds* mesh = nullptr;
    // Objects without a trimesh chunk are skipped, so only meshes are counted.
    for (uint32_t i = 0; db->objlist && i < db->objlist->count; ++i) {
        Chunk3dsNode* object = db->objlist->list[i].chunk;
        Chunk3dsNode* trimesh = nullptr;
        SearchChunk3ds(object, TAG_TRIMESH, &trimesh);
        if (!trimesh) continue;
        ReadMeshRecord3ds(object, &mesh);
        // A mesh whose read raised the flag is left out but its messages are kept; TakeErrors
        // clears the flag for the next mesh.
        if (mesh && !errorflag3ds) info.meshes.push_back(MeshInfo(mesh));
        TakeErrors(&info.errors);
    }
    DeleteMesh3ds(&mesh);

    // Looked for first: reading the settings would add an empty section.
    Chunk3dsNode* kf = nullptr;
    // Only the direct children of the top chunk are searched.
    FindNextChunk3ds(db->topchunk->children, TAG_KEYFRAMER, &kf);
    info.hasKeyframer = kf != nullptr;
    if (!kf) return info;
    KfSettings3ds* settings = nullptr;
    GetKfSettings3ds(db, &settings);
    // Copied by value so the settings can be freed at once.
    if (settings) info.keyframer = *settings;
    DeleteKfSettings3ds(&settings);
    TakeErrors(&info.errors);
    UpdateNodeTagList3ds(db);
    TakeErrors(&info.errors);
    ObjectMotion3ds* motion = nullptr;
    for (uint32_t i = 0; db->nodelist && i < db->nodelist->count; ++i) {
        Chunk3dsNode* node = db->nodelist->list[i].chunk;
        // Null entries and nodes of other tags are skipped, so only object nodes are listed.
        if (!node || node->tag != TAG_OBJECT_NODE) continue;
        ReadObjectMotion3ds(node, &motion);
        if (motion && !errorflag3ds) info.nodes.push_back(NodeInfo(motion));
        TakeErrors(&info.errors);
    }
    DeleteObjectMotion3ds(&motion);
    return info;
}

std::string Info3dsText(const Info3ds& info) {
    std::string s;
    s += "kind: " + std::to_string(info.kind) + " (" + KindName(info.kind) + ")\n";
    s += "release: file " + std::to_string(info.fileRelease) + ", mesh " +
         std::to_string(info.meshRelease) + ", keyframer " + std::to_string(info.kfRelease) + "\n";
    s += "meshes: " + std::to_string(info.meshes.size()) + "\n";
    for (const MeshInfo3ds& m : info.meshes) {
        s += "  mesh \"" + Printable(m.name.c_str()) + "\": " + std::to_string(m.vertexCount) +
             " vertices, " + std::to_string(m.faceCount) + " faces, " +
             std::to_string(m.texVertexCount) + " texture coordinates\n";
        for (const GroupInfo3ds& g : m.groups)
            s += "    group \"" + Printable(g.material.c_str()) +
                 "\": " + std::to_string(g.faceCount) + " faces\n";
        // The 12 floats are the x, y and z axes (three each) followed by the origin.
        const float* x = m.localMatrix;
        s += "    local matrix: x (" + Num(x[0]) + ", " + Num(x[1]) + ", " + Num(x[2]) + ") y (" +
             Num(x[3]) + ", " + Num(x[4]) + ", " + Num(x[5]) + ") z (" + Num(x[6]) + ", " +
             Num(x[7]) + ", " + Num(x[8]) + ") origin (" + Num(x[9]) + ", " + Num(x[10]) + ", " +
             Num(x[11]) + ")\n";
        const struct {
            bool set;
            const char* name;
        } flags[] = {{m.hidden, "hidden"}, {m.visLofter, "visLofter"},
                     {m.matte, "matte"},   {m.noCast, "noCast"},
                     {m.fast, "fast"},     {m.noReceiveShadow, "noReceiveShadow"},
                     {m.frozen, "frozen"}, {m.procedural, "procedural"}};
        std::string set;
        for (const auto& f : flags)
            if (f.set) set += std::string(set.empty() ? "" : ", ") + f.name;
        s += "    flags: " + (set.empty() ? std::string("none") : set) + "\n";
    }
    if (!info.hasKeyframer) {
        s += "keyframer: none\n";
    } else {
        const KfSettings3ds& k = info.keyframer;
        s += "keyframer: length " + std::to_string(k.length) + ", current frame " +
             std::to_string(k.currentFrame) + ", segment " +
             (k.segment.used ? std::to_string(k.segment.begin) + "-" + std::to_string(k.segment.end)
                             : std::string("none")) +
             "\n";
        s += "object nodes: " + std::to_string(info.nodes.size()) + "\n";
        for (const NodeInfo3ds& n : info.nodes)
            s += "  node \"" + Printable(n.name.c_str()) + "\": parent \"" +
                 Printable(n.parent.c_str()) + "\", instance \"" + Printable(n.instance.c_str()) +
                 "\", keys: position " + std::to_string(n.posKeys) + ", rotation " +
                 std::to_string(n.rotKeys) + ", scale " + std::to_string(n.scaleKeys) + ", morph " +
                 std::to_string(n.morphKeys) + ", hide " + std::to_string(n.hideKeys) + "\n";
    }
    return s;
}

// Every vertex (with its texture coordinates when the mesh has one pair per
// vertex) and every face of a mesh.
static void AddGeometry(const MeshInfo3ds& m, nlohmann::ordered_json* j) {
    using json = nlohmann::ordered_json;
    // Texture coordinates are attached only when their count equals the vertex count; otherwise
    // each vertex gets its position alone.
    bool uv = m.texVertices.size() == m.vertices.size();
    json vertices = json::array();
    for (size_t v = 0; v < m.vertices.size(); ++v) {
        const Point3ds& p = m.vertices[v];
        json vert = {{"pos", {p.x, p.y, p.z}}};
        if (uv) vert["uv"] = {m.texVertices[v].u, m.texVertices[v].v};
        vertices.push_back(vert);
    }
    json faces = json::array();
    for (const Face3ds& f : m.faces)
        faces.push_back({{"corners", {f.v1, f.v2, f.v3}}, {"flags", f.flags}});
    (*j)["vertices"] = vertices;
    (*j)["faces"] = faces;
}

nlohmann::ordered_json Info3dsJson(const Info3ds& info, bool geometry) {
    using json = nlohmann::ordered_json;
    // ordered_json keeps insertion order, so keys come out in the order they are set here.
    json j;
    j["kind"] = info.kind;
    j["release"] = {
        {"file", info.fileRelease}, {"mesh", info.meshRelease}, {"keyframer", info.kfRelease}};
    json meshes = json::array();
    for (const MeshInfo3ds& m : info.meshes) {
        json groups = json::array();
        for (const GroupInfo3ds& g : m.groups)
            groups.push_back({{"material", g.material}, {"faceCount", g.faceCount}});
        json matrix = json::array();
        for (float v : m.localMatrix)
            matrix.push_back(v);
        meshes.push_back({{"name", m.name},
                          {"vertexCount", m.vertexCount},
                          {"faceCount", m.faceCount},
                          {"texVertexCount", m.texVertexCount},
                          {"groups", groups},
                          {"localMatrix", matrix},
                          {"hidden", m.hidden}});
        if (geometry) AddGeometry(m, &meshes.back());
    }
    j["meshes"] = meshes;
    if (!info.hasKeyframer) {
        // A null keyframer tells a missing section apart from one without nodes.
        j["keyframer"] = nullptr;
    } else {
        const KfSettings3ds& k = info.keyframer;
        json nodes = json::array();
        for (const NodeInfo3ds& n : info.nodes)
            nodes.push_back({{"name", n.name},
                             {"parent", n.parent},
                             {"instance", n.instance},
                             {"posKeys", n.posKeys},
                             {"rotKeys", n.rotKeys},
                             {"scaleKeys", n.scaleKeys},
                             {"morphKeys", n.morphKeys},
                             {"hideKeys", n.hideKeys}});
        json kf;
        kf["length"] = k.length;
        kf["currentFrame"] = k.currentFrame;
        // null when the segment is unused, otherwise [begin, end].
        kf["segment"] = k.segment.used ? json::array({k.segment.begin, k.segment.end}) : json();
        kf["nodes"] = nodes;
        j["keyframer"] = kf;
    }
    // Always present, as an empty array when nothing was reported.
    j["errors"] = info.errors;
    return j;
}

std::string ChunkTreeText(const Database3ds* db) {
    std::string s;
    // A null database gives an empty tree.
    if (db) TreeLines(db->topchunk, 0, &s);
    return s;
}

int Info3dsMain(int argc, char** argv, std::ostream& out, std::ostream& err) {
    bool json = false, tree = false, resave = false, fix = false, geometry = false;
    std::vector<std::string> files;
    bool options = true;
    // Options count until "--"; after it every argument is a file name, even one that starts with
    // a dash.
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // Help and version print at once and ignore any arguments that follow.
        if (options && (arg == "--help" || arg == "-h")) {
            out << kUsage << "\n" << kHelp;
            return 0;
        }
        if (options && arg == "--version") {
            out << VersionLine("3dsinfo") << "\n";
            return 0;
        }
        if (options && arg == "--") {
            options = false;
        } else if (options && arg == "--json") {
            json = true;
        } else if (options && arg == "--tree") {
            tree = true;
        } else if (options && arg == "--resave") {
            resave = true;
        } else if (options && arg == "--fix") {
            fix = true;
        } else if (options && arg == "--geometry") {
            geometry = true;
        } else if (options && IsOption(arg)) {
            err << "3dsinfo: unknown option " << arg << "\n" << kUsage;
            return 2;
        } else {
            files.push_back(arg);
        }
    }
    bool writes = resave || fix;
    // At most one mode; --geometry needs --json; writes need two files, the other modes one.
    // "--json --tree a.3ds", for example, gives 2.
    if (int(json) + int(tree) + int(resave) + int(fix) > 1 || (geometry && !json) ||
        files.size() != (writes ? 2u : 1u)) {
        err << kUsage;
        return 2;
    }
    if ((resave || fix) && !InputNamedAsOutput(files[1], {files[0]}).empty()) {
        err << "3dsinfo: " << files[1] << " is the file being read; give another name to save to\n"
            << kUsage;
        return 2;
    }

    const std::string& path = files[0];
    File3ds* file = nullptr;
    Database3ds* db = nullptr;
    std::vector<std::string> errors;
    std::string reason;
    LoadError loadErr;
    int status = 0;
    // Set before loading so names are cut as they are read.
    cutlongnames3ds = fix;
    ClearNameChanges3ds();
    // Kept on until the fixed file is saved: names read only then are cut too.
    bool loaded = LoadFile(path, &file, &db, &errors, &reason, &loadErr);
    // Renamings are printed even when the load fails afterwards.
    for (const NameChange3ds& c : GetNameChanges3ds())
        err << "renamed " << c.kind << " \"" << Printable(c.from.c_str()) << "\" to \""
            << Printable(c.to.c_str()) << "\"\n";
    // Cleared so each renaming is reported once.
    ClearNameChanges3ds();
    if (!loaded) {
        err << "3dsinfo: " << path << ": " << reason << "\n";
        PrintErrors(errors, err);
        err << LoadErrorLine(path, loadErr) << "\n";
        status = 1;
    } else if (tree) {
        out << ChunkTreeText(db);
    } else if (writes) {
        const std::string& target = files[1];
        // Written beside the target first: a failed save leaves it as it was.
        bool saved = true;
        // Saves only if the open raised no error and closes either way; the flag after closing
        // decides success. saved tells a toolkit failure apart from a failure of ReplaceFile
        // itself.
        PathWriter write = [&](const std::string& temp, std::string* why) {
            File3ds* outFile = OpenDataFile3ds(temp.c_str(), "wb");
            if (!errorflag3ds) SaveDatabase3ds(outFile, db);
            CloseDataFile3ds(outFile);
            if (!errorflag3ds) return true;
            saved = false;
            *why = "saving failed";
            return false;
        };
        std::string why;
        if (ReplaceFile(target, write, &why)) {
            out << "wrote " << target << "\n";
        } else {
            err << "3dsinfo: " << target << ": " << why << "\n";
            // The toolkit's messages are printed only when the writer failed.
            if (!saved) {
                TakeErrors(&errors);
                PrintErrors(errors, err);
            }
            status = 1;
        }
    } else {
        Info3ds info = Collect3dsInfo(db);
        if (json)
            out << Info3dsJson(info, geometry)
                       .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                << "\n";
        else
            out << Info3dsText(info);
        // A summary with toolkit errors is still printed but gives status 1.
        if (!info.errors.empty()) {
            err << "3dsinfo: " << path << ": the toolkit reported errors\n";
            PrintErrors(info.errors, err);
            status = 1;
        }
    }
    // Runs on every path after parsing. The globals are reset so a later call in the same process,
    // as in the tests, starts clean.
    DeleteDatabase3ds(&db);
    CloseDataFile3ds(file);
    ClearErrors3ds();
    cutlongnames3ds = false;
    return status;
}
