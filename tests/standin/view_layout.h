// Where the stand-in's folder view draws each of its parts, shared with the tests that read
// the frames back.
#pragma once

#include <windows.h>

#include <string>

// A length of the 96-DPI layout at the system's DPI, as Explorer scales its own: the stand-in
// and the tests that read its frames run in one rig, so they agree on it.
int ScaledToSystem(int pixelsAt96);

struct ViewLayout {
    static constexpr int kColumns = 4;       // per item: name, date, type, size
    static constexpr int kSelectedItem = 1;  // painted with a pattern fill, as a selection

    // Lengths at the system's DPI (given here at 96).
    int commandHeight = ScaledToSystem(32);  // the command bar
    int rebarHeight = ScaledToSystem(10);    // the band below it
    int headerHeight = ScaledToSystem(24);   // the column header
    int rowHeight = ScaledToSystem(20);
    int navWidth = ScaledToSystem(220);     // the navigation pane
    int titleInset = ScaledToSystem(8);     // a header title from its column's left edge
    int titleWidth = ScaledToSystem(102);   // room for the widest title ("Date modified")
    int labelWidth = ScaledToSystem(300);   // the command bar's label from its left edge
    int searchWidth = ScaledToSystem(240);  // the search box and its margin at the right

    int width = 0;
    int height = 0;
    int items = 0;
    int rowsPerGroup = 1;  // items that fit one below the other
    int groupWidth = 0;    // items that do not fit flow into further groups to the right

    ViewLayout(int viewWidth, int viewHeight, int itemCount);

    RECT Command() const { return {0, 0, width, commandHeight}; }
    RECT Rebar() const { return {0, commandHeight, width, commandHeight + rebarHeight}; }
    RECT Header() const {
        const int top = commandHeight + rebarHeight;
        return {0, top, width, top + headerHeight};
    }
    // The header's column; its state: 1 normal, 4 sorted, 2 hot.
    RECT HeaderColumn(int column) const;
    // The box its title is drawn in (and clipped to).
    RECT HeaderTitle(int column) const;
    static int HeaderState(int column) { return column == 1 ? 4 : column == 3 ? 2 : 1; }
    RECT ItemArea() const { return {0, Header().bottom, width, height}; }
    RECT ItemRow(int item) const;
    // One of the item's four texts: 0 DrawTextW, 1 DrawTextExW, 2 ExtTextOutW with
    // advances, 3 DrawThemeTextEx.
    RECT ItemCell(int item, int column) const;
    static std::wstring ItemText(int item, int column);
};
