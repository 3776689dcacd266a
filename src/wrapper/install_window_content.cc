// The installer window's fetched content: the carousel pictures and the feedback group, each
// from a thread the window owns, applied on the main thread.
#include <utility>

#include "common/env/product_env.h"
#include "common/log/logger.h"
#include "platform/base/thread_start.h"
#include "platform/base/wide.h"
#include "src/wrapper/carousel_download.h"
#include "src/wrapper/feedback_group_loader.h"
#include "src/wrapper/install_window.h"
#include "src/wrapper/tiny_message_box.h"

namespace mirolan {

void InstallWindow::StartCarouselDownload() {
  const std::optional<std::filesystem::path> folder =
      CarouselFolder(platform::PathFromWide(ProductEnv::Instance().TempDir(2)),
                     config_.channel_id_, config_.app_id_);
  if (!folder) {
    // Not echoed: the id comes from outside and names no folder of ours.
    Logger::Instance().Log("carousel images not downloaded: app id is not a plain name ({} bytes)",
                           config_.app_id_.size());
    return;
  }
  std::string why;
  const bool started = platform::StartThread(
      carousel_thread_,
      [this, folder = *folder, images = config_.run_state().carousel_images()]() mutable {
        HandOverCarousel(DownloadCarouselImages(folder, std::move(images), content_stop_));
      },
      &why);
  // The skin's own pictures are shown instead.
  if (!started) Logger::Instance().Log("carousel images not downloaded: no thread ({})", why);
}

void InstallWindow::HandOverCarousel(std::vector<CarouselImage> images) {
  std::lock_guard lock(ref_mutex_);
  if (!ref_set_) {
    early_carousel_ = std::move(images);
    return;
  }
  // A closed window drops it.
  ref_.PostMessage(kCarouselMessage, std::move(images));
}

void InstallWindow::OnCarouselDownloaded(const std::vector<CarouselImage>& images) {
  RunState& run = config_.run_state();
  for (size_t i = 0; i < images.size(); ++i) {
    run.UpdateCarouselImage(i, images[i].state, images[i].local_path);
  }
  // Pictures that arrive while the installing card shows take the current slide at once.
  if (carousel_label_ != nullptr && run.ui_state_.load() == 2) SelectCarousel(carousel_index_);
}

void InstallWindow::InitCarousel() { SelectCarousel(0); }

void InstallWindow::SelectCarousel(int index) {
  carousel_index_ = ((index % kCarouselSlides) + kCarouselSlides) % kCarouselSlides;
  carousel_label_->SetBkImage(
      CarouselPicture(config_.run_state().carousel_images(), carousel_index_));
  for (int i = 0; i < kCarouselSlides; ++i) {
    carousel_btns_[i]->SetBkImage(i == carousel_index_ ? "img/carousel_enable_btn.png"
                                                       : "img/carousel_disable_btn.png");
  }
}

void InstallWindow::StartFeedbackGroupLoader() {
  if (feedback_thread_.joinable()) return;
  std::string why;
  const bool started = platform::StartThread(
      feedback_thread_,
      [ref = GetRef(), error_code = config_.run_state().error_code(), stop = &content_stop_] {
        FetchFeedbackGroupProc(ref, error_code, stop);
      },
      &why);
  // The built-in group stays.
  if (!started) Logger::Instance().Log("feedback group not loaded: no thread ({})", why);
}

void InstallWindow::RefreshFeedbackLabel() {
  feedback_label_->SetText(FillGroupNumber(feedback_label_template_, feedback_group_.number));
}

void InstallWindow::OnFeedbackGroupLoaded(std::any& payload) {
  if (const FeedbackGroupInfo* group = std::any_cast<FeedbackGroupInfo>(&payload)) {
    feedback_group_ = *group;
    RefreshFeedbackLabel();
  }
}

void InstallWindow::StopContentThreads() {
  content_stop_.store(true);
  if (carousel_thread_.joinable()) carousel_thread_.join();
  if (feedback_thread_.joinable()) feedback_thread_.join();
}

}  // namespace mirolan
