// Where the stand-in's folder view draws each of its parts, shared with the tests that read
// the frames back.
#pragma once

#include <windows.h>

#include <string>

struct ViewLayout {
    static constexpr int kCommandHeight = 32;  // the command bar
    static constexpr int kRebarHeight = 10;    // the band below it
    static constexpr int kHeaderHeight = 24;   // the column header
    static constexpr int kRowHeight = 20;
    static constexpr int kColumns = 4;       // per item: name, date, type, size
    static constexpr int kSelectedItem = 1;  // painted with a pattern fill, as a selection
    static constexpr int kNavWidth = 220;    // the navigation pane

    int width = 0;
    int height = 0;
    int items = 0;
    int rowsPerGroup = 1;  // items that fit one below the other
    int groupWidth = 0;    // items that do not fit flow into further groups to the right

    ViewLayout(int viewWidth, int viewHeight, int itemCount);

    RECT Command() const { return {0, 0, width, kCommandHeight}; }
    RECT Rebar() const { return {0, kCommandHeight, width, kCommandHeight + kRebarHeight}; }
    RECT Header() const {
        const int top = kCommandHeight + kRebarHeight;
        return {0, top, width, top + kHeaderHeight};
    }
    // The header's column; its state: 1 normal, 4 sorted, 2 hot.
    RECT HeaderColumn(int column) const;
    static int HeaderState(int column) { return column == 1 ? 4 : column == 3 ? 2 : 1; }
    RECT ItemArea() const { return {0, Header().bottom, width, height}; }
    RECT ItemRow(int item) const;
    // One of the item's four texts: 0 DrawTextW, 1 DrawTextExW, 2 ExtTextOutW with
    // advances, 3 DrawThemeTextEx.
    RECT ItemCell(int item, int column) const;
    static std::wstring ItemText(int item, int column);
};
