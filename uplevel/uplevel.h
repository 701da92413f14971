// Uplevel: rewrites a version-5 model file as version 6, in place.
#pragma once

#include <ostream>
#include <string>
#include <vector>

struct ByteStream;
struct CModel;

// Reads the older layout into a model, or null when the stream holds no
// loadable version-5 model.
CModel* LoadModelV5(ByteStream* stream);

// The whole program: args are the command-line arguments after the program
// name; messages go to out. Returns the exit status.
int RunUplevel(const std::vector<std::string>& args, std::ostream& out);
