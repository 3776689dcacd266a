// The installer window's fetched content against mirolan-backend, under the test's own X
// server: the carousel pictures the install description lists (downloaded, shown in place of
// the skin's, on the screen too), and the feedback group from the back end's feedback settings
// (the label, the group handed to the feedback box, the request the back end saw).
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fstream>
#include <sstream>

#include "common/env/product_env.h"
#include "common/utils/text.h"
#include "platform/base/wide.h"
#include "tests/src/wrapper/window_test_support.h"
#include "tests/src/wrapper/wrapper_test_support.h"
#include "tests/support/backend_process/backend_process.h"

namespace window_test {
namespace {

using wrapper_test::CountingEngine;

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The colour of pixel (x, y) of a PNG, and how many pixels of a PNG have exactly that colour.
struct PngColour {
  int r = -1, g = -1, b = -1;
  bool operator==(const PngColour&) const = default;
};
PngColour ColourAt(const fs::path& file, int x, int y) {
  PngColour colour;
  GdkPixbuf* pixels = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  if (pixels == nullptr) return colour;
  const guchar* p = gdk_pixbuf_get_pixels(pixels) + y * gdk_pixbuf_get_rowstride(pixels) +
                    x * gdk_pixbuf_get_n_channels(pixels);
  colour = {p[0], p[1], p[2]};
  g_object_unref(pixels);
  return colour;
}
int CountColour(const fs::path& file, PngColour colour) {
  GdkPixbuf* pixels = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  if (pixels == nullptr) return -1;
  int count = 0;
  const int channels = gdk_pixbuf_get_n_channels(pixels);
  for (int y = 0; y < gdk_pixbuf_get_height(pixels); ++y) {
    const guchar* row = gdk_pixbuf_get_pixels(pixels) + y * gdk_pixbuf_get_rowstride(pixels);
    for (int x = 0; x < gdk_pixbuf_get_width(pixels); ++x) {
      const guchar* p = row + x * channels;
      if (p[0] == colour.r && p[1] == colour.g && p[2] == colour.b) ++count;
    }
  }
  g_object_unref(pixels);
  return count;
}

class WindowContentTest : public WindowTest {
 protected:
  void TearDown() override {
    backend_.Stop();
    WindowTest::TearDown();
  }

  // mirolan-backend with the demo's carousel pictures under /files/carousel/.
  void StartBackend(json description = json::object()) {
    const fs::path files = dir_.path() / "backend" / "files" / "carousel";
    fs::create_directories(files);
    for (const auto& entry : fs::directory_iterator(MIROLAN_CAROUSEL_PICTURES)) {
      fs::copy_file(entry.path(), files / entry.path().filename());
    }
    ASSERT_TRUE(backend_.Start(dir_.path() / "backend", description));
    api_.emplace("MIROLAN_API_BASE", backend_.base_url());
    test_api_.emplace("MIROLAN_API_TEST_BASE", backend_.base_url());
  }
  std::string PictureUrl(const std::string& name) const {
    return backend_.Url("/files/carousel/" + name);
  }
  static fs::path Served(int n) {
    return fs::path(MIROLAN_CAROUSEL_PICTURES) / ("carousel_" + std::to_string(n) + ".png");
  }
  // Where the downloader puts picture i for this test's channel and app.
  fs::path Downloaded(size_t i) const {
    const std::string folder =
        std::to_string(config_.channel_id_) + "_" +
        (config_.app_id_.empty() ? std::string("Mirolan") : config_.app_id_);
    return platform::PathFromWide(ProductEnv::Instance().TempDir(2)) / folder /
           ("carousel_" + std::to_string(i) + ".png");
  }

