/*
 * Implements Control over one GtkWidget of the skin, mapping text, visibility, margins and sizes
 * to GTK calls. The text colour, text padding, state images and background are kept in fields and
 * drawn again from them: ApplyStyle rebuilds the whole style sheet into one CSS provider per
 * control, and ApplyTextColor reapplies Pango attributes to the current label. For options,
 * OnClicked undoes GTK's own toggle, lets the window handle the click, then toggles through
 * Selected, while changing_ keeps toggles made in code from counting as clicks.
 */
#include "platform/ui/gtk_control.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

#include "platform/base/wide.h"
#include "platform/ui/skin_archive.h"

namespace ui {
namespace {

// The skin archive's URI comes first, then a file URI for an absolute path; when neither gives
// one, the result is CSS "none", which clears the picture.
std::string CssUrl(std::string_view image) {
  SkinArchive* skin = SkinArchive::Current();
  std::string uri = skin ? skin->ImageUri(image) : std::string();
  if (uri.empty() && !image.empty() && image.front() == '/') {
    // A file outside the skin (a picture the program wrote) needs no archive.
    std::unique_ptr<char, decltype(&g_free)> own(
        g_filename_to_uri(std::string(image).c_str(), nullptr, nullptr), &g_free);
    if (own) uri = own.get();
  }
  // File URIs escape quotes and backslashes, so the text cannot leave its string.
  return uri.empty() ? std::string("none") : "url(\"" + uri + "\")";
}

// Each channel is clamped to 0..1 and rounded to 0..255: opaque red (1, 0, 0, 1) gives 0xFFFF0000,
// and 0.5 gives lround(127.5) = 128.
uint32_t ToArgb(const GdkRGBA& rgba) {
  auto channel = [](double v) {
    return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
  };
  return channel(rgba.alpha) << 24 | channel(rgba.red) << 16 | channel(rgba.green) << 8 |
         channel(rgba.blue);
}

}  // namespace

GtkControl::GtkControl(Window& window, GtkWidget* widget, std::string name,
                       std::function<void(GtkControl&)> on_click,
                       std::function<void(GtkControl&)> on_select)
    : window_(window),
      widget_(widget),
      name_(std::move(name)),
      on_click_(std::move(on_click)),
      on_select_(std::move(on_select)) {
  // CSS selects controls by their skin name.
  gtk_widget_set_name(widget_, name_.c_str());
  // Toggle and check buttons are buttons too; `this` is the signal data that the destructor
  // disconnects by.
  if (GTK_IS_BUTTON(widget_)) g_signal_connect(widget_, "clicked", G_CALLBACK(OnClicked), this);
  if (GTK_IS_PROGRESS_BAR(widget_)) {
    // The skin's fraction becomes the value: 0.42 gives 42.
    value_ = static_cast<int>(
        std::lround(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(widget_)) * 100.0));
  }
}

GtkControl::~GtkControl() {
  // The window destroys its widgets after its controls; no signal may reach this object.
  g_signal_handlers_disconnect_by_data(widget_, this);
  // The widget's style context may outlive this control, so the provider is removed from it before
  // it is released.
  if (own_style_ != nullptr) {
    gtk_style_context_remove_provider(gtk_widget_get_style_context(widget_),
                                      GTK_STYLE_PROVIDER(own_style_));
    g_object_unref(own_style_);
  }
}

bool GtkControl::IsOption() const { return GTK_IS_TOGGLE_BUTTON(widget_); }

// A button whose child is not a label (an image or a box) has no text label here.
GtkLabel* GtkControl::TextLabel() const {
  if (GTK_IS_LABEL(widget_)) return GTK_LABEL(widget_);
  if (GTK_IS_BUTTON(widget_)) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget_));
    if (child != nullptr && GTK_IS_LABEL(child)) return GTK_LABEL(child);
  }
  return nullptr;
}

std::wstring GtkControl::GetText() const {
  // An entry is asked first, as it has no label of its own.
  if (GTK_IS_ENTRY(widget_)) return platform::Utf8ToWide(gtk_entry_get_text(GTK_ENTRY(widget_)));
  if (GtkLabel* label = TextLabel()) return platform::Utf8ToWide(gtk_label_get_text(label));
  return {};
}

