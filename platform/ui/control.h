// A control of a skinned window: a named object of the window's skin (GtkBuilder XML), found
// with Window::FindControl. The window owns its controls; a Control pointer stays valid until
// the window object is destroyed (also after Close).
//
// What a control is follows from the skin's widget class:
//   GtkLabel                         text
//   GtkButton                        text, "click"
//   GtkToggleButton, GtkCheckButton  an option: text, selected, "click" then "selectchanged"
//   GtkEntry                         text (an edit; the skin makes it read-only)
//   GtkProgressBar                   value in a range (default 0..100)
//   GtkBox and any other widget      a layout: visible, background image
// Every control can be shown, hidden, enabled, disabled, sized and styled.
//
// Images are skin names ("img/close_btn_normal.png", looked up in the skin archive) or
// absolute paths of PNG files on disk that the program wrote itself. GTK decodes an image on
// the window's thread when it draws it, so bytes from outside are never named here: a
// downloaded picture is decoded elsewhere first and written back as a PNG of ours
// (platform/picture). An empty name removes the image. Colours are 0xAARRGGBB.
//
// An option's "click" reaches the window before the option toggles itself: while the window
// handles it, IsSelected() still gives the value before the click.
//
// Threads: main thread only (the UI thread rule).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ui {

class Window;

// Left, top, right, bottom, in pixels.
struct Padding {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// Images of a button by its state; an empty name leaves that state without an image of its own
// (it falls back on `normal`).
struct StateImages {
  std::string normal;
  std::string hover;
  std::string pushed;
  std::string disabled;
};

class Control {
 public:
  virtual ~Control() = default;

  // The control's name in the skin.
  virtual const std::string& GetName() const = 0;
  virtual Window& GetWindow() const = 0;

  // Text of a label, button, option or edit; empty for other controls.
  virtual std::wstring GetText() const = 0;
  virtual void SetText(std::wstring_view text) = 0;

  virtual bool IsVisible() const = 0;
  virtual void SetVisible(bool visible) = 0;
  virtual bool IsEnabled() const = 0;
  virtual void SetEnabled(bool enabled) = 0;

  // Text colour (0xAARRGGBB).
  virtual void SetTextColor(uint32_t argb) = 0;
  virtual uint32_t GetTextColor() const = 0;
  // Space between the control's edge and its text.
  virtual void SetTextPadding(const Padding& padding) = 0;
  // Space around the control inside its layout.
  virtual void SetPadding(const Padding& padding) = 0;
  virtual Padding GetPadding() const = 0;

  // Images of a button (and of an option when not selected) by state.
  virtual void SetStateImages(const StateImages& images) = 0;
  virtual StateImages GetStateImages() const = 0;
  // Background picture, stretched over the control.
  virtual void SetBkImage(std::string_view image) = 0;
  virtual std::string GetBkImage() const = 0;

  // Options: selection. `notify` sends "selectchanged" when the value changes.
  virtual bool IsSelected() const = 0;
  virtual void Selected(bool selected, bool notify = true) = 0;

  // Progress bars: value within [min, max]; clamped.
  virtual void SetValue(int value) = 0;
  virtual int GetValue() const = 0;

  // Fixed size; -1 lets the skin's layout decide.
  virtual void SetFixedWidth(int width) = 0;
  virtual void SetFixedHeight(int height) = 0;
  // Size as laid out (0x0 while hidden or before the window is shown).
  virtual int GetWidth() const = 0;
  virtual int GetHeight() const = 0;

  // Acts as a user's click: buttons and options send "click" (options then toggle); other
  // controls do nothing. False when the control is hidden or disabled (a user could not click).
  virtual bool Activate() = 0;
};

}  // namespace ui
