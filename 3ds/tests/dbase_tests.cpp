// The error list, the file contexts, databases, name lists, versions and the
// keyframer parent conversion.
#include "3ds_fixture.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Errors = Toolkit3ds;
using Contexts = Toolkit3ds;
using Databases = Toolkit3ds;
using Keyframer = Toolkit3ds;

// The printer writes into a temporary file. Because the stream starts at offset 0, ftell gives the
// number of bytes written. The text is then read back from the start and trimmed to what fread
// returned.
std::string Capture(void (*fn)(FILE*)) {
    FILE* tmp = tmpfile();
    fn(tmp);
    long n = ftell(tmp);
    rewind(tmp);
    std::string s(size_t(n), '\0');
    size_t got = fread(s.data(), 1, s.size(), tmp);
    s.resize(got);
    fclose(tmp);
    return s;
}

// Only direct children are searched, and the first match is returned, or null if there is none.
// parent must not be null, since its children field is read directly.
Chunk3dsNode* ChildOf(Chunk3dsNode* parent, uint16_t tag) {
    Chunk3dsNode* found = nullptr;
    FindNextChunk3ds(parent->children, tag, &found);
    return found;
}

// The database needs an editor chunk, which StartDatabase3ds with DB_MESH_DATA provides. Marking
// the list dirty is what lets FindNamedObject3ds see the new object, as the list test shows.
Chunk3dsNode* AddNamedObject(Database3ds* db, const char* name) {
    Chunk3dsNode* editor = Find(db->topchunk, TAG_EDITOR);
    Chunk3dsNode* obj = AddChild(editor, TAG_NAMED_OBJECT);
    static_cast<StringData3ds*>(obj->data)->text = strdup(name);
    MakeNamedObjectListDirty3ds(db);
    return obj;
}

// An object node with header, number and an optional instance and parent name.
Chunk3dsNode* AddNode(Database3ds* db, uint16_t tag, const char* name, const char* instance,
                      const char* parent) {
    // The node gets id -1 and parent number -1. The parent name is stored as a child of the
    // header, and the instance name as a child of the node itself. Marking the node list dirty
    // makes later lookups rebuild it.
    Chunk3dsNode* kf = Find(db->topchunk, TAG_KEYFRAMER);
    Chunk3dsNode* node = AddChild(kf, tag);
    static_cast<NodeIdData3ds*>(AddChild(node, TAG_NODE_ID)->data)->id = -1;
    Chunk3dsNode* hdr = AddChild(node, TAG_NODE_HEADER);
    auto* h = static_cast<NodeHeaderData3ds*>(hdr->data);
    h->name = strdup(name);
    h->parent = -1;
    if (parent)
        static_cast<StringData3ds*>(AddChild(hdr, TAG_PARENT_NAME)->data)->text = strdup(parent);
    if (instance)
        static_cast<StringData3ds*>(AddChild(node, TAG_INSTANCE_NAME)->data)->text =
            strdup(instance);
    MakeNodeTagListDirt3ds(db);
    return node;
}

// Returns null when the header has no parent-name child. The node must have a header, because
// ChildOf dereferences its result.
const char* ParentName(Chunk3dsNode* node) {
    Chunk3dsNode* pn = ChildOf(ChildOf(node, TAG_NODE_HEADER), TAG_PARENT_NAME);
    return pn ? static_cast<StringData3ds*>(ReadChunkData3ds(pn))->text : nullptr;
}

// Returns the parent number stored in the header data; -1 when there is none.
int16_t ParentNumber(Chunk3dsNode* node) {
    return static_cast<NodeHeaderData3ds*>(ReadChunkData3ds(ChildOf(node, TAG_NODE_HEADER)))
        ->parent;
}

} // namespace

// Pushing code 0 records nothing and leaves errorflag3ds false. The dump prints one line per code,
// newest first. Codes 20 and 21 have no text of their own, while 22 gives the N_ERRORS text.
TEST_F(Errors, PushRecordsCodesAndDumpPrintsNewestFirst) {
    PushError3ds(0);
    EXPECT_FALSE(errorflag3ds);
    PushError3ds(ERR_NO_MEM);
    PushError3ds(ERR_READING_FILE);
    EXPECT_TRUE(errorflag3ds);
    EXPECT_EQ(Codes(), (std::vector<int>{ERR_NO_MEM, ERR_READING_FILE}));
    EXPECT_EQ(Capture(DumpErrors3ds), "ERR_READING_FILE: Error occured while reading file\n"
                                      "ERR_NO_MEM: Not enough memory to complete operation\n");
    ClearErrors3ds();
    EXPECT_FALSE(errorflag3ds);
    EXPECT_TRUE(Codes().empty());
    EXPECT_STREQ(ErrorText3ds(0), "NO_FTK_ERRORS: No errors are pending");
    EXPECT_STREQ(ErrorText3ds(21), "Unknown error code was encountered");
    EXPECT_STREQ(ErrorText3ds(20), "Unknown error code was encountered");
    EXPECT_STREQ(ErrorText3ds(22), "N_ERRORS: More errors were reported then could be recorded.");
    EXPECT_STREQ(ErrorText3ds(19), "ERR_TOO_MANY_FILES: The toolkit has reached its maximum open "
                                   "file limit of 252 files.");
}