  // Install mode 1 with a counting engine: the installing card shows at once.
  InstallWindow& MakeInstallingWindow() {
    config_.install_mode_ = 1;
    InstallWindow& window = MakeWindow();
    window.SetEngine(std::make_unique<CountingEngine>(config_, window_));
    return window;
  }
  bool AllFetched() {
    const auto images = run().carousel_images();
    for (const auto& image : images) {
      if (image.state != 1) return false;
    }
    return !images.empty();
  }
  // What slides 0..5 show, chosen by the timer's rule (dot clicks reach only 0..3).
  std::vector<std::string> SlidePictures() {
    std::vector<std::string> shown;
    for (int i = 0; i < 4; ++i) {
      Control(fmt::format("carousel_{}_btn", i).c_str()).Activate();
      shown.push_back(Control("carousel_label").GetBkImage());
    }
    return shown;
  }
  // The installer log, complete: closes the log (the window's threads have ended with Exec).
  std::string LogText() {
    const fs::path log = Logger::Instance().path();
    Logger::Instance().Close();
    return ReadFile(log);
  }
  // Whether a connection to the back end is open (the back end holds a request), from the
  // kernel's table of TCP sockets: a client-side socket whose remote port is the back end's.
  bool ConnectedToTheBackend() const {
    const std::string base = backend_.base_url();
    const unsigned port = static_cast<unsigned>(std::stoul(base.substr(base.rfind(':') + 1)));
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the header
    while (std::getline(table, line)) {
      unsigned remote_port = 0, state = 0;
      // "sl: local_address:port rem_address:port st ..." with hexadecimal numbers.
      if (std::sscanf(line.c_str(), " %*s %*[0-9A-Fa-f]:%*x %*[0-9A-Fa-f]:%x %x", &remote_port,
                      &state) == 2 &&
          remote_port == port && state == 0x01) {
        return true;
      }
    }
    return false;
  }

  std::vector<json> RequestsTo(const std::string& path, size_t at_least) {
    std::vector<json> found;
    for (const json& request : backend_.Requests(at_least)) {
      if (request["path"] == path) found.push_back(request);
    }
    return found;
  }

