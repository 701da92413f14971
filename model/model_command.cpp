// The command string: statements of tokens separated by semicolons or line
// breaks; a statement of a key and a value sets one of the LOD settings.
#include "model.h"

#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <strings.h>

namespace {

bool IsControl(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

bool EndsStatement(char c) {
    return c == ';' || IsControl(c);
}

struct LODKey {
    const char* key;
    float CModel::*setting;
};

const LODKey kLODKeys[] = {
    {"LODSTARTDIST", &CModel::m_LODStartDist},       {"LODINCREMENT", &CModel::m_LODIncrement},
    {"LODMAXDIST", &CModel::m_LODMaxDist},           {"MIPMAPDISTADD", &CModel::m_MipMapDistAdd},
    {"DrawIndexedDist", &CModel::m_DrawIndexedDist},
};

// The standard text-to-float conversion (leading blanks skipped, the longest
// number at the start taken, 0 without one) in the C locale: a host or dialog
// that set a locale with decimal commas must not read "3.5" as 3.
float TextToFloat(const char* text) {
    // glibc hands out its built-in C locale here, so this never fails.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return cLocale ? static_cast<float>(strtod_l(text, nullptr, cLocale)) : 0.0f;
}

} // namespace

int ParseStatement(const char** cursor, char* tokenBuf, char** tokens, int* nTokens) {
    const char* p = *cursor;
    char* out = tokenBuf;
    *nTokens = 0;
    for (;;) {
        while (*p == ' ')
            p++;
        *cursor = p;
        if (*p == 0) return 0;

        const char* start;
        size_t len;
        if (*p == '"') {
            start = ++p;
            while (*p && *p != '"')
                p++;
            len = static_cast<size_t>(p - start);
            if (*p == '"') p++;
            *cursor = p;
            if (len == 0) return 0;
        } else if (EndsStatement(*p)) {
            *cursor = p + 1;
            return 1;
        } else {
            start = p;
            while (*p && *p != ' ' && !EndsStatement(*p))
                p++;
            len = static_cast<size_t>(p - start);
            *cursor = p;
        }

        if (len > kMaxTokenLen) return 0;
        memcpy(out, start, len);
        out[len] = 0;
        tokens[(*nTokens)++] = out;
        out += len + 1;
        if (*nTokens == kMaxTokens) return 0;
    }
}

void ParseLODKeys(CModel* model) {
    if (!model || !model->m_CommandString) return;
    const char* cursor = model->m_CommandString;
    char tokenBuf[kMaxTokens * (kMaxTokenLen + 1)];
    char* tokens[kMaxTokens];
    int more;
    do {
        int n = 0;
        more = ParseStatement(&cursor, tokenBuf, tokens, &n);
        if (n != 2) continue;
        for (const LODKey& k : kLODKeys) {
            if (strcasecmp(tokens[0], k.key) == 0) {
                model->*k.setting = TextToFloat(tokens[1]);
                break;
            }
        }
    } while (more);
}