// The list holds 19 codes, and entry 19 stays as an empty end mark. A code that does not fit goes
// into the overflow record if that record is empty, so the 20th push stores ERR_WRITING_FILE
// there. ClearErrors3ds leaves the overflow record alone. In the second round, the one push beyond
// 19 finds the record already holding a code and turns it into N_ERRORS.
TEST_F(Errors, OverflowTakesTheFirstCodeThenTurnsIntoNErrors) {
    for (int i = 1; i <= 19; ++i)
        PushError3ds(i);
    EXPECT_EQ(Codes().size(), 19u);
    EXPECT_EQ(GetOverflowError3ds()->code, 0);
    PushError3ds(ERR_WRITING_FILE);
    EXPECT_EQ(GetOverflowError3ds()->code, ERR_WRITING_FILE);
    EXPECT_EQ(GetErrorList3ds()[19].code, 0); // the end mark stays empty

    std::string dump = Capture(DumpErrors3ds);
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 19);
    // rfind(..., 0) == 0 checks that the dump starts with this text, so the last code pushed, 19,
    // is printed first.
    EXPECT_EQ(dump.rfind("ERR_TOO_MANY_FILES", 0), 0u); // newest first
    EXPECT_NE(dump.find("ERR_NO_MEM"), std::string::npos);
    // The code that went into the overflow record does not appear in the dump.
    EXPECT_EQ(dump.find("ERR_WRITING_FILE: Error occured while writing file\nERR_STRING"),
              std::string::npos);

    ClearErrors3ds();
    EXPECT_EQ(GetOverflowError3ds()->code, ERR_WRITING_FILE); // left as it is
    for (int i = 1; i <= 20; ++i)
        PushError3ds(ERR_NO_MEM);
    EXPECT_EQ(GetOverflowError3ds()->code, N_ERRORS);
    EXPECT_STREQ(GetOverflowError3ds()->desc, ErrorText3ds(N_ERRORS));
}

// 252 contexts register into slots 0 to 251 in order. The 253rd is refused with
// ERR_TOO_MANY_FILES, and its preset kNoSlot3ds index is left unchanged. Freed slots are reused
// lowest first: after 40 and 7 are freed, the next registration takes 7.
TEST_F(Contexts, TheTwoHundredFiftyThirdFileIsRefused) {
    std::vector<File3ds*> files(253);
    for (auto& f : files)
        f = static_cast<File3ds*>(calloc(1, sizeof(File3ds)));
    for (int i = 0; i < 252; ++i) {
        RegisterContext3ds(files[size_t(i)]);
        ASSERT_EQ(files[size_t(i)]->index, i);
    }
    EXPECT_TRUE(Codes().empty());
    files[252]->index = kNoSlot3ds;
    RegisterContext3ds(files[252]);
    EXPECT_EQ(Codes(), std::vector<int>{ERR_TOO_MANY_FILES});
    EXPECT_EQ(files[252]->index, kNoSlot3ds);

    // A freed slot is reused, the lowest first.
    ClearErrors3ds();
    DelContext3ds(files[40]);
    DelContext3ds(files[7]);
    EXPECT_EQ(files[7]->index, kNoSlot3ds);
    EXPECT_EQ(GetContextByIndex3ds(7), nullptr);
    EXPECT_FALSE(IsLiveSlot3ds(7));
    RegisterContext3ds(files[252]);
    EXPECT_EQ(files[252]->index, 7);
    EXPECT_EQ(GetContextCount3ds(), 252);
    // SetContextByIndex3ds on an empty slot leaves the current context as it was, shown after
    // files[3] has been made current.
    SetContextByIndex3ds(40); // empty: current stays
    SetContext3ds(files[3]);
    SetContextByIndex3ds(40);
    EXPECT_EQ(GetCurrentContext3ds(), files[3]);
    SetContextByIndex3ds(9);
    EXPECT_EQ(GetCurrentContext3ds(), files[9]);
    // 252 is one past the last slot.
    EXPECT_EQ(GetContextByIndex3ds(252), nullptr);
    // Only contexts that are still registered are deleted; files[40] was freed earlier and never
    // registered again.
    for (auto* f : files) {
        if (f->index != kNoSlot3ds) DelContext3ds(f);
        free(f);
    }
}

