// Folder trees and their file index: the search that finds a file by name
// (ignoring case) anywhere under a folder, as the world tools and the engine
// host look up textures. Paths in answers use backslashes, as world files do.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct CDirEntry {
    std::string m_RelPath; // "" for the directory searched from
    std::vector<std::string> m_Files;
    std::vector<std::unique_ptr<CDirEntry>> m_Dirs;
};

// Reads the tree under dir (links followed, loops left out); false with why if dir is unreadable.
bool ReadDirTree(const std::string& dir, CDirEntry& root, std::string* why = nullptr);
// Searches subdirectories first, then the folder's own files, ignoring case; false when not found.
bool FindInTree(const CDirEntry& dir, const char* name, std::string& found);

// Every file name of a tree, upper-cased, with the path FindInTree would give for it.
struct CFileIndex {
    std::unordered_map<std::string, std::string> m_Paths;
};

// Fills the index from the tree, in the order a search of the tree would meet each name.
void BuildFileIndex(const CDirEntry& tree, CFileIndex& index);
// The path the tree's search finds for the name (ignoring case), or null when there is none.
const std::string* FindInIndex(const CFileIndex& index, const char* name);

// True when both texts have the same length and every byte pair is equal
// after upper-casing a-z: how the world tools compare file names.
bool EqualNoCase(const char* a, const char* b);
// The text after the last backslash, or the whole text when it has none.
const char* FilePart(const char* path);
