// samplegen OUTDIR: writes the project's own sample inputs through its own
// libraries, so the demo and anyone trying the tools have files to work on.
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "sample_3ds.h"
#include "sample_krt.h"
#include "sample_model.h"
#include "sample_poses.h"
#include "sample_v5.h"
#include "sample_world.h"

namespace {

bool WritePoses(const std::string& dir) {
    std::vector<std::string> files;
    std::string poses = dir + "/poses";
    mkdir(poses.c_str(), 0777);
    return WriteSamplePoseSet(poses, &files);
}

struct Sample {
    const char* name; // file or folder under OUTDIR
    const char* what;
    bool (*write)(const std::string& path);
};

const Sample kSamples[] = {
    {"sample.abc", "a small model built in code", WriteSampleModel},
    {"sample_v5.abc", "a version-5 model (three nodes, two animations, strips)",
     WriteSampleModelV5},
    {"sample.3ds", "a 3DS file with two meshes and a keyframer section", WriteSampleMeshFile},
    {"poses", "a pose set of 3DS files: one figure in three poses", nullptr},
    {"sample.ed", "a compressed world with brushes and objects of every property type",
     WriteSampleWorld},
    {"sample.krt", "a 64 x 64 KRT texture with 4 levels, extra blocks and a section",
     WriteSampleKrt},
};

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
        printf("usage: samplegen OUTDIR\nWrites the sample inputs of the demo into OUTDIR.\n");
        return 0;
    }
    if (argc == 2 && !strcmp(argv[1], "--version")) {
        printf("samplegen %s\n", TALV_VERSION);
        return 0;
    }
    if (argc != 2) {
        fprintf(stderr, "usage: samplegen OUTDIR\n");
        return 2;
    }
    std::string dir = argv[1];
    mkdir(dir.c_str(), 0777);
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        fprintf(stderr, "samplegen: cannot create folder %s\n", dir.c_str());
        return 1;
    }
    int status = 0;
    for (const Sample& s : kSamples) {
        std::string path = dir + "/" + s.name;
        bool ok = s.write ? s.write(path) : WritePoses(dir);
        printf("%-14s %s%s\n", s.name, s.what, ok ? "" : "  -- FAILED");
        if (!ok) status = 1;
    }
    return status;
}
