// The tables of a minimal TrueType font (head, hhea, maxp, OS/2, hmtx, cmap, loca, glyf, name,
// post), laid out as Microsoft's OpenType documentation gives them, big-endian.
#include "test_font.h"

#include <cstdint>
#include <map>
#include <string>

namespace {

constexpr int kFirstChar = 0x20;
constexpr int kLastChar = 0x7E;
constexpr int kGlyphs = 1 + (kLastChar - kFirstChar + 1);  // .notdef and one per character
constexpr int kAdvance = 600;

class Bytes {
public:
    void U8(unsigned value) { data.push_back(static_cast<unsigned char>(value)); }
    void U16(unsigned value) {
        U8(value >> 8);
        U8(value);
    }
    void U32(uint32_t value) {
        U16(value >> 16);
        U16(value & 0xFFFF);
    }
    void I16(int value) { U16(static_cast<uint16_t>(value)); }
    void Zeros(size_t count) { data.insert(data.end(), count, 0); }

    std::vector<unsigned char> data;
};

uint32_t Checksum(const std::vector<unsigned char>& bytes) {
    uint32_t sum = 0;
    for (size_t at = 0; at < bytes.size(); at += 4) {
        uint32_t word = 0;
        for (size_t i = 0; i < 4; ++i) {
            word = word << 8 | (at + i < bytes.size() ? bytes[at + i] : 0);
        }
        sum += word;
    }
    return sum;
}

std::vector<unsigned char> Head() {
    Bytes b;
    b.U32(0x00010000);  // version
    b.U32(0x00010000);  // fontRevision
    b.U32(0);           // checkSumAdjustment, written last
    b.U32(0x5F0F3CF5);  // magicNumber
    b.U16(0x000B);      // flags: baseline at 0, left sidebearing at 0, integer scaling
    b.U16(1000);        // unitsPerEm
    b.Zeros(16);        // created, modified
    b.I16(0);           // xMin
    b.I16(0);           // yMin
    b.I16(kAdvance);    // xMax
    b.I16(800);         // yMax
    b.U16(0);           // macStyle
    b.U16(8);           // lowestRecPPEM
    b.I16(2);           // fontDirectionHint
    b.I16(0);           // indexToLocFormat: short offsets
    b.I16(0);           // glyphDataFormat
    return b.data;
}

std::vector<unsigned char> Hhea() {
    Bytes b;
    b.U32(0x00010000);
    b.I16(800);       // ascender
    b.I16(-200);      // descender
    b.I16(0);         // lineGap
    b.U16(kAdvance);  // advanceWidthMax
    b.I16(0);         // minLeftSideBearing
    b.I16(0);         // minRightSideBearing
    b.I16(kAdvance);  // xMaxExtent
    b.I16(1);         // caretSlopeRise
    b.I16(0);         // caretSlopeRun
    b.I16(0);         // caretOffset
    b.Zeros(8);       // reserved
    b.I16(0);         // metricDataFormat
    b.U16(kGlyphs);   // numberOfHMetrics
    return b.data;
}

std::vector<unsigned char> Maxp() {
    Bytes b;
    b.U32(0x00010000);
    b.U16(kGlyphs);
    b.U16(4);     // maxPoints
    b.U16(1);     // maxContours
    b.U16(0);     // maxCompositePoints
    b.U16(0);     // maxCompositeContours
    b.U16(2);     // maxZones
    b.Zeros(16);  // twilight points, storage, function and instruction defs, stack, sizes
    return b.data;
}

std::vector<unsigned char> Os2() {
    Bytes b;
    b.U16(1);         // version
    b.I16(kAdvance);  // xAvgCharWidth
    b.U16(400);       // usWeightClass
    b.U16(5);         // usWidthClass
    b.U16(0);         // fsType: installable
    for (int value : {650, 700, 0, 140, 650, 700, 0, 480, 50, 250}) {
        b.I16(value);  // sub- and superscript sizes and offsets, strikeout
    }
    b.I16(0);           // sFamilyClass
    b.Zeros(10);        // panose
    b.U32(1);           // ulUnicodeRange1: Basic Latin
    b.Zeros(12);        // ulUnicodeRange2-4
    b.U32(0x46525354);  // achVendID "FRST"
    b.U16(0x0040);      // fsSelection: regular
    b.U16(kFirstChar);
    b.U16(kLastChar);
    b.I16(800);   // sTypoAscender
    b.I16(-200);  // sTypoDescender
    b.I16(0);     // sTypoLineGap
    b.U16(800);   // usWinAscent
    b.U16(200);   // usWinDescent
    b.U32(1);     // ulCodePageRange1: Latin 1
    b.U32(0);
    return b.data;
}

std::vector<unsigned char> Hmtx() {
    Bytes b;
    for (int glyph = 0; glyph < kGlyphs; ++glyph) {
        b.U16(kAdvance);
        b.I16(0);
    }
    return b.data;
}

std::vector<unsigned char> Cmap() {
    Bytes b;
    b.U16(0);   // version
    b.U16(1);   // numTables
    b.U16(3);   // Windows
    b.U16(1);   // Unicode BMP
    b.U32(12);  // offset of the subtable
    // Format 4, two segments: the printable characters onto glyphs 1 on, and the final one.
    b.U16(4);
    b.U16(32);  // length
    b.U16(0);   // language
    b.U16(4);   // segCountX2
    b.U16(4);   // searchRange
    b.U16(1);   // entrySelector
    b.U16(0);   // rangeShift
    b.U16(kLastChar);
    b.U16(0xFFFF);  // endCode
    b.U16(0);       // reservedPad
    b.U16(kFirstChar);
    b.U16(0xFFFF);                     // startCode
    b.U16((1 - kFirstChar) & 0xFFFF);  // idDelta
    b.U16(1);
    b.U16(0);
    b.U16(0);  // idRangeOffset
    return b.data;
}

// One rectangle, clockwise as TrueType's outer contours go.
std::vector<unsigned char> Outline(TestGlyph glyph) {
    const int x0 = glyph == TestGlyph::Block ? 50 : 250;
    const int x1 = glyph == TestGlyph::Block ? 550 : 350;
    const int y0 = 0;
    const int y1 = 700;
    Bytes b;
    b.I16(1);  // numberOfContours
    b.I16(x0);
    b.I16(y0);
    b.I16(x1);
    b.I16(y1);
    b.U16(3);  // endPtsOfContours
    b.U16(0);  // instructionLength
    for (int point = 0; point < 4; ++point) {
        b.U8(0x01);  // on the curve, both coordinates two-byte deltas
    }
    for (int dx : {x0, 0, x1 - x0, 0}) {
        b.I16(dx);
    }
    for (int dy : {y0, y1 - y0, 0, y0 - y1}) {
        b.I16(dy);
    }
    return b.data;
}

std::vector<unsigned char> Name(const std::wstring& family) {
    const std::map<int, std::wstring> names = {
        {1, family}, {2, L"Regular"}, {4, family}, {6, L"FrostvaneTestFont"}};
    Bytes strings;
    Bytes b;
    b.U16(0);  // format
    b.U16(static_cast<unsigned>(names.size()));
    b.U16(static_cast<unsigned>(6 + 12 * names.size()));  // stringOffset
    for (const auto& [id, text] : names) {
        b.U16(3);       // Windows
        b.U16(1);       // Unicode BMP
        b.U16(0x0409);  // English (United States)
        b.U16(id);
        b.U16(static_cast<unsigned>(text.size() * 2));
        b.U16(static_cast<unsigned>(strings.data.size()));
        for (wchar_t c : text) {
            strings.U16(c);
        }
    }
    b.data.insert(b.data.end(), strings.data.begin(), strings.data.end());
    return b.data;
}

std::vector<unsigned char> Post() {
    Bytes b;
    b.U32(0x00030000);  // no glyph names
    b.U32(0);           // italicAngle
    b.I16(-100);        // underlinePosition
    b.I16(50);          // underlineThickness
    b.Zeros(20);        // isFixedPitch, memory hints
    return b.data;
}

}  // namespace

