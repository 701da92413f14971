// Uplevel: rewrites version-5 model files as version 6, in place.
#pragma once

#include <ostream>
#include <string>
#include <vector>

struct ByteStream;
struct CModel;
struct LoadError;

// Reads the older layout into a model; null when the stream holds no
// loadable version-5 model, with the reason in err when given.
CModel* LoadModelV5(ByteStream* stream, LoadError* err = nullptr);

// The whole program: args are the command-line arguments after the program
// name; the defined messages go to out, other errors and the reasons under
// them to err. Returns the exit status: 0 every file upgraded, 1 any not,
// 2 a bad command line.
int RunUplevel(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
