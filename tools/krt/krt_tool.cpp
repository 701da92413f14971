/*
 * Implements the krt command line: KrtToolMain takes the command from the first argument and hands
 * the rest to Info, ToPng, FromPng or About. Each of these parses its own options and answers an
 * exit status of 0, 1 or 2. info and plain topng load the texture themselves through LoadForTool
 * with a fresh palette pool, and free both before returning. topng --via-plugin, frompng and about
 * only check their arguments and then pass the work to the krt_host functions. KrtInfoText and
 * KrtInfoJson render the header, levels, sections and palette key, and KrtWritePng maps one
 * level's palette indices to RGB and writes them through ReplaceFile.
 */
#include "krt_tool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <png.h>
#include <locale>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli.h"
#include "krt_host.h"
#include "load_error.h"
#include "safe_file.h"

namespace {

// Printed after usage errors and with --help, so every option listed here has to match what the
// command's parser accepts.
const char* const kUsage =
    "usage: krt info [--json] FILE.krt\n"
    "       krt topng FILE.krt OUT.png [--level N | --via-plugin] [--plugins DIR]\n"
    "       krt frompng IN.png OUT.krt [--frame N] [--no-dither] [--plugins DIR]\n"
    "       krt about [--plugins DIR]\n"
    "       krt --help | --version\n";

// The sections in file order; the texture keeps them the other way round.
std::vector<const KrtSection*> SectionsInFileOrder(const KrtTexture* tex) {
    // The texture's chain is walked head first, which gives the file's last section first; the
    // return reverses it, so a chain C, B, A comes back as A, B, C.
    std::vector<const KrtSection*> list;
    for (const KrtSection* s = tex->sections; s; s = s->next)
        list.push_back(s);
    return {list.rbegin(), list.rend()};
}

// Section names come from the file; keep stray bytes off the terminal.
std::string Printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text)
        out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    return out;
}

std::string Hex(uint32_t v) {
    // "0x" plus eight zero-padded hex digits is ten characters, so 16 bytes leave room for the
    // terminator.
    char buf[16];
    snprintf(buf, sizeof(buf), "0x%08x", v);
    return buf;
}

bool HasExtra(const KrtTexture* tex) {
    return (tex->header.flags & KrtFlagExtraBlocks) != 0;
}

// Answers 0 when the header flag says there are no extra blocks, so the totals and the JSON stay
// valid for such textures.
uint64_t ExtraOf(const KrtTexture* tex, int level) {
    return HasExtra(tex) ? KrtExtraSize(tex->header.width, tex->header.height, level) : 0;
}

// Loads with sections; on failure says why on err: the library's code, then
// the file and the reason on the next line.
KrtTexture* LoadForTool(const std::string& path, KrtPalettePool* pool, std::ostream& err) {
    LoadError why;
    ByteStream* s = OpenFileByteStream(path.c_str(), "rb");
    if (!s) {
        // errno is read right after the failed open, before any other call can change it.
        why.Set(LOAD_CANNOT_OPEN, -1, OpenFailureText(errno));
        err << "krt: cannot open " << path << "\n" << LoadErrorLine(path, why) << "\n";
        return nullptr;
    }
    KrtTexture* tex = nullptr;
    int rc = KrtLoad(s, pool, &tex, true, &why);
    // The stream is closed whether or not the load succeeded; on failure tex is not used.
    CloseFileByteStream(s);
    if (rc != KrtOk) {
        // Failure gives two lines: the library's text with its numeric code, then LoadErrorLine
        // with the details gathered in why.
        err << "krt: " << path << ": " << KrtErrorText(rc) << " (code " << rc << ")\n"
            << LoadErrorLine(path, why) << "\n";
        return nullptr;
    }
    return tex;
}

bool ParseLevel(const char* text, int* level) {
    // Accepts one or two decimal digits only, so the level is 0..99; a sign, a space or "100" is
    // refused, and whether the level exists is checked later against the texture.
    if (!*text || strlen(text) > 2) return false;
    int v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
    }
    *level = v;
    return true;
}

int BadCommandLine(const std::string& what, std::ostream& err) {
    // Every usage error names the problem, prints the usage text and answers exit status 2.
    err << "krt: " << what << "\n" << kUsage;
    return 2;
}

