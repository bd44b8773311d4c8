// The file a qelhost run line ending in "> FILE" writes its reply to. FILE is
// a path text under the root, as the host maps the modules' paths
// (platform/host/files/paths.h): "C:\out\reply.xml", or a name without a
// drive taken from the host's current directory (C:\). A text that would
// leave the root is refused. The file is made before the call, beside the
// one named, so that a place that cannot be written refuses the line before
// anything is called; the reply is written into it and then put in place of
// the named file, which an existing file, or a link, is replaced by whole.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/host/files/paths.h"

namespace qelhost {

class ReplyFile {
 public:
  ReplyFile() = default;
  ~ReplyFile();  // removes the file made beside the named one when it was not put in place
  ReplyFile(const ReplyFile&) = delete;
  ReplyFile& operator=(const ReplyFile&) = delete;

  // Maps `name` under the root, makes the directories it lies in when they
  // are missing and a fresh file beside it; false with the reason in `error`.
  bool open(const qel::platform::HostPaths& paths, const std::string& name, std::string& error);
  // Writes `reply` into the fresh file and puts that in place of the named
  // one; false with the reason in `error`, the named file then as it was.
  bool write(std::string_view reply, std::string& error);
  // The file's full path text ("C:\out\reply.xml"), as messages name it.
  const std::string& text() const { return text_; }

 private:
  void discard();

  std::string text_;
  std::filesystem::path local_;
  std::filesystem::path fresh_;  // the file made beside it; empty once put in place
  int fd_ = -1;
};

}  // namespace qelhost
