/*
 * Fills a folder with carousel slides. Each image URL is downloaded (libcurl, then WinHttp) into
 * carousel_<i>.png, decoded within size limits and rewritten as a PNG of the slide size.
 * DownloadCarouselImages records each image's path and a state of 1 (ready) or 0. CarouselPicture
 * serves the downloaded files only when every image is ready, and otherwise the bundled
 * img/carousel_<n>.png. A shared stop flag ends downloads and decoding, and the images after a
 * stop stay at state 0.
 */
#include "src/wrapper/carousel_download.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/core.h>

#include "common/http/curl_helpers.h"
#include "common/http/winhttp_helpers.h"
#include "common/log/logger.h"
#include "platform/base/file_contents.h"
#include "platform/base/wide.h"
#include "platform/picture/picture.h"

namespace mirolan {
namespace {

namespace fs = std::filesystem;

bool Succeeded(const http::HttpResult& result) {
  // An empty body is not checked here, only the status and the transport error.
  return result.http_code < 400 && result.error_code == 0;
}

bool Fetch(const std::string& url, const fs::path& path, const std::atomic<bool>& stop) {
  // Both transports cap the body at kMaxCarouselPictureBytes.
  if (Succeeded(http::CurlDownload(url, path, {.stop = &stop, .max_bytes = kMaxCarouselPictureBytes}))) {
    return true;
  }
  // After a stop, the fallback transport is skipped.
  if (stop.load()) return false;
  return Succeeded(http::WinHttpDownload(url, platform::WideFromPath(path), nullptr, std::nullopt,
                                         kMaxCarouselPictureBytes, &stop));
}

}  // namespace

bool MakeCarouselSlide(const fs::path& path, const std::atomic<bool>* stop) {
  // A link in the slide's place is refused rather than read, and the cause is logged.
  const std::optional<std::string> bytes = platform::ReadFileNoFollow(path);
  if (!bytes) {
    Logger::Instance().Log("carousel image {} refused: {}", path.string(),
                           platform::UnreadableCause(path));
    return false;
  }
  platform::PictureLimits limits;
  // Pictures up to kMaxCarouselPictureScale times the slide size in each dimension are accepted;
  // the target is the slide size itself.
  limits.max_width = kCarouselSlideWidth * kMaxCarouselPictureScale;
  limits.max_height = kCarouselSlideHeight * kMaxCarouselPictureScale;
  limits.target_width = kCarouselSlideWidth;
  limits.target_height = kCarouselSlideHeight;
  const platform::DecodedPicture decoded = platform::DecodeStillPicture(*bytes, limits, stop);
  switch (decoded.failure) {
    case platform::PictureFailure::kNone:
      break;
    case platform::PictureFailure::kUnknownKind:
      Logger::Instance().Log("carousel image {} refused: not a PNG or JPEG picture",
                             path.string());
      return false;
    case platform::PictureFailure::kTooLarge:
      Logger::Instance().Log("carousel image {} refused: {}x{} is far larger than the slide",
                             path.string(), decoded.declared_width, decoded.declared_height);
      return false;
    case platform::PictureFailure::kTooManyScans:
      Logger::Instance().Log("carousel image {} refused: a JPEG of more than {} scans",
                             path.string(), limits.max_jpeg_scans);
      return false;
    case platform::PictureFailure::kStopped:
      Logger::Instance().Log("carousel image {} not made: stopped", path.string());
      return false;
    case platform::PictureFailure::kBroken:
      Logger::Instance().Log("carousel image {} refused: not a picture ({})", path.string(),
                             decoded.detail);
      return false;
  }
  const std::optional<std::string> slide = platform::EncodePng(
      platform::ScalePixels(*decoded.pixels, kCarouselSlideWidth, kCarouselSlideHeight));
  // A failed encode is reported as ENOMEM. The file is replaced with mode 0600.
  const int error = slide ? platform::ReplaceFileContents(path, *slide, 0600) : ENOMEM;
  if (error != 0) {
    Logger::Instance().Log("carousel image {} not written: {}", path.string(),
                           std::strerror(error));
    return false;
  }
  return true;
}

bool IsPlainName(std::string_view name) {
  // For example, "app_1.2" passes, while "", ".hidden", "a/b" or a 129-character name fails, so an
  // app id cannot lead out of the resources folder.
  if (name.empty() || name.size() > 128 || name.front() == '.') return false;
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

std::optional<fs::path> CarouselFolder(const fs::path& resources, uint32_t channel_id,
                                       const std::string& app_id) {
  // A non-plain id gives no folder at all. An empty id gives "<channel>_Mirolan", for example
  // 12_Mirolan for channel 12.
  if (!app_id.empty() && !IsPlainName(app_id)) return std::nullopt;
  return resources / fmt::format("{}_{}", channel_id, app_id.empty() ? "Mirolan" : app_id);
}

std::vector<CarouselImage> DownloadCarouselImages(const fs::path& folder,
                                                  std::vector<CarouselImage> images,
                                                  const std::atomic<bool>& stop) {
  std::error_code ec;
  // A link in the folder's place is removed, not followed.
  fs::remove_all(folder, ec);
  if (ec) Logger::Instance().Log("remove carousel folder fail: {}", ec.message());
  fs::create_directories(folder, ec);
  // Errors here are only logged; if the folder could not be made, each download fails and its
  // image stays at 0.
  if (ec) Logger::Instance().Log("create carousel folder fail: {}", ec.message());
  for (size_t i = 0; i < images.size(); ++i) {
    CarouselImage& image = images[i];
    const fs::path path = folder / fmt::format("carousel_{}.png", i);
    // The path and state 0 are set before the stop check, so every image has a path even after a
    // stop.
    image.local_path = platform::WideFromPath(path);
    image.state = 0;
    if (stop.load()) continue;
    // Anything left under the file name is removed before the download writes there.
    fs::remove_all(path, ec);
    const bool fetched = Fetch(image.url, path, stop);
    // State 1 needs a successful fetch, a file that exists and a slide made from it.
    image.state = fetched && fs::exists(path, ec) && MakeCarouselSlide(path, &stop) ? 1 : 0;
    if (image.state == 0) Logger::Instance().Log("carousel image {} download fail", i);
  }
  return images;
}

bool AllCarouselImagesReady(const std::vector<CarouselImage>& images) {
  // An empty list never counts as ready, so the bundled pictures are used.
  if (images.empty()) return false;
  for (const CarouselImage& image : images) {
    if (image.state != 1) return false;
  }
  return true;
}

std::string CarouselPicture(const std::vector<CarouselImage>& images, int slide) {
  // Maps any slide number, negative ones included, into 0..kCarouselSlides-1; with kCarouselSlides
  // of 3, -1 gives 2 and 4 gives 1.
  const int b = ((slide % kCarouselSlides) + kCarouselSlides) % kCarouselSlides;
  // The downloaded slide is used only when all images are ready and the index exists in the list;
  // otherwise the bundled picture of the same index is used.
  if (static_cast<size_t>(b) < images.size() && AllCarouselImagesReady(images)) {
    return platform::PathFromWide(images[static_cast<size_t>(b)].local_path).string();
  }
  return fmt::format("img/carousel_{}.png", b);
}

}  // namespace mirolan