int Info(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    bool json = false, options = true;
    std::string file;
    for (const std::string& a : args) {
        // After "--" every argument is a file, so a file named "--json" can still be given as "krt
        // info -- --json".
        if (options && a == "--") {
            options = false;
        } else if (options && a == "--json") {
            json = true;
        } else if (options && IsOption(a)) {
            return BadCommandLine("unknown option " + a, err);
        } else if (file.empty()) {
            file = a;
        } else {
            return BadCommandLine("only one file, please", err);
        }
    }
    // No file at all gets the bare usage text, without a message line.
    if (file.empty()) {
        err << kUsage;
        return 2;
    }
    KrtPalettePool* pool = KrtPalettePoolCreate();
    KrtTexture* tex = LoadForTool(file, pool, err);
    // Nothing goes to out on failure; LoadForTool has already written the reason to err.
    if (tex) out << (json ? KrtInfoJson(tex) : KrtInfoText(tex));
    KrtFree(tex);
    KrtPalettePoolFree(pool);
    return tex ? 0 : 1;
}

// Takes "--plugins DIR" at args[*i]; false when it is not that option.
// *bad is set when the folder is missing.
bool TakePlugins(const std::vector<std::string>& args, size_t* i, KrtHostOptions* host, bool* bad) {
    if (args[*i] != "--plugins") return false;
    // An empty folder name counts as missing, as "" would otherwise mean the standard folders.
    if (*i + 1 >= args.size() || args[*i + 1].empty()) {
        *bad = true;
        return true;
    }
    // Moves *i onto the folder, so the caller's ++i steps past it.
    host->plugins = args[++*i];
    return true;
}

// A frame number: an optional minus and up to nine digits.
// A frame of a sequence: 0 to 9999, the numbers a numbered name can hold.
bool ParseFrame(const std::string& text, int* frame) {
    // At most four characters, each a digit: "-1", "x5", "10000" and "99999999999" are all
    // refused, and v can never exceed 9999.
    if (text.empty() || text.size() > 4) return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    *frame = v;
    return true;
}

