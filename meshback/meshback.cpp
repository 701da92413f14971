// The console session: arguments, messages, the animation menu, and writing
// the result through a temporary file so that a failed or abandoned run never
// leaves a partial file or touches an existing one.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <new>
#include <set>

#include "bytestream.h"
#include "cli.h"
#include "load_error.h"
#include "meshback.h"
#include "safe_file.h"

namespace {

const char kBanner[] = "MESHBACK v1.00\n"
                       "Converts a Talverin ABC model into a 3D Studio mesh file.\n"
                       "Part of the Talverin content-pipeline tools.\n\n";
const char kUsage[] = " USAGE: meshback <file.abc> <file.3ds>\n";
const char kOptionsUsage[] = "usage: meshback <file.abc> <file.3ds>\n"
                             "       meshback --anim NAME|N <file.abc> <file.3ds>\n"
                             "       meshback --poses OUTDIR [--anim NAME|N] <file.abc>\n";
const char kHelp[] =
    "usage: meshback <file.abc> <file.3ds>\n"
    "       meshback --anim NAME|N <file.abc> <file.3ds>\n"
    "       meshback --poses OUTDIR [--anim NAME|N] <file.abc>\n\n"
    "Converts an ABC model into a 3D Studio mesh file: every node with geometry\n"
    "becomes a mesh, placed where the model has it at the animation's first\n"
    "keyframe. When the model has animations, one of them (asked for on standard\n"
    "input when there are several) becomes the keyframer animation.\n"
    "The output file is written only when the conversion succeeds.\n\n"
    "  --anim NAME|N   convert the animation of that name, or the Nth (from 1),\n"
    "                  without asking\n"
    "  --poses OUTDIR  write one file per keyframe of the animation into OUTDIR\n"
    "                  (made when missing), after the geometry file:\n"
    "                  pose_000.3ds, pose_001.3ds (keyframe 0), ... For meshport,\n"
    "                  which rebuilds the model from them.\n\n"
    "  -h, --help      show this text\n"
    "      --version   show the version\n\n"
    "Exit status: 0 when the file was written, 1 otherwise, 2 for a mistake in\n"
    "the command line.\n";

// The options the arguments hold; the rest are the file names, in order.
struct Options {
    bool help = false, version = false;
    bool hasAnim = false;
    std::string anim; // --anim: a name, or a number as the menu gives it
    bool poses = false;
    std::string posesDir;
    std::vector<std::string> files;
};

// False with the mistake in *why; after "--" every argument is a file.
bool ParseOptions(const std::vector<std::string>& args, Options* opt, std::string* why) {
    bool options = true;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& arg = args[i];
        if (options && (arg == "-h" || arg == "--help")) {
            opt->help = true;
            return true;
        }
        if (options && arg == "--version") {
            opt->version = true;
            return true;
        }
        if (options && arg == "--") {
            options = false;
            continue;
        }
        if (!options || (arg != "--anim" && arg != "--poses")) {
            if (options && IsOption(arg) && why->empty()) *why = "unknown option " + arg;
            opt->files.push_back(arg);
            continue;
        }
        bool anim = arg == "--anim";
        bool& seen = anim ? opt->hasAnim : opt->poses;
        if (seen) {
            *why = arg + " is given twice";
            return false;
        }
        if (i + 1 >= args.size()) {
            *why = arg + (anim ? " needs an animation name or number" : " needs a folder");
            return false;
        }
        seen = true;
        (anim ? opt->anim : opt->posesDir) = args[++i];
    }
    if (!why->empty()) return false;
    if (opt->poses && opt->files.size() != 1) {
        *why = "--poses takes one ABC file";
        return false;
    }
    if (!opt->poses && opt->files.size() > 2) {
        *why = "too many arguments";
        return false;
    }
    return true;
}

// What a session made, released in reverse order whatever path it ends on.
struct Session {
    CModel* model = nullptr;
    Database3ds* db = nullptr;
    File3ds* file = nullptr;

    ~Session() {
        if (file) CloseDataFile3ds(file);
        DeleteDatabase3ds(&db);
        if (model) FreeModel(model);
    }
};