// A second open of the same name in the same state returns the existing context, and a new read
// context gets an 8192-byte buffer. "rw" opens for reading and "xwr" for writing, so whichever of
// r or w appears first decides. "ab" contains neither and records ERR_INIT_FAILED.
TEST_F(Contexts, OpenModesAndRepeatedOpens) {
    WriteBytes(Path(), Chunk(0x4D4D).b);
    File3ds* a = OpenDataFile3ds(Path().c_str(), "rb");
    ASSERT_TRUE(Codes().empty());
    EXPECT_EQ(a->state, kFileRead3ds);
    EXPECT_EQ(a->buffersize, 8192u);
    EXPECT_EQ(OpenDataFile3ds(Path().c_str(), "r"), a); // same name, same state
    EXPECT_EQ(FindContextByName3ds(Path().c_str()), a);
    CloseDataFile3ds(a);

    File3ds* rw = OpenDataFile3ds(Path().c_str(), "rw");
    EXPECT_EQ(rw->state, kFileRead3ds);
    CloseDataFile3ds(rw);
    File3ds* wr = OpenDataFile3ds(Path(".w.3ds").c_str(), "xwr");
    EXPECT_EQ(wr->state, kFileWrite3ds);
    CloseDataFile3ds(wr);
    EXPECT_TRUE(Codes().empty());

    File3ds* bad = OpenDataFile3ds(Path().c_str(), "ab");
    EXPECT_EQ(Codes(), std::vector<int>{ERR_INIT_FAILED});
    // CloseDataFile3ds accepts the results of failed opens, and also null.
    CloseDataFile3ds(bad);
    ClearErrors3ds();
    File3ds* missing = OpenDataFile3ds("no/such/dir/file.3ds", "rb");
    EXPECT_EQ(Codes(), std::vector<int>{ERR_OPENING_FILE});
    CloseDataFile3ds(missing);
    ClearErrors3ds();
    // A null name returns null and records ERR_INVALID_ARG.
    EXPECT_EQ(OpenDataFile3ds(nullptr, "rb"), nullptr);
    EXPECT_EQ(Codes(), std::vector<int>{ERR_INVALID_ARG});
    CloseDataFile3ds(nullptr);
}

// Opening for writing a file that is already open for reading moves the old file aside to a
// temporary name in the same folder. The reader keeps its context and slot, marked istempfile.
// Reads keep working from the moved file during the save, and the temporary file is deleted on
// close. The result holds the renamed object "nld".
TEST_F(Contexts, WritingOverAFileOpenForReadingMovesItAside) {
    namespace fs = std::filesystem;
    fs::create_directories("moveaside");
    std::string path = "moveaside/" + Path();
    // The original: a mesh file with one named object.
    Database3ds* src = nullptr;
    NewDatabase3ds(&src);
    StartDatabase3ds(src, DB_MESH_DATA);
    AddNamedObject(src, "old");
    SaveFile(path, src);
    DeleteDatabase3ds(&src);

    File3ds* in = nullptr;
    Database3ds* db = LoadFile(path, &in);
    ASSERT_TRUE(Codes().empty());
    // The slot is kept so the test can show the reader's index survives the move.
    uint8_t slot = in->index;

    // A new file under the same name, written while the old one is still in use.
    File3ds* out = OpenDataFile3ds(path.c_str(), "wb");
    ASSERT_TRUE(Codes().empty());
    EXPECT_NE(out, in);
    EXPECT_TRUE(in->istempfile);
    EXPECT_EQ(in->index, slot);
    std::string temp = in->filename;
    EXPECT_EQ(temp.rfind("moveaside/", 0), 0u);
    EXPECT_TRUE(Exists(temp));
    // The old database still reads from the moved file, even while the new one
    // is written from it.
    Chunk3dsNode* obj = FindNamedObject3ds(db, "old");
    ASSERT_NE(obj, nullptr);
    StampVersions3ds(db, 2);
    static_cast<StringData3ds*>(ReadChunkData3ds(obj))->text[0] = 'n';
    obj->readindex = kNoSlot3ds; // keep the renamed object in memory
    SaveDatabase3ds(out, db);
    ASSERT_TRUE(Codes().empty());
    CloseDataFile3ds(out);
    CloseDataFile3ds(in);
    EXPECT_FALSE(Exists(temp)); // deleted on close
    DeleteDatabase3ds(&db);

    Database3ds* back = LoadFile(path);
    EXPECT_NE(FindNamedObject3ds(back, "nld"), nullptr);
    DeleteDatabase3ds(&back);
}

// A folder of its own for tests that look at every file a save leaves.
class ScratchFolder {
  public:
    // mkdtemp rewrites the XXXXXX in a writable, NUL-terminated buffer, hence the vector copy.
    // TMPDIR is used when it is set and not empty. If mkdtemp fails, dir_ stays empty, and callers
    // check for that.
    ScratchFolder() {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/t3ds_XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        if (mkdtemp(buf.data())) dir_ = buf.data();
    }
    // After a failure the folder is left on disk so its files can be inspected. An empty dir_ is
    // skipped.
    ~ScratchFolder() {
        if (!dir_.empty() && !::testing::Test::HasFailure()) std::filesystem::remove_all(dir_);
    }
    const std::string& Dir() const { return dir_; }
    // The names are sorted so they can be compared with a fixed expected list.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    std::string dir_;
};

