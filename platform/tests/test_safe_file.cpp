// Replacing files: the original survives every failure, and a committed file
// keeps the permissions of the one it replaces.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "safe_file.h"
#include "test_files.h"

namespace {

using testkit::ReadText;
using testkit::WriteText;

TEST(SafeFile, CommitReplacesAndKeepsPermissions) {
    const std::string target = "safe_commit.txt";
    WriteText(target, "old");
    chmod(target.c_str(), 0640);

    std::string tmp = CreateTempBeside(target);
    ASSERT_FALSE(tmp.empty());
    EXPECT_EQ(ReadText(target), "old"); // nothing touched before the commit
    WriteText(tmp, "new contents");
    ASSERT_TRUE(CommitTempFile(tmp, target));
    EXPECT_EQ(ReadText(target), "new contents");
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_NE(access(tmp.c_str(), F_OK), 0);
    remove(target.c_str());
}

TEST(SafeFile, ALinkedTargetIsReplacedThroughTheLink) {
    const std::string real = "safe_real.txt", link = "safe_link.txt";
    WriteText(real, "old");
    remove(link.c_str());
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    std::string tmp = CreateTempBeside(link);
    WriteText(tmp, "new");
    ASSERT_TRUE(CommitTempFile(tmp, link));
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadText(real), "new");
    remove(link.c_str());
    remove(real.c_str());
}

TEST(SafeFile, DiscardLeavesTheOriginal) {
    const std::string target = "safe_discard.txt";
    WriteText(target, "keep me");
    std::string tmp = CreateTempBeside(target);
    WriteText(tmp, "half wri");
    DiscardTempFile(tmp);
    EXPECT_EQ(ReadText(target), "keep me");
    EXPECT_NE(access(tmp.c_str(), F_OK), 0);
    remove(target.c_str());
}

TEST(SafeFile, UnwritableFolderIsRefusedUpFront) {
    EXPECT_EQ(CreateTempBeside("no/such/folder/file.abc"), "");
    EXPECT_FALSE(CanWriteFile("no/such/folder/file.abc"));
    EXPECT_TRUE(CanWriteFile("a_new_file_here.abc"));
    EXPECT_NE(access("a_new_file_here.abc", F_OK), 0); // asking creates nothing
    EXPECT_FALSE(CanWriteFile("."));                   // a folder is no file
}

// Renaming over a file needs only the folder's permission, so the check must
// be made on the file itself. Root may write anything, so only a user sees it.
TEST(SafeFile, WriteProtectedFileIsRefusedUpFront) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write a read-only file";
    const std::string target = "safe_readonly.txt";
    WriteText(target, "protected");
    chmod(target.c_str(), 0444);
    EXPECT_FALSE(CanWriteFile(target));
    EXPECT_EQ(CreateTempBeside(target), "");
    EXPECT_EQ(ReadText(target), "protected");
    chmod(target.c_str(), 0644);
    remove(target.c_str());
}

} // namespace
