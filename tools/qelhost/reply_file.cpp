// The file a run line writes its reply to.
#include "tools/qelhost/reply_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace qelhost {

ReplyFile::~ReplyFile() { discard(); }

// Touches only the fresh file, never the named one, and leaves fd_ at -1 and fresh_ empty, so a
// second call does nothing. That lets the destructor run it after a successful write too.
void ReplyFile::discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!fresh_.empty()) unlink(fresh_.c_str());
  fresh_.clear();
}

bool ReplyFile::open(const qel::platform::HostPaths& paths, const std::string& name,
                     std::string& error) {
  // An object opened a second time drops its unfinished file first.
  discard();
  qel::platform::MappedPath mapped;
  if (paths.map(name, &mapped) != 0) {
    error = "the reply file " + name + " is not a path under the root";
    return false;
  }
  text_ = mapped.text;
  local_ = mapped.local;
  const std::string cannot = "cannot write the reply to " + text_ + ": ";
  // A drive alone ("C:\") is the drive's directory, no file.
  if (text_.size() == 3) {
    error = cannot + "it is a directory";
    return false;
  }
  struct stat st {};
  // lstat does not follow links, so a link to a directory passes here and is itself replaced by
  // the rename in write().
  if (lstat(local_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error = cannot + "it is a directory";
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(local_.parent_path(), ec);
  if (ec) {
    error = cannot + ec.message();
    return false;
  }
  // A name of its own beside the file, so that the file is replaced only
  // once the whole reply is written.
  static unsigned made = 0;
  // For reply.xml in process 412 the first name is ".reply.xml.qelhost-412-0". O_EXCL refuses a
  // name that exists, and only that failure is tried again, with the next number.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path fresh =
        local_.parent_path() / ("." + local_.filename().string() + ".qelhost-" +
                                std::to_string(getpid()) + "-" + std::to_string(made++));
    fd_ = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      fresh_ = std::move(fresh);
      return true;
    }
    if (errno != EEXIST) break;
  }
  error = cannot + std::strerror(errno);
  return false;
}

bool ReplyFile::write(std::string_view reply, std::string& error) {
  const std::string cannot = "cannot write the reply to " + text_ + ": ";
  if (fd_ < 0) {
    error = cannot + "no file was made for it";
    return false;
  }
  // A write may take only part of the reply, so the loop goes on from `done`. A signal's
  // interruption is retried, and a write of 0 bytes is reported as EIO.
  for (std::size_t done = 0; done < reply.size();) {
    const ssize_t n = ::write(fd_, reply.data() + done, reply.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = cannot + std::strerror(n < 0 ? errno : EIO);
      // The reason is taken from errno first, as the close and unlink in discard() may change it.
      discard();
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // Closing can still report a failed write, so it comes before the rename. fd_ is reset at once,
  // so that discard() does not close the same number again.
  const int closed = close(fd_);
  fd_ = -1;
  if (closed != 0) {
    error = cannot + std::strerror(errno);
    discard();
    return false;
  }
  if (rename(fresh_.c_str(), local_.c_str()) != 0) {
    error = cannot + std::strerror(errno);
    discard();
    return false;
  }
  fresh_.clear();
  return true;
}

}  // namespace qelhost
