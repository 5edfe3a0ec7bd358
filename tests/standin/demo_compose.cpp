// Composes the demo picture from the stand-in's window frames: the same folder windows
// without Frostvane, with it as Explorer paints them, and with it as the compositor shows a
// frame extended into the client area over a blurred wallpaper (where a window's pixels are
// black and transparent, the backdrop shows through). Writes a PNG through GDI+.
//
//   demo_compose.exe BEFORE_DIR AFTER_DIR OUT.png TITLE...
// Each directory holds w<N>-window.bmp for every window N named by a TITLE. A title of tabs
// names each tab, separated by "|", the shown one marked with a leading "*".
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "frame_file.h"

namespace {

constexpr int kMargin = 28;
constexpr int kCaption = 30;  // the title strip drawn above each window's client area
constexpr int kLabel = 44;    // the line of text above each row
constexpr uint32_t kCanvas = 0xFF20232A;

uint32_t Argb(int r, int g, int b) {
    return 0xFF000000u | uint32_t(std::clamp(r, 0, 255)) << 16 |
           uint32_t(std::clamp(g, 0, 255)) << 8 | uint32_t(std::clamp(b, 0, 255));
}
int R(uint32_t p) {
    return int(p >> 16 & 0xFF);
}
int G(uint32_t p) {
    return int(p >> 8 & 0xFF);
}
int B(uint32_t p) {
    return int(p & 0xFF);
}

// A wallpaper of soft coloured blooms over a dark blue gradient.
Frame Wallpaper(int width, int height) {
    Frame wall(width, height);
    struct Bloom {
        double x, y, radius;
        int r, g, b;
    };
    const Bloom blooms[] = {{0.18, 0.30, 0.30, 40, 120, 255},
                            {0.55, 0.65, 0.35, 150, 60, 230},
                            {0.85, 0.25, 0.28, 20, 200, 220},
                            {0.35, 0.90, 0.25, 255, 120, 60},
                            {0.75, 0.85, 0.22, 250, 80, 160}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width;
            const double v = double(y) / height;
            double r = 10 + 20 * v, g = 20 + 30 * u, b = 60 + 60 * (1 - v);
            for (const Bloom& bloom : blooms) {
                const double dx = (u - bloom.x) * width / height;
                const double dy = v - bloom.y;
                const double w = std::exp(-(dx * dx + dy * dy) / (bloom.radius * bloom.radius));
                r += bloom.r * w;
                g += bloom.g * w;
                b += bloom.b * w;
            }
            wall.At(x, y) = Argb(int(r), int(g), int(b));
        }
    }
    return wall;
}

// Three box blurs, about a Gaussian of the given radius.
Frame Blur(const Frame& source, int radius) {
    Frame a = source;
    Frame b(source.width, source.height);
    for (int pass = 0; pass < 3; ++pass) {
        for (int horizontal = 1; horizontal >= 0; --horizontal) {
            const int lines = horizontal ? a.height : a.width;
            const int length = horizontal ? a.width : a.height;
            for (int line = 0; line < lines; ++line) {
                auto at = [&](Frame& f, int i) -> uint32_t& {
                    return horizontal ? f.At(i, line) : f.At(line, i);
                };
                long sr = 0, sg = 0, sb = 0;
                for (int i = -radius; i <= radius; ++i) {
                    const uint32_t p = at(a, std::clamp(i, 0, length - 1));
                    sr += R(p), sg += G(p), sb += B(p);
                }
                const int n = 2 * radius + 1;
                for (int i = 0; i < length; ++i) {
                    at(b, i) = Argb(int(sr / n), int(sg / n), int(sb / n));
                    const uint32_t out = at(a, std::clamp(i - radius, 0, length - 1));
                    const uint32_t in = at(a, std::clamp(i + radius + 1, 0, length - 1));
                    sr += R(in) - R(out), sg += G(in) - G(out), sb += B(in) - B(out);
                }
            }
            std::swap(a, b);
        }
    }
    return a;
}

void Fill(Frame& canvas, int left, int top, int width, int height, uint32_t colour) {
    for (int y = std::max(0, top); y < std::min(canvas.height, top + height); ++y) {
        for (int x = std::max(0, left); x < std::min(canvas.width, left + width); ++x) {
            canvas.At(x, y) = colour;
        }
    }
}

// The thin edge that the compositor draws around a window.
void Outline(Frame& canvas, int left, int top, int width, int height, uint32_t colour) {
    Fill(canvas, left, top, width, 1, colour);
    Fill(canvas, left, top + height - 1, width, 1, colour);
    Fill(canvas, left, top, 1, height, colour);
    Fill(canvas, left + width - 1, top, 1, height, colour);
}

// The window's own pixels, opaque, as a screen without composition shows them.
void PlaceOpaque(Frame& canvas, const Frame& window, int left, int top) {
    for (int y = 0; y < window.height; ++y) {
        for (int x = 0; x < window.width; ++x) {
            canvas.At(left + x, top + y) = 0xFF000000u | RgbOf(window.At(x, y));
        }
    }
}