int ToPng(const std::vector<std::string>& args, std::ostream& err) {
    std::vector<std::string> files;
    int level = 0;
    bool options = true, levelGiven = false, viaPlugin = false, bad = false;
    KrtHostOptions host;
    for (size_t i = 0; i < args.size(); ++i) {
        if (options && args[i] == "--") {
            options = false;
        } else if (options && args[i] == "--level") {
            // The number must be the next argument; the ++i below skips it.
            if (i + 1 >= args.size() || !ParseLevel(args[i + 1].c_str(), &level))
                return BadCommandLine("--level needs a level number", err);
            levelGiven = true;
            ++i;
        } else if (options && args[i] == "--via-plugin") {
            viaPlugin = true;
        } else if (options && TakePlugins(args, &i, &host, &bad)) {
            if (bad) return BadCommandLine("--plugins needs a folder", err);
        } else if (options && IsOption(args[i])) {
            return BadCommandLine("unknown option " + args[i], err);
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.size() != 2) {
        err << kUsage;
        return 2;
    }
    // Checked before anything is loaded, so a texture is never overwritten by its own export.
    if (SameFile(files[0], files[1])) {
        err << "krt: the PNG would replace its own texture " << files[0]
            << "; give the PNG another name\n";
        return 2;
    }
    // The plug-in path has no level choice, so any --level, even 0, is refused rather than
    // ignored.
    if (viaPlugin && levelGiven)
        return BadCommandLine("--via-plugin reads level 0 only; leave out --level", err);
    // --plugins only means something on the plug-in path, so without --via-plugin it is a usage
    // error.
    if (!viaPlugin && !host.plugins.empty())
        return BadCommandLine("--plugins goes with --via-plugin", err);
    if (viaPlugin) return KrtToPngViaPlugin(files[0], files[1], host, err);
    KrtPalettePool* pool = KrtPalettePoolCreate();
    KrtTexture* tex = LoadForTool(files[0], pool, err);
    // Stays 1 unless the PNG is written, which also covers a failed load.
    int status = 1;
    // For example, --level 1 on a one-level texture gives "no level 1 (the texture has 1)".
    if (tex && level >= tex->header.levelCount) {
        // The texture lacks the level: name the texture, not the PNG.
        err << "krt: " << files[0] << ": no level " << level << " (the texture has "
            << tex->header.levelCount << ")\n";
    } else if (tex) {
        std::string why;
        // On failure the reason from KrtWritePng is reported against the PNG's name.
        if (KrtWritePng(tex, level, files[1], &why))
            status = 0;
        else
            err << "krt: " << files[1] << ": " << why << "\n";
    }
    KrtFree(tex);
    KrtPalettePoolFree(pool);
    return status;
}

int FromPng(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::vector<std::string> files;
    bool options = true, bad = false;
    KrtHostOptions host;
    for (size_t i = 0; i < args.size(); ++i) {
        if (options && args[i] == "--") {
            options = false;
        } else if (options && args[i] == "--frame") {
            // Writes straight into host.frame, which stays BmmSingleFrame unless --frame is given.
            if (i + 1 >= args.size() || !ParseFrame(args[i + 1], &host.frame))
                return BadCommandLine("--frame needs a frame number from 0 to 9999", err);
            ++i;
        } else if (options && args[i] == "--no-dither") {
            host.dither = false;
        } else if (options && TakePlugins(args, &i, &host, &bad)) {
            if (bad) return BadCommandLine("--plugins needs a folder", err);
        } else if (options && IsOption(args[i])) {
            return BadCommandLine("unknown option " + args[i], err);
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.size() != 2) {
        err << kUsage;
        return 2;
    }
    std::string target = files[1];
    // With a frame, the name checked is the numbered one ("fire.krt" with frame 5 gives
    // "fire0005.krt"), while KrtFromPng still receives the plain name together with host.frame.
    if (host.frame != BmmSingleFrame) BMMCreateNumberedFilename(files[1], host.frame, &target);
    // An output name that matches the input PNG is refused with 2 before any plug-in is loaded.
    if (!InputNamedAsOutput(target, {files[0]}).empty()) {
        err << "krt: the texture would replace its own PNG " << files[0]
            << "; give the texture another name\n";
        return 2;
    }
    return KrtFromPng(files[0], files[1], host, out, err);
}

int About(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    KrtHostOptions host;
    bool bad = false;
    // There is no "--" handling here: about takes no files, so any argument that is not an option
    // is refused.
    for (size_t i = 0; i < args.size(); ++i) {
        if (TakePlugins(args, &i, &host, &bad)) {
            if (bad) return BadCommandLine("--plugins needs a folder", err);
        } else if (IsOption(args[i])) {
            return BadCommandLine("unknown option " + args[i], err);
        } else {
            return BadCommandLine("about takes no file", err);
        }
    }
    return KrtShowAbout(host, out, err);
}

} // namespace

std::string KrtInfoText(const KrtTexture* tex) {
    const KrtHeader& h = tex->header;
    std::ostringstream o;
    o.imbue(std::locale::classic()); // no thousands separators from a host's locale
    o << "size: " << h.width << " x " << h.height << "\n";
    o << "version: " << h.version << "\n";
    o << "flags: " << Hex(h.flags);
    // Only these two flags get names in the parenthesis; any other bit shows only in the hex
    // value.
    if (h.flags & (KrtFlagExtraBlocks | KrtFlagSections)) {
        o << " (";
        // The comma appears only when both flags are set, giving "(extra blocks, sections)".
        if (HasExtra(tex)) o << "extra blocks" << ((h.flags & KrtFlagSections) ? ", " : "");
        if (h.flags & KrtFlagSections) o << "sections";
        o << ")";
    }
    o << "\n";
    o << "reserved words: " << Hex(h.reservedWords[0]) << " " << Hex(h.reservedWords[1]) << " "
      << Hex(h.reservedWords[2]) << " " << Hex(h.reservedWords[3]) << "\n";
    o << "palette key: " << Hex(tex->palette->key[0]) << " " << Hex(tex->palette->key[1]) << "\n";
    o << "levels: " << h.levelCount << "\n";
    uint64_t levelTotal = 0, extraTotal = 0;
    for (int i = 0; i < h.levelCount; ++i) {
        // The byte size comes from the header's width and height and the level index, while the
        // dimensions printed beside it come from tex->levels.
        uint64_t size = KrtLevelSize(h.width, h.height, i);
        levelTotal += size;
        extraTotal += ExtraOf(tex, i);
        o << "  " << i << ": " << tex->levels[i].width << " x " << tex->levels[i].height << ", "
          << size << " bytes";
        if (HasExtra(tex)) o << ", extra " << ExtraOf(tex, i) << " bytes";
        o << "\n";
    }
    o << "level data: " << levelTotal << " bytes\n";
    if (HasExtra(tex))
        o << "extra blocks: " << extraTotal << " bytes\n";
    else
        o << "extra blocks: none\n";
    // Sections are printed in file order, not in the order of the texture's list.
    std::vector<const KrtSection*> sections = SectionsInFileOrder(tex);
    o << "sections: " << sections.size() << "\n";
    for (const KrtSection* s : sections)
        o << "  \"" << Printable(KrtSectionName(s)) << "\", " << KrtSectionLength(s) << " bytes\n";
    return o.str();
}

std::string KrtInfoJson(const KrtTexture* tex) {
    const KrtHeader& h = tex->header;
    // ordered_json keeps keys in insertion order, so the output follows the order written here
    // instead of being sorted.
    nlohmann::ordered_json j;
    j["width"] = h.width;
    j["height"] = h.height;
    j["levels"] = nlohmann::ordered_json::array();
    for (int i = 0; i < h.levelCount; ++i)
        j["levels"].push_back({{"width", tex->levels[i].width},
                               {"height", tex->levels[i].height},
                               {"size", KrtLevelSize(h.width, h.height, i)},
                               {"extraSize", ExtraOf(tex, i)}});
    j["flags"] = h.flags;
    // sectionCount is the header's count; the array below holds the sections actually present in
    // the list.
    j["sectionCount"] = h.sectionCount;
    j["sections"] = nlohmann::ordered_json::array();
    for (const KrtSection* s : SectionsInFileOrder(tex))
        j["sections"].push_back({{"name", KrtSectionName(s)}, {"length", KrtSectionLength(s)}});
    j["paletteKey"] = {tex->palette->key[0], tex->palette->key[1]};
    // Names come from the file and need not be UTF-8.
    return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

bool KrtWritePng(const KrtTexture* tex, int level, const std::string& path, std::string* error) {
    // Checked here as well, since any caller can pass a level; ToPng checks first so that its
    // message names the texture.
    if (level < 0 || level >= tex->header.levelCount) {
        *error = "no level " + std::to_string(level) + " (the texture has " +
                 std::to_string(tex->header.levelCount) + ")";
        return false;
    }
    const KrtLevel& lv = tex->levels[level];
    // A level with a zero side is refused with its size instead of producing an empty image.
    if (lv.width == 0 || lv.height == 0) {
        *error = "level " + std::to_string(level) + " is empty (" + std::to_string(lv.width) +
                 " x " + std::to_string(lv.height) + ")";
        return false;
    }
    // The destination is packed at 3 bytes a pixel with no padding, while source rows lie lv.pitch
    // bytes apart.
    std::vector<uint8_t> rgb(static_cast<size_t>(lv.width) * lv.height * 3);
    const uint8_t* entries = tex->palette->entries;
    for (uint32_t y = 0; y < lv.height; ++y) {
        const uint8_t* row = lv.data + static_cast<size_t>(y) * lv.pitch;
        uint8_t* dst = rgb.data() + static_cast<size_t>(y) * lv.width * 3;
        for (uint32_t x = 0; x < lv.width; ++x)
            memcpy(dst + x * 3, entries + row[x] * 4 + 1, 3);
    }
    // ReplaceFile hands this writer the open temporary file beside the target; the writer fills
    // why and answers false on failure.
    FileWriter write = [&](FILE* f, std::string* why) {
        png_image image;
        memset(&image, 0, sizeof(image));
        image.version = PNG_IMAGE_VERSION;
        image.width = lv.width;
        image.height = lv.height;
        image.format = PNG_FORMAT_RGB;
        // convert_to_8bit is 0 because the samples are already 8-bit, the row stride of width*3
        // matches the packed buffer, and no colormap is needed for RGB.
        bool ok = png_image_write_to_stdio(&image, f, 0, rgb.data(),
                                           static_cast<png_int_32>(lv.width * 3), nullptr) != 0;
        if (!ok) *why = std::string("PNG writing failed: ") + image.message;
        // libpng's state is freed on both paths, after its message has been copied into why.
        png_image_free(&image);
        return ok;
    };
    return ReplaceFile(path, write, error);
}

int KrtToolMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    // argv[0] is dropped, so args[0] is the command and everything after it goes to that command.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        err << kUsage;
        return 2;
    }
    // Help goes to out with status 0, unlike usage errors.
    if (args[0] == "--help" || args[0] == "-h") {
        out << "krt: shows and exports KRT textures.\n\n" << kUsage;
        out << "\n  info      header, levels with sizes, extra blocks, sections, palette key\n"
               "  topng     writes a level (default 0) as an RGB PNG with the palette applied;\n"
               "            --via-plugin reads level 0 through the krt.bmi plug-in instead\n"
               "  frompng   writes a PNG as a one-level KRT texture through krt.bmi, with a\n"
               "            256-colour palette (dithered unless --no-dither); --frame N\n"
               "            writes frame N of a sequence (OUT0005.krt)\n"
               "  about     shows krt.bmi's about box\n"
               "\n  --plugins DIR   load plug-ins from DIR instead of the program's folder and\n"
               "                  ../lib/talverin\n";
        return 0;
    }
    if (args[0] == "--version") {
        out << VersionLine("krt") << "\n";
        return 0;
    }
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "info") return Info(rest, out, err);
    if (args[0] == "topng") return ToPng(rest, err);
    if (args[0] == "frompng") return FromPng(rest, out, err);
    if (args[0] == "about") return About(rest, out, err);
    // Unknown options and unknown commands get different messages, but both answer 2.
    if (IsOption(args[0])) return BadCommandLine("unknown option " + args[0], err);
    err << "krt: unknown command '" << args[0] << "'\n" << kUsage;
    return 2;
}
