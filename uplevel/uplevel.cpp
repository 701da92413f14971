#include "uplevel.h"

#include <cstdio>

#include "bytestream.h"
#include "cstream.h"
#include "model.h"
#include "safe_file.h"

CModel* LoadModelV5(ByteStream* stream) {
    return LoadModelVersion(stream, 5);
}

namespace {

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
bool SaveBeside(CModel* model, const std::string& name, std::ostream& out) {
    bool opened = false;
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
        if (stream.Close() != 0) written = false;
        return written;
    };
    std::string why;
    if (!ReplaceFile(name, write, &why)) {
        if (!opened)
            out << Format("Unable to open %s for writing.\n", name);
        else
            out << "Error writing " << name << ": " << why << "; the file was left as it was.\n";
        return false;
    }
    return true;
}

} // namespace

int RunUplevel(const std::vector<std::string>& args, std::ostream& out) {
    if (args.empty()) {
        out << "uplevel <ABC filename>\n";
        return 2;
    }
    if (args[0] == "--help" || args[0] == "-h") {
        out << "uplevel <ABC filename>\n"
               "Rewrites a version-5 ABC model file as version 6, in place.\n";
        return 0;
    }
    if (args[0] == "--version") {
        out << "uplevel " << TALV_VERSION << "\n";
        return 0;
    }
    const std::string& name = args[0];

    ByteStream* in = OpenFileByteStream(name.c_str(), "rb");
    if (!in) {
        out << Format("Error opening %s for reading.\n", name);
        return 1;
    }
    CModel* model = LoadModelV5(in);
    CloseFileByteStream(in);
    if (!model) {
        out << Format("%s is not model version 5.\n", name);
        return 1;
    }
    bool saved = SaveBeside(model, name, out);
    FreeModel(model);
    return saved ? 0 : 1;
}