// A mesh file of some size: many named objects, read back on demand.
std::vector<uint8_t> SaveObjects(const std::string& path, int count) {
    // The objects are named object_0 onward. The saved bytes are returned so later checks can
    // compare against the original.
    Database3ds* db = nullptr;
    NewDatabase3ds(&db);
    StartDatabase3ds(db, DB_MESH_DATA);
    for (int i = 0; i < count; ++i)
        AddNamedObject(db, ("object_" + std::to_string(i)).c_str());
    SaveFile(path, db);
    DeleteDatabase3ds(&db);
    return ReadBytes(path);
}

// Saving over the file a database was read from writes the new file under
// the name while the original, moved aside, still feeds the save. A save
// that fails part way must give the original back, whichever file is closed
// first; a full disk is stood in for by a file size limit.
TEST_F(Contexts, AFailedSaveOverTheFileItReadFromKeepsTheFile) {
    // Each case runs in a forked child, so the file size limit and the ignored SIGXFSZ never touch
    // the test process. The exit status tells which check failed (10 to 17). Afterwards the parent
    // checks that the file holds the original bytes and that the folder holds only scene.3ds, with
    // no moved-aside copy left.
    enum Failure { kDiskFull, kErrorWhileSaving };
    enum Order { kWriterFirst, kReaderFirst, kAllAtOnce };
    struct Case {
        const char* what;
        Failure failure;
        Order order;
    };
    const Case cases[] = {
        {"the disk fills up, the writer is closed first", kDiskFull, kWriterFirst},
        {"the disk fills up, the reader is closed first", kDiskFull, kReaderFirst},
        {"the disk fills up, everything is closed at once", kDiskFull, kAllAtOnce},
        {"an error is recorded while saving", kErrorWhileSaving, kWriterFirst},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        ASSERT_FALSE(folder.Dir().empty());
        std::string path = folder.Dir() + "/scene.3ds";
        std::vector<uint8_t> original = SaveObjects(path, 80);
        // 80 objects push the file well past the 200-byte limit set in the child, so the save
        // fails part way.
        ASSERT_GT(original.size(), 1000u);
        ClearErrors3ds();

        // Flushing before fork keeps buffered output from being written by both processes.
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            // Every check in the child ends it with its own status.
            File3ds* in = nullptr;
            Database3ds* db = LoadFile(path, &in);
            // _exit ends the child without running atexit handlers or flushing stdio buffers
            // inherited from the parent.
            if (errorflag3ds) _exit(10);
            if (c.failure == kDiskFull) {
                // With SIGXFSZ ignored, a write beyond the limit fails with an error instead of
                // killing the process.
                signal(SIGXFSZ, SIG_IGN);
                // 200 bytes is both the soft and the hard limit.
                struct rlimit limit = {200, 200};
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(11);
            }
            File3ds* out = OpenDataFile3ds(path.c_str(), "wb");
            // Opening for writing must have moved the reader's file aside.
            if (errorflag3ds || !in->istempfile) _exit(12);
            if (c.failure == kErrorWhileSaving) {
                SetContext3ds(out);
                // Only a header is written before an error is recorded, so closing sees a failed
                // save.
                WriteHeader3ds(0x4D4D, 6);
                PushError3ds(ERR_NO_MEM);
            } else {
                SaveDatabase3ds(out, db);
                if (!errorflag3ds) _exit(13); // the limit must make the save fail
            }
            if (c.order == kAllAtOnce) {
                CloseAllFiles3ds();
            } else if (c.order == kReaderFirst) {
                CloseDataFile3ds(in);
                CloseDataFile3ds(out);
            } else {
                // With the writer closed first, the reader is again under the original name and
                // found by it. The last object's name still reads correctly from the restored
                // file.
                CloseDataFile3ds(out);
                // The reader has its file, under its own name, again.
                if (in->istempfile || path != in->filename) _exit(14);
                if (FindContextByName3ds(path.c_str()) != in) _exit(15);
                ClearErrors3ds();
                Chunk3dsNode* obj = FindNamedObject3ds(db, "object_79");
                if (!obj || errorflag3ds) _exit(16);
                auto* name = static_cast<StringData3ds*>(ReadChunkData3ds(obj));
                if (errorflag3ds || !name || strcmp(name->text, "object_79") != 0) _exit(17);
                CloseDataFile3ds(in);
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // Whichever order the files are closed in, the original bytes are back under the name.
        EXPECT_EQ(ReadBytes(path), original);
        EXPECT_EQ(folder.Entries(), std::vector<std::string>{"scene.3ds"});
    }
}

// The other order of the moved-aside test: the reader goes first, and the
// moved-aside original goes with the writer once its save has succeeded.
TEST_F(Contexts, ASuccessfulSaveRemovesTheOriginalWhicheverIsClosedFirst) {
    // When the reader is closed first, the moved-aside file stays, because the writer might still
    // read from it. It disappears once the writer is closed. The reloaded file holds both the
    // added object and the old ones, which were read from the moved file during the save.
    ScratchFolder folder;
    ASSERT_FALSE(folder.Dir().empty());
    std::string path = folder.Dir() + "/scene.3ds";
    SaveObjects(path, 3);
    File3ds* in = nullptr;
    Database3ds* db = LoadFile(path, &in);
    File3ds* out = OpenDataFile3ds(path.c_str(), "wb");
    AddNamedObject(db, "added");
    SaveDatabase3ds(out, db);
    ASSERT_TRUE(Codes().empty());
    std::string moved = in->filename;
    CloseDataFile3ds(in);
    EXPECT_TRUE(Exists(moved)); // the writer may still need it
    CloseDataFile3ds(out);
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"scene.3ds"});
    DeleteDatabase3ds(&db);

    Database3ds* back = LoadFile(path);
    EXPECT_NE(FindNamedObject3ds(back, "added"), nullptr);
    EXPECT_NE(FindNamedObject3ds(back, "object_2"), nullptr);
    DeleteDatabase3ds(&back);
}

