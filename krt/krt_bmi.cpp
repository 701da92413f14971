// The entry of krt.bmi: the four exports the host looks up, the class
// descriptor it creates KrtBitmapIO objects through, and the module handle
// recorded while the library is attached.
#include <dlfcn.h>
#include <new>

#include "classdesc.h"
#include "krt_bitmapio.h"
#include "krt_bmi_strings.h"

#define KRT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The class id of KrtBitmapIO.
constexpr ClassIdPair kKrtClassId = {0x19181716, 0};

class KrtClassDesc : public ClassDesc {
  public:
    int IsPublic() override { return 1; }
    void* Create(int) override { return static_cast<BitmapIO*>(new (std::nothrow) KrtBitmapIO); }
    int BeginCreate(void*) override { return 0; }
    int EndCreate(void*) override { return 0; }
    const char* ClassName() override { return KrtGetString(KrtIdsClassName); }
    uint32_t SuperClassID() override { return BmmIoSuperClassId; }
    ClassIdPair ClassID() override { return kKrtClassId; }
    const char* Category() override { return KrtGetString(KrtIdsCategory); }
    int OkToCreate(void*) override { return 1; }
    int HasClassParams() override { return 0; }
    void EditClassParams(void*) override {}
    void ResetClassParams(int) override {}
    int NumActionTables() override { return 0; }
    void* GetActionTable(int) override { return nullptr; }
    int IsManipulator() override { return 0; }
};

KrtClassDesc krtClassDesc;

// The module handle is the library's load address, found from one of its own
// functions; recorded when the library is attached, forgotten when detached.
__attribute__((constructor)) void AttachModule() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&AttachModule), &info) && info.dli_fbase)
        KrtAttachModule(info.dli_fbase);
}

__attribute__((destructor)) void DetachModule() {
    KrtDetachModule();
}

} // namespace

// The library's description (text 32).
KRT_EXPORT const char* LibDescription() {
    return KrtGetString(KrtIdsLibDesc);
}

// One class: KrtBitmapIO.
KRT_EXPORT int LibNumberClasses() {
    return 1;
}

// The class descriptor for index 0; null for any other index.
KRT_EXPORT ClassDesc* LibClassDesc(int i) {
    return i == 0 ? &krtClassDesc : nullptr;
}

// The host interface version the plug-in was built for.
KRT_EXPORT unsigned long LibVersion() {
    return BmmApiVersion;
}
