// samplegen OUTDIR: writes the project's own sample inputs through its own
// libraries, so the demo and anyone trying the tools have files to work on.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "cli.h"
#include "sample_3ds.h"
#include "sample_figure.h"
#include "sample_krt.h"
#include "sample_level.h"
#include "sample_model.h"
#include "sample_png.h"
#include "sample_poses.h"
#include "sample_scene.h"
#include "sample_v5.h"
#include "sample_world.h"

namespace {

// Pose files go into OUTDIR/poses. mkdir's result is ignored, so an existing folder is reused, and
// any real failure surfaces from WriteSamplePoseSet. The list of written files is not needed here.
bool WritePoses(const std::string& dir) {
    std::vector<std::string> files;
    std::string poses = dir + "/poses";
    mkdir(poses.c_str(), 0777);
    return WriteSamplePoseSet(poses, &files);
}

// Each entry is one line of output. A null write means the entry is made by WritePoses, which is
// given OUTDIR rather than the entry's own path.
struct Sample {
    const char* name; // file or folder under OUTDIR
    const char* what;
    bool (*write)(const std::string& path);
};

// Every entry is attempted in this order, and one failing does not stop the rest.
const Sample kSamples[] = {
    {"sample.abc", "a small model built in code", WriteSampleModel},
    {"sample_v5.abc", "a version-5 model (three nodes, two animations, strips)",
     WriteSampleModelV5},
    {"sample.3ds", "a 3DS file with two meshes and a keyframer section", WriteSampleMeshFile},
    {"poses", "a pose set of 3DS files: one figure in three poses", nullptr},
    {"figure.abc", "the pose set made into a model by Meshport's conversion (Wave, 2 keys)",
     WriteSampleFigure},
    {"figure.krt", "the figure's skin: a 64 x 64 KRT texture with 4 levels", WriteSampleFigureSkin},
    {"sample.ed", "a compressed world with brushes and objects of every property type",
     WriteSampleWorld},
    {"level.ed", "a level of two rooms, a corridor, sky, lights and a door, textures in textures/",
     WriteSampleLevel},
    {"sample.krt", "a 64 x 64 KRT texture with 4 levels, extra blocks and a section",
     WriteSampleKrt},
    {"sample.gltf", "a glTF scene: a robot with a skinned arm, a texture, Walk and Wave",
     WriteSampleScene},
    {"sample.png", "a 128 x 128 shaded picture of thousands of colours, for krt frompng",
     WriteSamplePng},
};

const char kUsage[] = "usage: samplegen OUTDIR\n";

// what and arg are joined directly, for example "unknown option " and "--x" give "samplegen:
// unknown option --x"; the status is 2.
int Usage(const char* what, const char* arg) {
    fprintf(stderr, "samplegen: %s%s\n%s", what, arg, kUsage);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> folders;
    // After "--", every word is taken as a folder, even one that begins with a dash; before it,
    // --help and --version end the run at once.
    bool options = true;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (options && (arg == "--help" || arg == "-h")) {
            printf("%sWrites the sample inputs of the demo into OUTDIR (made when missing).\n",
                   kUsage);
            return 0;
        }
        if (options && arg == "--version") {
            printf("%s\n", VersionLine("samplegen").c_str());
            return 0;
        }
        if (options && arg == "--")
            options = false;
        else if (options && IsOption(arg))
            return Usage("unknown option ", arg.c_str());
        else
            folders.push_back(arg);
    }
    // Exactly one folder is needed: none and two or more are different mistakes.
    if (folders.size() != 1)
        return Usage(folders.empty() ? "no folder given" : "only one folder, please", "");
    std::string dir = folders[0];
    struct stat st;
    // An existing path that is not a folder is refused before mkdir, which would otherwise fail
    // with a less direct message.
    if (stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        fprintf(stderr, "samplegen: %s is a file, not a folder; name a folder for the samples\n",
                dir.c_str());
        return 1;
    }
    // mkdir's errno is kept, but failing with EEXIST on an existing folder is harmless, since the
    // stat check below decides. If mkdir succeeded yet stat finds no folder, ENOTDIR is reported.
    int made = mkdir(dir.c_str(), 0777) == 0 ? 0 : errno;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        fprintf(stderr, "samplegen: cannot create folder %s: %s\n", dir.c_str(),
                strerror(made ? made : ENOTDIR));
        return 1;
    }
    int status = 0;
    // Prints one line per sample with the name padded to 14 columns. The exit status is 1 if any
    // sample failed, else 0.
    for (const Sample& s : kSamples) {
        std::string path = dir + "/" + s.name;
        bool ok = s.write ? s.write(path) : WritePoses(dir);
        printf("%-14s %s%s\n", s.name, s.what, ok ? "" : "  -- FAILED");
        if (!ok) status = 1;
    }
    return status;
}