// Opening for reading a file that is open for writing closes the writer first. That flushes its
// 6-byte header, so the reader sees filesize 6, and the name lookup returns the reader.
TEST_F(Contexts, ReadingAFileOpenForWritingClosesTheWriter) {
    File3ds* out = OpenDataFile3ds(Path().c_str(), "wb");
    SetContext3ds(out);
    WriteHeader3ds(0x4D4D, 6);
    File3ds* in = OpenDataFile3ds(Path().c_str(), "rb");
    ASSERT_TRUE(Codes().empty());
    EXPECT_NE(in, out);
    EXPECT_EQ(FindContextByName3ds(Path().c_str()), in);
    EXPECT_EQ(in->filesize, 6u); // the writer was flushed by closing it
}

// A new database starts with all three lists dirty, no top chunk, and kind DB_NONE.
// StartDatabase3ds builds the tree for the kind, and saving it gives exactly the expected bytes.
// The release getters and StampVersions3ds are checked on the reloaded copy, on a material library
// with no version chunks, and on a bare main chunk.
TEST_F(Databases, NewDatabaseSavesWithVersionStamps) {
    Database3ds* db = nullptr;
    NewDatabase3ds(&db);
    EXPECT_TRUE(db->objlistdirty && db->matlistdirty && db->nodelistdirty);
    EXPECT_EQ(db->topchunk, nullptr);
    EXPECT_EQ(DatabaseKind3ds(db), DB_NONE);
    StartDatabase3ds(db, DB_MESH_DATA);
    EXPECT_EQ(DatabaseKind3ds(db), DB_MESH_DATA);
    SaveFile(Path(), db);
    ASSERT_TRUE(Codes().empty());
    DeleteDatabase3ds(&db);
    // DeleteDatabase3ds sets the caller's pointer to null.
    EXPECT_EQ(db, nullptr);

    // 0x0002 = 3, 0x3D3D { 0x3D3E = 3 }, 0xB000 { 0xB00A rev 5, "", 30 }
    Bytes expect =
        Chunk(0x4D4D, Bytes()
                          .add(Chunk(0x0002, Bytes().u32(3)))
                          .add(Chunk(0x3D3D, Chunk(0x3D3E, Bytes().u32(3))))
                          .add(Chunk(0xB000, Chunk(0xB00A, Bytes().u16(5).str("").u32(30)))));
    EXPECT_EQ(ReadBytes(Path()), expect.b);

    Database3ds* back = LoadFile(Path());
    EXPECT_EQ(GetM3dMagicRelease3ds(back), 2);
    EXPECT_EQ(GetMeshRelease3ds(back), 2);
    EXPECT_EQ(GetKfRelease3ds(back), 2);
    StampVersions3ds(back, 0);
    EXPECT_EQ(GetM3dMagicRelease3ds(back), 0);
    EXPECT_EQ(GetKfRelease3ds(back), 0);
    StampVersions3ds(back, 3);
    EXPECT_EQ(GetMeshRelease3ds(back), 3);
    EXPECT_EQ(
        static_cast<KfHeaderData3ds*>(ReadChunkData3ds(Find(back->topchunk, 0xB00A)))->revision, 6);
    DeleteDatabase3ds(&back);

    Database3ds* lib = nullptr;
    NewDatabase3ds(&lib);
    StartDatabase3ds(lib, DB_MATERIAL_LIB);
    EXPECT_EQ(lib->topchunk->children, nullptr); // no version chunks
    EXPECT_EQ(GetM3dMagicRelease3ds(lib), 2);
    EXPECT_EQ(GetKfRelease3ds(lib), 2);
    DeleteDatabase3ds(&lib);

    Database3ds* bare = nullptr;
    NewDatabase3ds(&bare);
    NewChunkOfTag3ds(&bare->topchunk, TAG_MAIN);
    EXPECT_EQ(GetM3dMagicRelease3ds(bare), 3); // missing chunk
    DeleteDatabase3ds(&bare);
}

// Every write to /dev/full fails. The low-level ERR_WRITING_FILE is recorded first and
// ERR_WRITING_DATABASE last.
TEST_F(Databases, AFullDiskIsAFailedSave) {
    if (!Exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    Database3ds* db = nullptr;
    NewDatabase3ds(&db);
    StartDatabase3ds(db, DB_MESH_DATA);
    File3ds* f = OpenDataFile3ds("/dev/full", "wb");
    SaveDatabase3ds(f, db);
    std::vector<int> codes = Codes();
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes.front(), ERR_WRITING_FILE);
    EXPECT_EQ(codes.back(), ERR_WRITING_DATABASE);
    DeleteDatabase3ds(&db);
}

