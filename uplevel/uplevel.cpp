/*
 * Upgrades ABC model files named on the command line from version 5 to version 6. RunUplevel
 * parses options and passes each file name to Upgrade. Upgrade loads the file as version 5 and
 * reports why a load failed; otherwise it calls SaveBeside, which writes the model through
 * ReplaceFile. Fixed messages go to out and the underlying reasons go to err, with out flushed
 * first so the two keep their order on a shared terminal.
 */
#include "uplevel.h"

#include <cstdio>

#include "bytestream.h"
#include "cli.h"
#include "cstream.h"
#include "load_error.h"
#include "model.h"
#include "safe_file.h"

// Fixes the version passed to LoadModelVersion at 5 and forwards err as given.
CModel* LoadModelV5(ByteStream* stream, LoadError* err) {
    return LoadModelVersion(stream, 5, err);
}

namespace {

// The line the program has always printed when run without a file.
const char kShortUsage[] = "uplevel <ABC filename>\n";
const char kUsage[] = "usage: uplevel FILE.abc [FILE.abc ...]\n";
const char kHelp[] = "Rewrites version-5 ABC model files as version 6, in place. Each file is\n"
                     "replaced only after its new version was completely written; a file that\n"
                     "cannot be upgraded is left as it was.\n"
                     "\n"
                     "  -h, --help     show this text\n"
                     "      --version  show the version\n"
                     "\n"
                     "Exit status: 0 every file upgraded, 1 any file not, 2 bad command line.\n";

// Formats into a 64-byte stack buffer first. When snprintf reports n characters that did not fit,
// as with a 70-character name, it formats again into a string of n + 1 characters and then resizes
// to n to drop the terminator.
std::string Format(const char* format, const std::string& name) {
    char buf[64];
    int n = snprintf(buf, sizeof(buf), format, name.c_str());
    if (n < static_cast<int>(sizeof(buf))) return buf;
    std::string text(static_cast<size_t>(n) + 1, '\0');
    snprintf(text.data(), text.size(), format, name.c_str());
    text.resize(static_cast<size_t>(n));
    return text;
}

// Writes the model to a temporary file beside the input and renames it over
// the input only when every byte reached the disk, so a failure never costs
// the user the version-5 file.
bool SaveBeside(CModel* model, const std::string& name, std::ostream& out, std::ostream& err) {
    bool opened = false;
    // ReplaceFile calls this with the temporary path. opened records whether that file could be
    // created at all, which later picks between the open message and the write message.
    PathWriter write = [&](const std::string& temp, std::string*) {
        CFileStream stream;
        if (!stream.Open(temp.c_str(), "wb")) return false;
        opened = true;
        bool written = true;
        try {
            SaveModel(model, &stream);
        } catch (const CTalvIOException&) {
            written = false;
        }
        // Close is checked as well as SaveModel, so an error reported only on closing still counts
        // as a failed write.
        if (stream.Close() != 0) written = false;
        return written;
    };
    std::string why;
    if (!ReplaceFile(name, write, &why)) {
        // When the temporary file never opened, the message names the input file and why is shown
        // only if ReplaceFile filled it. After a write failure the reason is always printed.
        if (!opened) {
            out << Format("Unable to open %s for writing.\n", name);
            out.flush();
            if (!why.empty()) err << name << ": " << why << "\n";
        } else {
            err << "Error writing " << name << ": " << why << "; the file was left as it was.\n";
        }
        return false;
    }
    return true;
}

// Upgrades one file; false when it was left as it was.
bool Upgrade(const std::string& name, std::ostream& out, std::ostream& err) {
    LoadError why;
    CModel* model = LoadModelFile(name.c_str(), 5, &why);
    if (!model) {
        if (why.code == LOAD_CANNOT_OPEN)
            out << Format("Error opening %s for reading.\n", name);
        else if (why.code == LOAD_NOT_THIS_KIND)
            out << Format("%s is not model version 5.\n", name);
        else // a version-5 file, cut short or damaged: saying "not version 5" would mislead
            err << Format("%s is a damaged version-5 model; it was left as it was.\n", name);
        out.flush();
        // Every load failure also gets the detailed reason line on err, after the short message.
        err << LoadErrorLine(name, why) << "\n";
        return false;
    }
    bool saved = SaveBeside(model, name, out, err);
    // The model is freed whether or not the save succeeded, and the success line is printed only
    // after that.
    FreeModel(model);
    if (saved) out << Format("%s upgraded to version 6.\n", name);
    return saved;
}

int BadCommandLine(const std::string& what, std::ostream& out, std::ostream& err) {
    out << kShortUsage;
    out.flush();
    // An empty what means no file was named, so only the usage follows.
    if (!what.empty()) err << "uplevel: " << what << "\n";
    err << kUsage;
    return 2;
}

} // namespace

int RunUplevel(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::vector<std::string> files;
    bool options = true;
    for (const std::string& arg : args) {
        // "--" ends option parsing, so a later "-h" or "--version" is taken as a file name.
        if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "-h" || arg == "--help")) {
            // Help and version return at once, before any file listed earlier is upgraded. An
            // unknown option likewise ends the run with status 2 before any file is touched.
            out << kUsage << kHelp;
            return 0;
        } else if (options && arg == "--version") {
            out << VersionLine("uplevel") << "\n";
            return 0;
        } else if (options && IsOption(arg)) {
            return BadCommandLine("unknown option " + arg, out, err);
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty()) return BadCommandLine("", out, err);
    int status = 0;
    // Every file is tried even after one fails; status becomes 1 on the first failure and stays
    // there.
    for (const std::string& name : files)
        if (!Upgrade(name, out, err)) status = 1;
    return status;
}
