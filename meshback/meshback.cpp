// The console session: arguments, messages, the animation menu, and writing
// the result through a temporary file so that a failed or abandoned run never
// leaves a partial file or touches an existing one.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <new>

#include "cli.h"
#include "load_error.h"
#include "meshback.h"
#include "safe_file.h"

namespace {

const char kBanner[] = "MESHBACK v1.00\n"
                       "Converts a Talverin ABC model into a 3D Studio mesh file.\n"
                       "Part of the Talverin content-pipeline tools.\n\n";
const char kUsage[] = " USAGE: meshback <file.abc> <file.3ds>\n";
const char kShortUsage[] = "usage: meshback <file.abc> <file.3ds>\n";
const char kHelp[] = "usage: meshback <file.abc> <file.3ds>\n\n"
                     "Converts an ABC model into a 3D Studio mesh file: every node with geometry\n"
                     "becomes a mesh. When the model has animations, one of them (asked for on\n"
                     "standard input when there are several) becomes the keyframer animation.\n"
                     "The output file is written only when the conversion succeeds.\n\n"
                     "  -h, --help     show this text\n"
                     "      --version  show the version\n\n"
                     "Exit status: 0 when the file was written, 1 otherwise, 2 bad command line.\n";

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

// The animation to convert; null either when the model has none (static
// geometry only) or when the user quit. *quit tells the two apart.
CModelAnim* ChooseAnimation(CModel* model, std::istream& in, std::ostream& out, bool* quit) {
    *quit = false;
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
        *quit = true;
        return nullptr;
    }
    return &model->m_pAnims[choice - 1];
}

// The cause of a toolkit failure: the first error recorded.
const char* FirstToolkitError() {
    const ErrRec3ds* list = GetErrorList3ds();
    if (list[0].code != 0) return list[0].desc;
    const ErrRec3ds* overflow = GetOverflowError3ds();
    return overflow->code != 0 ? overflow->desc : ErrorText3ds(NO_FTK_ERRORS);
}

int Convert(const std::string& input, const std::string& output, std::istream& in,
            std::ostream& out, std::ostream& err) {
    Session s;
    // The toolkit's error list is process-wide; each session starts clean.
    ClearErrors3ds();
    ClearErrorOverflow3ds();

    LoadError why;
    s.model = LoadModelFile(input.c_str(), 6, &why);
    if (!s.model) {
        out << (why.code == LOAD_CANNOT_OPEN
                    ? " ERROR: File to be converted not found. \n"
                    : " ERROR: Incorrect ABC file version or corrupted file.\n");
        out.flush();
        err << LoadErrorLine(input, why) << "\n";
        return 1;
    }
    // Nothing is created before the user has chosen; only whether we could is
    // checked here, so the message keeps its place before the menu.
    if (!CanReplaceFile(output, nullptr)) {
        out << " ERROR: Cannot write file!\n";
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

    bool quit = false;
    CModelAnim* anim = ChooseAnimation(s.model, in, out, &quit);
    if (quit) return 1;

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
    if (!ReplaceFile(output, write, nullptr)) {
        if (opened && errorflag3ds) {
            out << " ERROR: " << FirstToolkitError() << "\n";
            out.flush();
            if (!problem.empty()) err << input << ": " << problem << "\n";
        } else {
            out << " ERROR: Cannot write file!\n";
        }
        return 1;
    }
    out << " ABC File was succesfully converted into " << output << ".\n";
    return 0;
}

} // namespace

int RunMeshback(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                std::ostream& err) {
    std::vector<std::string> files;
    std::string mistake;
    bool options = true;
    for (const std::string& arg : args) {
        if (options && (arg == "--help" || arg == "-h")) {
            out << kHelp;
            return 0;
        }
        if (options && arg == "--version") {
            out << VersionLine("meshback") << "\n";
            return 0;
        }
        if (options && arg == "--")
            options = false;
        else if (options && IsOption(arg) && mistake.empty())
            mistake = "unknown option " + arg;
        else if (!options || !IsOption(arg))
            files.push_back(arg);
    }
    if (mistake.empty() && files.size() > 2) mistake = "too many arguments";
    out << kBanner;
    if (files.size() < 2 || !mistake.empty()) {
        out << kUsage;
        out.flush();
        if (!mistake.empty()) err << "meshback: " << mistake << "\n";
        err << kShortUsage;
        return 2;
    }
    // Written over its own input, the model would be gone before it was read.
    if (SameFile(files[0], files[1])) {
        out.flush();
        err << "meshback: the 3DS file would replace the model " << files[0]
            << "; give it another name\n";
        return 2;
    }
    try {
        return Convert(files[0], files[1], in, out, err);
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
