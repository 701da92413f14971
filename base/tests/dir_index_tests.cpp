// The folder tree search and its index.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>

#include "dir_index.h"
#include "scratch.h"

namespace fs = std::filesystem;

namespace {

using testkit::ScratchFolder;

// Creates any missing parent folders and writes a one-byte file.
void Touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

} // namespace

// The top-level "wall" and "stone/WALL" both match "Wall"; the match in the subfolder is the one
// returned, with backslash separators and the file's own case.
TEST(DirTree, SubdirectoriesWinAndPathsUseBackslashes) {
    fs::path dir = ScratchFolder("tree");
    Touch(dir / "wall");
    Touch(dir / "stone" / "WALL");
    Touch(dir / "stone" / "deep" / "Floor.tga");
    Touch(dir / "top.tga");
    CDirEntry tree;
    ReadDirTree(dir.string(), tree);
    std::string found;
    ASSERT_TRUE(FindInTree(tree, "Wall", found));
    EXPECT_EQ(found, "stone\\WALL");
    ASSERT_TRUE(FindInTree(tree, "floor.TGA", found));
    EXPECT_EQ(found, "stone\\deep\\Floor.tga");
    ASSERT_TRUE(FindInTree(tree, "TOP.tga", found));
    EXPECT_EQ(found, "top.tga");
    // Folder names are never matched.
    EXPECT_FALSE(FindInTree(tree, "stone", found));
    EXPECT_FALSE(FindInTree(tree, "missing", found));

    CDirEntry none;
    std::string why;
    // A missing folder gives false with the system's error text, and the tree stays empty.
    EXPECT_FALSE(ReadDirTree((dir / "no-such-dir").string(), none, &why));
    EXPECT_EQ(why, "No such file or directory");
    EXPECT_TRUE(none.m_Files.empty());
    EXPECT_TRUE(none.m_Dirs.empty());
}

// The index must answer every name exactly as a search of the tree would:
// the same winner among equal names in any case, in any folder.
TEST(DirTree, TheIndexFindsWhatTheSearchFinds) {
    fs::path dir = ScratchFolder("index");
    // Equal names in different cases and depths, so each lookup has several candidates and the
    // tree search's choice decides the winner.
    const char* files[] = {"wall",        "WALL.tga",   "a/wall",     "a/Wall.TGA",
                           "a/b/WALL",    "a/b/floor",  "c/floor",    "c/FLOOR",
                           "c/d/e/f/sky", "sky",        "B/sky",      "deep/x/y/z/q",
                           "q",           "a/b/c/wall", "other/Wall", "zz/top"};
    for (const char* f : files)
        Touch(dir / f);
    CDirEntry tree;
    ASSERT_TRUE(ReadDirTree(dir.string(), tree));
    CFileIndex index;
    BuildFileIndex(tree, index);
    for (const char* f : files) {
        std::string name = fs::path(f).filename().string();
        std::string upper = name, lower = name, mixed = name;
        for (size_t i = 0; i < name.size(); i++) {
            upper[i] = static_cast<char>(toupper(name[i]));
            lower[i] = static_cast<char>(tolower(name[i]));
            // Even positions lower case and odd positions upper, so "wall" becomes "wAlL".
            mixed[i] = i % 2 ? upper[i] : lower[i];
        }
        for (const std::string& variant : {name, upper, lower, mixed}) {
            std::string found;
            // A hit gives a pointer to the stored relative path; a miss gives null.
            const std::string* indexed = FindInIndex(index, variant.c_str());
            ASSERT_TRUE(FindInTree(tree, variant.c_str(), found)) << variant;
            ASSERT_NE(indexed, nullptr) << variant;
            // The index must give the same relative path that the tree search picks.
            EXPECT_EQ(*indexed, found) << variant;
        }
    }
    EXPECT_EQ(FindInIndex(index, "missing"), nullptr);
    EXPECT_EQ(FindInIndex(index, "a"), nullptr); // folders are no files
}

// Texture folders are often links to shared libraries; a link back up the
// tree must not make the walk endless.
TEST(DirTree, LinkedFoldersAreSearchedAndLoopsLeftOut) {
    fs::path dir = ScratchFolder("linked");
    fs::path shared = ScratchFolder("linked-shared");
    Touch(shared / "stone" / "Wall.tga");
    fs::create_directories(dir);
    // The stone folder is reached only through a link into the shared tree.
    fs::create_directory_symlink(shared / "stone", dir / "stone");
    // A link back to the searched folder itself; following it would walk forever.
    fs::create_directory_symlink(dir, dir / "stone-loop");
    // A link to a folder that does not exist.
    fs::create_directory_symlink(dir / "gone", dir / "dangling");
    CDirEntry tree;
    ReadDirTree(dir.string(), tree);
    std::string found;
    ASSERT_TRUE(FindInTree(tree, "wall.tga", found));
    // A file reached through a linked folder is found, with the link's name in the path.
    EXPECT_EQ(found, "stone\\Wall.tga");
    EXPECT_FALSE(FindInTree(tree, "stone", found));
    EXPECT_FALSE(FindInTree(tree, "stone-loop", found));
    EXPECT_FALSE(FindInTree(tree, "dangling", found));
    // Only the stone link is kept as a subfolder; the loop and the dangling link are both left
    // out.
    ASSERT_EQ(tree.m_Dirs.size(), 1u);
}