std::vector<unsigned char> MakeTestFont(const std::wstring& family, TestGlyph glyph) {
    const std::vector<unsigned char> outline = Outline(glyph);
    Bytes glyf;
    Bytes loca;
    loca.U16(0);  // .notdef: empty
    loca.U16(0);
    for (int g = 1; g < kGlyphs; ++g) {
        glyf.data.insert(glyf.data.end(), outline.begin(), outline.end());
        loca.U16(static_cast<unsigned>(glyf.data.size() / 2));
    }
    // Tags in ascending order, as the table directory wants them.
    const std::map<std::string, std::vector<unsigned char>> tables = {
        {"OS/2", Os2()},        {"cmap", Cmap()}, {"glyf", glyf.data}, {"head", Head()},
        {"hhea", Hhea()},       {"hmtx", Hmtx()}, {"loca", loca.data}, {"maxp", Maxp()},
        {"name", Name(family)}, {"post", Post()}};
    Bytes file;
    const unsigned count = static_cast<unsigned>(tables.size());
    unsigned power = 1, exponent = 0;
    while (power * 2 <= count) {
        power *= 2;
        ++exponent;
    }
    file.U32(0x00010000);
    file.U16(count);
    file.U16(power * 16);  // searchRange
    file.U16(exponent);    // entrySelector
    file.U16(count * 16 - power * 16);
    size_t offset = 12 + 16 * tables.size();
    size_t headAt = 0;
    for (const auto& [tag, bytes] : tables) {
        for (char c : tag) {
            file.U8(static_cast<unsigned char>(c));
        }
        file.U32(Checksum(bytes));
        file.U32(static_cast<uint32_t>(offset));
        file.U32(static_cast<uint32_t>(bytes.size()));
        if (tag == "head") {
            headAt = offset;
        }
        offset += (bytes.size() + 3) / 4 * 4;
    }
    for (const auto& [tag, bytes] : tables) {
        file.data.insert(file.data.end(), bytes.begin(), bytes.end());
        file.Zeros((4 - bytes.size() % 4) % 4);
    }
    const uint32_t adjustment = 0xB1B0AFBA - Checksum(file.data);
    for (int i = 0; i < 4; ++i) {
        file.data[headAt + 8 + i] = static_cast<unsigned char>(adjustment >> (24 - 8 * i));
    }
    return file.data;
}