void GtkControl::SetText(std::wstring_view text) {
  const std::string utf8 = platform::WideToUtf8(text);
  if (GTK_IS_ENTRY(widget_)) {
    gtk_entry_set_text(GTK_ENTRY(widget_), utf8.c_str());
  } else if (GtkLabel* label = TextLabel()) {
    // The label itself, so that its colour attributes stay.
    gtk_label_set_text(label, utf8.c_str());
  } else if (GTK_IS_BUTTON(widget_)) {
    // A button without a label child gets one from set_label, so the stored colour is applied to
    // that new label.
    gtk_button_set_label(GTK_BUTTON(widget_), utf8.c_str());
    ApplyTextColor();
  }
}

bool GtkControl::IsVisible() const { return gtk_widget_get_visible(widget_); }
void GtkControl::SetVisible(bool visible) { gtk_widget_set_visible(widget_, visible); }
bool GtkControl::IsEnabled() const { return gtk_widget_get_sensitive(widget_); }
void GtkControl::SetEnabled(bool enabled) { gtk_widget_set_sensitive(widget_, enabled); }

void GtkControl::SetTextColor(uint32_t argb) {
  text_color_ = argb;
  ApplyTextColor();
}

void GtkControl::ApplyTextColor() {
  GtkLabel* label = TextLabel();
  // Without a colour set, the theme's colour stays.
  if (label == nullptr || !text_color_) return;
  // Text attributes win over every style sheet, the theme's state colours included.
  const uint32_t c = *text_color_;
  PangoAttrList* attributes = pango_attr_list_new();
  // Pango colours are 16-bit: multiplying by 257 maps 0xff to 0xffff and 0x80 to 32896.
  pango_attr_list_insert(attributes, pango_attr_foreground_new(((c >> 16) & 0xff) * 257,
                                                               ((c >> 8) & 0xff) * 257,
                                                               (c & 0xff) * 257));
  pango_attr_list_insert(attributes, pango_attr_foreground_alpha_new(((c >> 24) & 0xff) * 257));
  gtk_label_set_attributes(label, attributes);
  pango_attr_list_unref(attributes);
}

uint32_t GtkControl::GetTextColor() const {
  if (text_color_) return *text_color_;
  // With no colour set, reports the theme's colour for the current state of the label, or of the
  // widget when there is no label.
  GtkWidget* shown = TextLabel() ? GTK_WIDGET(TextLabel()) : widget_;
  GtkStyleContext* style = gtk_widget_get_style_context(shown);
  GdkRGBA rgba;
  gtk_style_context_get_color(style, gtk_style_context_get_state(style), &rgba);
  return ToArgb(rgba);
}

void GtkControl::SetTextPadding(const Padding& padding) {
  text_padding_ = padding;
  ApplyStyle();
}

void GtkControl::SetPadding(const Padding& padding) {
  gtk_widget_set_margin_start(widget_, padding.left);
  gtk_widget_set_margin_top(widget_, padding.top);
  gtk_widget_set_margin_end(widget_, padding.right);
  gtk_widget_set_margin_bottom(widget_, padding.bottom);
}

Padding GtkControl::GetPadding() const {
  return {gtk_widget_get_margin_start(widget_), gtk_widget_get_margin_top(widget_),
          gtk_widget_get_margin_end(widget_), gtk_widget_get_margin_bottom(widget_)};
}

void GtkControl::SetStateImages(const StateImages& images) {
  images_ = images;
  ApplyStyle();
}

void GtkControl::SetBkImage(std::string_view image) {
  bk_image_ = std::string(image);
  ApplyStyle();
}