// The menu answer as the user typed it: leading blanks, an optional sign and
// digits; anything else reads as 0, and a number too large for an int is out
// of range like any other.
long long MenuNumber(const std::string& line) {
    errno = 0;
    long long n = strtoll(line.c_str(), nullptr, 10);
    if (errno == ERANGE) return LLONG_MAX;
    return n;
}

// The animation --anim names: by its name, or else by the number the menu
// gives it (from 1); null when there is none.
CModelAnim* NamedAnimation(CModel* model, const std::string& wanted) {
    for (uint32_t i = 0; i < model->m_nAnims; i++)
        if (wanted == model->m_pAnims[i].m_pName) return &model->m_pAnims[i];
    if (wanted.empty() || wanted.find_first_not_of("0123456789") != std::string::npos)
        return nullptr;
    long long n = MenuNumber(wanted);
    if (n < 1 || n > static_cast<long long>(model->m_nAnims)) return nullptr;
    return &model->m_pAnims[n - 1];
}

// The animation to convert; null either when the model has none (static
// geometry only) or when nothing is to be converted. *stop tells the two
// apart; the messages are given here.
CModelAnim* ChooseAnimation(CModel* model, const Options& opt, std::istream& in, std::ostream& out,
                            std::ostream& err, bool* stop) {
    *stop = false;
    if (opt.hasAnim) {
        CModelAnim* anim = NamedAnimation(model, opt.anim);
        if (!anim) {
            err << " ERROR: The ABC file has no animation \"" << opt.anim << "\"";
            for (uint32_t i = 0; i < model->m_nAnims; i++)
                err << (i ? ", " : " (it has: ") << i + 1 << ") " << model->m_pAnims[i].m_pName;
            err << (model->m_nAnims ? ").\n" : "; it has none.\n");
            *stop = true;
            return nullptr;
        }
        out << " Converting animation " << anim->m_pName << " ...\n";
        return anim;
    }
    if (model->m_nAnims == 0) {
        out << "The ABC file contains no animation data, exporting only static geometry.\n";
        return nullptr;
    }
    if (model->m_nAnims == 1) {
        out << " Converting animation " << model->m_pAnims[0].m_pName << " ...\n";
        return &model->m_pAnims[0];
    }
    out << " Which animation you wish to convert ?\n";
    out << " 0) Quit\n";
    for (uint32_t i = 0; i < model->m_nAnims; i++)
        out << " " << i + 1 << ") " << model->m_pAnims[i].m_pName << "\n";
    out.flush();
    std::string line;
    long long choice = std::getline(in, line) ? MenuNumber(line) : 0;
    if (choice < 1 || choice > static_cast<long long>(model->m_nAnims)) {
        out << "Nothing converted.\n";
        *stop = true;
        return nullptr;
    }
    return &model->m_pAnims[choice - 1];
}

// One warning line for each node that gets no mesh although it is flagged
// with geometry.
void WarnEmptyGeometryNodes(const CModel* model, std::ostream& err) {
    for (const std::string& name : EmptyGeometryNodes(model))
        err << " WARNING: Node \"" << name << "\" has no vertices; it gets no mesh.\n";
}

// The cause of a toolkit failure: the first error recorded.
const char* FirstToolkitError() {
    const ErrRec3ds* list = GetErrorList3ds();
    if (list[0].code != 0) return list[0].desc;
    const ErrRec3ds* overflow = GetOverflowError3ds();
    return overflow->code != 0 ? overflow->desc : ErrorText3ds(NO_FTK_ERRORS);
}

// The pose files of an animation of nKeys keyframes: the geometry file, then
// one per keyframe, numbered with as many digits as the last needs (at least
// three) so that they sort in order by name.
std::vector<std::string> PoseFileNames(uint32_t nKeys) {
    int width = std::max(3, static_cast<int>(std::to_string(nKeys).size()));
    std::vector<std::string> names;
    for (uint32_t f = 0; f <= nKeys; f++) {
        std::string number = std::to_string(f);
        names.push_back("pose_" + std::string(width - number.size(), '0') + number + ".3ds");
    }
    return names;
}

