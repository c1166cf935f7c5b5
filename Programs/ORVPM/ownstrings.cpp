/*
 * Keeps a constant table of id and text pairs and answers a lookup by scanning it from the top.
 */
#include "ownstrings.h"

#include <cstddef>

namespace {

// Each text is a string literal, so a returned pointer stays valid for the whole run and is not
// the caller's to free.
struct OwnString {
    unsigned long id;
    const char* text;
};

// Ids 4096, 4864 and 12288 mean other things in a language library: the two tables never mix.
constexpr OwnString kOwnStrings[] = {
    {99, "*"},
    {4096, "Orvane for OS/2 PM"},
    {4864, "ORV.INI"},
    {4865, "ORV"},
    {4866, "Canaux"},
    {4867, "Fr\x82quence"},
    {4868, "R\x82solution"},
    {4869, "Pilote"},
    {4870, "Amplification"},
    {4871, "Qualit\x82"},
    {4872, "Buffer DART"},
    {4873, "Auto d\x82tection"},
    {4883, "Error: cannot load language DLL"},
    {4906, "Version 0.75"},
    {4908, "Langue"},
    {4909, "Chemin"},
    {4910, "Copyright (C) the Orvane authors"},
    {4911, "Orvane for OS/2"},
    {12288, "Orvane Language DLL"},
};

}  // namespace

const char* ownString(unsigned long id) {
    // Rows need no sorting; were an id entered twice, the earlier row would win.
    for (const OwnString& s : kOwnStrings)
        if (s.id == id) return s.text;
    return "";
}
