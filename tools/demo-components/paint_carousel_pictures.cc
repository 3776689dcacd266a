// Draws the carousel pictures that the demo back end (and the window tests) serve:
//   paint_carousel_pictures OUT_DIR
// writes OUT_DIR/carousel_<n>.png for n = 1..5: 485x200 (the carousel's size), each a flat
// colour of its own with a white caption, so a picture on the screen tells which one it is.
// The colour of picture n is the pixel at its top-left corner.
#include <cairo.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

struct Rgb {
  int r, g, b;
};

constexpr Rgb kColours[] = {
    {0xE8, 0x5D, 0x75}, {0x3C, 0xB3, 0x71}, {0xF5, 0xA6, 0x23}, {0x7B, 0x61, 0xFF},
    {0x20, 0x9C, 0xC8}};

bool Paint(const std::filesystem::path& file, int number, Rgb colour) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 485, 200);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, colour.r / 255.0, colour.g / 255.0, colour.b / 255.0);
  cairo_paint(cr);
  const std::string caption = "岚舟坊 · 后端推荐 " + std::to_string(number);
  cairo_select_font_face(cr, "WenQuanYi Micro Hei", CAIRO_FONT_SLANT_NORMAL,
                         CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 28);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, caption.c_str(), &extents);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_move_to(cr, 242.5 - extents.width / 2 - extents.x_bearing,
                100 - extents.height / 2 - extents.y_bearing);
  cairo_show_text(cr, caption.c_str());
  cairo_destroy(cr);
  const bool ok = cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: paint_carousel_pictures OUT_DIR\n", stderr);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  int number = 1;
  for (const Rgb& colour : kColours) {
    const auto file = dir / ("carousel_" + std::to_string(number) + ".png");
    if (!Paint(file, number, colour)) {
      std::fprintf(stderr, "paint_carousel_pictures: cannot write %s\n", file.c_str());
      return 1;
    }
    ++number;
  }
  return 0;
}
