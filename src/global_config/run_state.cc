/*
 * Implements RunState, whose fields are all guarded by one mutex, so the engine and front ends can
 * use it from any thread. Every getter returns a copy made under the lock, so callers never hold
 * it. ReadText and WriteText give the plain text fields that same locking.
 */
#include "src/global_config/run_state.h"

#include <utility>

namespace mirolan {

void RunState::AppendCarouselImages(const std::vector<std::string>& urls) {
  std::lock_guard<std::mutex> lock(mutex_);
  // New images start in state 0 with no local path; indexes follow append order, which
  // UpdateCarouselImage relies on.
  for (const std::string& url : urls) carousel_images_.push_back(CarouselImage{0, url, {}});
}

std::vector<CarouselImage> RunState::carousel_images() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return carousel_images_;
}

bool RunState::UpdateCarouselImage(size_t index, int state, const std::wstring& local_path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An index past the end is refused with false rather than growing the list.
  if (index >= carousel_images_.size()) return false;
  carousel_images_[index].state = state;
  carousel_images_[index].local_path = local_path;
  return true;
}

void RunState::RecordError(int code, std::array<int, 4> detail_codes,
                           std::array<std::string, 3> error_messages) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces the whole record, so a code set earlier by SetErrorCode is overwritten.
  error_ = ErrorRecord{code, detail_codes, std::move(error_messages)};
}

void RunState::SetErrorCode(int code) {
  std::lock_guard<std::mutex> lock(mutex_);
  error_.error_code = code;
}

void RunState::EditErrorRecord(const std::function<void(ErrorRecord&)>& edit) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The callback runs with the mutex held, so it must not call any other RunState method, since
  // std::mutex is not recursive.
  edit(error_);
}

int RunState::error_code() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_.error_code;
}

ErrorRecord RunState::error_record() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

std::string RunState::main_version() const { return ReadText(main_version_); }

void RunState::set_main_version(std::string version) {
  WriteText(main_version_, std::move(version));
}

std::string RunState::experiment_id() const { return ReadText(experiment_id_); }

void RunState::set_experiment_id(std::string id) { WriteText(experiment_id_, std::move(id)); }

std::string RunState::current_component() const { return ReadText(current_component_); }

void RunState::set_current_component(std::string name) {
  WriteText(current_component_, std::move(name));
}

std::string RunState::full_disk() const { return ReadText(full_disk_); }

void RunState::NoteFullDisk(std::string words) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the first non-empty note is kept; later calls are ignored, though an empty first note
  // still lets a later one in.
  if (full_disk_.empty()) full_disk_ = std::move(words);
}

std::vector<std::string> RunState::left_behind() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return left_behind_;
}

void RunState::NoteLeftBehind(std::string what) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Every note is kept in order, duplicates included.
  left_behind_.push_back(std::move(what));
}

std::string RunState::ReadText(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return text;
}

void RunState::WriteText(std::string& text, std::string value) {
  std::lock_guard<std::mutex> lock(mutex_);
  text = std::move(value);
}

}  // namespace mirolan
