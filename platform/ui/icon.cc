/*
 * Loads icons from a module's resources and keeps them for the process. LoadIconW looks up a
 * static cache keyed by module and name, and on the first request Load parses the group directory
 * and passes each named image to Decode. Decode turns the image's bytes into a GdkPixbuf.
 * IconImages owns the resulting pixbuf list, and an HICON is simply a pointer to the cached
 * IconImages.
 */
#include "platform/ui/icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "platform/base/ascii.h"
#include "platform/ui/icon_images.h"

namespace ui {

// Each list element holds one reference to its pixbuf, and all of them are released with the list.
struct IconImages {
  GList* pixbufs = nullptr;
  ~IconImages() { g_list_free_full(pixbufs, g_object_unref); }
};

namespace {

// Little-endian: the bytes 0x01, 0x00 read as 1. Callers check the span's size first, so at + 1 is
// in range.
uint16_t Le16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// The pixbuf belongs to the loader, so it is referenced before the loader is released. The failure
// path still closes the loader before unref.
GdkPixbuf* Decode(std::span<const uint8_t> image) {
  if (image.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, image.data(), image.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf != nullptr) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

// The group directory: a 6-byte header (reserved 0, type 1, count) and 14-byte entries whose
// last two bytes are the image's icon id.
std::unique_ptr<IconImages> Load(platform::HMODULE module, const platform::ResourceName& name) {
  constexpr size_t kHeader = 6, kEntry = 14;
  const std::span<const uint8_t> group = platform::ResourceBytes(module, name, RT_GROUP_ICON);
  if (group.size() < kHeader || Le16(group, 0) != 0 || Le16(group, 2) != 1) return nullptr;
  const size_t count = Le16(group, 4);
  // For example, a count of 3 needs 6 + 3 * 14 = 48 bytes.
  if (group.size() < kHeader + count * kEntry) return nullptr;
  auto icon = std::make_unique<IconImages>();
  for (size_t i = 0; i < count; ++i) {
    // The id sits at offset 12 of its entry: for i = 1, that is byte 6 + 14 + 12 = 32.
    const uint16_t id = Le16(group, kHeader + i * kEntry + 12);
    if (GdkPixbuf* pixbuf = Decode(platform::ResourceBytes(module, id, RT_ICON))) {
      icon->pixbufs = g_list_append(icon->pixbufs, pixbuf);
    }
  }
  // When no image decodes the result is null, and the cache keeps that null.
  if (icon->pixbufs == nullptr) return nullptr;
  return icon;
}

}  // namespace

HICON LoadIconW(platform::HMODULE module, const platform::ResourceName& name) {
  if (module == nullptr || name.IsNull()) return nullptr;
  // Loaded once per module and name; a missing icon is remembered too.
  static std::map<std::pair<platform::HMODULE, std::wstring>, std::unique_ptr<IconImages>> loaded;
  // An id becomes "#5" and a name is lowercased, so ids and names never share a key and names
  // match regardless of case.
  std::wstring key =
      name.IsId() ? L"#" + std::to_wstring(name.Id()) : platform::AsciiLower(name.Text());
  auto [found, added] = loaded.try_emplace({module, std::move(key)});
  // Only the first request for a key loads it; later requests return the cached pointer, null
  // included, without reading again.
  if (added) found->second = Load(module, name);
  return found->second.get();
}

int IconImageCount(HICON icon) {
  return icon == nullptr ? 0 : static_cast<int>(g_list_length(icon->pixbufs));
}

GList* IconPixbufs(HICON icon) { return icon == nullptr ? nullptr : icon->pixbufs; }

}  // namespace ui
