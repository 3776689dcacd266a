// Draws the skin's pictures with cairo at build time, so the tree holds no opaque images:
//   paint_skin_images OUT_DIR [ICON_DIR SIZE...]
// writes OUT_DIR/img/<name>.png for every picture the windows name. The look is ours: flat
// shapes in the product's blue on white, sized as the windows lay them out.
//
// With ICON_DIR it also draws the program's icon, the product mark of the start card, as the
// pieces of an icon resource: icon_<size>.png for each SIZE (square, 1..255 pixels) and
// icon_group.bin, the group directory that names them as icon images 1, 2, ... in that order.
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// A colour as cairo takes it, with each channel from 0 to 1.
struct Rgb {
  double r, g, b;
};

constexpr Rgb kBlue{0.0, 0.5, 1.0};        // #0080ff
constexpr Rgb kBlueDark{0.0, 0.42, 0.86};  // hover
// The greys draw frames, idle outlines and the disabled dot (line), and disabled buttons and the
// empty progress track (fill). The inks draw the idle window glyphs and the dark title text.
constexpr Rgb kGreyLine{0.80, 0.80, 0.80};
constexpr Rgb kGreyFill{0.90, 0.90, 0.90};
constexpr Rgb kInk{0.35, 0.35, 0.35};
constexpr Rgb kInkDark{0.15, 0.15, 0.15};
constexpr Rgb kWhite{1, 1, 1};

