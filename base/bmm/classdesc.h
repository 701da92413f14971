// What a plug-in library offers its host: class descriptors, and the four
// functions with C linkage through which the host finds them.
#pragma once

#include <cstdint>

// The host interface version plug-ins are built for; LibVersion answers it.
constexpr unsigned long BmmApiVersion = 0x07D00500;

// The super class of bitmap reader/writer classes (their objects are BitmapIO).
constexpr uint32_t BmmIoSuperClassId = 0xB30;

struct ClassIdPair {
    uint32_t a;
    uint32_t b;
};

inline bool operator==(const ClassIdPair& x, const ClassIdPair& y) {
    return x.a == y.a && x.b == y.b;
}

// Describes one class a plug-in offers. The operations come in the order the
// host calls them by.
class ClassDesc {
  public:
    virtual int IsPublic() = 0;
    // A new object of the class (a BitmapIO for the bitmap super class); null
    // when memory runs out.
    virtual void* Create(int loading) = 0;
    virtual int BeginCreate(void* host) = 0;
    virtual int EndCreate(void* host) = 0;
    virtual const char* ClassName() = 0;
    virtual uint32_t SuperClassID() = 0;
    virtual ClassIdPair ClassID() = 0;
    virtual const char* Category() = 0;
    virtual int OkToCreate(void* host) = 0;
    virtual int HasClassParams() = 0;
    virtual void EditClassParams(void* parentWindow) = 0;
    virtual void ResetClassParams(int fileReset) = 0;
    virtual int NumActionTables() = 0;
    virtual void* GetActionTable(int i) = 0;
    virtual int IsManipulator() = 0;

  protected:
    ~ClassDesc() = default; // descriptors are static objects of the plug-in
};

// The four exports of a plug-in library.
extern "C" {
typedef const char* (*LibDescriptionFn)();
typedef int (*LibNumberClassesFn)();
typedef ClassDesc* (*LibClassDescFn)(int i);
typedef unsigned long (*LibVersionFn)();
}
