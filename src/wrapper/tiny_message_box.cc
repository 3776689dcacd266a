/*
 * Builds, fills and runs the two boxes. Each static Show creates its box, whose InitWindow looks
 * up the skin's controls and keeps the skin's feedback template. Show then sets the texts and the
 * group and runs the box modally until Notify closes it with a code or runs DoFeedback. When there
 * is no display, the window cannot be created or a control is missing, Show writes the texts to
 * standard error instead.
 */
#include "src/wrapper/tiny_message_box.h"

#include <cstdio>

#include "common/utils/text.h"
#include "src/tool/feedback.h"
#include "src/wrapper/program_icon.h"
#include "src/wrapper/window_caption.h"

namespace mirolan {
namespace {

// The caption asked for, else the parent's, else the product's default.
std::wstring CaptionFor(ui::HWND parent, std::wstring_view caption) {
  if (!caption.empty()) return std::wstring(caption);
  // A null parent skips the lookup, and so does a handle that the kit does not map to one of its
  // windows.
  if (ui::Window* owner = parent ? ui::Window::FromHWND(parent) : nullptr) {
    std::wstring title = owner->GetTitle();
    if (!title.empty()) return title;
  }
  return kDefaultCaption;
}

// Nobody can see a box: the terminal still gets its text.
int Unshown(std::wstring_view title, std::wstring_view content) {
  // Both texts are converted to UTF-8 so that the stream receives narrow bytes; the line always
  // ends with a newline.
  const std::string line =
      "message box: " + utils::WideToUtf8(title) + ": " + utils::WideToUtf8(content) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 0;
}

// Runs a created box over its parent until it closes.
int RunModal(ui::Window& box) {
  box.CenterWindow();
  return box.ShowModal();
}

}  // namespace

std::wstring FillGroupNumber(std::wstring_view text_template, const std::string& number) {
  std::wstring text(text_template);
  const size_t at = text.find(L"{}");
  // Only the first "{}" is replaced; a template without one comes back unchanged, e.g. "加群反馈：{}"
  // with number "123" gives "加群反馈：123".
  if (at != std::wstring::npos) text.replace(at, 2, utils::Utf8ToWide(number));
  return text;
}

int TinyMessageBox::Show(ui::HWND parent, std::wstring_view title, std::wstring_view content,
                         const FeedbackGroupInfo& group, std::wstring_view confirm_text,
                         std::wstring_view cancel_text, std::wstring_view caption) {
  TinyMessageBox box;
  // The order matters: Create is tried only with a display, and Complete guards every control
  // pointer that the lines below dereference.
  if (!ui::OpenDisplay() || !box.Create(parent, CaptionFor(parent, caption)) || !box.Complete()) {
    return Unshown(title, content);
  }
  box.title_label_->SetText(title);
  box.content_label_->SetText(content);
  if (!confirm_text.empty()) {
    box.confirm_btn_->SetText(confirm_text);
  } else {
    box.confirm_btn_->SetVisible(false);
  }
  if (!cancel_text.empty()) {
    box.cancel_btn_->SetText(cancel_text);
  } else {
    box.cancel_btn_->SetVisible(false);
    // With the cancel button hidden, a left padding of 130 moves the lone confirm button.
    box.confirm_btn_->SetPadding({130, 0, 0, 0});
  }
  box.group_ = group;
  // group_ is only set after creation, so the link text is filled again, now with the real group
  // number.
  box.RefreshFeedbackLink();
  return RunModal(box);
}

void TinyMessageBox::InitWindow() {
  SetIcon(ProgramIcon());
  close_btn_ = FindControl("close_btn");
  confirm_btn_ = FindControl("confirm_btn");
  cancel_btn_ = FindControl("cancel_btn");
  title_label_ = FindControl("title_label");
  content_label_ = FindControl("content_label");
  feedback_icon_ = FindControl("feedback_icon");
  feedback_label_ = FindControl("feedback_label");
  // Without every control the template stays empty and nothing is dereferenced; Show then treats
  // the box as unshown.
  if (!Complete()) return;
  feedback_template_ = feedback_label_->GetText();
  RefreshFeedbackLink();
}

bool TinyMessageBox::Complete() const {
  return close_btn_ && confirm_btn_ && cancel_btn_ && title_label_ && content_label_ &&
         feedback_icon_ && feedback_label_;
}

void TinyMessageBox::RefreshFeedbackLink() {
  feedback_label_->SetText(FillGroupNumber(feedback_template_, group_.number));
}

void TinyMessageBox::Notify(ui::Notification& notification) {
  if (notification.type != ui::kClick || notification.sender == nullptr) return;
  ui::Control* sender = notification.sender;
  if (sender == close_btn_) {
    Close(0);
  } else if (sender == confirm_btn_) {
    Close(1);
  } else if (sender == cancel_btn_) {
    Close(-1);
  } else if (sender == feedback_icon_ || sender == feedback_label_) {
    // Feedback leaves the box open and always asks for a diagnosis package.
    DoFeedback(group_.link, true);
  }
}

int FeedbackTipBox::Show(ui::HWND parent, const FeedbackGroupInfo& group,
                         std::wstring_view caption) {
  FeedbackTipBox box;
  if (!ui::OpenDisplay() || !box.Create(parent, CaptionFor(parent, caption)) || !box.Complete()) {
    // The unshown fallback uses the feedback invitation's title and the group number in the short
    // template.
    return Unshown(L"问题反馈或建议", FillGroupNumber(L"加群反馈：{}", group.number));
  }
  box.group_ = group;
  box.RefreshContent();
  return RunModal(box);
}

void FeedbackTipBox::InitWindow() {
  SetIcon(ProgramIcon());
  close_btn_ = FindControl("close_btn");
  confirm_btn_ = FindControl("confirm_btn");
  diagnosis_option_ = FindControl("diagnosis_option");
  content_label_ = FindControl("content_label");
  // Only the template is kept here; Show fills in the number through RefreshContent once group_ is
  // set.
  if (Complete()) content_template_ = content_label_->GetText();
}

bool FeedbackTipBox::Complete() const {
  return close_btn_ && confirm_btn_ && diagnosis_option_ && content_label_;
}

void FeedbackTipBox::RefreshContent() {
  content_label_->SetText(FillGroupNumber(content_template_, group_.number));
}

void FeedbackTipBox::Notify(ui::Notification& notification) {
  if (notification.type != ui::kClick || notification.sender == nullptr) return;
  if (notification.sender == close_btn_) {
    Close(0);
  } else if (notification.sender == confirm_btn_) {
    // The option's state is read at the click, before Close, so the chosen diagnosis setting
    // reaches DoFeedback.
    DoFeedback(group_.link, diagnosis_option_->IsSelected());
    Close(1);
  }
}

}  // namespace mirolan
