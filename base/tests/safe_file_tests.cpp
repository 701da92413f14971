// Replacing files: the original survives every failure, no temporary file is
// left behind, and the new file keeps what the old one had (mode, owner, the
// link that named it).
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "safe_file.h"

namespace fs = std::filesystem;

namespace {

// The user and group id that root-run tests drop to and hand files to.
constexpr uid_t kNobody = 65534;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Names in a folder; a replacement must leave no temporary file there.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// True only when fwrite took every byte; a buffered stream may still fail later, at the flush.
FileWriter Text(const std::string& text) {
    return [text](FILE* f, std::string*) {
        return fwrite(text.data(), 1, text.size(), f) == text.size();
    };
}

// Runs check in a child process as an ordinary user (nobody, when the tests
// run as root, since root may write anything); returns its exit status.
int AsUnprivilegedUser(const std::function<int()>& check) {
    // Flushes stdio first, so text still buffered is not written a second time by the child.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The group goes first, since after giving up root the process may no longer change its
        // group; exit status 90 reports a failed drop.
        if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(90);
        // _exit skips the exit handlers the child shares with the test program.
        _exit(check());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    // A child killed by a signal reports 100 plus its number and a failed fork or wait reports -1,
    // so 0 always means check returned 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

class SafeFile : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* base = getenv("TMPDIR");
        // TMPDIR is used when set and not empty, /tmp otherwise.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/safe_file_XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        ASSERT_NE(mkdtemp(buf.data()), nullptr);
        dir_ = buf.data();
        // An unprivileged child must be able to reach the folder.
        chmod(dir_.c_str(), 0755);
    }
    void TearDown() override {
        // On failure the folder is left in place for inspection and its path printed.
        if (HasFailure()) {
            fprintf(stderr, "scratch files kept in %s\n", dir_.c_str());
            return;
        }
        // Locked subfolders get their owner permissions back, otherwise remove_all could not enter
        // them; symbolic links are skipped so that no folder they point to is touched.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
        for (const auto& e : fs::recursive_directory_iterator(dir_))
            if (e.is_directory() && !e.is_symlink())
                fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir_);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    // A subfolder the unprivileged child owns.
    std::string UserFolder() const {
        // When the tests run as root the folder is given to the unprivileged user; otherwise the
        // running user already owns it.
        std::string folder = Path("user");
        mkdir(folder.c_str(), 0755);
        if (geteuid() == 0) {
            EXPECT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
        }
        return folder;
    }

    std::string dir_;
};

