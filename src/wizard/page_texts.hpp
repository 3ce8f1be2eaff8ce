// The texts the wizard builds at run time from the setup records: joined phrases, kept
// apart from the window so they can be checked on their own.
#pragma once

#include <functional>
#include <string>

#include "format/records.hpp"

namespace quill {

// The maker's web site; the bundle offer's link appends the sister product's page to it.
inline constexpr char kMakerWebSite[] = "https://www.quillset.example/";

struct WelcomeTitles {
  std::wstring first;   // welcometitle
  std::wstring second;  // welcometitle2
};

// The install welcome sentence for `title`, whole when `width_of` (the bold title font's
// width of a text) fits `available`, else split after "Welcome to the...".
WelcomeTitles SplitWelcomeTitle(const std::wstring& title, int available,
                                const std::function<int(const std::wstring&)>& width_of);

struct WelcomeTexts {
  std::wstring caption;
  std::wstring welcomelabel;
  std::wstring clicknext1;            // uninstall mode only
  std::wstring welcometitle;          // uninstall mode only; install mode splits
  std::wstring uninstallfinishlabel;  // uninstall mode only
};

WelcomeTexts InstallWelcomeTexts(const SetupRecord& record);
// `title`: the installed product's title, as its App Paths key holds it.
WelcomeTexts UninstallWelcomeTexts(const std::wstring& title);

// What the welcome page's Next writes on the later pages for the chosen record.
struct InstallTexts {
  std::wstring installpathlabel;
  std::wstring installpath;
  std::wstring clicknext2;
  std::wstring installinglabel;
  std::wstring finishlabel;
  std::wstring launch;
};

InstallTexts InstallTextsFor(const SetupRecord& chosen, bool bundle_chosen, const std::wstring& base_folder);

struct BundleOfferTexts {
  std::wstring installnormalradio;
  std::wstring installbundleradio;
  std::wstring bundlelink;
  bool show_brisk_note = false;
};

BundleOfferTexts BundleOfferTextsFor(const SetupRecord& setup, const BundleRecord& bundle);
std::string BundleLinkAddress(const BundleRecord& bundle);

// The boxes of the install path, shared by the wizard and the silent run.
inline constexpr wchar_t kFolderPathMessage[] =
    L"Please enter the full path of a folder, beginning with a drive letter (such as C:\\) or with \\\\ "
    L"and a network share (such as \\\\server\\share).";
inline constexpr wchar_t kEngineNotStartedStatus[] = L"The installation could not be started.";
std::wstring SetupDataProblemMessage(const std::wstring& status);
std::wstring InstallFailedMessage(const std::wstring& status);

// The title of a record as wide text.
std::wstring TitleOf(const SetupRecord& record);

}  // namespace quill
