#include "picture.h"

#include <cstdio>
#include <cstring>

namespace uidriver {

namespace {

// A 24-bit DIB section with rows from the top, selected into a memory DC.
class Canvas {
 public:
  Canvas(int width, int height) : width_(width), height_(height) {
    HDC screen = GetDC(nullptr);
    dc_ = CreateCompatibleDC(screen);
    BITMAPINFO info;
    std::memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    bitmap_ = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (dc_ && bitmap_) old_ = SelectObject(dc_, bitmap_);
  }
  ~Canvas() {
    if (old_) SelectObject(dc_, old_);
    if (bitmap_) DeleteObject(bitmap_);
    if (dc_) DeleteDC(dc_);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  bool Ready() const { return old_ != nullptr && bits_ != nullptr; }
  HDC Dc() const { return dc_; }

  // The pixels drawn so far, without the rows' padding to 4 bytes.
  Picture Pixels() const {
    GdiFlush();
    Picture picture;
    picture.width = width_;
    picture.height = height_;
    const size_t row = static_cast<size_t>(width_) * 3;
    const size_t stride = (row + 3) & ~static_cast<size_t>(3);
    picture.bgr.resize(row * height_);
    const uint8_t* source = static_cast<const uint8_t*>(bits_);
    for (int y = 0; y < height_; ++y) std::memcpy(&picture.bgr[y * row], source + y * stride, row);
    return picture;
  }

 private:
  int width_;
  int height_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  void* bits_ = nullptr;
};

void PutLittleEndian(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

Picture Picture::Part(int x, int y, int partWidth, int partHeight) const {
  Picture part;
  if (x < 0 || y < 0 || partWidth <= 0 || partHeight <= 0 || x + partWidth > width || y + partHeight > height) {
    return part;
  }
  part.width = partWidth;
  part.height = partHeight;
  part.bgr.reserve(static_cast<size_t>(partWidth) * partHeight * 3);
  for (int row = 0; row < partHeight; ++row) {
    const uint8_t* begin = At(x, y + row);
    part.bgr.insert(part.bgr.end(), begin, begin + static_cast<size_t>(partWidth) * 3);
  }
  return part;
}

bool CaptureScreen(const RECT& area, Picture* picture) {
  const int width = area.right - area.left;
  const int height = area.bottom - area.top;
  if (width <= 0 || height <= 0) return false;
  Canvas canvas(width, height);
  if (!canvas.Ready()) return false;
  HDC screen = GetDC(nullptr);
  const BOOL copied = BitBlt(canvas.Dc(), 0, 0, width, height, screen, area.left, area.top, SRCCOPY | CAPTUREBLT);
  ReleaseDC(nullptr, screen);
  if (!copied) return false;
  *picture = canvas.Pixels();
  return true;
}

Picture RenderIcon(HICON icon, int width, int height, const uint8_t background[3]) {
  Canvas canvas(width, height);
  if (!canvas.Ready()) return Picture();
  HBRUSH brush = CreateSolidBrush(RGB(background[2], background[1], background[0]));
  RECT all = {0, 0, width, height};
  FillRect(canvas.Dc(), &all, brush);
  DeleteObject(brush);
  if (!DrawIconEx(canvas.Dc(), 0, 0, icon, width, height, 0, nullptr, DI_NORMAL)) return Picture();
  return canvas.Pixels();
}

bool SaveBmp(const Picture& picture, const std::string& path) {
  if (picture.Empty()) return false;
  const uint32_t row = static_cast<uint32_t>(picture.width) * 3;
  const uint32_t stride = (row + 3) & ~3u;
  const uint32_t pixels = stride * static_cast<uint32_t>(picture.height);
  const uint32_t headers = 14 + 40;
  std::vector<uint8_t> file;
  file.reserve(headers + pixels);
  // BITMAPFILEHEADER
  file.push_back('B');
  file.push_back('M');
  PutLittleEndian(file, headers + pixels, 4);
  PutLittleEndian(file, 0, 4);
  PutLittleEndian(file, headers, 4);
  // BITMAPINFOHEADER: rows from the bottom, as BMP readers expect.
  PutLittleEndian(file, 40, 4);
  PutLittleEndian(file, static_cast<uint32_t>(picture.width), 4);
  PutLittleEndian(file, static_cast<uint32_t>(picture.height), 4);
  PutLittleEndian(file, 1, 2);
  PutLittleEndian(file, 24, 2);
  PutLittleEndian(file, BI_RGB, 4);
  PutLittleEndian(file, pixels, 4);
  PutLittleEndian(file, 2835, 4);  // 72 dots per inch
  PutLittleEndian(file, 2835, 4);
  PutLittleEndian(file, 0, 4);
  PutLittleEndian(file, 0, 4);
  for (int y = picture.height - 1; y >= 0; --y) {
    const uint8_t* begin = picture.At(0, y);
    file.insert(file.end(), begin, begin + row);
    file.insert(file.end(), stride - row, 0);
  }
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  return std::fclose(out) == 0 && written;
}

}  // namespace uidriver