// Every drawing colour goes through here; alpha defaults to opaque.
void Set(cairo_t* cr, Rgb c, double alpha = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

// Adds a closed rounded rectangle as a new sub-path and leaves filling or stroking to the caller.
// Its four quarter arcs run clockwise from the top-right corner. r must not exceed half of w or h
// for the corners to stay apart, and r = h / 2 turns the ends into half circles.
void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// Centres the ink of `text` on (cx, cy): the bearings shift the start point so that the glyphs'
// box, not the text origin, is centred. A box 80 wide with x_bearing 1, centred at 44, starts at
// 44 − 40 − 1 = 3.
void Text(cairo_t* cr, const char* text, double size, Rgb colour, double cx, double cy,
          bool bold = false) {
  cairo_select_font_face(cr, "WenQuanYi Micro Hei", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text, &extents);
  Set(cr, colour);
  cairo_move_to(cr, cx - extents.width / 2 - extents.x_bearing,
                cy - extents.height / 2 - extents.y_bearing);
  cairo_show_text(cr, text);
}

// A page background: white with a soft blue wash at the top, and a hairline frame.
void Background(cairo_t* cr, int w, int h, double wash) {
  // Painting white first covers the whole surface, which a new image surface starts out fully
  // transparent.
  Set(cr, kWhite);
  cairo_paint(cr);
  // The wash fades from light blue at y 0 to white at y `wash`, so only the top `wash` pixels are
  // tinted: 220 on the main pages, 80 on the message box.
  cairo_pattern_t* top = cairo_pattern_create_linear(0, 0, 0, wash);
  cairo_pattern_add_color_stop_rgba(top, 0, 0.86, 0.93, 1.0, 1);
  cairo_pattern_add_color_stop_rgba(top, 1, 1, 1, 1, 1);
  cairo_set_source(cr, top);
  cairo_rectangle(cr, 0, 0, w, wash);
  cairo_fill(cr);
  cairo_pattern_destroy(top);
  Set(cr, kGreyLine);
  cairo_set_line_width(cr, 1);
  // The half-pixel offsets place the 1-pixel line exactly on the outermost row and column of
  // pixels instead of smearing it across two.
  cairo_rectangle(cr, 0.5, 0.5, w - 1, h - 1);
  cairo_stroke(cr);
}

void FilledButton(cairo_t* cr, int w, int h, Rgb fill) {
  // A radius of half the height makes a pill: a button 42 high gets round ends of radius 21.
  RoundedRect(cr, 0, 0, w, h, h / 2.0);
  Set(cr, fill);
  cairo_fill(cr);
}

void OutlineButton(cairo_t* cr, int w, int h, Rgb line, Rgb fill) {
  // The outline is inset by half a pixel so its 1-pixel stroke stays crisp and inside the surface.
  // fill_preserve keeps the path so the same shape can be stroked afterwards.
  RoundedRect(cr, 0.5, 0.5, w - 1, h - 1, (h - 1) / 2.0);
  Set(cr, fill);
  cairo_fill_preserve(cr);
  Set(cr, line);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

// The small boat of the product mark inside a rounded square.
void Mark(cairo_t* cr, double x, double y, double size) {
  // Every measure scales with `size`, so one shape serves the 88 and 96 pixel pictures, the 64
  // pixel slide marks and every icon size.
  RoundedRect(cr, x, y, size, size, size * 0.22);
  // The gradient runs diagonally, lighter at the top-left corner and darker at the bottom-right.
  cairo_pattern_t* fill = cairo_pattern_create_linear(x, y, x + size, y + size);
  cairo_pattern_add_color_stop_rgb(fill, 0, 0.2, 0.7, 1.0);
  cairo_pattern_add_color_stop_rgb(fill, 1, 0.0, 0.4, 0.9);
  cairo_set_source(cr, fill);
  cairo_fill(cr);
  cairo_pattern_destroy(fill);
  Set(cr, kWhite);
  // The hull is a trapezoid from 20 to 80 % of the width at 58 % of the height, narrowing to 34 to
  // 66 % at 76 %.
  cairo_move_to(cr, x + size * 0.2, y + size * 0.58);
  cairo_line_to(cr, x + size * 0.8, y + size * 0.58);
  cairo_line_to(cr, x + size * 0.66, y + size * 0.76);
  cairo_line_to(cr, x + size * 0.34, y + size * 0.76);
  cairo_close_path(cr);
  cairo_fill(cr);
  // The sail is a triangle whose upright edge runs along the middle from 20 % to 54 % of the
  // height, with its base reaching left to 28 %.
  cairo_move_to(cr, x + size * 0.5, y + size * 0.2);
  cairo_line_to(cr, x + size * 0.5, y + size * 0.54);
  cairo_line_to(cr, x + size * 0.28, y + size * 0.54);
  cairo_close_path(cr);
  cairo_fill(cr);
}

struct Point {
  double x, y;
};

// Round-capped strokes through `points`; a break (NaN) lifts the pen.
void Strokes(cairo_t* cr, Rgb colour, std::initializer_list<Point> points) {
  Set(cr, colour);
  cairo_set_line_width(cr, 1.6);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  bool pen_down = false;
  for (const Point& p : points) {
    if (std::isnan(p.x)) {
      pen_down = false;
    } else if (pen_down) {
      cairo_line_to(cr, p.x, p.y);
    } else {
      cairo_move_to(cr, p.x, p.y);
      pen_down = true;
    }
  }
  // Every piece lies on one path and gets one stroke, so all share the 1.6 width and the round
  // caps.
  cairo_stroke(cr);
}

// A point whose x is NaN; Strokes treats it as a pen lift and never reads its y.
constexpr Point kLift{NAN, NAN};

// A glyph on the 16 × 16 grid: the tip sits at (8, 6) when pointing up or at (8, 10) when pointing
// down, and the arms end at x 4 and 12.
void Chevron(cairo_t* cr, bool up, Rgb colour) {
  if (up) {
    Strokes(cr, colour, {{4, 10}, {8, 6}, {12, 10}});
  } else {
    Strokes(cr, colour, {{4, 6}, {8, 10}, {12, 6}});
  }
}

void Cross(cairo_t* cr, Rgb colour) {
  // kLift separates the two diagonals; without it, an extra line would join (12.5, 12.5) to (12.5,
  // 3.5).
  Strokes(cr, colour, {{3.5, 3.5}, {12.5, 12.5}, kLift, {12.5, 3.5}, {3.5, 12.5}});
}

void Dash(cairo_t* cr, Rgb colour) { Strokes(cr, colour, {{3.5, 8.5}, {12.5, 8.5}}); }

// A 15-pixel box set half a pixel in. Selected, it is filled blue with a white tick; otherwise it
// is white with a grey frame.
void Option(cairo_t* cr, bool selected) {
  RoundedRect(cr, 0.5, 0.5, 15, 15, 3);
  if (selected) {
    Set(cr, kBlue);
    cairo_fill(cr);
    Set(cr, kWhite);
    cairo_set_line_width(cr, 1.8);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, 4, 8.5);
    cairo_line_to(cr, 7, 11.5);
    cairo_line_to(cr, 12, 5);
    cairo_stroke(cr);
  } else {
    Set(cr, kWhite);
    cairo_fill_preserve(cr);
    Set(cr, kGreyLine);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  }
}

// Draws a carousel slide: a diagonal gradient from `from` to `to` with corners of radius 8, a
// translucent white circle near the top right, a 64 pixel mark at x 32 centred vertically, and the
// caption centred 40 pixels right of the middle. At 485 × 200, the mark spans y 68 to 132 and the
// caption is centred at (282.5, 100).
void Slide(cairo_t* cr, int w, int h, Rgb from, Rgb to, const char* caption) {
  RoundedRect(cr, 0, 0, w, h, 8);
  cairo_pattern_t* fill = cairo_pattern_create_linear(0, 0, w, h);
  cairo_pattern_add_color_stop_rgb(fill, 0, from.r, from.g, from.b);
  cairo_pattern_add_color_stop_rgb(fill, 1, to.r, to.g, to.b);
  cairo_set_source(cr, fill);
  cairo_fill(cr);
  cairo_pattern_destroy(fill);
  Set(cr, kWhite, 0.18);
  cairo_arc(cr, w * 0.82, h * 0.3, h * 0.45, 0, 2 * M_PI);
  cairo_fill(cr);
  Mark(cr, 32, h / 2.0 - 32, 64);
  Text(cr, caption, 26, kWhite, w / 2.0 + 40, h / 2.0, true);
}

// The small "app" glyph at the left of the app install button (its text sits 25 px in).
void AppButton(cairo_t* cr, int w, int h, Rgb fill) {
  FilledButton(cr, w, h, fill);
  Set(cr, kWhite);
  RoundedRect(cr, 24, h / 2.0 - 7, 14, 14, 3);
  cairo_set_line_width(cr, 1.5);
  cairo_stroke(cr);
}

// One output file: its name under img/, its size in pixels, and the drawing, which receives that
// same width and height.
struct Picture {
  const char* name;
  int width;
  int height;
  std::function<void(cairo_t*, int, int)> draw;
};

// This list decides every file written into img/; adding a picture means adding an entry here.
std::vector<Picture> Pictures() {
  std::vector<Picture> p = {
      {"bkg_main.png", 664, 480, [](cairo_t* c, int w, int h) { Background(c, w, h, 220); }},
      {"bkg_custom_install.png", 664, 580,
       [](cairo_t* c, int w, int h) { Background(c, w, h, 220); }},
      {"bkg_message.png", 474, 220, [](cairo_t* c, int w, int h) { Background(c, w, h, 80); }},
      {"qzp_title.png", 88, 17,
       [](cairo_t* c, int w, int h) { Text(c, "卓岚岚舟坊", 15, kInkDark, w / 2.0, h / 2.0, true); }},
      {"qzp.png", 120, 160,
       [](cairo_t* c, int w, int) {
         Mark(c, 16, 16, 88);
         Text(c, "岚舟坊", 18, kInkDark, w / 2.0, 136, true);
       }},
      {"app_logo.png", 104, 104, [](cairo_t* c, int, int) { Mark(c, 4, 4, 96); }},
      {"minimum_btn_normal.png", 16, 16, [](cairo_t* c, int, int) { Dash(c, kInk); }},
      {"minimum_btn_hover.png", 16, 16, [](cairo_t* c, int, int) { Dash(c, kBlue); }},
      {"close_btn_normal.png", 16, 16, [](cairo_t* c, int, int) { Cross(c, kInk); }},
      {"close_btn_hover.png", 16, 16, [](cairo_t* c, int, int) { Cross(c, kBlue); }},
      {"expand_down_btn_normal.png", 16, 16, [](cairo_t* c, int, int) { Chevron(c, false, kBlue); }},
      {"expand_down_btn_hover.png", 16, 16,
       [](cairo_t* c, int, int) { Chevron(c, false, kBlueDark); }},
      {"expand_up_btn_normal.png", 16, 16, [](cairo_t* c, int, int) { Chevron(c, true, kBlue); }},
      {"expand_up_btn_hover.png", 16, 16, [](cairo_t* c, int, int) { Chevron(c, true, kBlueDark); }},
      {"normal_opt.png", 16, 16, [](cairo_t* c, int, int) { Option(c, false); }},
      {"select_opt.png", 16, 16, [](cairo_t* c, int, int) { Option(c, true); }},
      {"main_btn_normal.png", 148, 42, [](cairo_t* c, int w, int h) { FilledButton(c, w, h, kBlue); }},
      {"main_btn_hover.png", 148, 42,
       [](cairo_t* c, int w, int h) { FilledButton(c, w, h, kBlueDark); }},
      {"main_btn_disable.png", 148, 42,
       [](cairo_t* c, int w, int h) { FilledButton(c, w, h, kGreyFill); }},
      {"main_app_btn_normal.png", 148, 42, [](cairo_t* c, int w, int h) { AppButton(c, w, h, kBlue); }},
      {"main_app_btn_hover.png", 148, 42,
       [](cairo_t* c, int w, int h) { AppButton(c, w, h, kBlueDark); }},
      {"main_app_btn_disable.png", 148, 42,
       [](cairo_t* c, int w, int h) { AppButton(c, w, h, kGreyFill); }},
      {"confirm_btn_normal.png", 112, 40, [](cairo_t* c, int w, int h) { FilledButton(c, w, h, kBlue); }},
      {"confirm_btn_hover.png", 112, 40,
       [](cairo_t* c, int w, int h) { FilledButton(c, w, h, kBlueDark); }},
      {"cancel_btn_normal.png", 112, 40,
       [](cairo_t* c, int w, int h) { OutlineButton(c, w, h, kGreyLine, kWhite); }},
      {"cancel_btn_hover.png", 112, 40,
       [](cairo_t* c, int w, int h) { OutlineButton(c, w, h, kBlue, kWhite); }},
      {"custom_install_edit.png", 614, 32,
       [](cairo_t* c, int w, int h) {
         RoundedRect(c, 0.5, 0.5, w - 1, h - 1, 4);
         Set(c, {0.98, 0.98, 0.98});
         cairo_fill_preserve(c);
         Set(c, kGreyLine);
         cairo_set_line_width(c, 1);
         cairo_stroke(c);
       }},
      {"feedback_icon.png", 17, 17,
       [](cairo_t* c, int, int) {
         RoundedRect(c, 1, 2, 15, 11, 3);
         Set(c, kBlue);
         cairo_fill(c);
         cairo_move_to(c, 4, 12);
         cairo_line_to(c, 4, 16);
         cairo_line_to(c, 8, 12);
         cairo_fill(c);
       }},
      {"process_normal.png", 614, 4,
       [](cairo_t* c, int w, int h) {
         RoundedRect(c, 0, 0, w, h, 2);
         Set(c, kGreyFill);
         cairo_fill(c);
       }},
      {"process_light.png", 614, 4,
       [](cairo_t* c, int w, int h) {
         RoundedRect(c, 0, 0, w, h, 2);
         Set(c, kBlue);
         cairo_fill(c);
       }},
      {"carousel_enable_btn.png", 12, 12,
       [](cairo_t* c, int, int) {
         cairo_arc(c, 6, 6, 4, 0, 2 * M_PI);
         Set(c, kBlue);
         cairo_fill(c);
       }},
      {"carousel_disable_btn.png", 12, 12,
       [](cairo_t* c, int, int) {
         cairo_arc(c, 6, 6, 4, 0, 2 * M_PI);
         Set(c, kGreyLine);
         cairo_fill(c);
       }},
  };
  const Rgb from[] = {{0.2, 0.6, 1.0}, {0.4, 0.4, 0.95}, {0.1, 0.7, 0.6}, {0.95, 0.5, 0.3}};
  const Rgb to[] = {{0.0, 0.35, 0.85}, {0.25, 0.15, 0.7}, {0.0, 0.45, 0.5}, {0.85, 0.25, 0.3}};
  const char* captions[] = {"海量安卓应用", "电脑大屏畅玩", "多开同步操作", "键鼠流畅操控"};
  for (int i = 0; i < 4; ++i) {
    // Picture keeps only a pointer to its name, so the names live in a static array that outlasts
    // both the loop and the returned vector.
    static std::string names[4];
    names[i] = "carousel_" + std::to_string(i) + ".png";
    const Rgb a = from[i], b = to[i];
    const char* caption = captions[i];
    // The carousel card is 200 high: the pictures are drawn at the label's own size.
    p.push_back({names[i].c_str(), 485, 200,
                 [a, b, caption](cairo_t* c, int w, int h) { Slide(c, w, h, a, b, caption); }});
  }
  return p;
}

bool WritePng(const Picture& picture, const std::filesystem::path& path) {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, picture.width, picture.height);
  cairo_t* cr = cairo_create(surface);
  picture.draw(cr, picture.width, picture.height);
  cairo_destroy(cr);
  const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
  cairo_surface_destroy(surface);
  // A failed write is reported on stderr with cairo's status text, and main then ends with 1.
  if (status != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "paint_skin_images: %s: %s\n", path.c_str(),
                 cairo_status_to_string(status));
    return false;
  }
  return true;
}

