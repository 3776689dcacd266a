// The carousel's pictures: the install description lists picture URLs; the downloader fetches
// them into "<install-resources>/<channel>_<app id, or Mirolan>/carousel_<i>.png" (libcurl,
// then the fallback transport), and the installing card shows them in place of the skin's four
// pictures only when every listed picture arrived. At most four slides exist, so a fifth
// picture is fetched but never shown.
//
// The folder is removed and made afresh on every run. The app id names it, so it must be one
// plain name (IsPlainName); any other id fetches nothing and the skin's pictures stay.
//
// Threads: DownloadCarouselImages is a thread body that touches only its arguments (the stop
// flag must outlive it) and the log; its owner hands the result to the main thread. Once the
// flag is set, the transfer under way ends soon (both transports take it) and no other begins.
// CarouselPicture is for the main thread's slide changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/global_config/run_state.h"

namespace mirolan {

inline constexpr int kCarouselSlides = 4;
// The most one picture may have; a bigger one counts as failed.
inline constexpr uint64_t kMaxCarouselPictureBytes = uint64_t{16} << 20;
// The slide a picture is shown on, and how many times its width and height a picture may
// declare. A decoder works at the declared size, so the byte cap alone does not bound its
// memory: a picture declaring more counts as failed before any pixel is decoded.
inline constexpr int kCarouselSlideWidth = 485;
inline constexpr int kCarouselSlideHeight = 200;
inline constexpr int kMaxCarouselPictureScale = 8;

// True for one plain file name: 1 to 128 characters among ASCII letters, digits, '.', '_' and
// '-', not starting with '.'. No separators, no "..", nothing a shell or URL would read.
bool IsPlainName(std::string_view name);

// The pictures' folder under `resources` (the install-resources folder); nothing when `app_id`
// is not empty and not a plain name.
std::optional<std::filesystem::path> CarouselFolder(const std::filesystem::path& resources,
                                                    uint32_t channel_id,
                                                    const std::string& app_id);

// Turns the fetched file at `path` into the slide's picture, on the calling (fetching) thread:
// decodes it as the PNG or JPEG its bytes say (platform/picture: a JPEG of at most 64 scans,
// counted by the decoder; at most kMaxCarouselPictureScale times the slide's width and height,
// refused from the header before any pixel is decoded), scales it to the slide's 485x200 and
// writes that as a PNG of ours over `path`. The window only ever loads that result, so no byte
// from outside is decoded on its thread. False for any other file (another format, a picture
// too large, of too many scans, or damaged), with the refusal and its reason logged; `path`
// then keeps what was fetched and is never shown. Also false once `*stop` (when given) is set:
// the decode under way ends within milliseconds, so the window's end never waits for it.
bool MakeCarouselSlide(const std::filesystem::path& path,
                       const std::atomic<bool>* stop = nullptr);

// Removes and recreates `folder`, then fetches each picture in order to carousel_<i>.png:
// state 1 when a transport succeeded (status below 400, no transfer error) and the file
// exists and became the slide's picture (MakeCarouselSlide), else 0; local_path is set for every picture. Once `stop`
// is set the pictures not yet begun keep state 0, and the one under way (fetched or decoded)
// ends soon with state 0. Returns the list with states and paths.
std::vector<CarouselImage> DownloadCarouselImages(const std::filesystem::path& folder,
                                                  std::vector<CarouselImage> images,
                                                  const std::atomic<bool>& stop);

// True when the list is not empty and every picture arrived: only then are they shown.
bool AllCarouselImagesReady(const std::vector<CarouselImage>& images);

// The picture of slide `slide` modulo 4: the downloaded file (a native path) when that picture
// exists in the list and every picture arrived, else the skin's "img/carousel_<slide>.png".
std::string CarouselPicture(const std::vector<CarouselImage>& images, int slide);

}  // namespace mirolan
