// The renderer's test card: a screen of textured quads drawn through the
// module's polygon pipeline (its RastelDrawTestPolygons export), showing
// every light level vertex colours reach, each span variant, translucency at
// several alpha levels, and clipping at the near plane and each screen edge.
// A library, so that the tests draw the very card the program shows.
#pragma once

#include <string>
#include <vector>

#include "enginehost.h"

// The card's three sample textures, 64 x 64 with four levels, made in
// memory: "brick" (opaque), "lattice" (holes of colour-key texel 0, alpha 0
// there and 15 elsewhere) and "glass" (alpha 8 inside an opaque frame).
// Each has a palette of its own. Null entries where memory runs out.
std::vector<KrtTexture*> CardSampleTextures(KrtPalettePool* pool);

// The textures of the card added to the host: the KRT files of dir (sorted
// by name) when dir is given, else the samples above. False with the reason
// when dir cannot be read or holds no texture that loads.
bool CardAddTextures(EngineHost* host, const std::string& dir, std::vector<HostTexture*>* out,
                     std::string* error);

// The card's polygons for a frame of width × height, as seen by the scene of
// EngineDefaultScene. textures[0] serves the opaque quads, textures[1] the
// colour-keyed ones and textures[2] the translucent ones, taken round when
// fewer are given; with none every quad is drawn flat.
std::vector<RastelTestPolygon> CardPolygons(int width, int height,
                                            const std::vector<HostTexture*>& textures);

// The light a vertex's colour bytes give: ((blue + green + red) / 4 + 32) & 255.
int CardVertexLight(const RastelTestVertex& v);

// Draws the card into the host's mode and presents it: adds and uploads the
// textures (see CardAddTextures), clears the back buffer, draws the polygons
// and presents the frame. Returns the number of polygons the module drew, or
// -1 with the reason in *error.
int CardRender(EngineHost* host, const std::string& texturesDir, std::string* error);
