// The skin archive as built: the window descriptions, the style sheet and the pictures, read
// through the kit's archive reader (no display needed), as the test fixture reads it.
#include <gtest/gtest.h>

#include "platform/ui/skin_archive.h"
#include "platform/ui/ui.h"
#include "tests/support/ui_display/ui_display.h"

namespace {

// Hands the test support's skin archive bytes to PaintManager on every call and then returns the
// archive the kit holds as current, so each test reads exactly the archive as built.
ui::SkinArchive& Skin() {
  const std::string& zip = test_support::SkinArchive();
  ui::PaintManager::SetResourceZip(zip.data(), zip.size());
  return *ui::SkinArchive::Current();
}

// Reads four bytes starting at `at` as an unsigned big-endian number; each char goes through
// uint8_t first so a byte above 0x7F cannot sign-extend into the high bits. Example: bytes 00 00
// 02 98 give 2 * 256 + 152 = 664.
uint32_t BigEndian(const std::string& bytes, size_t at) {
  return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
         uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
}

TEST(SkinArchiveTest, HoldsTheDescriptionsAndTheStyleSheet) {
  for (const char* name : {"mirola_install_ui.xml", "mirola_install_messagebox.xml",
                           "mirola_install_feedback_box.xml", "skin.css"}) {
    // Read gives a value that tests false for a missing entry, which the check of
    // "no_such_file.xml" below relies on.
    const auto text = Skin().Read(name);
    ASSERT_TRUE(text) << name;
    EXPECT_FALSE(text->empty()) << name;
  }
  EXPECT_FALSE(Skin().Read("no_such_file.xml"));
  // Style sheet references become loadable files; unknown pictures draw nothing.
  const std::string css = Skin().StyleSheet();
  // No relative "img/" reference may survive in the style sheet; each one must have been rewritten
  // to a file URI under /proc/self/fd/.
  EXPECT_EQ(css.find("url(\"img/"), std::string::npos);
  EXPECT_NE(css.find("url(\"file:///proc/self/fd/"), std::string::npos);
}

TEST(SkinArchiveTest, EveryPictureTheWindowsNameAtItsSize) {
  struct Picture {
    const char* name;
    uint32_t width;
    uint32_t height;
  };
  const Picture pictures[] = {
      {"img/bkg_main.png", 664, 480},           {"img/bkg_custom_install.png", 664, 580},
      {"img/bkg_message.png", 474, 220},        {"img/qzp_title.png", 88, 17},
      {"img/qzp.png", 120, 160},                {"img/minimum_btn_normal.png", 16, 16},
      {"img/minimum_btn_hover.png", 16, 16},    {"img/close_btn_normal.png", 16, 16},
      {"img/close_btn_hover.png", 16, 16},      {"img/carousel_0.png", 485, 200},
      {"img/carousel_1.png", 485, 200},         {"img/carousel_2.png", 485, 200},
      {"img/carousel_3.png", 485, 200},         {"img/carousel_enable_btn.png", 12, 12},
      {"img/carousel_disable_btn.png", 12, 12}, {"img/main_btn_disable.png", 148, 42},
      {"img/main_btn_normal.png", 148, 42},     {"img/main_btn_hover.png", 148, 42},
      {"img/main_app_btn_normal.png", 148, 42}, {"img/main_app_btn_hover.png", 148, 42},
      {"img/main_app_btn_disable.png", 148, 42}, {"img/normal_opt.png", 16, 16},
      {"img/select_opt.png", 16, 16},           {"img/expand_down_btn_normal.png", 16, 16},
      {"img/expand_down_btn_hover.png", 16, 16}, {"img/expand_up_btn_normal.png", 16, 16},
      {"img/expand_up_btn_hover.png", 16, 16},  {"img/custom_install_edit.png", 614, 32},
      {"img/feedback_icon.png", 17, 17},        {"img/process_normal.png", 614, 4},
      {"img/process_light.png", 614, 4},        {"img/confirm_btn_normal.png", 112, 40},
      {"img/confirm_btn_hover.png", 112, 40},   {"img/cancel_btn_normal.png", 112, 40},
      {"img/cancel_btn_hover.png", 112, 40},    {"img/app_logo.png", 104, 104},
  };
  // A PNG starts with an 8-byte signature whose bytes 1 to 3 are "PNG", then the IHDR chunk's
  // 4-byte length and 4-byte type, so width sits at offset 16 and height at 20; the size check
  // above 24 keeps both four-byte reads inside the data.
  for (const Picture& p : pictures) {
    SCOPED_TRACE(p.name);
    const auto png = Skin().Read(p.name);
    ASSERT_TRUE(png);
    ASSERT_GT(png->size(), 24u);
    EXPECT_EQ(png->substr(1, 3), "PNG");
    EXPECT_EQ(BigEndian(*png, 16), p.width);
    EXPECT_EQ(BigEndian(*png, 20), p.height);
    // rfind with position 0 is a prefix test: the picture's URI must begin with the /proc/self/fd/
    // form.
    EXPECT_EQ(Skin().ImageUri(p.name).rfind("file:///proc/self/fd/", 0), 0u);
  }
  // A name the archive does not hold gives an empty URI, while an absolute path outside it becomes
  // a file URI with its space percent-encoded.
  EXPECT_EQ(Skin().ImageUri("img/missing.png"), "");
  EXPECT_EQ(Skin().ImageUri("/tmp/pic 1.png"), "file:///tmp/pic%201.png");
}

}  // namespace