// The compositor over a frame extended into the client area: each pixel is premultiplied
// ARGB over the backdrop, so black with alpha 0 is the backdrop itself, text with alpha is
// the text, and opaque GDI drawing (alpha 0, colour not black) adds to what lies behind.
void PlaceComposed(Frame& canvas, const Frame& window, const Frame& backdrop, int left, int top) {
    for (int y = 0; y < window.height; ++y) {
        for (int x = 0; x < window.width; ++x) {
            const uint32_t p = window.At(x, y);
            const uint32_t behind = backdrop.At(left + x, top + y);
            const int a = int(AlphaOf(p));
            canvas.At(left + x, top + y) =
                Argb(R(p) + R(behind) * (255 - a) / 255, G(p) + G(behind) * (255 - a) / 255,
                     B(p) + B(behind) * (255 - a) / 255);
        }
    }
}

// The checkerboard that image editors show where a picture is transparent, in squares of 8;
// mid-grey, so that both dark and light text read over it.
void Checkerboard(Frame& backdrop, int left, int top, int width, int height) {
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            backdrop.At(left + x, top + y) = (x / 8 + y / 8) % 2 ? 0xFF70747C : 0xFF8C9098;
        }
    }
}

// The acrylic material: the blurred wallpaper, lightened and slightly tinted.
uint32_t Acrylic(uint32_t blurred) {
    return Argb(R(blurred) * 70 / 100 + 230 * 30 / 100, G(blurred) * 70 / 100 + 232 * 30 / 100,
                B(blurred) * 70 / 100 + 240 * 30 / 100);
}

