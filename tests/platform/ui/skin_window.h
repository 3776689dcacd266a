// A kit window over one of the skin's descriptions, recording what reaches it.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/window.h"

namespace ui_test {

struct Heard {
  std::string type;
  std::string sender;
  int timer_id = 0;
  bool selected_then = false;  // the sender's selection when the notification arrived
};

class SkinWindow : public ui::Window {
 public:
  SkinWindow(std::string class_name, std::string skin)
      : class_name_(std::move(class_name)), skin_(std::move(skin)) {}

  std::string GetWindowClassName() const override { return class_name_; }
  std::string GetSkinFile() const override { return skin_; }
  void InitWindow() override { init_calls++; }
  void Notify(ui::Notification& n) override {
    heard.push_back({n.type, n.sender_name, n.timer_id, n.sender && n.sender->IsSelected()});
    if (on_notify) on_notify(n);
  }
  void HandleMessage(uint32_t id, std::any& payload) override {
    if (on_message) on_message(id, payload);
  }
  void OnCloseRequest() override {
    ++close_requests;
    if (on_close_request) {
      on_close_request();
    } else {
      ui::Window::OnCloseRequest();
    }
  }

  int init_calls = 0;
  std::vector<Heard> heard;
  std::function<void(ui::Notification&)> on_notify;
  std::function<void(uint32_t, std::any&)> on_message;
  int close_requests = 0;
  // In place of the kit's answer to the desktop's close (closing with 0).
  std::function<void()> on_close_request;

 private:
  std::string class_name_;
  std::string skin_;
};

inline constexpr char kMainSkin[] = "mirola_install_ui.xml";
inline constexpr char kBoxSkin[] = "mirola_install_messagebox.xml";
inline constexpr char kFeedbackSkin[] = "mirola_install_feedback_box.xml";

}  // namespace ui_test
