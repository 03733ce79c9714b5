// Pictures of windows for the UI driver: what the screen shows of a window,
// kept as plain pixels so that the driver can compare parts of it and save
// it for people to look at.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace uidriver {

// Pixels as blue, green, red bytes, rows from the top, no padding.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgr;

  bool Empty() const { return width <= 0 || height <= 0; }
  const uint8_t* At(int x, int y) const { return &bgr[(static_cast<size_t>(y) * width + x) * 3]; }
  // The part of the picture at (x, y) of that size; empty when it does not
  // lie wholly inside.
  Picture Part(int x, int y, int partWidth, int partHeight) const;
  bool operator==(const Picture& other) const {
    return width == other.width && height == other.height && bgr == other.bgr;
  }
  bool operator!=(const Picture& other) const { return !(*this == other); }
};

// What the screen shows in a rectangle of screen coordinates, windows of
// every process included: the screen's device context holds the desktop as
// composed. False when the rectangle is empty or the copy fails.
bool CaptureScreen(const RECT& area, Picture* picture);

// An icon drawn at that size over a plain background, as a static control
// draws its icon over its brush.
Picture RenderIcon(HICON icon, int width, int height, const uint8_t background[3]);

// Writes the picture as a 24-bit BMP file (converted to PNG by the runner).
bool SaveBmp(const Picture& picture, const std::string& path);

}  // namespace uidriver
