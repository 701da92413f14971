// The batch commands and the program flow of Worldfix.
#include "worldfix.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

#include "safe_file.h"

namespace {

const char kUsage[] = "Worldfix <ed file> <command name> <command arguments...>\n";
const char kVersion[] = "worldfix 0.1.0\n";

struct UpperTable {
    unsigned char map[256];
    UpperTable() {
        for (int i = 0; i < 256; i++)
            map[i] = static_cast<unsigned char>(i >= 'a' && i <= 'z' ? i - 'a' + 'A' : i);
    }
};
const UpperTable g_Upper;

} // namespace

// ---- text helpers ----

bool EqualNoCase(const char* a, const char* b) {
    const auto* pa = reinterpret_cast<const unsigned char*>(a);
    const auto* pb = reinterpret_cast<const unsigned char*>(b);
    for (;; pa++, pb++) {
        if (g_Upper.map[*pa] != g_Upper.map[*pb]) return false;
        if (*pa == 0) return true;
    }
}

const char* FilePart(const char* path) {
    const char* slash = strrchr(path, '\\');
    return slash ? slash + 1 : path;
}

double ParseNumber(const char* text) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    const char* start = p;
    const char* q = p;
    if (*q == '+' || *q == '-') q++;
    bool digits = false;
    while (*q >= '0' && *q <= '9') {
        q++;
        digits = true;
    }
    if (*q == '.') {
        q++;
        while (*q >= '0' && *q <= '9') {
            q++;
            digits = true;
        }
    }
    if (!digits) return 0.0;
    if (*q == 'e' || *q == 'E') {
        const char* e = q + 1;
        if (*e == '+' || *e == '-') e++;
        if (*e >= '0' && *e <= '9') {
            while (*e >= '0' && *e <= '9')
                e++;
            q = e;
        }
    }
    // Only the decimal prefix goes to strtod, which would also take hex, inf and nan.
    std::string number(start, q);
    return strtod(number.c_str(), nullptr);
}

// ---- directory tree ----

namespace {

// A directory's identity, to notice a link that leads back to a folder
// being read.
struct DirId {
    dev_t dev;
    ino_t ino;
};

// Links to folders are followed like folders; one that leads back to a folder
// on the current path is left out, so the tree stays finite.
void ReadDir(const std::string& realPath, CDirEntry& entry, std::vector<DirId>& path) {
    DIR* dir = opendir(realPath.c_str());
    if (!dir) return;
    struct stat self;
    if (fstat(dirfd(dir), &self) == 0)
        path.push_back({self.st_dev, self.st_ino});
    else
        path.push_back({0, 0});
    while (dirent* d = readdir(dir)) {
        const char* name = d->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        std::string childReal = realPath + "/" + name;
        bool isDir = d->d_type == DT_DIR;
        struct stat st;
        if (d->d_type == DT_DIR || d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) {
            // A link that leads nowhere names no file to point a texture at.
            if (stat(childReal.c_str(), &st) != 0) continue;
            isDir = S_ISDIR(st.st_mode);
            if (isDir && std::any_of(path.begin(), path.end(), [&](const DirId& id) {
                    return id.dev == st.st_dev && id.ino == st.st_ino;
                }))
                continue;
        }
        if (isDir) {
            auto sub = std::make_unique<CDirEntry>();
            sub->m_RelPath = entry.m_RelPath.empty() ? name : entry.m_RelPath + "\\" + name;
            ReadDir(childReal, *sub, path);
            entry.m_Dirs.push_back(std::move(sub));
        } else {
            entry.m_Files.push_back(name);
        }
    }
    closedir(dir);
    path.pop_back();
    // Each new entry goes to the front of its list.
    std::reverse(entry.m_Files.begin(), entry.m_Files.end());
    std::reverse(entry.m_Dirs.begin(), entry.m_Dirs.end());
}

} // namespace

