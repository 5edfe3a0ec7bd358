// Two places where Wine's user32 and uxtheme differ from Windows in ways that Explorer's
// painting (and so the DLL inside it) depends on; the stand-in gives its process Windows'
// behaviour before any browser helper object is created:
// - Wine builds FillRect on gdi32's exported PatBlt, so a hook on PatBlt sees every rectangle
//   fill; Windows' FillRect does not pass through that export.
// - Wine's EndBufferedPaint copies the buffer onto the target whatever the paint parameters
//   say; Windows blends it with the BLENDFUNCTION given to BeginBufferedPaint.
#pragma once

bool InstallWindowsCompletion();
