// The installer's two small skinned boxes, each created, run modally over its parent and
// destroyed inside one static call on the main thread.
//
// TinyMessageBox (class "mirolan_install_messagebox", skin "mirola_install_messagebox.xml"): a
// title, a text, the feedback group's link and one or two buttons. Show returns 1 for the
// confirm button, -1 for the cancel button and 0 for the close button or any other close. An
// empty confirm or cancel text hides that button; with no cancel button the confirm button
// moves to the left padding 130. Clicking the feedback icon or link runs DoFeedback with the
// group's link and a diagnosis package, and leaves the box open.
//
// FeedbackTipBox (class "mirolan_install_feedback_box", skin
// "mirola_install_feedback_box.xml"): the invitation to the feedback group with the option to
// send a diagnosis package. Show returns 1 when confirmed (after DoFeedback with the group's
// link and the option's state), 0 for the close button or any other close.
//
// The feedback texts are the skin's templates ("加群反馈：{}", "...官方ZR群：{}...") with the
// group's number in place of "{}".
//
// `parent` may be null (start-up asks before any window exists). `caption` is the name the
// desktop shows for the box (WindowCaption); empty takes the parent's.
//
// Without a display (or with a skin that lacks the box) the box cannot be shown: Show writes "message box: <title>: <content>" as
// one line to the standard error stream, so a person at a terminal still reads it, and returns
// 0 as if the box had been closed.
#pragma once

#include <string>
#include <string_view>

#include "platform/ui/window.h"
#include "src/wrapper/feedback_group_info.h"

namespace mirolan {

class TinyMessageBox final : public ui::Window {
 public:
  static int Show(ui::HWND parent, std::wstring_view title, std::wstring_view content,
                  const FeedbackGroupInfo& group, std::wstring_view confirm_text,
                  std::wstring_view cancel_text, std::wstring_view caption = {});

  std::string GetWindowClassName() const override { return "mirolan_install_messagebox"; }
  std::string GetSkinFile() const override { return "mirola_install_messagebox.xml"; }
  void InitWindow() override;
  void Notify(ui::Notification& notification) override;

 private:
  TinyMessageBox() = default;
  // Every control the box needs was found (a broken skin is shown as no box at all).
  bool Complete() const;
  void RefreshFeedbackLink();

  ui::Control* close_btn_ = nullptr;
  ui::Control* confirm_btn_ = nullptr;
  ui::Control* cancel_btn_ = nullptr;
  ui::Control* title_label_ = nullptr;
  ui::Control* content_label_ = nullptr;
  ui::Control* feedback_icon_ = nullptr;
  ui::Control* feedback_label_ = nullptr;
  FeedbackGroupInfo group_;
  std::wstring feedback_template_;
};

class FeedbackTipBox final : public ui::Window {
 public:
  static int Show(ui::HWND parent, const FeedbackGroupInfo& group,
                  std::wstring_view caption = {});

  std::string GetWindowClassName() const override { return "mirolan_install_feedback_box"; }
  std::string GetSkinFile() const override { return "mirola_install_feedback_box.xml"; }
  void InitWindow() override;
  void Notify(ui::Notification& notification) override;

 private:
  FeedbackTipBox() = default;
  bool Complete() const;
  void RefreshContent();

  ui::Control* close_btn_ = nullptr;
  ui::Control* confirm_btn_ = nullptr;
  ui::Control* diagnosis_option_ = nullptr;
  ui::Control* content_label_ = nullptr;
  FeedbackGroupInfo group_;
  std::wstring content_template_;
};

// The template with `number` (UTF-8) in place of its first "{}".
std::wstring FillGroupNumber(std::wstring_view text_template, const std::string& number);

}  // namespace mirolan