// For an unknown top tag, the top chunk is kept but its children are not parsed, and the kind is
// DB_NONE. An empty file records ERR_INVALID_CHUNK and then ERR_CREATING_DATABASE.
TEST_F(Databases, AFileOfAnotherKindGivesJustItsTopChunk) {
    WriteBytes(Path(), Chunk(0x1234, Chunk(0x4000, Bytes().str("x"))).b);
    Database3ds* db = LoadFile(Path());
    EXPECT_TRUE(Codes().empty());
    EXPECT_EQ(db->topchunk->tag, 0x1234u);
    EXPECT_EQ(db->topchunk->children, nullptr);
    EXPECT_EQ(DatabaseKind3ds(db), DB_NONE);
    DeleteDatabase3ds(&db);

    WriteBytes(Path(".empty"), {});
    db = LoadFile(Path(".empty"));
    EXPECT_EQ(Codes(), (std::vector<int>{ERR_INVALID_CHUNK, ERR_CREATING_DATABASE}));
    DeleteDatabase3ds(&db);
}

// Saving into a context open for reading writes nothing and records no error, so the file is
// unchanged. A database with no top chunk records ERR_INVALID_DATABASE.
TEST_F(Databases, SavingOnlyWritesToAFileOpenForWriting) {
    WriteBytes(Path(), Chunk(0x4D4D).b);
    File3ds* in = nullptr;
    Database3ds* db = LoadFile(Path(), &in);
    SaveDatabase3ds(in, db);
    EXPECT_TRUE(Codes().empty());
    EXPECT_EQ(ReadBytes(Path()), Chunk(0x4D4D).b);
    DeleteDatabase3ds(&db);
    Database3ds* empty = nullptr;
    NewDatabase3ds(&empty);
    SaveDatabase3ds(in, empty);
    EXPECT_EQ(Codes(), std::vector<int>{ERR_INVALID_DATABASE});
    DeleteDatabase3ds(&empty);
}

// Name lookups need an exact, case-sensitive match, and an index past the end gives null. A lookup
// rebuilds a dirty list and clears the dirty flag. Materials are found by their TAG_MAT_NAME
// child. In a material library, materials sit directly under the top chunk.
TEST_F(Databases, NamedObjectAndMaterialLists) {
    Database3ds* db = nullptr;
    NewDatabase3ds(&db);
    StartDatabase3ds(db, DB_MESH_DATA);
    Chunk3dsNode* a = AddNamedObject(db, "alpha");
    Chunk3dsNode* b = AddNamedObject(db, "beta");
    Chunk3dsNode* editor = Find(db->topchunk, TAG_EDITOR);
    Chunk3dsNode* mat = AddChild(editor, TAG_MATERIAL);
    static_cast<StringData3ds*>(AddChild(mat, TAG_MAT_NAME)->data)->text = strdup("steel");
    MakeMatEntryListDirty3ds(db);

    EXPECT_EQ(FindNamedObject3ds(db, "beta"), b);
    EXPECT_EQ(FindNamedObject3ds(db, "Beta"), nullptr);
    EXPECT_EQ(FindNamedObject3ds(db, "bet"), nullptr);
    EXPECT_EQ(GetNamedObjectByIndex3ds(db, 0), a);
    EXPECT_EQ(GetNamedObjectByIndex3ds(db, 2), nullptr);
    EXPECT_FALSE(db->objlistdirty);
    EXPECT_EQ(FindMatEntry3ds(db, "steel"), mat);
    EXPECT_EQ(GetMatEntryByIndex3ds(db, 0), mat);

    // The list is a cache: a new object is found only after marking it dirty.
    Chunk3dsNode* c = AddChild(editor, TAG_NAMED_OBJECT);
    static_cast<StringData3ds*>(c->data)->text = strdup("gamma");
    EXPECT_EQ(FindNamedObject3ds(db, "gamma"), nullptr);
    MakeNamedObjectListDirty3ds(db);
    EXPECT_EQ(FindNamedObject3ds(db, "gamma"), c);
    EXPECT_TRUE(Codes().empty());
    DeleteDatabase3ds(&db);

    Database3ds* lib = nullptr;
    NewDatabase3ds(&lib);
    StartDatabase3ds(lib, DB_MATERIAL_LIB);
    Chunk3dsNode* m = AddChild(lib->topchunk, TAG_MATERIAL);
    static_cast<StringData3ds*>(AddChild(m, TAG_MAT_NAME)->data)->text = strdup("wood");
    EXPECT_EQ(FindMatEntry3ds(lib, "wood"), m);
    DeleteDatabase3ds(&lib);
}

