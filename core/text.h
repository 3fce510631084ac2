// ASCII case folding. The texts compared without case (link names, option
// names, folders, device names) are 8-bit texts of unknown code pages, so
// nothing beyond A to Z is folded.
#pragma once

// c, with A to Z turned into a to z.
inline char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

// a and b the same text but for the case of A to Z.
inline bool SameNoCase(const char *a, const char *b)
{
    for (; *a && *b; a++, b++)
        if (FoldAscii(*a) != FoldAscii(*b))
            return false;
    return *a == *b;
}

// text begins with prefix but for the case of A to Z.
inline bool HasPrefixNoCase(const char *text, const char *prefix)
{
    for (; *prefix; prefix++, text++)
        if (FoldAscii(*text) != FoldAscii(*prefix))
            return false;
    return true;
}