void GtkControl::ApplyStyle() {
  std::string css;
  // CSS padding runs top, right, bottom, left, unlike Padding's field order.
  if (text_padding_) {
    css += fmt::format("* {{ padding: {}px {}px {}px {}px; }}\n", text_padding_->top,
                       text_padding_->right, text_padding_->bottom, text_padding_->left);
  }
  // Each state's picture over the background picture; a state without one shows `normal`.
  auto layers = [&](const std::string& state_image) {
    std::vector<std::string> urls;
    if (!state_image.empty()) urls.push_back(CssUrl(state_image));
    if (!bk_image_.empty()) urls.push_back(CssUrl(bk_image_));
    std::string list;
    for (const std::string& url : urls) list += (list.empty() ? "" : ", ") + url;
    return list;
  };
  const std::string& normal = images_.normal;
  if (!normal.empty() || !bk_image_.empty()) {
    css += fmt::format(
        "* {{ background-image: {}; background-size: 100% 100%; background-repeat: no-repeat; "
        "background-color: transparent; }}\n",
        layers(normal));
  }
  auto state = [&](const char* selector, const std::string& image) {
    if (!image.empty()) css += fmt::format("*{} {{ background-image: {}; }}\n", selector, layers(image));
  };
  // Options keep the skin's selected picture.
  if (!IsOption()) {
    state(":hover", images_.hover);
    state(":active", images_.pushed);
    // A disabled state without its own picture shows `normal`; when that is empty as well, no rule
    // is written.
    state(":disabled", images_.disabled.empty() ? normal : images_.disabled);
  }
  GtkStyleContext* style = gtk_widget_get_style_context(widget_);
  // The provider is made once and reloaded on each change, so each sheet replaces the one before;
  // its priority puts it above application-level style sheets.
  if (own_style_ == nullptr) {
    own_style_ = gtk_css_provider_new();
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(own_style_),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  }
  // No error is asked for, so a sheet GTK cannot parse is not reported.
  gtk_css_provider_load_from_data(own_style_, css.data(), static_cast<gssize>(css.size()),
                                  nullptr);
}

bool GtkControl::IsSelected() const {
  return IsOption() && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget_));
}

void GtkControl::Selected(bool selected, bool notify) {
  // Non-options and an unchanged value do nothing, so "selectchanged" is sent only for a real
  // change.
  if (!IsOption() || IsSelected() == selected) return;
  // Setting the state makes GTK send "clicked" too; changing_ makes OnClicked ignore it.
  changing_ = true;
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget_), selected);
  changing_ = false;
  if (notify && on_select_) on_select_(*this);
}

void GtkControl::SetValue(int value) {
  if (!GTK_IS_PROGRESS_BAR(widget_)) return;
  // The range here is 0..100: 150 becomes 100 and -5 becomes 0.
  value_ = std::clamp(value, 0, 100);
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(widget_), value_ / 100.0);
}

void GtkControl::SetFixedWidth(int width) {
  // The other dimension keeps its current request (-1 when none), so setting the width leaves the
  // height as it was.
  int height = -1;
  gtk_widget_get_size_request(widget_, nullptr, &height);
  gtk_widget_set_size_request(widget_, width, height);
}

void GtkControl::SetFixedHeight(int height) {
  int width = -1;
  gtk_widget_get_size_request(widget_, &width, nullptr);
  gtk_widget_set_size_request(widget_, width, height);
}

int GtkControl::GetWidth() const {
  // A hidden control reports 0 instead of the size it last had.
  return gtk_widget_is_visible(widget_) ? gtk_widget_get_allocated_width(widget_) : 0;
}

int GtkControl::GetHeight() const {
  return gtk_widget_is_visible(widget_) ? gtk_widget_get_allocated_height(widget_) : 0;
}

bool GtkControl::Activate() {
  if (!GTK_IS_BUTTON(widget_) || !gtk_widget_is_sensitive(widget_)) return false;
  // Shown as far as its window: the window itself may not be on screen yet.
  for (GtkWidget* w = widget_; w != nullptr && !GTK_IS_WINDOW(w); w = gtk_widget_get_parent(w)) {
    if (!gtk_widget_get_visible(w)) return false;
  }
  // This sends "clicked", so OnClicked handles it just as it handles a user's click.
  gtk_button_clicked(GTK_BUTTON(widget_));
  return true;
}

void GtkControl::OnClicked(GtkButton*, gpointer self_data) {
  auto* self = static_cast<GtkControl*>(self_data);
  // A "clicked" caused by setting the state in code is not a user's click.
  if (self->changing_) return;
  if (!self->IsOption()) {
    if (self->on_click_) self->on_click_(*self);
    return;
  }
  // GTK toggled the option before "clicked"; the window hears the click with the state as it
  // was, and the option toggles after it.
  const bool now = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(self->widget_));
  self->changing_ = true;
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(self->widget_), !now);
  self->changing_ = false;
  if (self->on_click_) self->on_click_(*self);
  // The toggle starts from whatever value the click handler left.
  self->Selected(!self->IsSelected(), true);
}

}  // namespace ui
