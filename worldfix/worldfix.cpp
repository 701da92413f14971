// The batch commands and the program flow of Worldfix.
#include "worldfix.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <locale.h>
#include <sys/stat.h>
#include <unordered_set>

#include "cli.h"
#include "safe_file.h"

namespace {

// The usage line the program has always printed on standard output.
const char kUsage[] = "Worldfix <ed file> <command name> <command arguments...>\n";
// The one for standard error and --help, with the options.
const char kUsageLine[] =
    "usage: worldfix [--dry-run] <ed file> <command name> <command arguments...>\n"
    "       worldfix --help | --version\n";

} // namespace

// ---- text helpers ----

namespace {

// Length of the decimal number at the start of p (sign, digits, fraction,
// exponent), or 0 when none starts there.
size_t NumberLength(const char* p) {
    // Scans only and converts nothing. For "-3.5e2x" it takes the sign, "3", ".5", then "e2"
    // because a digit follows the e, which gives 6. "1e" gives 1 because the e has no digits. "+"
    // and "." give 0 because no digit was seen.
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
    // The exponent is looked at only after digits, so "e5" on its own is not a number.
    if (!digits) return 0;
    if (*q == 'e' || *q == 'E') {
        const char* e = q + 1;
        if (*e == '+' || *e == '-') e++;
        if (*e >= '0' && *e <= '9') {
            while (*e >= '0' && *e <= '9')
                e++;
            q = e;
        }
    }
    return static_cast<size_t>(q - p);
}

bool IsBlank(char c) {
    // Matches the space and the control characters tab through carriage return, which are codes 9
    // to 13.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

// Skips leading blanks and converts only the decimal prefix. "  4x" gives 4, while "fast" and ""
// give 0. Callers that must reject words check IsWholeNumber first.
double ParseNumber(const char* text) {
    const char* p = text;
    while (IsBlank(*p))
        p++;
    size_t n = NumberLength(p);
    if (n == 0) return 0.0;
    // Only the decimal prefix goes to strtod, which would also take hex, inf
    // and nan; the C locale keeps "3.5" from reading as 3 under decimal commas.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    // The copy ends at the prefix, so strtod_l cannot read past it.
    std::string number(p, n);
    return strtod_l(number.c_str(), nullptr, cLocale);
}

// True only when the whole text is one number with optional blanks around it. " 4 " and "-1.5e3"
// pass; "4x", "1e", "" and "fast" fail.
bool IsWholeNumber(const char* text) {
    const char* p = text;
    while (IsBlank(*p))
        p++;
    size_t n = NumberLength(p);
    if (n == 0) return false;
    p += n;
    while (IsBlank(*p))
        p++;
    return *p == 0;
}

// ---- commands ----

namespace {

// "1 property", "12 properties".
std::string Count(size_t n, const char* one, const char* many) {
    // The count is followed by the singular word only when n is exactly 1, so 0 takes the plural.
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Gathers the world's objects through CollectObjects into a new list on each call.
std::vector<CWorldNode*> Objects(CWorld& world) {
    std::vector<CWorldNode*> list;
    world.CollectObjects(list);
    return list;
}

// Renames in every object that passes the class test; reports what it did.
void RenameProps(CWorld& world, const char* cls, const char* oldName, const char* newName,
                 const char* command, std::ostream& out) {
    // A null cls means every class. Class and property names are compared exactly, so case
    // matters. Every matching property of an object is renamed, so duplicates within one object
    // all count.
    size_t props = 0, objects = 0;
    for (CWorldNode* node : Objects(world)) {
        if (cls && strcmp(node->m_ClassName, cls) != 0) continue;
        size_t before = props;
        for (CBaseProp* prop : node->m_Props) {
            if (strcmp(prop->m_Name, oldName) != 0) continue;
            prop->SetName(newName);
            props++;
        }
        // An object counts once however many of its properties were renamed. Two matches in one
        // object and one in another give "3 properties renamed in 2 objects".
        if (props > before) objects++;
    }
    out << command << ": ";
    if (props == 0)
        out << "nothing matched\n";
    else
        out << Count(props, "property", "properties") << " renamed in "
            << Count(objects, "object", "objects") << "\n";
}

// Reads the folder a search command names, and says so first. False (with
// the reason on err) when the folder cannot be read at all.
bool ReadSearchFolder(const std::string& dir, const char* command, CFileIndex& index,
                      std::ostream& out, std::ostream& err) {
    // stat runs first, so a missing path or a plain file gets a short reason, such as "No such
    // file or directory" or "not a folder", before anything is printed on out.
    struct stat st;
    const char* problem = nullptr;
    if (stat(dir.c_str(), &st) != 0)
        problem = strerror(errno);
    else if (!S_ISDIR(st.st_mode))
        problem = "not a folder";
    if (problem) {
        err << command << ": cannot read folder " << dir << ": " << problem << "\n";
        return false;
    }
    // The walk can take a while; say what is happening before it starts.
    out << "Reading directories...\n" << std::flush;
    CDirEntry tree;
    std::string why;
    // The walk can still fail partway through the tree. Its reason comes back in why.
    if (!ReadDirTree(dir, tree, &why)) {
        err << command << ": cannot read folder " << dir << ": " << why << "\n";
        return false;
    }
    // FindInIndex later searches the index built here by file part.
    BuildFileIndex(tree, index);
    return true;
}

} // namespace

int RenameTexture(CWorld& world, const std::vector<std::string>& args, std::ostream& out,
                  std::ostream& err) {
    // Both arguments are present because RunWorldfix checks the minimum from g_Commands before
    // calling.
    const char* oldName = args[0].c_str();
    const char* newName = args[1].c_str();
    // A longer name would read back as the empty name.
    if (strlen(newName) > kTextureNameMax) {
        err << "Texture name " << newName << " is longer than " << kTextureNameMax
            << " characters.\n";
        // Returning 1 before any polygon has changed makes RunWorldfix skip the save.
        return 1;
    }
    int count = 0;
    for (const auto& brush : world.m_Brushes) {
        for (const auto& poly : brush->m_Polys) {
            // Case is ignored, so "A" renames polygons stored as "a".
            if (EqualNoCase(poly->m_pTexture, oldName)) {
                // The polygon is pointed at the pointer the pool returns for the new name.
                poly->m_pTexture = world.m_StringPool.Add(newName);
                count++;
            }
        }
    }
    // The wording keeps "textures" for every count, for example "Renamed 1 textures.".
    out << "Renamed " << count << " textures.\n";
    return 0;
}

int RenameProp(CWorld& world, const std::vector<std::string>& args, std::ostream& out,
               std::ostream&) {
    // No class filter is given, so every object is searched.
    RenameProps(world, nullptr, args[0].c_str(), args[1].c_str(), "RenameProp", out);
    return 0;
}

int RenameClass(CWorld& world, const std::vector<std::string>& args, std::ostream& out,
                std::ostream&) {
    // The class must match exactly, case included. Each matching object is renamed through
    // SetClassName.
    size_t objects = 0;
    for (CWorldNode* node : Objects(world)) {
        if (strcmp(node->m_ClassName, args[0].c_str()) != 0) continue;
        node->SetClassName(args[1].c_str());
        objects++;
    }
    out << "RenameClass: ";
    if (objects == 0)
        out << "nothing matched\n";
    else
        out << Count(objects, "object", "objects") << " renamed\n";
    return 0;
}

int RenameClassProp(CWorld& world, const std::vector<std::string>& args, std::ostream& out,
                    std::ostream&) {
    // The arguments are the class, then the old and new property names.
    RenameProps(world, args[0].c_str(), args[1].c_str(), args[2].c_str(), "RenameClassProp", out);
    return 0;
}

// Builds a rotation matrix from the three angles in euler[0], euler[1] and euler[2], in radians as
// sinf and cosf take them. It then converts the matrix to a quaternion stored as x, y, z in
// quat[0..2] and w in quat[3].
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

    // This is the trace plus one, which for a rotation matrix is four times w squared. With all
    // angles zero the matrix is the identity, so t is 4, s is 2 and the result is (0, 0, 0, 1).
    const float t = m[0][0] + m[1][1] + m[2][2] + 1.0f;
    // When t is near zero, w is near zero and f = 0.5/s would blow up, so the second branch is
    // used instead.
    if (t >= 0.00001f || t <= -0.00001f) {
        const float s = sqrtf(t);
        const float f = 0.5f / s;
        quat[3] = s / 2.0f;
        quat[0] = (m[2][1] - m[1][2]) * f;
        quat[1] = (m[0][2] - m[2][0]) * f;
        quat[2] = (m[1][0] - m[0][1]) * f;
        return;
    }
    // Picks the largest diagonal entry, whose component is then well away from zero, and derives
    // the other components from it.
    int i = 0;
    if (m[1][1] > m[0][0]) i = 1;
    if (m[2][2] > m[i][i]) i = 2;
    // j and k follow i in turn, so i of 2 gives j of 0 and k of 1.
    const int j = (i + 1) % 3;
    const int k = (j + 1) % 3;
    const float s = sqrtf(m[i][i] - (m[j][j] + m[k][k]) + 1.0f);
    const float f = 0.5f / s;
    quat[i] = s / 2.0f;
    quat[3] = (m[k][j] - m[j][k]) * f;
    quat[j] = (m[i][j] + m[j][i]) * f;
    quat[k] = (m[i][k] + m[k][i]) * f;
}

int EulerToRotation(CWorld& world, const std::vector<std::string>& args, std::ostream& out,
                    std::ostream&) {
    const char* name = args[0].c_str();
    size_t props = 0, objects = 0;
    for (CWorldNode* node : Objects(world)) {
        size_t before = props;
        size_t pos = 0;
        // A while loop is used because RemoveProp shifts the following properties down to pos, and
        // that property must then be checked without advancing.
        while (pos < node->m_Props.size()) {
            CBaseProp* prop = node->m_Props[pos];
            // Only vector properties with exactly this name, case included, are converted. Any
            // other property is stepped over.
            if (prop->m_nType != kPropVector || strcmp(prop->m_Name, name) != 0) {
                pos++;
                continue;
            }
            // The replacement keeps the old property's name.
            auto* rot = new CRotationProp(prop->m_Name);
            // The vector's three components are read as the Euler angles.
            EulerToQuat(static_cast<CVectorProp*>(prop)->m_Vec, rot->m_Quat);
            // The vector is removed before the rotation is added.
            node->RemoveProp(pos);
            node->AddProp(rot);
            props++;
            // pos now holds the property that followed.
        }
        if (props > before) objects++;
    }
    out << "EulerToRotation: ";
    if (props == 0)
        out << "nothing matched\n";
    else
        out << Count(props, "property", "properties") << " converted in "
            << Count(objects, "object", "objects") << "\n";
    return 0;
}

int SetPropVal(CWorld& world, const std::vector<std::string>& args, std::ostream& out,
               std::ostream& err) {
    // Targets are collected first, so nothing changes until the value has passed its checks.
    std::vector<CRealProp*> targets;
    for (CWorldNode* node : Objects(world)) {
        CBaseProp* prop = node->FindProp(args[0].c_str());
        // Only the two real types take a number. A property of that name with any other type is
        // skipped.
        if (prop && (prop->m_nType == kPropReal || prop->m_nType == kPropReal2))
            targets.push_back(static_cast<CRealProp*>(prop));
    }
    // Having nothing to set is not an error, and in that case the value is never checked.
    if (targets.empty()) {
        out << "SetPropVal: nothing matched\n";
        return 0;
    }
    // A numeric property given a word would silently become 0.
    if (!IsWholeNumber(args[1].c_str())) {
        err << "SetPropVal: \"" << args[1] << "\" is not a number.\n";
        return 1;
    }
    const double number = ParseNumber(args[1].c_str());
    // Narrowing can overflow. "1e39" parses as a finite double but becomes infinity as a float, so
    // it is refused.
    const float value = static_cast<float>(number);
    if (!std::isfinite(value)) {
        err << "SetPropVal: " << args[1] << " does not fit a 32-bit float.\n";
        return 1;
    }
    // Every target gets the same value. The message repeats the argument as it was typed.
    for (CRealProp* prop : targets)
        prop->SetReal(value);
    out << "SetPropVal: " << Count(targets.size(), "property", "properties") << " set to "
        << args[1] << "\n";
    return 0;
}

int SwapProps(CWorld& world, const std::vector<std::string>& args, std::ostream& out,
              std::ostream&) {
    size_t objects = 0;
    for (CWorldNode* node : Objects(world)) {
        CBaseProp* a = node->FindProp(args[0].c_str());
        CBaseProp* b = node->FindProp(args[1].c_str());
        // Both names must exist and share a type, because the value is moved between them with
        // CopyValue.
        if (!a || !b || a->m_nType != b->m_nType) continue;
        // A temporary of a's type holds a's value while b's value is copied into a. It is freed at
        // the end of each pass.
        std::unique_ptr<CBaseProp> held(a->CreateEmpty());
        held->CopyValue(*a);
        a->CopyValue(*b);
        b->CopyValue(*held);
        objects++;
    }
    out << "SwapProps: ";
    if (objects == 0)
        out << "nothing matched\n";
    else
        out << "values swapped in " << Count(objects, "object", "objects") << "\n";
    return 0;
}

int FindTextures(CWorld& world, const std::vector<std::string>& args, std::ostream& out,
                 std::ostream& err) {
    // An unreadable folder returns 1, so RunWorldfix does not save the world.
    CFileIndex index;
    if (!ReadSearchFolder(args[0], "FindTextures", index, out, err)) return 1;
    // Polygons share their names through the pool: each distinct name is
    // looked up once, and what it becomes is said once.
    struct Outcome {
        const char* newName; // null: left as it is
    };
    // The map is keyed by pointer. The pool gives each distinct name one pointer, so each name is
    // decided once and later polygons reuse that outcome.
    std::unordered_map<const char*, Outcome> outcomes;
    std::unordered_set<std::string> said;
    size_t polygons = 0, notFound = 0, tooLong = 0;
    for (const auto& brush : world.m_Brushes) {
        for (const auto& poly : brush->m_Polys) {
            auto it = outcomes.find(poly->m_pTexture);
            if (it == outcomes.end()) {
                Outcome o{nullptr};
                // Only the file part of the stored name is looked up in the index.
                const char* part = FilePart(poly->m_pTexture);
                const std::string* found = FindInIndex(index, part);
                if (!found) {
                    // An empty texture name is not counted as missing.
                    if (*poly->m_pTexture) notFound++;
                } else if (!EqualNoCase(found->c_str(), poly->m_pTexture)) {
                    // A longer name would read back as the empty name.
                    if (found->size() > kTextureNameMax) {
                        err << part << " not set to " << *found << ": longer than "
                            << kTextureNameMax << " characters.\n";
                        tooLong++;
                    } else {
                        // The found path is pooled, and below, every polygon with the old name
                        // gets that one pointer.
                        o.newName = world.m_StringPool.Add(found->c_str());
                        std::string line = std::string(part) + " set to " + *found + "\n";
                        // said keeps a line that repeats from being printed twice.
                        if (said.insert(line).second) out << line;
                    }
                }
                it = outcomes.emplace(poly->m_pTexture, o).first;
            }
            // Names left as they were are skipped. polygons counts each polygon changed, not each
            // name.
            if (!it->second.newName) continue;
            poly->m_pTexture = it->second.newName;
            polygons++;
        }
    }
    out << "FindTextures: ";
    if (polygons == 0)
        out << "nothing changed";
    else
        out << Count(polygons, "polygon", "polygons") << " changed";
    // For example: "FindTextures: 4 polygons changed, 4 texture names not found".
    if (notFound) out << ", " << Count(notFound, "texture name", "texture names") << " not found";
    if (tooLong) out << ", " << Count(tooLong, "path", "paths") << " too long";
    out << "\n";
    return 0;
}

int FindFiles(CWorld& world, const std::vector<std::string>& args, std::ostream& out,
              std::ostream& err) {
    CFileIndex index;
    if (!ReadSearchFolder(args[0], "FindFiles", index, out, err)) return 1;
    const char* className = args[1].c_str();
    const char* propName = args[2].c_str();
    std::unordered_set<std::string> said;
    size_t props = 0, objects = 0, notFound = 0, tooLong = 0;
    for (CWorldNode* node : Objects(world)) {
        // Unlike RenameClassProp, the class and property names here are compared ignoring case.
        // Only string properties are considered.
        if (!EqualNoCase(node->m_ClassName, className)) continue;
        size_t before = props;
        for (CBaseProp* prop : node->m_Props) {
            if (prop->m_nType != kPropString || !EqualNoCase(prop->m_Name, propName)) continue;
            auto* text = static_cast<CStringProp*>(prop);
            const std::string* found = FindInIndex(index, FilePart(text->GetText()));
            if (!found) {
                // Empty text is not counted as a missing file.
                if (!text->m_Text.empty()) notFound++;
                continue;
            }
            // A value that already names the found file, ignoring case, is left alone and not
            // counted.
            if (EqualNoCase(found->c_str(), text->GetText())) continue;
            // Cut to what the property holds, it would name another file.
            if (found->size() > kStringCap - 1) {
                err << text->m_Text << " not set to " << *found << ": longer than "
                    << kStringCap - 1 << " characters.\n";
                tooLong++;
                continue;
            }
            // The line is built before SetText, while m_Text still holds the old value.
            std::string line = text->m_Text + " set to " + *found + "\n";
            if (said.insert(line).second) out << line;
            text->SetText(found->c_str());
            props++;
        }
        if (props > before) objects++;
    }
    out << "FindFiles: ";
    if (props == 0)
        out << "nothing changed";
    else
        out << Count(props, "property", "properties") << " changed in "
            << Count(objects, "object", "objects");
    if (notFound) out << ", " << Count(notFound, "file", "files") << " not found";
    if (tooLong) out << ", " << Count(tooLong, "path", "paths") << " too long";
    out << "\n";
    return 0;
}

namespace {

// Each entry gives a name, the least number of arguments, and the function to call. Extra
// arguments are passed on, and each command reads only the ones it needs.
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

// Printed after kUsageLine by --help. The exit statuses it lists are the ones RunWorldfix and the
// commands return.
const char kHelp[] =
    "\nApplies one batch edit to a world file and writes it back in place (always\n"
    "uncompressed). Each command says what it changed.\n"
    "\n"
    "Commands (names match ignoring case):\n"
    "  RenameTexture <old name> <new name>\n"
    "  RenameProp <old name> <new name>\n"
    "  RenameClass <old class> <new class>\n"
    "  RenameClassProp <class> <old name> <new name>\n"
    "  EulerToRotation <property name>\n"
    "  SetPropVal <property name> <value>\n"
    "  FindTextures <directory>\n"
    "  FindFiles <directory> <class> <property name>\n"
    "  SwapProps <first name> <second name>\n"
    "\n"
    "Options:\n"
    "  --dry-run   run the command and report, but do not write the file\n"
    "  --help      show this text\n"
    "  --version   show the version\n"
    "  --          what follows is the file, the command and its arguments\n"
    "\n"
    "Exit status: 0 done, 1 failed (the file is left as it was), 2 bad command line.\n";

// Returns false for a path that does not exist as well as for a file.
bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes the world beside the file and renames it over the file only after a
// complete write, so a failure leaves the original as it was.
int SaveInPlace(CWorld& world, const std::string& path, std::ostream& out, std::ostream& err) {
    // Set once the temporary file opens, so the message can tell an open failure from a write
    // failure.
    bool opened = false;
    // ReplaceFile calls this with a temporary path beside the target. Returning false keeps the
    // target as it was.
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
        // Close can fail while flushing buffered data, and that also counts as a failed write.
        if (file.Close() != 0) ok = false;
        return ok;
    };
    std::string why;
    if (!ReplaceFile(path, write, &why)) {
        // An open failure gets the program's own message on out. It is flushed so it comes before
        // the reason on err.
        if (!opened) {
            out << "Error opening " << path << " for writing.\n";
            out.flush();
            err << path << ": " << why << "\n";
        } else
            err << "Error writing " << path << ": " << why << "\n";
        return 1;
    }
    return 0;
}

// A usage mistake: the program's own line where it always went, the full
// usage on standard error.
int UsageMistake(const std::string& message, std::ostream& out, std::ostream& err) {
    // The message may be empty, as for an unknown option, whose own line is already on err.
    out << message;
    err << kUsageLine;
    return 2;
}

} // namespace

// A linear search that returns the first entry matching ignoring case, or null when no name
// matches.
const WorldCommand* FindWorldCommand(const char* name) {
    for (const WorldCommand& cmd : g_Commands)
        if (EqualNoCase(cmd.name, name)) return &cmd;
    return nullptr;
}

int RunWorldfix(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
    // Options come before the command name (its arguments may start with '-',
    // as a negative value does); --dry-run is taken anywhere, so that a
    // trailing one is never ignored and the file written after all.
    std::vector<std::string> args;
    // optionsDone is set by "--". args gathers the file, the command and the command's arguments
    // in order.
    bool dryRun = false, optionsDone = false;
    for (const std::string& a : argv) {
        if (!optionsDone && a == "--") {
            optionsDone = true;
        } else if (!optionsDone && (a == "--help" || a == "-h") && args.size() < 2) {
            out << kUsageLine << kHelp;
            return 0;
        } else if (!optionsDone && a == "--version" && args.size() < 2) {
            out << VersionLine("worldfix") << "\n";
            return 0;
        } else if (!optionsDone && a == "--dry-run") {
            dryRun = true;
        } else if (!optionsDone && args.size() < 2 && IsOption(a)) {
            err << "worldfix: unknown option " << a << "\n";
            return UsageMistake("", out, err);
        } else {
            args.push_back(a);
        }
    }
    // For example, {"--", "-h"} leaves only "-h", taken as the file. The short usage then goes to
    // out, and the status is 2.
    if (args.size() < 2) return UsageMistake(kUsage, out, err);

    const std::string& path = args[0];
    CWorld world;
    {
        CFileStream file;
        LoadError why;
        // Checked before opening, so a folder gets its own reason.
        if (IsDirectory(path)) {
            why.Set(LOAD_CANNOT_OPEN, -1, "is a folder");
        } else if (!file.Open(path.c_str(), "rb")) {
            why.Set(LOAD_CANNOT_OPEN, -1, strerror(errno));
        }
        if (why.Failed()) {
            out << "Can't open " << path << " for reading.\n";
            err << LoadErrorLine(path, why) << "\n";
            return 1;
        }
        uint32_t version = 0;
        // version is filled in even when the load fails, because the wrong-version message prints
        // it.
        int result = world.Load(file, version, &why);
        if (result == kLoadInvalid) {
            out << path << " is an invalid file.\n";
            err << LoadErrorLine(path, why) << "\n";
            return 1;
        }
        if (result == kLoadWrongVersion) {
            // Printed as a signed 32-bit number, so a version with the top bit set shows as
            // negative.
            out << path << " is an invalid version (" << static_cast<int32_t>(version) << ").\n";
            err << LoadErrorLine(path, why) << "\n";
            return 1;
        }
    }
    // The command is looked up only after the file loads, so a file error is reported before a bad
    // command name. Either way, nothing is written.
    const WorldCommand* cmd = FindWorldCommand(args[1].c_str());
    if (!cmd) return UsageMistake("Unknown command: " + args[1] + "\n", out, err);
    std::vector<std::string> cmdArgs(args.begin() + 2, args.end());
    if (cmdArgs.size() < cmd->minArgs)
        return UsageMistake("Not enough arguments for command " + args[1] + ".\n", out, err);
    // A failing command returns its status before any save, so the file is left as it was.
    if (int status = cmd->run(world, cmdArgs, out, err)) return status;
    if (dryRun) {
        out << "Dry run: " << path << " not written.\n";
        return 0;
    }
    // The world is written back whether or not the command changed anything.
    return SaveInPlace(world, path, out, err);
}