// Text drawn with GDI into the canvas (which has no alpha to keep).
class CanvasText {
public:
    explicit CanvasText(Frame& canvas) : canvas_(canvas) {
        BITMAPINFO info{};
        info.bmiHeader = {
            sizeof(BITMAPINFOHEADER), canvas.width, -canvas.height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        dc_ = CreateCompatibleDC(nullptr);
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
        old_ = SelectObject(dc_, bitmap_);
        std::copy(canvas.pixels.begin(), canvas.pixels.end(), static_cast<uint32_t*>(bits_));
        SetBkMode(dc_, TRANSPARENT);
    }
    ~CanvasText() {
        GdiFlush();
        const uint32_t* pixels = static_cast<const uint32_t*>(bits_);
        for (size_t i = 0; i < canvas_.pixels.size(); ++i) {
            canvas_.pixels[i] = 0xFF000000u | RgbOf(pixels[i]);
        }
        SelectObject(dc_, old_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    void Draw(const std::wstring& text, int left, int top, int height, COLORREF colour, bool bold) {
        HFONT font = CreateFontW(-height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, 0, 0, 0,
                                 DEFAULT_CHARSET, 0, 0, ANTIALIASED_QUALITY, 0, L"Tahoma");
        HGDIOBJ previous = SelectObject(dc_, font);
        SetTextColor(dc_, colour);
        TextOutW(dc_, left, top, text.c_str(), int(text.size()));
        SelectObject(dc_, previous);
        DeleteObject(font);
    }

private:
    Frame& canvas_;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
    void* bits_ = nullptr;
};

bool SavePng(const Frame& canvas, const std::wstring& path) {
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) {
        return false;
    }
    bool saved = false;
    {
        Gdiplus::Bitmap bitmap(
            canvas.width, canvas.height, canvas.width * 4, PixelFormat32bppARGB,
            reinterpret_cast<BYTE*>(const_cast<uint32_t*>(canvas.pixels.data())));
        // The PNG encoder of GDI+.
        const CLSID png = {
            0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
        saved = bitmap.Save(path.c_str(), &png, nullptr) == Gdiplus::Ok;
    }
    Gdiplus::GdiplusShutdown(token);
    return saved;
}

}  // namespace

struct TabBox {
    std::wstring name;
    int left;
    int width;
    bool shown;
};

// The tabs a title names ("*A|B": A shown, B behind), laid out from `left`; none for a title
// of a window without tabs.
std::vector<TabBox> TabBoxes(const std::wstring& title, int left) {
    std::vector<TabBox> boxes;
    if (title.find(L'|') == std::wstring::npos) {
        return boxes;
    }
    int x = left + 6;
    size_t start = 0;
    while (start <= title.size()) {
        size_t end = title.find(L'|', start);
        end = end == std::wstring::npos ? title.size() : end;
        TabBox box{title.substr(start, end - start), x, 0, false};
        box.shown = !box.name.empty() && box.name[0] == L'*';
        if (box.shown) {
            box.name.erase(0, 1);
        }
        box.width = 16 + 8 * int(box.name.size());
        x += box.width + 4;
        boxes.push_back(box);
        start = end + 1;
    }
    return boxes;
}

int wmain(int argc, wchar_t** argv) {
    if (argc < 5) {
        fwprintf(stderr, L"usage: demo_compose BEFORE_DIR AFTER_DIR OUT.png TITLE...\n");
        return 2;
    }
    const std::wstring beforeDir = argv[1];
    const std::wstring afterDir = argv[2];
    const std::wstring outPath = argv[3];
    std::vector<std::wstring> titles(argv + 4, argv + argc);
    std::vector<Frame> before(titles.size()), after(titles.size());
    int cellWidth = 0, cellHeight = 0;
    for (size_t i = 0; i < titles.size(); ++i) {
        const std::wstring name = L"\\w" + std::to_wstring(i) + L"-window.bmp";
        if (!ReadFrameBmp(beforeDir + name, before[i]) ||
            !ReadFrameBmp(afterDir + name, after[i])) {
            fwprintf(stderr, L"demo_compose: missing frames of window %zu\n", i);
            return 1;
        }
        cellWidth = std::max({cellWidth, before[i].width, after[i].width});
        cellHeight = std::max({cellHeight, before[i].height + kCaption, after[i].height});
    }
    const int columns = int(titles.size());
    const int width = kMargin + columns * (cellWidth + kMargin);
    const int rowHeight = kLabel + cellHeight + kMargin;
    const int height = kMargin + 3 * rowHeight;
    Frame canvas(width, height, kCanvas);

    // The third row's desktop: the wallpaper, and behind each window its blurred copy.
    const int desktopTop = kMargin + 2 * rowHeight + kLabel - 16;
    const Frame wall = Wallpaper(width, height - desktopTop + 16);
    const Frame blurred = Blur(wall, 24);
    for (int y = 0; y < wall.height; ++y) {
        for (int x = 0; x < width; ++x) {
            canvas.At(x, desktopTop - 16 + y) = wall.At(x, y);
        }
    }
    Frame backdrop(width, height, 0);
    for (int y = 0; y < wall.height; ++y) {
        for (int x = 0; x < width; ++x) {
            backdrop.At(x, desktopTop - 16 + y) = Acrylic(blurred.At(x, y));
        }
    }

    for (int i = 0; i < columns; ++i) {
        const int left = kMargin + i * (cellWidth + kMargin);
        // Without Frostvane: Explorer's own caption strip and client area.
        int top = kMargin + kLabel;
        Fill(canvas, left, top, before[i].width, kCaption, 0xFFF0F0F0);
        // A window of tabs: one box per tab in the caption strip, the shown one lighter.
        for (const TabBox& tab : TabBoxes(titles[i], left)) {
            Fill(canvas, tab.left, top + 4, tab.width, kCaption - 4,
                 tab.shown ? 0xFFFFFFFF : 0xFFD6D9DE);
        }
        PlaceOpaque(canvas, before[i], left, top + kCaption);
        // With Frostvane, as painted (the caption is client area now, extended frame) and
        // composed as the compositor does over a checkerboard, which shows where it is clear.
        top = kMargin + rowHeight + kLabel;
        Checkerboard(backdrop, left, top, after[i].width, after[i].height);
        PlaceComposed(canvas, after[i], backdrop, left, top);
        Outline(canvas, left - 1, top - 1, after[i].width + 2, after[i].height + 2, 0xFF8A8F9A);
        // With Frostvane, composed over the backdrop.
        top = kMargin + 2 * rowHeight + kLabel;
        PlaceComposed(canvas, after[i], backdrop, left, top);
        Outline(canvas, left - 1, top - 1, after[i].width + 2, after[i].height + 2, 0xFF8A8F9A);
    }
    {
        CanvasText text(canvas);
        const COLORREF light = RGB(235, 235, 240);
        text.Draw(L"Without Frostvane: the stand-in Explorer's folder windows as they paint",
                  kMargin, kMargin, 22, light, true);
        text.Draw(
            L"With Frostvane.dll (registered with regsvr32, loaded through COM): what "
            L"Explorer now paints, over a checkerboard where it is transparent",
            kMargin, kMargin + rowHeight, 22, light, true);
        text.Draw(
            L"With Frostvane, as the compositor shows a frame extended into the client "
            L"area: acrylic over a blurred wallpaper shows through the black",
            kMargin, kMargin + 2 * rowHeight, 22, light, true);
        for (int i = 0; i < columns; ++i) {
            const int left = kMargin + i * (cellWidth + kMargin);
            if (titles[i].find(L'|') == std::wstring::npos) {
                text.Draw(titles[i], left + 10, kMargin + kLabel + 7, 15, RGB(20, 20, 20), false);
                continue;
            }
            for (const TabBox& tab : TabBoxes(titles[i], left)) {
                text.Draw(tab.name, tab.left + 7, kMargin + kLabel + 8, 14, RGB(20, 20, 20),
                          tab.shown);
            }
        }
    }
    if (!SavePng(canvas, outPath)) {
        fwprintf(stderr, L"demo_compose: cannot write %ls\n", outPath.c_str());
        return 1;
    }
    wprintf(L"demo_compose: wrote %ls (%dx%d)\n", outPath.c_str(), width, height);
    return 0;
}
