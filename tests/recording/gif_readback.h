/*
 * Turns a GIF on disk into plain structs that tests can compare, with no giflib memory left
 * behind. giflib decodes the whole file first. One RGB canvas is then carried from frame to frame,
 * and each frame stores a copy of it after its own pixels are drawn. Disposal is recorded but does
 * not change the canvas.
 */
#pragma once
// Reads a GIF back with giflib's DGifSlurp: frames with their rectangles, control blocks
// and the picture composited on the canvas after each frame.
#include <gif_lib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lv::test {

struct GifFrameInfo {
  int left = 0, top = 0, width = 0, height = 0;
  // 0 means the frame has no table of its own and takes its colours from the global one.
  int table_size = 0;  // local colour table entries
  int delay_cs = 0;
  int disposal = 0;
  int transparent = -1;              // NO_TRANSPARENT_COLOR
  std::vector<std::uint8_t> canvas;  // RGB of the whole canvas after this frame
};

struct GifFile {
  // Set only after every frame has been read; on an early return it stays false and error holds
  // giflib's text.
  bool ok = false;
  std::string error;
  int width = 0, height = 0;
  bool loops_for_ever = false;
  std::vector<GifFrameInfo> frames;
};

inline GifFile read_gif(const std::filesystem::path& p) {
  GifFile out;
  int err = 0;
  GifFileType* g = DGifOpenFileName(p.c_str(), &err);
  if (!g) {
    out.error = GifErrorString(err);
    return out;
  }
  // The error text is taken from g before the close, which frees g.
  if (DGifSlurp(g) == GIF_ERROR) {
    out.error = GifErrorString(g->Error);
    DGifCloseFile(g, &err);
    return out;
  }
  out.width = g->SWidth;
  out.height = g->SHeight;
  // The looping extension comes before the first image, so giflib files it with that image.
  auto find_loop = [&](int count, const ExtensionBlock* blocks) {
    // The identifier and its data are neighbouring blocks, so they are looked at in pairs; a count
    // of 0 or 1 gives no pair.
    for (int i = 0; i + 1 < count; ++i) {
      const ExtensionBlock& b = blocks[i];
      const ExtensionBlock& d = blocks[i + 1];
      // Bytes has no terminating zero, hence the explicit length of 11. In the data block, byte 0
      // is the sub-block id 1 and bytes 1 and 2 are the loop count, low byte first: 1,0,0 loops
      // for ever, 1,3,0 does not.
      if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
          std::string(reinterpret_cast<char*>(b.Bytes), 11) == "NETSCAPE2.0" && d.ByteCount == 3)
        out.loops_for_ever = d.Bytes[0] == 1 && d.Bytes[1] == 0 && d.Bytes[2] == 0;
    }
  };
  find_loop(g->ExtensionBlockCount, g->ExtensionBlocks);
  if (g->ImageCount > 0)
    find_loop(g->SavedImages[0].ExtensionBlockCount, g->SavedImages[0].ExtensionBlocks);
  std::vector<std::uint8_t> canvas(std::size_t(out.width) * out.height * 3, 0);
  for (int i = 0; i < g->ImageCount; ++i) {
    const SavedImage& im = g->SavedImages[i];
    GifFrameInfo f;
    f.left = im.ImageDesc.Left, f.top = im.ImageDesc.Top;
    f.width = im.ImageDesc.Width, f.height = im.ImageDesc.Height;
    const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : g->SColorMap;
    f.table_size = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap->ColorCount : 0;
    GraphicsControlBlock gcb{};
    // A frame without a graphics control block leaves gcb as it is, and a plain 0 here would make
    // colour index 0 transparent.
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(g, i, &gcb);
    f.delay_cs = gcb.DelayTime;
    f.disposal = gcb.DisposalMode;
    f.transparent = gcb.TransparentColor;
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x) {
        int idx = im.RasterBits[y * f.width + x];
        // A transparent pixel keeps what earlier frames drew there.
        if (idx == f.transparent) continue;
        // Example: canvas width 10, frame at left 2, top 1: its first pixel is at (1 * 10 + 2) * 3
        // = 36.
        std::size_t o = (std::size_t(f.top + y) * out.width + std::size_t(f.left + x)) * 3;
        if (o + 2 >= canvas.size() || idx >= map->ColorCount) continue;
        canvas[o] = map->Colors[idx].Red;
        canvas[o + 1] = map->Colors[idx].Green;
        canvas[o + 2] = map->Colors[idx].Blue;
      }
    f.canvas = canvas;
    out.frames.push_back(std::move(f));
  }
  DGifCloseFile(g, &err);
  out.ok = true;
  return out;
}

}  // namespace lv::test
