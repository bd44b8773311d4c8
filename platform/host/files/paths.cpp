// Windows-style path texts under the host's root directory.
#include "platform/host/files/paths.h"

#include <system_error>
#include <vector>

#include "abi/host_files.h"
#include "platform/host/text/ascii_case.h"

namespace qel::platform {
namespace {

// Turns Windows-style texts into local paths under one root, and back. parse splits a text into
// drive and components without touching the disk; map joins them to the current directory, builds
// the Windows and the local form side by side and has inside_root check where links lead; text_of
// goes the other way. mutex_ guards the root and the current directory, and map copies both out
// before it asks the file system anything.
bool is_separator(char c) { return c == '\\' || c == '/'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// canonical fails for a path that does not exist; callers see that as an empty path.
std::filesystem::path canonical_or_empty(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::path c = std::filesystem::canonical(p, ec);
  return ec ? std::filesystem::path() : c;
}

}  // namespace

HostPaths::HostPaths(Host&) {
  std::error_code ec;
  root_ = canonical_or_empty(std::filesystem::current_path(ec));
}

// The root is kept canonical because inside_root compares it, component by component, with
// resolved paths; a root kept as a link would not match. A failure leaves the old root.
bool HostPaths::set_root(const std::filesystem::path& root) {
  std::filesystem::path c = canonical_or_empty(root);
  std::error_code ec;
  if (c.empty() || !std::filesystem::is_directory(c, ec)) return false;
  std::lock_guard lock(mutex_);
  root_ = std::move(c);
  return true;
}

std::filesystem::path HostPaths::root() const {
  std::lock_guard lock(mutex_);
  return root_;
}

// Both a drive and a leading separator are needed: "C:\data" is taken, "C:data" and "\data" are
// not. The directory need not exist.
bool HostPaths::set_current(std::string_view text) {
  char drive = 0;
  std::vector<std::string> parts;
  bool absolute = false;
  if (!parse(text, &drive, &parts, &absolute) || drive == 0 || !absolute) return false;
  std::lock_guard lock(mutex_);
  current_drive_ = drive;
  current_parts_ = std::move(parts);
  return true;
}

std::string HostPaths::current() const {
  std::lock_guard lock(mutex_);
  std::string text{current_drive_, ':', '\\'};
  for (std::size_t i = 0; i < current_parts_.size(); ++i) {
    if (i > 0) text += '\\';
    text += current_parts_[i];
  }
  return text;
}

// For example "c:\data\.\env1" gives drive C, absolute, and the parts data and env1; "c:data"
// gives drive C, not absolute. On false the outputs may be half filled and must not be used.
bool HostPaths::parse(std::string_view text, char* drive, std::vector<std::string>* parts,
                      bool* absolute) {
  *drive = 0;
  *absolute = false;
  parts->clear();
  if (text.find('\0') != std::string_view::npos) return false;
  std::size_t i = 0;
  if (text.size() >= 2 && text[1] == ':') {
    if (!is_letter(text[0])) return false;
    *drive = ascii_upper(text[0]);
    i = 2;
  } else if (!text.empty() && text[0] == '/') {
    return false;  // a local absolute path
  }
  if (i < text.size() && is_separator(text[i])) {
    // Two leading separators are refused only without a drive; in "C:\\data" the loop below skips
    // the extra one.
    if (*drive == 0 && i + 1 < text.size() && is_separator(text[i + 1])) return false;  // \\server
    *absolute = true;
  }
  while (i < text.size()) {
    while (i < text.size() && is_separator(text[i])) ++i;
    std::size_t end = i;
    while (end < text.size() && !is_separator(text[end])) ++end;
    if (end == i) break;
    std::string_view part = text.substr(i, end - i);
    i = end;
    if (part == ".") continue;
    // ".." is refused, not folded, even in "a\..\b". The drive's own colon has been passed
    // already.
    if (part == ".." || part.find(':') != std::string_view::npos) return false;
    parts->emplace_back(part);
  }
  return true;
}

int32_t HostPaths::map(const char* text, int32_t length, MappedPath* out) const {
  if (text == nullptr) return host_path_missing;
  const std::string_view view =
      length < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(length));
  return map(view, out);
}

int32_t HostPaths::map(std::string_view text, MappedPath* out) const {
  char drive = 0;
  std::vector<std::string> parts;
  bool absolute = false;
  if (!parse(text, &drive, &parts, &absolute)) return host_path_missing;

  std::vector<std::string> full;
  std::filesystem::path root;
  {
    std::lock_guard lock(mutex_);
    root = root_;
    // A text without a drive, or with the current drive and no leading "\",
    // continues the current directory.
    if (drive == 0) {
      drive = current_drive_;
      if (!absolute) full = current_parts_;
    } else if (!absolute && drive == current_drive_) {
      // Only the current drive has a directory: with C:\data current, "C:env1" becomes
      // C:\data\env1, but "D:env1" becomes D:\env1.
      full = current_parts_;
    }
  }
  // An empty root would make the local path relative to the process's directory.
  if (root.empty()) return host_path_missing;
  full.insert(full.end(), parts.begin(), parts.end());

  std::string windows{drive, ':', '\\'};
  std::filesystem::path local = root / std::string(1, drive);
  for (std::size_t k = 0; k < full.size(); ++k) {
    if (k > 0) windows += '\\';
    windows += full[k];
    local /= full[k];
  }
  if (windows.size() > static_cast<std::size_t>(host_path_max)) return host_path_missing;
  if (!inside_root(root, local)) return host_path_missing;
  // Written only on success; null when just the check is wanted.
  if (out != nullptr) {
    out->text = std::move(windows);
    out->local = std::move(local);
  }
  return 0;
}

bool HostPaths::inside_root(const std::filesystem::path& root, const std::filesystem::path& local) {
  // Whatever part of the path exists already is resolved through its links;
  // the rest is only names below it.
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(local, ec);
  if (ec) return false;
  auto r = root.begin();
  auto p = resolved.begin();
  // Comparing components rather than characters keeps /srv/rootx out of /srv/root.
  for (; r != root.end(); ++r, ++p)
    if (p == resolved.end() || *p != *r) return false;
  return true;
}

std::string HostPaths::text_of(const std::filesystem::path& local) const {
  const std::filesystem::path root = this->root();
  std::error_code ec;
  const std::filesystem::path rel = std::filesystem::relative(local, root, ec);
  if (ec || rel.empty()) return {};
  auto it = rel.begin();
  const std::string drive = it->string();
  // map makes only upper-case drive folders. The root itself (".") and paths above it ("..") fail
  // here too.
  if (drive.size() != 1 || !(drive[0] >= 'A' && drive[0] <= 'Z')) return {};
  std::string text = drive + ":\\";
  bool first = true;
  for (++it; it != rel.end(); ++it) {
    const std::string part = it->string();
    if (part == "..") return {};
    if (part.empty() || part == ".") continue;
    if (!first) text += '\\';
    text += part;
    first = false;
  }
  return text;
}

}  // namespace qel::platform