// Appends the low `bytes` bytes of value, least significant first: 0x1234 with 2 bytes gives 0x34
// and then 0x12.
void PutLe(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The icon images and the group directory of an icon resource: a 6-byte header (reserved 0,
// type 1, count) and one 14-byte entry per image (width, height, colours 0, reserved 0,
// planes 1, bits 32, the image's size in bytes, its icon id), little-endian.
bool WriteIcon(const std::filesystem::path& dir, const std::vector<int>& sizes) {
  std::filesystem::create_directories(dir);
  std::string group;
  PutLe(group, 0, 2);
  PutLe(group, 1, 2);
  // The count field is 2 bytes wide and holds the number of sizes given.
  PutLe(group, static_cast<uint32_t>(sizes.size()), 2);
  uint16_t id = 1;
  for (const int size : sizes) {
    const std::filesystem::path path = dir / ("icon_" + std::to_string(size) + ".png");
    // The icon fills its whole square, with the mark drawn from the origin at the icon's full
    // size.
    const Picture icon{"icon", size, size, [](cairo_t* c, int w, int) { Mark(c, 0, 0, w); }};
    if (!WritePng(icon, path)) return false;
    // Width and height get one byte each, which main's check of 1 to 255 keeps in range.
    group.push_back(static_cast<char>(size));
    group.push_back(static_cast<char>(size));
    PutLe(group, 0, 2);
    PutLe(group, 1, 2);
    PutLe(group, 32, 2);
    // The entry records the size of the PNG as it lies on disk, read only after WritePng has
    // returned from writing it.
    PutLe(group, static_cast<uint32_t>(std::filesystem::file_size(path)), 4);
    // Ids follow the order of `sizes`: the first size given becomes image 1.
    PutLe(group, id++, 2);
  }
  std::ofstream out(dir / "icon_group.bin", std::ios::binary | std::ios::trunc);
  out.write(group.data(), static_cast<std::streamsize>(group.size()));
  // The stream's state is false if the file could not be opened or the write failed, so either
  // case returns false.
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> icon_sizes;
  // Two arguments draw only the skin pictures. An icon directory needs at least one size, so
  // exactly three arguments are refused.
  bool usable = argc == 2 || argc > 3;
  for (int i = 3; i < argc; ++i) {
    // atoi gives 0 for a non-number, and the range check then rejects it: "48" passes, "0" and
    // "256" do not.
    icon_sizes.push_back(std::atoi(argv[i]));
    usable = usable && icon_sizes.back() >= 1 && icon_sizes.back() <= 255;
  }
  if (!usable) {
    std::fprintf(stderr, "usage: paint_skin_images OUT_DIR [ICON_DIR SIZE...]\n");
    // The exit code is 64 for a usage error and 1 for a failed write.
    return 64;
  }
  const std::filesystem::path out = std::filesystem::path(argv[1]) / "img";
  std::filesystem::create_directories(out);
  for (const Picture& picture : Pictures()) {
    if (!WritePng(picture, out / picture.name)) return 1;
  }
  // The icon is drawn only after every skin picture has been written, and only when an icon
  // directory was given.
  if (argc >= 3 && !WriteIcon(argv[2], icon_sizes)) {
    std::fprintf(stderr, "paint_skin_images: the icon was not written to %s\n", argv[2]);
    return 1;
  }
  return 0;
}
