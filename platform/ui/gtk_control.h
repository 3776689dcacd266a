// The kit's controls over GTK widgets (see control.h). Internal to the kit.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/ui/control.h"

namespace ui {

class GtkControl final : public Control {
 public:
  // `widget` belongs to the window's widget tree; `on_click` delivers a "click" (options: before
  // they toggle), `on_select` a "selectchanged".
  GtkControl(Window& window, GtkWidget* widget, std::string name,
             std::function<void(GtkControl&)> on_click,
             std::function<void(GtkControl&)> on_select);
  ~GtkControl() override;

  const std::string& GetName() const override { return name_; }
  Window& GetWindow() const override { return window_; }
  GtkWidget* widget() const { return widget_; }

  std::wstring GetText() const override;
  void SetText(std::wstring_view text) override;
  bool IsVisible() const override;
  void SetVisible(bool visible) override;
  bool IsEnabled() const override;
  void SetEnabled(bool enabled) override;
  void SetTextColor(uint32_t argb) override;
  uint32_t GetTextColor() const override;
  void SetTextPadding(const Padding& padding) override;
  void SetPadding(const Padding& padding) override;
  Padding GetPadding() const override;
  void SetStateImages(const StateImages& images) override;
  StateImages GetStateImages() const override { return images_; }
  void SetBkImage(std::string_view image) override;
  std::string GetBkImage() const override { return bk_image_; }
  bool IsSelected() const override;
  void Selected(bool selected, bool notify = true) override;
  void SetValue(int value) override;
  int GetValue() const override { return value_; }
  void SetFixedWidth(int width) override;
  void SetFixedHeight(int height) override;
  int GetWidth() const override;
  int GetHeight() const override;
  bool Activate() override;

 private:
  static void OnClicked(GtkButton* button, gpointer self);
  bool IsOption() const;
  // The label that shows the control's text (a button's child label); null when none.
  GtkLabel* TextLabel() const;
  void ApplyTextColor();
  void ApplyStyle();

  Window& window_;
  GtkWidget* widget_;
  std::string name_;
  std::function<void(GtkControl&)> on_click_;
  std::function<void(GtkControl&)> on_select_;
  GtkCssProvider* own_style_ = nullptr;  // this control's own rules, over the skin's
  std::optional<uint32_t> text_color_;
  std::optional<Padding> text_padding_;
  StateImages images_;
  std::string bk_image_;
  int value_ = 0;
  // Set while the kit itself changes an option's state, so GTK's "clicked" is not a user's.
  bool changing_ = false;
};

}  // namespace ui