void ReadDirTree(const std::string& dir, CDirEntry& root) {
    root.m_RelPath.clear();
    root.m_Files.clear();
    root.m_Dirs.clear();
    std::vector<DirId> path;
    ReadDir(dir, root, path);
}

bool FindInTree(const CDirEntry& dir, const char* name, std::string& found) {
    for (const auto& sub : dir.m_Dirs)
        if (FindInTree(*sub, name, found)) return true;
    for (const std::string& file : dir.m_Files) {
        if (EqualNoCase(file.c_str(), name)) {
            found = dir.m_RelPath.empty() ? file : dir.m_RelPath + "\\" + file;
            return true;
        }
    }
    return false;
}

// ---- commands ----

int RenameTexture(CWorld& world, const std::vector<std::string>& args, std::ostream& out) {
    const char* oldName = args[0].c_str();
    const char* newName = args[1].c_str();
    // A longer name would read back as the empty name.
    if (strlen(newName) > kTextureNameMax) {
        out << "Texture name " << newName << " is longer than " << kTextureNameMax
            << " characters.\n";
        return 1;
    }
    int count = 0;
    for (const auto& brush : world.m_Brushes) {
        for (const auto& poly : brush->m_Polys) {
            if (EqualNoCase(poly->m_pTexture, oldName)) {
                poly->m_pTexture = world.m_StringPool.Add(newName);
                count++;
            }
        }
    }
    out << "Renamed " << count << " textures.\n";
    return 0;
}

namespace {

void RenamePropsIn(CWorldNode& node, const char* oldName, const char* newName) {
    for (CBaseProp* prop : node.m_Props)
        if (strcmp(prop->m_Name, oldName) == 0) prop->SetName(newName);
}

std::vector<CWorldNode*> Objects(CWorld& world) {
    std::vector<CWorldNode*> list;
    world.CollectObjects(list);
    return list;
}

} // namespace

int RenameProp(CWorld& world, const std::vector<std::string>& args, std::ostream&) {
    for (CWorldNode* node : Objects(world))
        RenamePropsIn(*node, args[0].c_str(), args[1].c_str());
    return 0;
}

int RenameClass(CWorld& world, const std::vector<std::string>& args, std::ostream&) {
    for (CWorldNode* node : Objects(world))
        if (strcmp(node->m_ClassName, args[0].c_str()) == 0) node->SetClassName(args[1].c_str());
    return 0;
}

int RenameClassProp(CWorld& world, const std::vector<std::string>& args, std::ostream&) {
    for (CWorldNode* node : Objects(world))
        if (strcmp(node->m_ClassName, args[0].c_str()) == 0)
            RenamePropsIn(*node, args[1].c_str(), args[2].c_str());
    return 0;
}

void EulerToQuat(const float euler[3], float quat[4]) {
    const float sX = sinf(euler[0]), cX = cosf(euler[0]);
    const float sY = sinf(euler[1]), cY = cosf(euler[1]);
    const float sZ = sinf(euler[2]), cZ = cosf(euler[2]);
    float m[3][3];
    m[0][0] = sY * sZ * sX + cZ * cY;
    m[0][1] = sY * cZ * sX - sZ * cY;
    m[0][2] = cX * sY;
    m[1][0] = sZ * cX;
    m[1][1] = cZ * cX;
    m[1][2] = -sX;
    m[2][0] = cY * sZ * sX - cZ * sY;
    m[2][1] = cY * cZ * sX + sZ * sY;
    m[2][2] = cX * cY;

    const float t = m[0][0] + m[1][1] + m[2][2] + 1.0f;
    if (t >= 0.00001f || t <= -0.00001f) {
        const float s = sqrtf(t);
        const float f = 0.5f / s;
        quat[3] = s / 2.0f;
        quat[0] = (m[2][1] - m[1][2]) * f;
        quat[1] = (m[0][2] - m[2][0]) * f;
        quat[2] = (m[1][0] - m[0][1]) * f;
        return;
    }
    int i = 0;
    if (m[1][1] > m[0][0]) i = 1;
    if (m[2][2] > m[i][i]) i = 2;
    const int j = (i + 1) % 3;
    const int k = (j + 1) % 3;
    const float s = sqrtf(m[i][i] - (m[j][j] + m[k][k]) + 1.0f);
    const float f = 0.5f / s;
    quat[i] = s / 2.0f;
    quat[3] = (m[k][j] - m[j][k]) * f;
    quat[j] = (m[i][j] + m[j][i]) * f;
    quat[k] = (m[i][k] + m[k][i]) * f;
}