  test_support::BackendProcess backend_{MIROLAN_BACKEND_BIN};
  std::optional<test_support::ScopedEnv> api_;
  std::optional<test_support::ScopedEnv> test_api_;
};

std::string Skin(int slide) { return fmt::format("img/carousel_{}.png", slide); }

// The width and height of the picture file at `path`; 0x0 when it is none.
std::pair<int, int> PictureSize(const fs::path& path) {
  int width = 0, height = 0;
  if (gdk_pixbuf_get_file_info(path.c_str(), &width, &height) == nullptr) return {0, 0};
  return {width, height};
}

// Two pictures, both served: they are downloaded into the install-resources folder and each
// becomes the slide's picture of ours there (the served picture at 485x200), slides 0 and 1
// show them (on the screen as well), slides 2 and 3 the skin's.
TEST_F(WindowContentTest, DownloadedPicturesReplaceTheBuiltInOnes) {
  StartBackend();
  run().AppendCarouselImages({PictureUrl("carousel_1.png"), PictureUrl("carousel_2.png")});
  InstallWindow& window = MakeInstallingWindow();
  const fs::path shot = dir_.path() / "installing.png";
  WindowScript script;
  script
      .Then("pictures in place", [&] {
        EXPECT_EQ(Control("carousel_label").GetBkImage(), Downloaded(0).string());
        for (int i = 0; i < 2; ++i) {
          EXPECT_EQ(PictureSize(Downloaded(i)), std::make_pair(485, 200)) << i;
          EXPECT_EQ(ColourAt(Downloaded(i), 0, 0), ColourAt(Served(i + 1), 0, 0)) << i;
        }
      }, [&] { return Shown() && Control("installing_card").IsVisible() && AllFetched(); })
      .Then("on the screen", [&] {
        ASSERT_TRUE(test_support::SaveWindowPng(window.GetHWND(), shot.string()));
      }, test_support::PaintedAfterwards(window))
      .Then("slides", [&] {
        EXPECT_EQ(SlidePictures(), (std::vector<std::string>{Downloaded(0).string(),
                                                             Downloaded(1).string(), Skin(2),
                                                             Skin(3)}));
        window.Cancel();
      });
  script.Run(window);
  // Most of the carousel's 485x200 is the picture's colour.
  EXPECT_GT(CountColour(shot, ColourAt(Served(1), 0, 0)), 485 * 200 / 2);
  EXPECT_EQ(RequestsTo("/files/carousel/carousel_1.png", 2).size(), 1u);
  EXPECT_EQ(RequestsTo("/files/carousel/carousel_2.png", 2).size(), 1u);
}

// Cases where the skin's four stay, or only four of five can show.
TEST_F(WindowContentTest, FailedPictureKeepsAllFourBuiltInAndAFifthIsNeverShown) {
  StartBackend();
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::string app_id;
  };
  // One window (with a run state of its own) per case, one after the other on the display.
  const std::vector<Case> cases = {
      {"second missing", {"carousel_1.png", "missing.png"}, ""},
      {"five listed", {"carousel_1.png", "carousel_2.png", "carousel_3.png", "carousel_4.png",
                       "carousel_5.png"}, "com.example.five"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GlobalConfig config{{"MirolanInstaller.exe"}, {}};
    std::vector<std::string> urls;
    for (const auto& file : c.files) urls.push_back(PictureUrl(file));
    config.run_state().AppendCarouselImages(urls);
    config.app_id_ = c.app_id;
    config.install_mode_ = 1;
    config.install_dir_ = config_.install_dir_;
    config.data_dir_ = config_.data_dir_;
    config.component_dir_ = config_.component_dir_;
    auto window = std::make_shared<InstallWindow>(config, WindowServices{});
    window->SetEngine(std::make_unique<CountingEngine>(config, window));
    std::vector<std::string> shown;
    auto fetched = [&] {
      const auto images = config.run_state().carousel_images();
      for (const auto& image : images) {
        if (image.local_path.empty()) return false;
      }
      return true;
    };
    WindowScript script;
    script.Then("slides", [&] {
      for (int i = 0; i < 4; ++i) {
        window->FindControl(fmt::format("carousel_{}_btn", i))->Activate();
        shown.push_back(window->FindControl("carousel_label")->GetBkImage());
      }
      window->Cancel();
    }, [&] { return window->FindControl("installing_card")->IsVisible() && fetched(); });
    script.Run(*window);
    const auto images = config.run_state().carousel_images();
    if (c.files.size() == 2) {
      EXPECT_EQ(shown, (std::vector<std::string>{Skin(0), Skin(1), Skin(2), Skin(3)}));
      EXPECT_EQ(images[0].state, 1);
      EXPECT_EQ(images[1].state, 0);
    } else {
      const fs::path folder = platform::PathFromWide(ProductEnv::Instance().TempDir(2)) /
                              ("3000_" + c.app_id);
      std::vector<std::string> expected;
      for (int i = 0; i < 4; ++i) {
        expected.push_back((folder / fmt::format("carousel_{}.png", i)).string());
      }
      EXPECT_EQ(shown, expected);
      EXPECT_EQ(images.size(), 5u);
      EXPECT_EQ(images[4].state, 1) << "fetched, never shown";
    }
  }
}

// An app id that is not one plain name names no folder: nothing is created, removed or fetched,
// and the skin's pictures show.
TEST_F(WindowContentTest, AppIdThatIsNotAPlainNameFetchesNothing) {
  StartBackend();
  const fs::path victim = platform::PathFromWide(ProductEnv::Instance().TempDir(2)) / ".." / "keep";
  fs::create_directories(victim);
  run().AppendCarouselImages({PictureUrl("carousel_1.png")});
  config_.app_id_ = "../keep";
  InstallWindow& window = MakeInstallingWindow();
  WindowScript script;
  script.Then("built-in", [&] {
    EXPECT_EQ(Control("carousel_label").GetBkImage(), Skin(0));
    window.Cancel();
  }, [&] { return Shown() && Control("installing_card").IsVisible(); });
  script.Run(window);
  EXPECT_TRUE(fs::exists(victim));
  EXPECT_EQ(RequestsTo("/files/carousel/carousel_1.png", 0).size(), 0u);
  EXPECT_NE(LogText().find("app id is not a plain name (7 bytes)"), std::string::npos);
}

// Pictures that arrive before the window exists are shown once it does.
TEST_F(WindowContentTest, PicturesReadyBeforeTheWindowAreShown) {
  StartBackend();
  run().AppendCarouselImages({PictureUrl("carousel_3.png")});
  config_.install_mode_ = 1;
  InstallWindow& window = MakeWindow();
  window.SetEngine(std::make_unique<CountingEngine>(config_, window_));
  ASSERT_TRUE(test_support::PumpUntil([&] {
    return !RequestsTo("/files/carousel/carousel_3.png", 0).empty() && fs::exists(Downloaded(0));
  }));
  WindowScript script;
  script.Then("shown", [&] {
    EXPECT_EQ(Control("carousel_label").GetBkImage(), Downloaded(0).string());
    window.Cancel();
  }, [&] { return Shown() && Control("installing_card").IsVisible() && AllFetched(); });
  script.Run(window);
}

// The feedback label and the feedback box get what the back end's settings say; the request
// carries the headers and body the service expects.
TEST_F(WindowContentTest, FeedbackGroupFromTheBackEnd) {
  const FeedbackGroupInfo defaults;
  struct Case {
    const char* name;
    json description;
    std::wstring label;
    std::string link;
    std::string log;  // a line the installer log must hold
  };
  const std::string web = "https://join.example/group?n=700100200";
  const std::vector<Case> cases = {
      {"the built-in reply of the back end", json::object(), L"加群反馈：604871235",
       "https://join.example.invalid/group?number=604871235", ""},
      {"number and link",
       {{"feedback_group", {{"zr_number", 700100200}, {"zr_group_link", web}}}},
       L"加群反馈：700100200", web, ""},
      {"number without link",
       {{"feedback_group", {{"zr_number", 700100201}}}}, L"加群反馈：700100201", defaults.link,
       "json parse fail, message: "},
      {"link that is no web link",
       {{"feedback_group", {{"zr_number", 700100202}, {"zr_group_link", "javascript:alert(1)"}}}},
       L"加群反馈：700100202", defaults.link, "not a web link (19 bytes)"},
      {"server error",
       {{"replies", {{"/pcqzpopen/dezod_recall", {{"status", 500}, {"body", "down"}}}}}},
       L"加群反馈：" + utils::Utf8ToWide(defaults.number), defaults.link,
       "curl request fail, error_code: 0, http_code: 500"},
  };
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case& k = cases[n];
    SCOPED_TRACE(k.name);
    backend_.Stop();
    fs::remove_all(dir_.path() / "backend");
    StartBackend(k.description);
    window_.reset();
    run().cancelled_.store(false);
    InstallWindow& window = MakeInstallingWindow();
    WindowScript script;
    script.Then("group shown", [&] {
      Control("feedback_label").Activate();
      window.Cancel();
    }, [&] {
      // A failure leaves the built-in number, so its log line says the loader is done.
      return Shown() && Control("feedback_label").GetText() == k.label &&
             (k.log.empty() || ReadFile(Logger::Instance().path()).find(k.log) != std::string::npos);
    });
    script.Run(window);
    EXPECT_EQ(feedback_box_group_.link, k.link);
    const std::vector<json> requests = RequestsTo("/pcqzpopen/dezod_recall", 1);
    ASSERT_EQ(requests.size(), 1u);
    const json& request = requests[0];
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(test_support::HeaderValue(request, "Content-Type"), "application/json");
    EXPECT_EQ(test_support::HeaderValue(request, "Vod-Access-Businessid"), "qzppcclient");
    EXPECT_EQ(test_support::HeaderCount(request, "Vod-Access-Businessid"), 1);
    const std::string body = request["body"];
    EXPECT_EQ(test_support::HeaderValue(request, "Content-Length"), std::to_string(body.size()));
    const json sent = json::parse(body);
    EXPECT_EQ(sent.dump(), body) << "compact, keys sorted";
    EXPECT_EQ(sent["condition"]["listS"]["error_code"]["repStr"], json::array({"0"}));
    EXPECT_EQ(sent["condition"]["listS"]["scene"]["repStr"], json::array({"installer"}));
    EXPECT_EQ(sent["condition"]["bid"], "qzppcclient");
    EXPECT_EQ(sent["reqHead"]["cmd"], "RecallBbsFeedbackCfg");
    if (!k.log.empty()) {
      const std::string log = LogText();
      EXPECT_NE(log.find(k.log), std::string::npos) << log;
      EXPECT_EQ(log.find("javascript:"), std::string::npos) << "a refused link is not logged";
      Logger::Instance().OpenIn(dir_.path() / fmt::format("log{}", n), "test");
    }
  }
}

// The window closes while the back end has not answered: the request is given up at once and
// the loader joined, so the window's end does not wait for the back end.
TEST_F(WindowContentTest, ClosingWindowEndsAPendingGroupRequest) {
  StartBackend({{"replies", {{"/pcqzpopen/dezod_recall", {{"delay_ms", 60000}}}}}});
  InstallWindow& window = MakeInstallingWindow();
  WindowScript script;
  script.Then("close while the request waits", [&] { window.Cancel(); },
              [&] { return Shown() && ConnectedToTheBackend(); });
  script.Run(window);
  EXPECT_EQ(Control("feedback_label").GetText(),
            L"加群反馈：" + utils::Utf8ToWide(FeedbackGroupInfo().number));
  // 42: libcurl's "aborted by callback".
  EXPECT_NE(LogText().find("curl request fail, error_code: 42, http_code: 0"), std::string::npos);
}

}  // namespace
}  // namespace window_test