// The copy has its own nodes, so it stays usable after the source is deleted. Detaching a database
// with no top chunk records ERR_INVALID_DATABASE.
TEST_F(Databases, DuplicateAndDetach) {
    Database3ds* db = nullptr;
    NewDatabase3ds(&db);
    StartDatabase3ds(db, DB_MESH_DATA);
    AddNamedObject(db, "one");
    Database3ds* copy = nullptr;
    NewDatabase3ds(&copy);
    DuplicateDatabase3ds(db, copy);
    ASSERT_TRUE(Codes().empty());
    Chunk3dsNode* obj = FindNamedObject3ds(copy, "one");
    ASSERT_NE(obj, nullptr);
    EXPECT_NE(obj, FindNamedObject3ds(db, "one"));
    DeleteDatabase3ds(&db);
    EXPECT_EQ(FindNamedObject3ds(copy, "one"), obj);
    DeleteDatabase3ds(&copy);

    Database3ds* empty = nullptr;
    NewDatabase3ds(&empty);
    DetachDatabase3ds(empty);
    EXPECT_EQ(Codes(), std::vector<int>{ERR_INVALID_DATABASE});
    DeleteDatabase3ds(&empty);
}

// Asking for capacity 0 gives 5, and adding a 6th name grows it to 10. An explicit 3 is kept as it
// is, and release sets the pointer to null.
TEST_F(Databases, NameStringsGrowByFive) {
    NameStrings3ds* names = nullptr;
    InitNameStrings3ds(&names, 0);
    EXPECT_EQ(names->capacity, 5u);
    for (int i = 0; i < 6; ++i)
        AddToNameStrings3ds("n", names);
    EXPECT_EQ(names->count, 6u);
    EXPECT_EQ(names->capacity, 10u);
    ReleaseNameStrings3ds(&names);
    InitNameStrings3ds(&names, 3);
    EXPECT_EQ(names->capacity, 3u);
    ReleaseNameStrings3ds(&names);
    EXPECT_EQ(names, nullptr);
}

// An instance is looked up as name, a dot, then instance, as in "box.two". Both lookup and index
// are filtered by node type, so index 1 among object nodes is the instance. The light node without
// a header still takes entry 3 of the list's 4 entries, but with a null chunk.
TEST_F(Keyframer, NodeListNamesAndLookups) {
    Database3ds* db = nullptr;
    NewDatabase3ds(&db);
    StartDatabase3ds(db, DB_MESH_DATA);
    Chunk3dsNode* box = AddNode(db, TAG_OBJECT_NODE, "box", nullptr, nullptr);
    Chunk3dsNode* inst = AddNode(db, TAG_OBJECT_NODE, "box", "two", nullptr);
    Chunk3dsNode* cam = AddNode(db, TAG_CAMERA_NODE, "cam", nullptr, nullptr);
    AddChild(Find(db->topchunk, TAG_KEYFRAMER), TAG_LIGHT_NODE); // no header: skipped

    EXPECT_EQ(FindNodeTagByNameAndType3ds(db, "box", TAG_OBJECT_NODE), box);
    EXPECT_EQ(FindNodeTagByNameAndType3ds(db, "box.two", TAG_OBJECT_NODE), inst);
    EXPECT_EQ(FindNodeTagByNameAndType3ds(db, "cam", TAG_OBJECT_NODE), nullptr);
    EXPECT_EQ(FindNodeTagByNameAndType3ds(db, "cam", TAG_CAMERA_NODE), cam);
    EXPECT_EQ(GetNodeTagByIndex3ds(db, 1, TAG_OBJECT_NODE), inst);
    EXPECT_EQ(GetNodeTagByIndex3ds(db, 2, TAG_OBJECT_NODE), nullptr);
    EXPECT_EQ(db->nodelist->count, 4u);
    EXPECT_EQ(db->nodelist->list[3].chunk, nullptr);
    EXPECT_TRUE(Codes().empty());
    DeleteDatabase3ds(&db);
}

