// The installer window's clicks: the install button, the options, the terms and privacy links
// and the install folder's picker with its drive advice.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <system_error>

#include "common/log/logger.h"
#include "common/utils/text.h"
#include "platform/base/wide.h"
#include "platform/folder_picker/folder_picker.h"
#include "platform/machine/drive_table.h"
#include "report/installer_events.h"
#include "src/tool/start_unwaited.h"
#include "src/wrapper/install_window.h"
#include "src/wrapper/install_window_texts.h"
#include "src/wrapper/tiny_message_box.h"

namespace mirolan {
namespace {

constexpr char kDefaultWebBase[] = "https://www.zorvane.com";

// The web host of the terms and privacy pages: MIROLAN_WEB_BASE when it is an http or https
// URL (the browser gets nothing else), else the default.
std::string WebBase() {
  // Trailing slashes are trimmed so the page paths can be appended directly. A base ending in "//"
  // loses both slashes.
  std::string base = kDefaultWebBase;
  if (const char* value = std::getenv("MIROLAN_WEB_BASE")) {
    const std::string text = value;
    if (IsWebUrl(text)) base = text;
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace

bool IsWebUrl(std::string_view url) {
  const auto starts = [&](std::string_view scheme) {
    return url.size() > scheme.size() &&
           std::equal(scheme.begin(), scheme.end(), url.begin(), [](char lower, char c) {
             return std::tolower(static_cast<unsigned char>(c)) == lower;
           });
  };
  return starts("http://") || starts("https://");
}

// Each window action goes through a replaceable function. open_url checks the scheme again here,
// so only http or https links reach the opener.
WindowServices WindowServices::Defaults() {
  WindowServices services;
  // The boxes take the window's caption (their parent's).
  services.message_box = [](ui::HWND parent, std::wstring_view title, std::wstring_view content,
                            const FeedbackGroupInfo& group, std::wstring_view confirm_text,
                            std::wstring_view cancel_text) {
    return TinyMessageBox::Show(parent, title, content, group, confirm_text, cancel_text);
  };
  services.feedback_box = [](ui::HWND parent, const FeedbackGroupInfo& group) {
    return FeedbackTipBox::Show(parent, group);
  };
  services.browse_folder = [](ui::HWND owner) { return platform::BrowseForFolder(owner, L""); };
  services.open_url = [](const std::string& url) {
    if (!IsWebUrl(url)) return;
    StartUnwaited("the web link's opener", utils::Utf8ToWide(url), L"");
  };
  services.store_running = &StoreWatcher::StoreRuns;
  return services;
}

// The click is reported before the install starts.
void InstallWindow::OnClickButtonInstall() {
  report::ReportClick(report::kInstallStartCard, "install_btn");
  StartInstall();
}

// An option's click arrives before it toggles: its new value is the opposite of its selection.
void InstallWindow::OnClickOptionAuthorize() {
  const bool ticked = !authorize_option_->IsSelected();
  // Stored first, then the main button is enabled only while the agreement is ticked.
  config_.agreement_selected_.store(ticked);
  UpdateMainButton(ticked);
  report::ReportClick(report::kInstallStartCard, "authorize_option", report::SetupParam(ticked));
}

void InstallWindow::OnClickOptionStartMenu() {
  const bool ticked = !start_menu_option_->IsSelected();
  // The start-menu link is stored as a bool, while the desktop link and auto start are stored as 1
  // or 0. StartInstall and SwitchCard use the same forms.
  config_.create_start_menu_link_.store(ticked);
  report::ReportClick(report::kCustomInstallCard, "start_menu_option", report::SetupParam(ticked));
}

void InstallWindow::OnClickOptionDesktopLink() {
  const bool ticked = !desktop_link_option_->IsSelected();
  config_.create_desktop_link_.store(ticked ? 1 : 0);
  report::ReportClick(report::kCustomInstallCard, "desktop_link_option", report::SetupParam(ticked));
}

void InstallWindow::OnClickOptionAutoStart() {
  const bool ticked = !auto_start_option_->IsSelected();
  config_.auto_start_market_.store(ticked ? 1 : 0);
  report::ReportClick(report::kCustomInstallCard, "auto_start_option", report::SetupParam(ticked));
}

void InstallWindow::OnClickButtonAgreement() {
  report::ReportClick(report::kInstallStartCard, "terms_label");
  // With no opener set, the click is only reported.
  if (services_.open_url) services_.open_url(WebBase() + kTermsPagePath);
}

void InstallWindow::OnClickButtonPolicy() {
  report::ReportClick(report::kInstallStartCard, "terms_label");
  if (services_.open_url) services_.open_url(WebBase() + kPrivacyPagePath);
}

// No picker, a cancel or an empty path changes nothing. A path that is not a directory is created,
// and if it still is not one, nothing changes.
void InstallWindow::OnClickButtonBrowse() {
  if (!services_.browse_folder) return;
  const std::optional<std::filesystem::path> chosen = services_.browse_folder(GetHWND());
  if (!chosen || chosen->empty()) return;
  std::error_code ec;
  if (!std::filesystem::is_directory(*chosen, ec)) {
    std::filesystem::create_directories(*chosen, ec);
    if (!std::filesystem::is_directory(*chosen, ec)) return;
  }
  // The install folder is a "Mirolan" folder under the chosen one, so D:\Games becomes
  // D:\Games\Mirolan.
  install_path_edit_->SetText(platform::WideFromPath(*chosen / "Mirolan"));

  // A folder outside every drive has no letter to name: no advice.
  const std::optional<wchar_t> drive = platform::DriveOfPath(*chosen);
  // A letter of 0 means no recommendation and no advice. With 'C' recommended, choosing 'D' shows
  // the box unless 'D' is in the SSD list, and choosing 'C' shows nothing.
  const wchar_t recommended = config_.install_drive_letter_;
  if (recommended == 0 || !drive || *drive == recommended) return;
  const auto& ssd = config_.ssd_drive_letters_;
  if (std::find(ssd.begin(), ssd.end(), *drive) != ssd.end() || !services_.message_box) return;
  services_.message_box(GetHWND(), L"安装建议", DriveAdviceText(*drive, recommended),
                        feedback_group_, L"确定", L"");
}

}  // namespace mirolan
