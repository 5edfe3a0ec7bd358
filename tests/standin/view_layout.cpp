/*
 * Divides a view into header columns and item cells with integer arithmetic. The constructor fixes
 * rows per group and group width, ItemRow places an item from them, and ItemCell splits that row
 * into columns.
 */
#include "view_layout.h"

#include <algorithm>

int ScaledToSystem(int pixelsAt96) {
    return MulDiv(pixelsAt96, int(GetDpiForSystem()), USER_DEFAULT_SCREEN_DPI);
}

ViewLayout::ViewLayout(int viewWidth, int viewHeight, int itemCount)
    : width(viewWidth), height(viewHeight), items(itemCount) {
    const RECT area = ItemArea();
    // At least one row, even in a view too low for any, keeps the divisions by rowsPerGroup valid.
    rowsPerGroup = std::max(1, int(area.bottom - area.top) / rowHeight);
    // Rounds up: 100 items at 30 rows make (100 + 29) / 30 = 4 groups, each 250 wide in a
    // 1000-pixel view.
    const int groups = std::max(1, (items + rowsPerGroup - 1) / rowsPerGroup);
    groupWidth = width / groups;
}

RECT ViewLayout::HeaderColumn(int column) const {
    const RECT header = Header();
    const int columnWidth = width / kColumns;
    return {column * columnWidth, header.top, (column + 1) * columnWidth, header.bottom};
}

RECT ViewLayout::HeaderTitle(int column) const {
    RECT title = HeaderColumn(column);
    title.left += titleInset;
    title.right = std::min<LONG>(title.right, title.left + titleWidth);
    return title;
}

RECT ViewLayout::ItemRow(int item) const {
    const int group = item / rowsPerGroup;
    const int row = item % rowsPerGroup;
    const int left = group * groupWidth;
    const int top = int(ItemArea().top) + row * rowHeight;
    return {left, top, left + groupWidth, top + rowHeight};
}

RECT ViewLayout::ItemCell(int item, int column) const {
    const RECT row = ItemRow(item);
    const int cellWidth = (row.right - row.left) / kColumns;
    // Leaves 4 pixels free on each side: in a row from 0 to 250, column 1 spans 66 to 120.
    const int left = row.left + column * cellWidth + 4;
    return {left, row.top, left + cellWidth - 8, row.bottom};
}

std::wstring ViewLayout::ItemText(int item, int column) {
    static const wchar_t* const names[] = {L"Documents", L"Pictures",   L"Music",
                                           L"Videos",    L"report.txt", L"budget.xlsx",
                                           L"notes.md",  L"photo.jpg"};
    static const wchar_t* const types[] = {L"File folder", L"Text Document", L"Picture",
                                           L"Worksheet"};
    wchar_t text[64];
    switch (column) {
        case 0:
            swprintf(text, 64, L"%ls %d", names[item % 8], item);
            break;
        case 1:
            // Items past the first 420 (shown only when the view scrolls) have dates of their own.
            swprintf(text, 64, L"12/%02d/%d 09:%02d", 1 + item % 28, 2026 + item / 420, item % 60);
            break;
        case 2:
            swprintf(text, 64, L"%ls", types[item % 4]);
            break;
        default:
            // 37 shares no factor with 900, so 900 items in a row differ in size, and the last
            // term keeps later ones apart: item 30 has 214 KB, item 930 has 1214 KB.
            swprintf(text, 64, L"%d KB", 4 + 37 * item % 900 + 1000 * (item / 900));
            break;
    }
    return text;
}
