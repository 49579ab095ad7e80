#pragma once
// Text drawn at test time with Pango and cairo, as a PNG like a screen crop.
#include <pango/pangocairo.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/image.h"

namespace lv::ocr::test {

struct Look {
  std::string font = "DejaVu Sans 24px";
  double fg = 0.0, bg = 1.0;  // gray levels 0..1
  int pad = 20;
};

// The text (lines separated by "\n") on a plain background sized to fit it, or at least
// min_w x min_h.
inline imaging::Image render_text(const std::string& text, const Look& look = {}, int min_w = 0, int min_h = 0) {
  cairo_surface_t* probe = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* pc = cairo_create(probe);
  PangoLayout* layout = pango_cairo_create_layout(pc);
  PangoFontDescription* fd = pango_font_description_from_string(look.font.c_str());
  pango_layout_set_font_description(layout, fd);
  pango_layout_set_text(layout, text.c_str(), -1);
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(layout, &tw, &th);
  int w = std::max(min_w, tw + 2 * look.pad), h = std::max(min_h, th + 2 * look.pad);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, look.bg, look.bg, look.bg);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, look.fg, look.fg, look.fg);
  cairo_move_to(cr, look.pad, look.pad);
  pango_cairo_update_layout(cr, layout);
  pango_cairo_show_layout(cr, layout);
  cairo_surface_flush(s);
  imaging::Image img(w, h);
  const unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = data + y * stride + x * 4;  // BGRA, opaque
      std::uint8_t* q = img.pixel(x, y);
      q[0] = p[2];
      q[1] = p[1];
      q[2] = p[0];
      q[3] = 255;
    }
  pango_font_description_free(fd);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  cairo_destroy(pc);
  cairo_surface_destroy(probe);
  return img;
}

inline std::vector<std::uint8_t> render_png(const std::string& text, const Look& look = {}, int min_w = 0,
                                            int min_h = 0) {
  return *imaging::encode_png(render_text(text, look, min_w, min_h));
}

}  // namespace lv::ocr::test