// Files of the folder named like pose files that are not among names: left
// from an earlier, longer pose set, they would be read as further keyframes.
std::vector<std::string> OtherPoseFiles(const std::string& dir,
                                        const std::vector<std::string>& names) {
    std::set<std::string> ours(names.begin(), names.end());
    std::vector<std::string> others;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::string name = entry.path().filename().string();
        if (name.size() > 9 && name.rfind("pose_", 0) == 0 &&
            name.compare(name.size() - 4, 4, ".3ds") == 0 &&
            name.find_first_not_of("0123456789", 5) == name.size() - 4 && !ours.count(name))
            others.push_back(name);
    }
    std::sort(others.begin(), others.end());
    return others;
}

// Writes the pose set of anim (not null) into dir, each file through a
// temporary file.
int WritePoses(CModel* model, CModelAnim* anim, const std::string& input, const std::string& dir,
               std::ostream& out, std::ostream& err) {
    if (anim->m_nKeyFrames == 0) {
        err << " ERROR: Animation " << anim->m_pName
            << " has no keyframes; there are no poses to write.\n";
        return 1;
    }
    std::vector<std::string> names = PoseFileNames(anim->m_nKeyFrames);
    for (const std::string& name : names)
        if (SameFile(dir + "/" + name, input)) {
            err << " ERROR: The pose file " << dir << "/" << name
                << " would overwrite the ABC file; nothing written.\n";
            return 1;
        }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!std::filesystem::is_directory(dir)) {
        err << " ERROR: Cannot make the folder " << dir
            << (ec ? ": " + ec.message() : std::string()) << ".\n";
        return 1;
    }
    for (uint32_t f = 0; f < names.size(); f++) {
        // The geometry file and keyframe 0 hold the same pose.
        uint32_t key = f == 0 ? 0 : f - 1;
        std::string path = dir + "/" + names[f];
        ClearErrors3ds();
        Database3ds* db = nullptr;
        NewDatabase3ds(&db);
        if (!errorflag3ds) StartDatabase3ds(db, DB_MESH_DATA);
        bool opened = false;
        PathWriter write = [&](const std::string& temp, std::string*) {
            if (errorflag3ds) return false;
            File3ds* file = OpenDataFile3ds(temp.c_str(), "w");
            opened = !errorflag3ds;
            if (opened) {
                MeshbackNames meshNames;
                ConvertPose(model, anim, key, db, meshNames);
                if (!errorflag3ds) SaveDatabase3ds(file, db);
            }
            CloseDataFile3ds(file);
            return !errorflag3ds;
        };
        std::string why;
        bool ok = ReplaceFile(path, write, &why);
        if (!ok) {
            err << " ERROR: Cannot write " << path << ": "
                << (errorflag3ds ? FirstToolkitError() : why.c_str()) << "\n";
        }
        DeleteDatabase3ds(&db);
        if (!ok) return 1;
    }
    out << " Poses of animation " << anim->m_pName << " written into " << dir << ": "
        << names.front() << " (geometry) to " << names.back() << ".\n";
    std::vector<std::string> others = OtherPoseFiles(dir, names);
    if (!others.empty()) {
        err << " WARNING: " << dir << " also holds";
        for (size_t i = 0; i < others.size(); i++)
            err << (i ? ", " : " ") << others[i];
        err << ", not poses of this animation; remove them before giving the folder to"
               " meshport.\n";
    }
    return 0;
}

