// The plug-in's entry: one export per init, from the custom values to the
// written file, with the user told of every failure.
#include "scenecast.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bytestream.h"
#include "cstream.h"
#include "exceptions.h"
#include "model.h"
#include "safe_file.h"
#include "saa.h"
#include "saa_host.h"
#include "scene_capture.h"

namespace {

void Tell(const char* caption, const std::string& text, MsgBoxIcon icon) {
    SaaShowMessage(caption, text, MsgBoxStyle::Ok, icon);
}

// Node trees match when every pair of nodes has as many children and the
// children match in turn; names do not count. Each loaded node takes the
// scene element of its fresh counterpart, so the capture samples the scene
// through the loaded tree.
bool CompareNodeTrees(CModelNode* loaded, CModelNode* fresh) {
    ModelFree(loaded->m_pSourceMesh);
    loaded->m_pSourceMesh = fresh->m_pSourceMesh;
    fresh->m_pSourceMesh = nullptr;
    if (loaded->m_nChildren != fresh->m_nChildren) return false;
    for (uint32_t i = 0; i < loaded->m_nChildren; i++)
        if (!CompareNodeTrees(&loaded->m_pChildren[i], &fresh->m_pChildren[i])) return false;
    return true;
}

// Where two node trees first part, for the user: the node counts and the
// first node, in pre-order, whose children differ in number.
std::string TreeDifference(const CModel* loaded, const CModel* fresh) {
    std::string text = "the model has " + std::to_string(loaded->m_nNodes) + " nodes, the scene " +
                       std::to_string(fresh->m_nNodes);
    uint32_t n = std::max(loaded->m_nNodes, fresh->m_nNodes);
    for (uint32_t i = 0; i < n; i++) {
        const CModelNode* a = i < loaded->m_nNodes ? loaded->m_pNodes[i] : nullptr;
        const CModelNode* b = i < fresh->m_nNodes ? fresh->m_pNodes[i] : nullptr;
        if (a && b && a->m_nChildren == b->m_nChildren) continue;
        auto name = [](const CModelNode* node) {
            return node ? std::string(node->m_pName ? node->m_pName : "") : std::string("missing");
        };
        auto children = [](const CModelNode* node) {
            uint32_t c = node->m_nChildren;
            return std::to_string(c) + (c == 1 ? " child" : " children");
        };
        text += "; first difference: node " + std::to_string(i);
        if (a && b && name(a) == name(b))
            text += ", " + name(a) + ", has " + children(a) + " in the model, " +
                    std::to_string(b->m_nChildren) + " in the scene";
        else
            text += " is " + name(a) + " in the model, " + name(b) + " in the scene";
        break;
    }
    return text;
}

// A text custom value: the length first, then the text into a cleared
// buffer one longer. The answer of the length query.
int ReadText(void* values, const char* key, std::vector<char>& out) {
    int length = 0;
    int answer = SAA_cusvalGetStringLength(values, key, &length);
    if (answer != SAA_SUCCESS || length < 0) length = 0;
    out.assign(static_cast<size_t>(length) + 1, 0);
    SAA_cusvalGetStringValue(values, key, length + 1, out.data());
    return answer;
}

// The model written beside path and put in its place only when complete.
bool WriteModel(CModel* model, const std::string& path, std::string* why) {
    PathWriter write = [model](const std::string& temp, std::string*) {
        CFileStream stream;
        if (!stream.Open(temp.c_str(), "wb")) return false;
        try {
            SaveModel(model, &stream);
        } catch (const CTalvIOException&) {
            return false;
        }
        return stream.Close() == 0;
    };
    return ReplaceFile(path, write, why);
}

// The export proper; false after telling the user what failed (all but the
// closing general message).
bool Export(void* values, CModel** model, CModel** fresh) {
    int started = SAA_sceneInitInternal("SDKv1.71.6");
    if (started != SAA_SUCCESS && started != SAA_ALREADY_INITIALISED) return false;

    std::vector<char> output, animation;
    if (ReadText(values, "strOutput", output) != SAA_SUCCESS) return false;
    int16_t append = 0;
    SAA_cusvalGetStateValue(values, "bAppendAnimInfo", &append);
    ReadText(values, "strAnimation", animation);
    if (animation.size() > 32) animation[31] = 0;
    std::string path = output.data();
    // An absolute weld distance, when the host asks for the old joining.
    CaptureOptions capture;
    std::vector<char> weld;
    if (ReadText(values, "strWeld", weld) == SAA_SUCCESS && weld[0]) {
        char* end = nullptr;
        float d = std::strtof(weld.data(), &end);
        if (*end || !(d >= 0) || !std::isfinite(d)) {
            Tell("Scenecaster", std::string("Invalid weld distance ") + weld.data(),
                 MsgBoxIcon::Information);
            return false;
        }
        capture.weldDistance = d;
    }

    struct stat st;
    bool exists = stat(path.c_str(), &st) == 0;
    if (exists && !append) {
        char text[1100];
        std::snprintf(text, sizeof text, "Error: %s already exists", path.c_str());
        Tell("Scenecaster", text, MsgBoxIcon::Information);
        return false;
    }
    if (exists &&
        SaaShowMessage("Scenecaster", "Filename exists - append current animation to this file?",
                       MsgBoxStyle::YesNo, MsgBoxIcon::Question) != MsgBoxAnswer::Yes)
        return false;

    SAA_Elem scene;
    int nModels = 0;
    if (SAA_sceneGetCurrent(&scene) != SAA_SUCCESS ||
        SAA_sceneGetNbModels(&scene, &nModels) != SAA_SUCCESS || nModels < 0)
        return false;
    std::vector<SAA_Elem> models(nModels);
    if (SAA_sceneGetModels(&scene, nModels, models.data()) != SAA_SUCCESS) return false;
    if (nModels == 0) {
        Tell("Scenecast", "Error: no models found in scene", MsgBoxIcon::Information);
        return false;
    }

    if (!exists) {
        int start = 0;
        SAA_sceneGetPlayCtrlStartFrame(&scene, &start);
        SAA_sceneSetPlayCtrlCurrentFrame(&scene, start);
        *model = CreateModel();
        if (!*model || !BuildSceneGeometry(&scene, *model, models.data(), nModels, capture))
            return false;
    } else {
        ByteStream* in = OpenFileByteStream(path.c_str(), "rb");
        if (!in) {
            Tell("Scenecaster", "Could not read in file", MsgBoxIcon::Information);
            return false;
        }
        const char* problem = nullptr;
        try {
            *model = LoadModel(in, nullptr, kSceneExporterLoad);
            if (!*model) problem = "Invalid file version";
        } catch (const CTalvException&) {
            problem = "Invalid file";
        }
        CloseFileByteStream(in);
        if (problem) {
            Tell("Scenecaster", problem, MsgBoxIcon::Information);
            return false;
        }
        *fresh = CreateModel();
        if (!*fresh || !BuildSceneGeometry(&scene, *fresh, models.data(), nModels, capture))
            return false;
        if (!CompareNodeTrees(&(*model)->m_RootNode, &(*fresh)->m_RootNode)) {
            Tell("Scenecaster", "The model in the file specified does not match the current model",
                 MsgBoxIcon::Warning);
            Tell("Scenecaster", TreeDifference(*model, *fresh), MsgBoxIcon::Warning);
            return false;
        }
    }

    // Two animations of one name could not be told apart: the old one goes
    // only when the host asks for that.
    const char* name = append ? animation.data() : "static_model";
    int16_t replace = 0;
    SAA_cusvalGetStateValue(values, "bReplaceAnim", &replace);
    int replaced = -1;
    if (exists) {
        if (CModelAnim* same = FindAnim(*model, name)) {
            if (!replace) {
                Tell("Scenecaster",
                     std::string("Error: the model already has an animation named \"") +
                         same->m_pName + "\"; give another name or replace it",
                     MsgBoxIcon::Information);
                return false;
            }
            replaced = static_cast<int>(same - (*model)->m_pAnims);
        }
    }

    int code = CaptureAnimation(&scene, *model, name);
    if (code != 0) {
        char text[128];
        std::snprintf(text, sizeof text, "Error importing animation data (error code %d).", code);
        Tell("Scenecast", text, MsgBoxIcon::None);
        return false;
    }

    if (replaced >= 0) {
        // The new animation takes the old one's place; its tables point into
        // its own record, so they are built again where it lands.
        CModel* m = *model;
        uint32_t last = m->m_nAnims - 1;
        FreeAnim(&m->m_pAnims[replaced]);
        m->m_pAnims[replaced] = m->m_pAnims[last];
        std::memset(&m->m_pAnims[last], 0, sizeof(CModelAnim));
        m->m_nAnims = last;
        if (!BuildAnimTables(m, &m->m_pAnims[replaced])) return false;
    }

    ReleaseSceneRefs(&(*model)->m_RootNode);
    if (*fresh) ReleaseSceneRefs(&(*fresh)->m_RootNode);
    SaaSetStatusText("Writing file");
    std::string why;
    if (!WriteModel(*model, path, &why)) {
        Tell("Scenecaster",
             "Could not write file.  The file may be read-only or your disk may be full.",
             MsgBoxIcon::Information);
        Tell("Scenecaster", "Could not write " + path + ": " + (why.empty() ? "unknown" : why),
             MsgBoxIcon::Information);
        return false;
    }
    return true;
}

} // namespace

extern "C" {

int init(void* customValues) {
    CModel* model = nullptr;
    CModel* fresh = nullptr;
    bool ok = Export(customValues, &model, &fresh);
    FreeSceneModel(fresh);
    FreeSceneModel(model);
    if (ok) return 0;
    Tell("Scenecaster", "Could not export file - an error occurred", MsgBoxIcon::Information);
    return kScenecastFailed;
}

int cleanup(void) {
    return 0;
}

} // extern "C"
