/*
 * Lists the product's log sources and copies their files into a flat staging folder.
 * ProductLogSources builds an ordered list of prefixed places, each either a folder to walk at any
 * depth or a single file. StageSource turns each source into staged files named prefix plus file
 * name through StageFile. StageFile copies only regular files below the size limit and never
 * replaces a name already staged. Links are never followed: folders are checked with
 * symlink_status, and files are opened without following.
 */
#include "common/feedback/log_sources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <system_error>

#include "common/env/product_env.h"
#include "common/feedback/diagnosis.h"
#include "platform/base/open_no_follow.h"
#include "platform/base/scoped_file.h"
#include "platform/base/wide.h"
#include "platform/machine/known_folders.h"

namespace diagnosis {
namespace {

namespace fs = std::filesystem;

// symlink_status is used rather than status, so a link to a folder does not count as a folder and
// is never walked.
bool IsRealFolder(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

// The entries of `folder` in name order; none when it cannot be listed.
std::vector<fs::directory_entry> SortedEntries(const fs::path& folder) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A listing error stops the loop, and the entries gathered so far are kept.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(*it);
  // This name order fixes the staging order. Because the first staged file of a name wins, it also
  // decides which same-named file is kept.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  return entries;
}

// Visits every entry below `folder` depth first, each folder's entries in name order, with the
// entry's own type (links are not followed, so never entered).
void Walk(const fs::path& folder,
          const std::function<void(const fs::path&, fs::file_type)>& visit) {
  for (const auto& entry : SortedEntries(folder)) {
    std::error_code ec;
    const fs::file_type type = entry.symlink_status(ec).type();
    // An entry whose type cannot be read is neither visited nor descended into.
    if (ec) continue;
    visit(entry.path(), type);
    // Only real folders are descended into; a link reports file_type::symlink and stops here.
    if (type == fs::file_type::directory) Walk(entry.path(), visit);
  }
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

fs::path Path(const std::wstring& wide) { return platform::PathFromWide(wide); }

// A source below a product folder; none when the folder getter gave nothing (an invalid
// component or an unusable temporary folder), so an empty base never names a relative path.
void AddBelow(std::vector<LogSource>& sources, std::string prefix, const std::wstring& base,
              const fs::path& relative, bool single_file) {
  if (base.empty()) return;
  sources.push_back({std::move(prefix), Path(base) / relative, single_file});
}

}  // namespace

bool IsLogFileName(std::string_view name) {
  // A name passes by ending in .log or .xlog, or by starting with logcatd or tombstone (rfind at 0
  // tests the start). So "tombstone_03" passes and "app.log.1" does not.
  return EndsWith(name, ".log") || EndsWith(name, ".xlog") || name.rfind("logcatd", 0) == 0 ||
         name.rfind("tombstone", 0) == 0;
}

std::vector<LogSource> ProductLogSources() {
  const ProductEnv& env = ProductEnv::Instance();
  std::vector<LogSource> sources;

  const std::wstring data = env.DataPath();
  if (!data.empty()) {
    const fs::path components = Path(data) / "Component";
    // Every real folder below Component, at any depth, becomes a "[setup-<name>]" source for its
    // own logs subfolder, in walk order.
    if (IsRealFolder(components)) {
      Walk(components, [&](const fs::path& path, fs::file_type type) {
        if (type == fs::file_type::directory) {
          sources.push_back({"[setup-" + path.filename().string() + "]", path / "logs", false});
        }
      });
    }
  }
  const std::wstring store = env.ComponentFolder(1);
  if (!store.empty()) {
    for (const auto& entry : SortedEntries(Path(store))) {
      const std::string name = entry.path().filename().string();
      std::error_code ec;
      if (entry.symlink_status(ec).type() == fs::file_type::directory && IsVersionName(name)) {
        sources.push_back({"[mirolan-" + name + "]", entry.path() / "logs", false});
      }
    }
  }
  AddBelow(sources, "[kvex]", env.ComponentInstallDir(2), "logs", false);
  AddBelow(sources, "[image]", env.ComponentInstallDir(3), "logs", false);
  AddBelow(sources, "[aow]", env.DataAppDir(), "logs", false);
  // The four single-file sources sit in the product's temporary folder. All four names end in
  // .log, so each passes the log test in StageSource.
  const std::wstring temp = env.TempDir(0);
  AddBelow(sources, "[temp-uninstall]", temp, "uninstall.log", true);
  AddBelow(sources, "[temp-launcher]", temp, "launcher.log", true);
  AddBelow(sources, "[temp-install]", temp, "mirolan_install.log", true);
  AddBelow(sources, "[temp-dxdiag]", temp, "MirolanStore_dxdiag.log", true);
  // When the system temporary folder is unknown, the empty text makes AddBelow skip both of its
  // sources.
  const auto system_temp = platform::TempFolder();
  const std::wstring system_temp_wide = system_temp ? platform::WideFromPath(*system_temp) : L"";
  AddBelow(sources, "[render]", system_temp_wide, "AndroidEmulator", false);
  AddBelow(sources, "[qlvn]", data, fs::path("qlvn_data") / "log", false);
  AddBelow(sources, "[cloud_sdk]", system_temp_wide, "pmox_cgsdk", false);
  return sources;
}

bool StageFile(const fs::path& file, const fs::path& staging, const std::string& name) {
  // The file is opened without following a link and then checked through its descriptor with
  // fstat. That ties the type and size test to the very file that is read.
  platform::ScopedFile in(platform::FOpenNoFollow(file, "rb"));
  struct stat info {};
  if (!in || ::fstat(::fileno(in.get()), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<uint64_t>(info.st_size) >= kMaxDiagnosisFileBytes) {
    return false;
  }
  const fs::path target = staging / name;
  // O_EXCL makes an already staged name fail, so the earlier source of that name wins. O_NOFOLLOW
  // refuses a link placed at the target.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;  // the first file of this name stays
  platform::ScopedFile out(::fdopen(fd, "wb"));
  // If fdopen fails, the descriptor is closed here and ok starts false, so nothing is copied and
  // the empty target is unlinked below.
  if (!out) ::close(fd);
  // What the file held when it was opened: a log still being written stops there.
  uint64_t left = static_cast<uint64_t>(info.st_size);
  bool ok = static_cast<bool>(out);
  char buffer[64 * 1024];
  while (ok && left > 0) {
    const size_t got = std::fread(buffer, 1, std::min<uint64_t>(left, sizeof buffer), in.get());
    if (got == 0) break;  // the file shrank meanwhile: keep what there was
    ok = std::fwrite(buffer, 1, got, out.get()) == got;
    left -= got;
  }
  // The flush surfaces buffered write errors before success is reported.
  ok = ok && std::fflush(out.get()) == 0;
  if (!ok) {
    // The stream is closed before the unlink, so a failed copy leaves no staged file behind.
    out.reset();
    ::unlink(target.c_str());
  }
  return ok;
}

void StageSource(const LogSource& source, const fs::path& staging) {
  // A single-file source is staged as its prefix plus its own name, for example
  // "[temp-install]mirolan_install.log".
  if (source.single_file) {
    if (IsLogFileName(source.path.filename().string())) {
      StageFile(source.path, staging, source.prefix + source.path.filename().string());
    }
    return;
  }
  // A folder source that is missing or a link is skipped. Otherwise every regular, log-named file
  // at any depth is staged flat under the prefix, so of two same-named files in different
  // subfolders only the first in walk order is kept.
  if (!IsRealFolder(source.path)) return;
  Walk(source.path, [&](const fs::path& path, fs::file_type type) {
    const std::string name = path.filename().string();
    if (type == fs::file_type::regular && IsLogFileName(name)) {
      StageFile(path, staging, source.prefix + name);
    }
  });
}

}  // namespace diagnosis
