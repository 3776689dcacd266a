// The skin archive the kit reads its windows from: the zip that start-up hands to PaintManager
// (GtkBuilder descriptions, "skin.css", "img/*.png"), read with libzip from memory.
//
// Images reach GTK as files: each skin image used is copied once into an anonymous memory
// file (memfd) and named by its /proc/self/fd path, so nothing is written to disk and nothing
// is left behind by a crash. Names that are absolute paths are files on disk already.
//
// Threads: main thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ui {

class SkinArchive {
 public:
  // The archive PaintManager holds now (rebuilt when it was replaced); null when none.
  static SkinArchive* Current();

  // The bytes of entry `name`; nothing when the archive has no such entry.
  std::optional<std::string> Read(std::string_view name) const;

  // A file URI GTK can load for image `name`: a skin entry ("img/x.png") or an absolute path.
  // Empty when the skin has no such entry.
  std::string ImageUri(std::string_view name);

  // The skin's style sheet with its url("img/...") references turned into ImageUri's URIs.
  std::string StyleSheet();

 private:
  SkinArchive(const void* data, size_t size);

  const void* data_;
  size_t size_;
};

}  // namespace ui