TEST_F(SafeFile, ReplacesAndKeepsWhatTheFileHad) {
    struct Case {
        const char* what;
        std::string name;
        mode_t mode; // 0: a new file
    };
    const Case cases[] = {
        {"an ordinary file", "plain.abc", 0644},
        {"a private file keeps its mode", "private.abc", 0600},
        {"an odd mode is kept exactly", "odd.abc", 0751},
        {"a name of 250 bytes", std::string(246, 'n') + ".abc", 0640},
        {"a new file", "new.abc", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string target = Path(c.name);
        if (c.mode) {
            WriteAll(target, "old contents");
            ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
        }
        // Starts non-empty, so a success must actively clear the reason.
        std::string why = "stale";
        ASSERT_TRUE(ReplaceFile(target, Text("new"), &why)) << why;
        EXPECT_EQ(why, "");
        EXPECT_EQ(ReadAll(target), "new");
        struct stat st;
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        mode_t mask = umask(0);
        umask(mask);
        // A new file gets 0666 minus the umask, for example 0644 under umask 022; an existing file
        // keeps its own mode.
        EXPECT_EQ(st.st_mode & 07777, c.mode ? c.mode : 0666 & ~mask);
        // Only the target is left in the folder: no temporary file stays behind.
        EXPECT_EQ(Entries(dir_), std::vector<std::string>{c.name});
        // Removed so each case starts from a folder holding nothing else, which the new-file case
        // relies on.
        remove(target.c_str());
    }
}

TEST_F(SafeFile, APathWriterWritesByName) {
    std::string target = Path("byname.3ds");
    WriteAll(target, "old");
    // An unusual mode, so keeping it cannot happen by chance.
    chmod(target.c_str(), 0604);
    std::string seen;
    std::string why;
    ASSERT_TRUE(ReplaceFile(target, PathWriter([&](const std::string& path, std::string*) {
                                seen = path;
                                WriteAll(path, "written by name");
                                return true;
                            }),
                            &why))
        << why;
    EXPECT_EQ(ReadAll(target), "written by name");
    // The writer's path is in the target's folder, so the final rename stays on one disk.
    EXPECT_EQ(fs::path(seen).parent_path(), fs::path(dir_));
    EXPECT_LT(fs::path(seen).filename().string().size(), 16u); // short, whatever the target
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(Entries(dir_), std::vector<std::string>{"byname.3ds"});
}

// Run as root, a rewrite must not take a user's file away from them.
TEST_F(SafeFile, OwnerAndGroupAreKept) {
    // Giving a file to another user needs root, so the test has nothing to check otherwise.
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    std::string target = Path("theirs.abc");
    WriteAll(target, "theirs");
    // The file belongs to another user and only that owner may read or write it.
    ASSERT_EQ(chown(target.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    std::string why;
    ASSERT_TRUE(ReplaceFile(target, Text("still theirs"), &why)) << why;
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadAll(target), "still theirs");
}

TEST_F(SafeFile, LinksAreFollowedAndSurvive) {
    fs::create_directory(Path("real"));
    WriteAll(Path("real/model.abc"), "old");
    chmod(Path("real/model.abc").c_str(), 0640);
    struct Case {
        const char* what;
        std::string link;
        std::string pointsTo;
        std::string replaced; // the file that gets the new contents
    };
    // The chain case points at rel.abc, made by the first case, so the cases must run in this
    // order.
    const Case cases[] = {
        {"a relative link", "rel.abc", "real/model.abc", "real/model.abc"},
        {"an absolute link", "abs.abc", Path("real/model.abc"), "real/model.abc"},
        {"a link to a link", "chain.abc", "rel.abc", "real/model.abc"},
        {"a link to a file not there yet", "dangling.abc", "real/later.abc", "real/later.abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(symlink(c.pointsTo.c_str(), Path(c.link).c_str()), 0);
        std::string why;
        ASSERT_TRUE(ReplaceFile(Path(c.link), Text(c.what), &why)) << why;
        struct stat st;
        // lstat, not stat: the name must still be a link after the replacement.
        ASSERT_EQ(lstat(Path(c.link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(ReadAll(Path(c.replaced)), c.what);
        ASSERT_EQ(lstat(Path(c.replaced).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
    }
    struct stat st;
    ASSERT_EQ(stat(Path("real/model.abc").c_str(), &st), 0);
    // Three replacements through links still leave the real file with its 0640 mode.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // later.abc was created through the dangling link, and no temporary file was left in the real
    // folder.
    EXPECT_EQ(Entries(Path("real")), (std::vector<std::string>{"later.abc", "model.abc"}));
}

TEST_F(SafeFile, FailuresLeaveTheTargetAndNoTemporaryFile) {
    struct Case {
        const char* what;
        FileWriter write;
        const char* why; // the start of the reason
    };
    const Case cases[] = {
        {"the writer fails with its reason",
         [](FILE* f, std::string* why) {
             fputs("half wri", f);
             *why = "the model has no nodes";
             return false;
         },
         "the model has no nodes"},
        {"the writer fails and says nothing",
         [](FILE* f, std::string*) {
             fputs("half", f);
             return false;
         },
         "the file could not be written"},
        {"the writer reports success over a failed stream",
         [](FILE* f, std::string*) {
             fputs("x", f);
             (void)fgetc(f); // reading a write-only stream marks it failed
             return true;
         },
         ""},
    };
    std::string target = Path("keep.abc");
    WriteAll(target, "keep me");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        EXPECT_FALSE(ReplaceFile(target, c.write, &why));
        // rfind at position 0 returning 0 means why starts with the expected text.
        EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(ReadAll(target), "keep me");
        // The half-written contents went only into the temporary file, which was removed.
        EXPECT_EQ(Entries(dir_), std::vector<std::string>{"keep.abc"});
    }

    // A writer that throws: the exception passes, the temporary file does not stay.
    EXPECT_THROW(ReplaceFile(target, PathWriter([](const std::string& path, std::string*) -> bool {
                                 WriteAll(path, "partial");
                                 throw std::runtime_error("out of memory");
                             }),
                             nullptr),
                 std::runtime_error);
    EXPECT_EQ(ReadAll(target), "keep me");
    EXPECT_EQ(Entries(dir_), std::vector<std::string>{"keep.abc"});
}

// A disk that fills up may show only when the buffer is flushed: that must
// count as a failure too. A file size limit stands in for the full disk.
TEST_F(SafeFile, AFullDiskIsAFailureWithItsReason) {
    struct Case {
        const char* what;
        size_t bytes;
        bool writerSees; // the write itself fails, not only the flush
    };
    const Case cases[] = {
        {"the write fails", 100000, true},
        {"only the flush fails", 3000, false},
    };
    std::string target = Path("big.abc");
    WriteAll(target, "the original");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            // With the signal ignored, writing past the size limit fails with EFBIG instead of
            // killing the child.
            signal(SIGXFSZ, SIG_IGN);
            // A 1000-byte limit on any file the child writes.
            struct rlimit limit = {1000, 1000};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(90);
            std::string text(c.bytes, 'x'), why;
            bool wrote = false;
            // Run in a child so that the size limit and the ignored signal never reach the test
            // process.
            bool ok = ReplaceFile(
                target,
                [&](FILE* f, std::string*) {
                    wrote = fwrite(text.data(), 1, text.size(), f) == text.size();
                    return wrote;
                },
                &why);
            // Each failed check exits with its own status, so the parent can tell which one it
            // was.
            if (ok) _exit(1);
            // The reason must be exactly the system's text for EFBIG, whether it came from the
            // write or from the flush.
            if (why != strerror(EFBIG)) _exit(2);
            // The writer's own fwrite must fail exactly in the case that expects it to; 3000 bytes
            // are expected to sit in the stream's buffer until the flush.
            if (wrote == c.writerSees) _exit(3);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The child must exit normally, not be ended by a signal.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // The original is checked from the parent, after the child has gone.
        EXPECT_EQ(ReadAll(target), "the original");
        EXPECT_EQ(Entries(dir_), std::vector<std::string>{"big.abc"});
    }
}

TEST_F(SafeFile, TargetsThatCannotBeReplacedAreRefusedUpFront) {
    fs::create_directory(Path("folder"));
    struct Case {
        const char* what;
        std::string target;
        const char* why;
    };
    const Case cases[] = {
        {"a folder", Path("folder"), "is a folder"},
        {"a missing folder", Path("no/such/file.abc"), "cannot create a file in"},
        {"a file as a folder", Path("folder/../file.abc/x.abc"), "Not a directory"},
        {"not a regular file", "/dev/null", "is not a regular file"},
        {"no name", "", "no file name"},
    };
    // Written before the loop, since the "file as a folder" case needs file.abc to exist.
    WriteAll(Path("file.abc"), "a file");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        EXPECT_FALSE(CanReplaceFile(c.target, &why));
        // Searched as a substring, since the reason may add the folder and the system's error
        // text.
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        bool called = false;
        EXPECT_FALSE(ReplaceFile(
            c.target,
            [&](FILE*, std::string*) {
                called = true;
                return true;
            },
            &why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        // The checks come before the writer, so it is never called for a refused target.
        EXPECT_FALSE(called);
    }
    // A null reason pointer is accepted.
    EXPECT_TRUE(CanReplaceFile(Path("new.abc"), nullptr));
    EXPECT_FALSE(fs::exists(Path("new.abc"))); // asking creates nothing
    EXPECT_EQ(Entries(dir_), (std::vector<std::string>{"file.abc", "folder"}));
}

// Renaming over a file needs only the folder's permission, so the check must
// be made on the file itself. Root may write anything: the checks run as an
// ordinary user in a child process, and a writable case proves that user can
// replace files there at all.
TEST_F(SafeFile, WhatTheUserMayNotWriteIsRefused) {
    std::string folder = UserFolder();
    std::string locked = folder + "/locked";
    mkdir(locked.c_str(), 0755);
    WriteAll(locked + "/inside.abc", "inside");
    // Owned by the unprivileged user, so the folder's 0555 mode, not its owner, is what keeps that
    // user from writing.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(locked.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(chown((locked + "/inside.abc").c_str(), kNobody, kNobody), 0);
    }
    // Locked only after the file inside was written.
    chmod(locked.c_str(), 0555);
    struct Case {
        const char* what;
        std::string target;
        mode_t mode; // of a file made there first; 0: none
        bool replaced;
    };
    const Case cases[] = {
        {"a file the user may write", folder + "/open.abc", 0644, true},
        {"a write-protected file", folder + "/protected.abc", 0444, false},
        {"a file in a folder the user may not write", locked + "/inside.abc", 0, false},
        {"a new file in a folder the user may not write", locked + "/new.abc", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.mode) {
            WriteAll(c.target, "original");
            if (geteuid() == 0) {
                // Owned by the unprivileged user, so the 0444 mode denies even its owner.
                ASSERT_EQ(chown(c.target.c_str(), kNobody, kNobody), 0);
            }
            ASSERT_EQ(chmod(c.target.c_str(), c.mode), 0);
        }
        std::string before = ReadAll(c.target);
        int status = AsUnprivilegedUser([&] {
            std::string why;
            bool may = CanReplaceFile(c.target, &why);
            // The answer must match the expected one, and a reason must be given exactly when it
            // is false; 1 and 2 tell which call failed.
            if (may != c.replaced || may != why.empty()) return 1;
            bool done = ReplaceFile(c.target, Text("replaced"), &why);
            if (done != c.replaced || done != why.empty()) return 2;
            return 0;
        });
        EXPECT_EQ(status, 0);
        // A refused replacement leaves the contents as they were before the child ran.
        EXPECT_EQ(ReadAll(c.target), c.replaced ? "replaced" : before);
    }
    // No temporary file was left in either folder.
    EXPECT_EQ(Entries(folder), (std::vector<std::string>{"locked", "open.abc", "protected.abc"}));
    EXPECT_EQ(Entries(locked), std::vector<std::string>{"inside.abc"});
}

} // namespace