// Saving turns parent names into node numbers. The five object nodes are numbered 0 to 4 in
// keyframer order, while the ambient node, set to 9, reads back as -1. "root.i" resolves to node 1
// because root has instance i. "root" alone and "nothing" match no full name and become -1, and
// "child" becomes 0. Loading turns the numbers back into full names.
TEST_F(Keyframer, ParentsAreNumbersInFilesAndNamesInMemory) {
    Database3ds* db = nullptr;
    NewDatabase3ds(&db);
    StartDatabase3ds(db, DB_MESH_DATA);
    Chunk3dsNode* kf = Find(db->topchunk, TAG_KEYFRAMER);
    Chunk3dsNode* amb = AddChild(kf, TAG_AMBIENT_NODE);
    static_cast<NodeIdData3ds*>(AddChild(amb, TAG_NODE_ID)->data)->id = 9;
    AddNode(db, TAG_OBJECT_NODE, "child", nullptr, "root.i");
    AddNode(db, TAG_OBJECT_NODE, "root", "i", nullptr);
    AddNode(db, TAG_OBJECT_NODE, "other", nullptr, "root");   // "root" has an instance
    AddNode(db, TAG_OBJECT_NODE, "lost", nullptr, "nothing"); // matches no node
    AddNode(db, TAG_OBJECT_NODE, "leaf", nullptr, "child");
    SaveFile(Path(), db);
    ASSERT_TRUE(Codes().empty());
    DeleteDatabase3ds(&db);

    // The file holds numbers.
    Database3ds* back = LoadFile(Path());
    ASSERT_TRUE(Codes().empty());
    Chunk3dsNode* nodes[5];
    for (int i = 0; i < 5; ++i)
        nodes[i] = GetNodeTagByIndex3ds(back, uint32_t(i), TAG_OBJECT_NODE);
    EXPECT_EQ(ParentNumber(nodes[0]), 1);
    EXPECT_EQ(ParentNumber(nodes[1]), -1);
    EXPECT_EQ(ParentNumber(nodes[2]), -1);
    EXPECT_EQ(ParentNumber(nodes[3]), -1);
    EXPECT_EQ(ParentNumber(nodes[4]), 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(static_cast<NodeIdData3ds*>(ReadChunkData3ds(ChildOf(nodes[i], TAG_NODE_ID)))->id,
                  i);
    EXPECT_EQ(static_cast<NodeIdData3ds*>(
                  ReadChunkData3ds(ChildOf(Find(back->topchunk, 0xB001), TAG_NODE_ID)))
                  ->id,
              -1);
    // ...and loading turned them back into names.
    EXPECT_STREQ(ParentName(nodes[0]), "root.i");
    EXPECT_EQ(ParentName(nodes[1]), nullptr);
    EXPECT_STREQ(ParentName(nodes[4]), "child");

    // MakeNodeIdList3ds builds the list that both printers read, and ReleaseNodeIdList3ds frees
    // it. The tree print shows one dash per level and prints root without its instance.
    MakeNodeIdList3ds(back);
    EXPECT_EQ(Capture(PrintNodeIdList3ds), "ID:0\tName:child\tParent:1\n"
                                           "ID:1\tName:root.i\tParent:-1\n"
                                           "ID:2\tName:other\tParent:-1\n"
                                           "ID:3\tName:lost\tParent:-1\n"
                                           "ID:4\tName:leaf\tParent:0\n");
    EXPECT_EQ(Capture(PrintNodeIdTree3ds), "root\n-child\n--leaf\nother\nlost\n");
    ReleaseNodeIdList3ds();
    DeleteDatabase3ds(&back);
}

TEST_F(Keyframer, MissingNodeNumbersAreGivenInOrder) {
    // Two nodes without 0xB030: numbered 0 and 1 in order, but only nodes that
    // carry a number get a parent name.
    Bytes hdrA = Bytes().str("a").u16(0).u16(0).u16(0xFFFF);
    Bytes hdrB = Bytes().str("b").u16(0).u16(0).u16(0);
    Bytes kf;
    kf.add(Chunk(0xB002, Chunk(0xB010, hdrA)));
    kf.add(Chunk(0xB002, Bytes().add(Chunk(0xB010, hdrB)).add(Chunk(0xB030, Bytes().u16(0xFFFF)))));
    WriteBytes(Path(), Chunk(0x4D4D, Chunk(0xB000, kf)).b);
    Database3ds* db = LoadFile(Path());
    ASSERT_TRUE(Codes().empty());
    // Node b, at index 1, has a number chunk, so its parent 0 resolves to "a".
    EXPECT_STREQ(ParentName(GetNodeTagByIndex3ds(db, 1, TAG_OBJECT_NODE)), "a");
    DeleteDatabase3ds(&db);
}

// Each of these null cases, including a database with no top chunk in UpdateNodeTagList3ds, fails
// an assertion with this exact text and exits with status 1.
TEST_F(Keyframer, AssertionsOnMissingDatabase) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(MakeNodeTagListDirt3ds(nullptr), ::testing::ExitedWithCode(1),
                "MakeNodeTagListDirt3ds: arg \\*db cannot be NULL\\.");
    EXPECT_EXIT(FindNodeTagByNameAndType3ds(nullptr, "x", 0xB002), ::testing::ExitedWithCode(1),
                "FindNodeTagByNameAndType3ds: arg \\*db cannot be NULL\\.");
    Database3ds* db = nullptr;
    NewDatabase3ds(&db);
    EXPECT_EXIT(FindNodeTagByNameAndType3ds(db, nullptr, 0xB002), ::testing::ExitedWithCode(1),
                "FindNodeTagByNameAndType3ds: arg \\*name cannot be NULL\\.");
    EXPECT_EXIT(UpdateNodeTagList3ds(db), ::testing::ExitedWithCode(1),
                "UpdateNodeTagList3ds: arg \\*db->topchunk cannot be NULL");
    EXPECT_EXIT(SetContext3ds(nullptr), ::testing::ExitedWithCode(1),
                "SetContext3ds: arg \\*file cannot be NULL");
    EXPECT_EXIT(DelContext3ds(nullptr), ::testing::ExitedWithCode(1),
                "DelContext3ds: arg \\*file cannot be NULL");
    DeleteDatabase3ds(&db);
}
