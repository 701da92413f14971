// Replacing files: the original survives every failure, and a committed file
// keeps the permissions of the one it replaces.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "safe_file.h"

namespace {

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

TEST(SafeFile, CommitReplacesAndKeepsPermissions) {
    const std::string target = "safe_commit.txt";
    WriteAll(target, "old");
    chmod(target.c_str(), 0640);

    std::string tmp = CreateTempBeside(target);
    ASSERT_FALSE(tmp.empty());
    EXPECT_EQ(ReadAll(target), "old"); // nothing touched before the commit
    WriteAll(tmp, "new contents");
    ASSERT_TRUE(CommitTempFile(tmp, target));
    EXPECT_EQ(ReadAll(target), "new contents");
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_NE(access(tmp.c_str(), F_OK), 0);
    remove(target.c_str());
}

TEST(SafeFile, ALinkedTargetIsReplacedThroughTheLink) {
    const std::string real = "safe_real.txt", link = "safe_link.txt";
    WriteAll(real, "old");
    remove(link.c_str());
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    std::string tmp = CreateTempBeside(link);
    WriteAll(tmp, "new");
    ASSERT_TRUE(CommitTempFile(tmp, link));
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadAll(real), "new");
    remove(link.c_str());
    remove(real.c_str());
}

TEST(SafeFile, DiscardLeavesTheOriginal) {
    const std::string target = "safe_discard.txt";
    WriteAll(target, "keep me");
    std::string tmp = CreateTempBeside(target);
    WriteAll(tmp, "half wri");
    DiscardTempFile(tmp);
    EXPECT_EQ(ReadAll(target), "keep me");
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
    WriteAll(target, "protected");
    chmod(target.c_str(), 0444);
    EXPECT_FALSE(CanWriteFile(target));
    EXPECT_EQ(CreateTempBeside(target), "");
    EXPECT_EQ(ReadAll(target), "protected");
    chmod(target.c_str(), 0644);
    remove(target.c_str());
}

} // namespace