int EulerToRotation(CWorld& world, const std::vector<std::string>& args, std::ostream&) {
    const char* name = args[0].c_str();
    for (CWorldNode* node : Objects(world)) {
        size_t pos = 0;
        while (pos < node->m_Props.size()) {
            CBaseProp* prop = node->m_Props[pos];
            if (prop->m_nType != kPropVector || strcmp(prop->m_Name, name) != 0) {
                pos++;
                continue;
            }
            auto* rot = new CRotationProp(prop->m_Name);
            EulerToQuat(static_cast<CVectorProp*>(prop)->m_Vec, rot->m_Quat);
            node->RemoveProp(pos);
            node->AddProp(rot);
            // pos now holds the property that followed.
        }
    }
    return 0;
}

int SetPropVal(CWorld& world, const std::vector<std::string>& args, std::ostream&) {
    const float value = static_cast<float>(ParseNumber(args[1].c_str()));
    for (CWorldNode* node : Objects(world)) {
        CBaseProp* prop = node->FindProp(args[0].c_str());
        if (prop && (prop->m_nType == kPropReal || prop->m_nType == kPropReal2))
            static_cast<CRealProp*>(prop)->SetReal(value);
    }
    return 0;
}

int SwapProps(CWorld& world, const std::vector<std::string>& args, std::ostream&) {
    for (CWorldNode* node : Objects(world)) {
        CBaseProp* a = node->FindProp(args[0].c_str());
        CBaseProp* b = node->FindProp(args[1].c_str());
        if (!a || !b || a->m_nType != b->m_nType) continue;
        std::unique_ptr<CBaseProp> held(a->CreateEmpty());
        held->CopyValue(*a);
        a->CopyValue(*b);
        b->CopyValue(*held);
    }
    return 0;
}

int FindTextures(CWorld& world, const std::vector<std::string>& args, std::ostream& out) {
    out << "Reading directories...\n";
    CDirEntry tree;
    ReadDirTree(args[0], tree);
    std::string found;
    for (const auto& brush : world.m_Brushes) {
        for (const auto& poly : brush->m_Polys) {
            const char* part = FilePart(poly->m_pTexture);
            if (!FindInTree(tree, part, found) || EqualNoCase(found.c_str(), poly->m_pTexture))
                continue;
            // A longer name would read back as the empty name.
            if (found.size() > kTextureNameMax) {
                out << part << " not set to " << found << ": longer than " << kTextureNameMax
                    << " characters.\n";
                continue;
            }
            out << part << " set to " << found << "\n";
            poly->m_pTexture = world.m_StringPool.Add(found.c_str());
        }
    }
    return 0;
}

int FindFiles(CWorld& world, const std::vector<std::string>& args, std::ostream& out) {
    out << "Reading directories...\n";
    CDirEntry tree;
    ReadDirTree(args[0], tree);
    const char* className = args[1].c_str();
    const char* propName = args[2].c_str();
    std::string found;
    for (CWorldNode* node : Objects(world)) {
        if (!EqualNoCase(node->m_ClassName, className)) continue;
        for (CBaseProp* prop : node->m_Props) {
            if (prop->m_nType != kPropString || !EqualNoCase(prop->m_Name, propName)) continue;
            auto* text = static_cast<CStringProp*>(prop);
            if (!FindInTree(tree, FilePart(text->m_Text), found) ||
                EqualNoCase(found.c_str(), text->m_Text))
                continue;
            out << text->m_Text << " set to " << found << "\n";
            text->SetText(found.c_str());
        }
    }
    return 0;
}

