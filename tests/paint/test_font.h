// A TrueType font made for a test: every printable ASCII character one glyph of the shape
// asked for, under the family name given, so that two fonts of one name draw unlike pixels.
#pragma once

#include <string>
#include <vector>

enum class TestGlyph {
    Block,  // a box filling most of the advance
    Bar,    // a thin upright bar in the middle of the advance
};

// The bytes of the font file.
std::vector<unsigned char> MakeTestFont(const std::wstring& family, TestGlyph glyph);
