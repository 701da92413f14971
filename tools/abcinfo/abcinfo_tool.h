// abcinfo: looks into an ABC model file. The program is a thin shell over
// these functions, which the tests call directly.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model.h"

struct LoadError;

struct AbcSectionInfo {
    std::string name;
    uint32_t offset; // position of the section's header
    uint32_t next;   // its next field (0xFFFFFFFF in the last one)
};

// Reads the file at path. On success returns the loaded model (the caller
// frees it with FreeModel) and fills sections in chain order; otherwise
// returns null and fills err with why the file is not a loadable version-6
// model (a version-5 file is named as one, good or damaged).
CModel* InspectAbcFile(const std::string& path, std::vector<AbcSectionInfo>* sections,
                       LoadError* err);

// The readable summary of a loaded model (never fails).
std::string AbcSummaryText(const CModel* model, const std::vector<AbcSectionInfo>& sections);

// The same as one JSON object; with geometry, also every vertex and triangle
// as the loader left them (never fails).
nlohmann::ordered_json AbcSummaryJson(const CModel* model,
                                      const std::vector<AbcSectionInfo>& sections, bool geometry);

// The whole program: arguments in, text out, exit status back (0 shown,
// 1 the file could not be loaded, 2 a bad command line).
int AbcInfoMain(int argc, char** argv, std::ostream& out, std::ostream& err);
