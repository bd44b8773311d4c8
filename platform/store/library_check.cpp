// Checking libraries on disk (library_check.h).
#include "platform/store/library_check.h"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/host/files/member_names.h"
#include "platform/host/files/process_names.h"
#include "platform/store/member.h"
#include "platform/store/schema.h"
#include "platform/store/store_status.h"
#include "platform/store/validate.h"

namespace qel::store {
namespace {

namespace fs = std::filesystem;
using platform::pid_of;
using platform::process_gone;

// The longest integrity-check message a finding keeps.
constexpr std::size_t integrity_text_max = 200;

// A member file's stem: a host name in lower case.
bool lower_member_name(std::string_view stem) {
  return platform::host_name_valid(stem) &&
         std::none_of(stem.begin(), stem.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// The SQLite member kind of an extension; nothing for another.
std::optional<MemberKind> sqlite_kind(std::string_view extension) {
  for (const MemberKind kind : {MemberKind::data, MemberKind::view, MemberKind::catalog})
    if (extension == member_extension(kind)) return kind;
  return std::nullopt;
}

bool member_extension_known(std::string_view extension) {
  return std::any_of(std::begin(platform::host_member_types), std::end(platform::host_member_types),
                     [&](const platform::HostMemberType& t) { return extension == t.extension; });
}

// The pid of a writer's temporary ".<member>.<extension>.<pid>-<n>.tmp"
// (dataset_writer.cpp, catalog.cpp), or 0 for another name.
pid_t temporary_pid(std::string_view name) {
  if (name.size() < 2 || name[0] != '.' || !name.ends_with(".tmp")) return 0;
  name = name.substr(1, name.size() - 5);
  const std::size_t first = name.find('.');
  const std::size_t second = first == std::string_view::npos ? first : name.find('.', first + 1);
  if (second == std::string_view::npos) return 0;
  const std::string_view stem = name.substr(0, first);
  const std::string_view extension = name.substr(first + 1, second - first - 1);
  const std::string_view rest = name.substr(second + 1);
  const std::size_t dash = rest.find('-');
  if (!lower_member_name(stem) || !sqlite_kind(extension) || dash == std::string_view::npos)
    return 0;
  const std::string_view serial = rest.substr(dash + 1);
  if (serial.empty() ||
      !std::all_of(serial.begin(), serial.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  return pid_of(rest.substr(0, dash));
}

// A prepared statement and a connection closed at scope end.
struct Stmt {
  sqlite3_stmt* s = nullptr;
  ~Stmt() { sqlite3_finalize(s); }
};
struct Db {
  sqlite3* db = nullptr;
  ~Db() { sqlite3_close_v2(db); }
};

// The application id of a SQLite database file by its header, or nothing
// for a file that is not one.
std::optional<uint32_t> sqlite_application_id(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  unsigned char header[100];
  std::size_t got = 0;
  while (got < sizeof header) {
    const ssize_t n = ::read(fd, header + got, sizeof header - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  static const char magic[] = "SQLite format 3";  // with its NUL: 16 bytes
  if (got < sizeof header || std::memcmp(header, magic, sizeof magic) != 0) return std::nullopt;
  return (uint32_t{header[68]} << 24) | (uint32_t{header[69]} << 16) | (uint32_t{header[70]} << 8) |
         uint32_t{header[71]};
}

// A member file as a reader sees it: nothing when it is sound, else the
// finding. The file is opened read-only and changed in no way.
std::optional<CheckFinding> check_member(const fs::path& path, MemberKind kind) {
  const auto finding = [&](CheckProblem problem, std::string reason) {
    return std::optional<CheckFinding>(CheckFinding{problem, path, std::move(reason)});
  };
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return finding(CheckProblem::damaged, std::string("cannot be read: ") + std::strerror(errno));
  if (!S_ISREG(st.st_mode))
    return finding(CheckProblem::damaged, S_ISLNK(st.st_mode)   ? "a symbolic link, not a file"
                                          : S_ISDIR(st.st_mode) ? "a directory, not a file"
                                                                : "a special file, not a file");
  const std::optional<uint32_t> id = sqlite_application_id(path);
  if (!id) return finding(CheckProblem::foreign, "not a SQLite database");
  if (*id != static_cast<uint32_t>(app_id_dataset) &&
      *id != static_cast<uint32_t>(app_id_catalog)) {
    char reason[80];
    std::snprintf(reason, sizeof reason, "a SQLite database of another application (id 0x%08X)",
                  *id);
    return finding(CheckProblem::foreign, reason);
  }
  const std::string object = path.filename().string();
  Db db;
  if (open_member_read(path, false, object, &db.db) != 0)
    return finding(CheckProblem::damaged, store_last_failure().reason);
  // The first read finds a journal SQLite would roll back: a read-only
  // connection cannot, and says so.
  int rc = exec_sql(db.db, "BEGIN");
  Stmt probe;
  if (rc == SQLITE_OK)
    rc = sqlite3_prepare_v2(db.db, "SELECT count(*) FROM sqlite_schema", -1, &probe.s, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(probe.s);
  if (rc != SQLITE_ROW) {
    const int extended = sqlite3_extended_errcode(db.db);
    if (extended == SQLITE_READONLY_ROLLBACK)
      return finding(CheckProblem::hot_journal,
                     "a writer died in a transaction; the next writer rolls it back");
    if ((extended & 0xff) == SQLITE_BUSY || (extended & 0xff) == SQLITE_LOCKED)
      return finding(CheckProblem::in_use, "locked by a writer");
    return finding(CheckProblem::damaged, sqlite3_errmsg(db.db));
  }
  MemberInfo info;
  if (validate_member(db.db, kind, object, &info) != 0)
    return finding(CheckProblem::damaged, store_last_failure().reason);
  Stmt integrity;
  rc = sqlite3_prepare_v2(db.db, "PRAGMA integrity_check(1)", -1, &integrity.s, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(integrity.s);
  if (rc != SQLITE_ROW) return finding(CheckProblem::damaged, sqlite3_errmsg(db.db));
  const unsigned char* text = sqlite3_column_text(integrity.s, 0);
  const std::string result =
      text != nullptr ? std::string(reinterpret_cast<const char*>(text)) : std::string();
  if (result == "ok") return std::nullopt;
  std::string first = result.substr(0, result.find('\n'));
  if (first.size() > integrity_text_max) first.resize(integrity_text_max);
  return finding(CheckProblem::damaged, "integrity check: " + first);
}

// Rolls a member's hot journal back as the next writer would: the first read
// of a connection that may write does it.
void roll_back(const fs::path& path) {
  Db db;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  if (sqlite3_open_v2(sqlite_path(path).c_str(), &db.db, flags, nullptr) == SQLITE_OK &&
      configure_connection(db.db) == SQLITE_OK)
    exec_sql(db.db, "BEGIN; SELECT count(*) FROM sqlite_schema; COMMIT");
}

// One name of a directory and what it is (a link not followed).
struct Name {
  std::string name;
  bool directory = false;
};

// The names of a directory in byte order; false with the reason when it
// cannot be read or holds more than the check takes.
bool names_of(const fs::path& dir, std::vector<Name>* names, std::string* why) {
  names->clear();
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (names->size() == check_directory_names_max) {
      *why = "more than " + std::to_string(check_directory_names_max) + " names";
      return false;
    }
    std::error_code type_ec;
    const bool directory = fs::is_directory(it->symlink_status(type_ec)) && !type_ec;
    names->push_back({it->path().filename().string(), directory});
  }
  if (ec) {
    *why = "cannot be read: " + ec.message();
    return false;
  }
  std::sort(names->begin(), names->end(),
            [](const Name& a, const Name& b) { return a.name < b.name; });
  return true;
}

// Tells a finding, cleaned first when `clean` and it is safe to.
class Checker {
 public:
  Checker(bool clean, const CheckSink& each) : clean_(clean), each_(each) {}

  // The files of one library directory (not its subdirectories); false when
  // the directory could not be read (told as a finding).
  bool check_files(const fs::path& dir, std::vector<Name>* names) {
    std::string why;
    if (!names_of(dir, names, &why)) {
      tell({CheckProblem::not_checked, dir, why});
      return false;
    }
    ++summary_.libraries;
    std::vector<std::string_view> present;
    for (const Name& n : *names)
      if (!n.directory) present.push_back(n.name);
    for (const Name& n : *names)
      if (!n.directory) check_file(dir, n.name, present);
    return true;
  }

  // A directory of Q\WORK named by a pid: stale when its process is gone.
  bool stale_work(const fs::path& dir, std::string_view name) {
    const pid_t pid = pid_of(name);
    if (pid == 0 || !process_gone(pid)) return false;
    CheckFinding f{CheckProblem::stale_work, dir / std::string(name),
                   "its process " + std::to_string(pid) + " is gone"};
    if (clean_) {
      std::error_code ec;
      fs::remove_all(f.path, ec);
      if (ec)
        f.reason += "; cannot be removed: " + ec.message();
      else
        f.removed = true;
    }
    tell(f);
    return true;
  }

  void tell(const CheckFinding& f) {
    if (!f.removed) ++summary_.left;
    each_(f);
  }

  const CheckSummary& summary() const { return summary_; }

 private:
  void check_file(const fs::path& dir, const std::string& name,
                  const std::vector<std::string_view>& present) {
    const fs::path path = dir / name;
    if (const pid_t pid = temporary_pid(name)) {
      if (!process_gone(pid)) {
        tell({CheckProblem::in_use, path,
              "the temporary of a writer that runs (process " + std::to_string(pid) + ")"});
        return;
      }
      CheckFinding f{CheckProblem::stale_temporary, path,
                     "its writer, process " + std::to_string(pid) + ", is gone"};
      if (clean_) {
        if (::unlink(path.c_str()) == 0)
          f.removed = true;
        else
          f.reason += std::string("; cannot be removed: ") + std::strerror(errno);
      }
      tell(f);
      return;
    }
    const std::string_view view(name);
    // A journal belongs to the member beside it, whose check tells it.
    if (view.ends_with("-journal")) {
      const std::string_view member = view.substr(0, view.size() - 8);
      const std::size_t dot = member.rfind('.');
      if (dot != std::string_view::npos && lower_member_name(member.substr(0, dot)) &&
          sqlite_kind(member.substr(dot + 1))) {
        if (std::find(present.begin(), present.end(), member) == present.end())
          tell({CheckProblem::foreign, path, "the journal of a member that is not there"});
        return;
      }
    }
    const std::size_t dot = view.rfind('.');
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : view.substr(dot + 1);
    if (!member_extension_known(extension)) {
      tell({CheckProblem::foreign, path, "no member extension"});
      return;
    }
    const std::string_view stem = view.substr(0, dot);
    if (!lower_member_name(stem)) {
      tell({CheckProblem::misnamed, path,
            platform::host_name_valid(stem)
                ? "a member's file is named in lower case"
                : "a member name is 1 to 32 letters, digits and _, not beginning with a digit"});
      return;
    }
    ++summary_.members;
    const std::optional<MemberKind> kind = sqlite_kind(extension);
    if (!kind) return;  // opaque members are members by their existence
    std::optional<CheckFinding> found = check_member(path, *kind);
    if (found && found->problem == CheckProblem::hot_journal && clean_) {
      roll_back(path);
      std::optional<CheckFinding> after = check_member(path, *kind);
      if (!after || after->problem != CheckProblem::hot_journal) {
        found->removed = true;
        tell(*found);
        found = std::move(after);
      } else {
        found->reason += "; it cannot be rolled back here";
      }
    }
    if (found) tell(*found);
  }

  bool clean_;
  const CheckSink& each_;
  CheckSummary summary_;
};

// A directory and its subdirectories, depth first in name order.
void walk(Checker& checker, const fs::path& dir, const fs::path& work, int depth) {
  std::vector<Name> names;
  if (!checker.check_files(dir, &names)) return;
  for (const Name& n : names) {
    if (!n.directory) continue;
    if (dir == work && checker.stale_work(dir, n.name)) continue;
    if (depth + 1 > check_depth_max) {
      checker.tell({CheckProblem::not_checked, dir / n.name,
                    "deeper than " + std::to_string(check_depth_max) + " directories"});
      continue;
    }
    walk(checker, dir / n.name, work, depth + 1);
  }
}

}  // namespace

const char* check_problem_text(CheckProblem problem) {
  switch (problem) {
    case CheckProblem::damaged: return "damaged member";
    case CheckProblem::hot_journal: return "hot journal";
    case CheckProblem::foreign: return "foreign file";
    case CheckProblem::misnamed: return "not a member name";
    case CheckProblem::stale_temporary: return "stale temporary";
    case CheckProblem::in_use: return "in use";
    case CheckProblem::stale_work: return "stale WORK library";
    case CheckProblem::not_checked: return "not checked";
  }
  return "unknown";
}

CheckSummary check_library(const fs::path& directory, bool clean, const CheckSink& each) {
  Checker checker(clean, each);
  std::vector<Name> names;
  checker.check_files(directory, &names);
  return checker.summary();
}

CheckSummary check_root(const fs::path& root, bool clean, const CheckSink& each) {
  Checker checker(clean, each);
  std::vector<Name> drives;
  std::string why;
  if (!names_of(root, &drives, &why)) {
    checker.tell({CheckProblem::not_checked, root, why});
    return checker.summary();
  }
  const fs::path work = root / "Q" / "WORK";
  for (const Name& d : drives)
    if (d.directory && d.name.size() == 1 && d.name[0] >= 'A' && d.name[0] <= 'Z')
      walk(checker, root / d.name, work, 0);
  return checker.summary();
}

}  // namespace qel::store