namespace {

const WorldCommand g_Commands[] = {
    {"RenameTexture", 2, RenameTexture},
    {"RenameProp", 2, RenameProp},
    {"RenameClass", 2, RenameClass},
    {"RenameClassProp", 3, RenameClassProp},
    {"EulerToRotation", 1, EulerToRotation},
    {"SetPropVal", 2, SetPropVal},
    {"FindTextures", 1, FindTextures},
    {"FindFiles", 3, FindFiles},
    {"SwapProps", 2, SwapProps},
};

const char kHelp[] = "Applies one batch edit to a world file and writes it back in place.\n"
                     "Commands (names match ignoring case):\n"
                     "  RenameTexture <old name> <new name>\n"
                     "  RenameProp <old name> <new name>\n"
                     "  RenameClass <old class> <new class>\n"
                     "  RenameClassProp <class> <old name> <new name>\n"
                     "  EulerToRotation <property name>\n"
                     "  SetPropVal <property name> <value>\n"
                     "  FindTextures <directory>\n"
                     "  FindFiles <directory> <class> <property name>\n"
                     "  SwapProps <first name> <second name>\n";

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes the world beside the file and renames it over the file only after a
// complete write, so a failure leaves the original as it was.
int SaveInPlace(CWorld& world, const std::string& path, std::ostream& out) {
    bool opened = false;
    PathWriter write = [&](const std::string& temp, std::string* why) {
        CFileStream file;
        if (!file.Open(temp.c_str(), "wb")) return false;
        opened = true;
        bool ok = true;
        try {
            world.Save(file);
        } catch (const CTalvException&) {
            ok = false;
        } catch (const std::bad_alloc&) {
            *why = "out of memory";
            ok = false;
        }
        if (file.Close() != 0) ok = false;
        return ok;
    };
    std::string why;
    if (!ReplaceFile(path, write, &why)) {
        if (!opened)
            out << "Error opening " << path << " for writing.\n";
        else
            out << "Error writing " << path << ": " << why << "\n";
        return 1;
    }
    return 0;
}

} // namespace

const WorldCommand* FindWorldCommand(const char* name) {
    for (const WorldCommand& cmd : g_Commands)
        if (EqualNoCase(cmd.name, name)) return &cmd;
    return nullptr;
}

int RunWorldfix(const std::vector<std::string>& args, std::ostream& out) {
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        out << kUsage << kHelp;
        return 0;
    }
    if (!args.empty() && args[0] == "--version") {
        out << kVersion;
        return 0;
    }
    if (args.size() < 2) {
        out << kUsage;
        return 1;
    }
    const std::string& path = args[0];
    CWorld world;
    {
        CFileStream file;
        if (IsDirectory(path) || !file.Open(path.c_str(), "rb")) {
            out << "Can't open " << path << " for reading.\n";
            return 1;
        }
        uint32_t version = 0;
        int result = world.Load(file, version);
        if (result == kLoadInvalid) {
            out << path << " is an invalid file.\n";
            return 1;
        }
        if (result == kLoadWrongVersion) {
            out << path << " is an invalid version (" << static_cast<int32_t>(version) << ").\n";
            return 1;
        }
    }
    const WorldCommand* cmd = FindWorldCommand(args[1].c_str());
    if (!cmd) {
        out << "Unknown command: " << args[1] << "\n";
        return 1;
    }
    std::vector<std::string> cmdArgs(args.begin() + 2, args.end());
    if (cmdArgs.size() < cmd->minArgs) {
        out << "Not enough arguments for command " << args[1] << ".\n";
        return 1;
    }
    if (int status = cmd->run(world, cmdArgs, out)) return status;
    return SaveInPlace(world, path, out);
}