int Convert(const Options& opt, std::istream& in, std::ostream& out, std::ostream& err) {
    Session s;
    // The toolkit's error list is process-wide; each session starts clean.
    ClearErrors3ds();
    ClearErrorOverflow3ds();
    const std::string& input = opt.files[0];

    LoadError why;
    s.model = LoadCurrentModelFile(input.c_str(), &why);
    if (!s.model) {
        out << (why.code == LOAD_CANNOT_OPEN
                    ? " ERROR: File to be converted not found. \n"
                    : " ERROR: Incorrect ABC file version or corrupted file.\n");
        out.flush();
        err << LoadErrorLine(input, why) << "\n";
        return 1;
    }
    bool stop = false;
    if (opt.poses) {
        std::error_code ec;
        if (std::filesystem::exists(opt.posesDir, ec) &&
            !std::filesystem::is_directory(opt.posesDir, ec)) {
            err << " ERROR: " << opt.posesDir << " is not a folder.\n";
            return 1;
        }
        if (s.model->m_nAnims == 0 && !opt.hasAnim) {
            err << " ERROR: The ABC file has no animation; there are no poses to write.\n";
            return 1;
        }
        CModelAnim* anim = ChooseAnimation(s.model, opt, in, out, err, &stop);
        if (stop) return 1;
        WarnEmptyGeometryNodes(s.model, err);
        return WritePoses(s.model, anim, input, opt.posesDir, out, err);
    }
    const std::string& output = opt.files[1];
    // Nothing is created before the user has chosen; only whether we could is
    // checked here, so the message keeps its place before the menu.
    std::string cannotWrite;
    if (!CanReplaceFile(output, &cannotWrite)) {
        out << " ERROR: Cannot write file!\n";
        out.flush();
        err << output << ": " << cannotWrite << "\n";
        return 1;
    }
    NewDatabase3ds(&s.db);
    if (errorflag3ds) {
        out << " ERROR: Unable to create 3DS database.\n";
        return 1;
    }
    StartDatabase3ds(s.db, DB_MESH_DATA);
    if (errorflag3ds) {
        out << " ERROR: Unable to initialize new 3DS database.\n";
        return 1;
    }

    CModelAnim* anim = ChooseAnimation(s.model, opt, in, out, err, &stop);
    if (stop) return 1;
    WarnEmptyGeometryNodes(s.model, err);

    // The file is written beside the output and takes its place only when
    // the whole conversion succeeded.
    bool opened = false;
    std::string problem;
    PathWriter write = [&](const std::string& temp, std::string*) {
        s.file = OpenDataFile3ds(temp.c_str(), "w");
        opened = !errorflag3ds;
        if (opened) {
            MeshbackNames names;
            ConvertModel(s.model, anim, s.db, names, &problem);
            if (!errorflag3ds) SaveDatabase3ds(s.file, s.db);
        }
        CloseDataFile3ds(s.file);
        s.file = nullptr;
        return !errorflag3ds;
    };
    if (!ReplaceFile(output, write, &cannotWrite)) {
        if (opened && errorflag3ds) {
            out << " ERROR: " << FirstToolkitError() << "\n";
            out.flush();
            if (!problem.empty()) err << input << ": " << problem << "\n";
        } else {
            out << " ERROR: Cannot write file!\n";
            out.flush();
            err << output << ": " << cannotWrite << "\n";
        }
        return 1;
    }
    out << " ABC File was succesfully converted into " << output << ".\n";
    return 0;
}

} // namespace

int RunMeshback(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                std::ostream& err) {
    Options opt;
    std::string why;
    bool parsed = ParseOptions(args, &opt, &why);
    if (opt.help) {
        out << kHelp;
        return 0;
    }
    if (opt.version) {
        out << VersionLine("meshback") << "\n";
        return 0;
    }
    out << kBanner;
    if (!parsed || (!opt.poses && opt.files.size() < 2)) {
        out << kUsage;
        out.flush();
        if (!why.empty()) err << "meshback: " << why << "\n";
        err << kOptionsUsage;
        return 2;
    }
    // Written over its own input, the model would be gone before it was read.
    if (!opt.poses && SameFile(opt.files[0], opt.files[1])) {
        out.flush();
        err << "meshback: the 3DS file would replace the model " << opt.files[0]
            << "; give it another name\n";
        return 2;
    }
    try {
        return Convert(opt, in, out, err);
    } catch (const std::bad_alloc&) {
        // The session has released what it made, temporary file included.
        out << "ERROR: Not enough memory!\n";
        return 1;
    }
}

void MeshbackOutOfMemory() {
    std::cout << "ERROR: Not enough memory!\n";
    std::cout.flush();
    std::exit(1);
}
