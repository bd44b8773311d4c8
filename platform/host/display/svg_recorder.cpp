// The step recorder (svg_recorder.h).
#include "platform/host/display/svg_recorder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/host/display/display_manager.h"
#include "platform/host/display/svg_writer.h"

namespace qel::platform {

namespace fs = std::filesystem;

namespace {

// A frame entry as part of a file name: letters, digits and _ kept, any
// other byte as _.
std::string file_part(std::string_view entry) {
  std::string out;
  for (const char c : entry)
    out += (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? c : '_';
  // An empty entry still gives one character, so the name keeps a part between the line and the
  // window id.
  return out.empty() ? std::string("_") : out;
}

// Padded to at least three digits so that the files of a run sort by line: 7 gives "007", 1234
// stays "1234", and a negative line gives "000".
std::string line_part(int line) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%03d", line < 0 ? 0 : line);
  return buf;
}

}  // namespace

SvgRecorder::SvgRecorder(DisplayManager& displays) : displays_(displays) {}

bool SvgRecorder::open(const fs::path& dir, std::string title, std::string& why) {
  dir_ = dir;
  title_ = std::move(title);
  std::error_code ec;
  if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) {
    why = dir.string() + " is not a directory";
    return false;
  }
  if (!fs::is_directory(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir)) {
      why = "the directory " + dir.string() + " cannot be made: " +
            (ec ? ec.message() : std::string("it is not there after making it"));
      return false;
    }
  }
  // Starting at the newest serial leaves out modal frames that ran before the recorder was opened;
  // the first step asks only for later events.
  seen_serial_ = displays_.last_serial();
  return write("index.html", index(), why);
}

bool SvgRecorder::step(int line, std::string text, std::string& why) {
  // The step is stored before anything is drawn, so the index lists it even when a picture fails.
  steps_.push_back({line, std::move(text), {}});
  Step& step = steps_.back();
  const std::string prefix = line_part(line) + "-";
  bool ok = true;
  // After the first failure nothing more is drawn, so `why` keeps that reason; a picture is listed
  // only once its file is written.
  const auto draw = [&](const std::string& name, const SvgSubject& subject, const FrameView& view) {
    if (!ok) return;
    ok = write(name, svg_picture(subject, view), why);
    if (ok) step.pictures.push_back(name);
  };

  // The modal frames that ran during the step, in the order they ran.
  for (const DisplayEvent& e : displays_.events_after(seen_serial_)) {
    // Advanced before the filter and whether or not drawing succeeds, so no later step meets the
    // event again. A modal frame whose picture failed is therefore not retried, unlike a window.
    seen_serial_ = std::max(seen_serial_, e.serial);
    if (e.call != "call_frame" || e.entry.empty()) continue;  // refused before it ran
    const std::string name =
        prefix + file_part(e.entry) + "-m" + std::to_string(++modal_runs_) + "-";
    draw(name + "run.svg", {e.entry, 0, "run"}, e.frame_at_run);
    draw(name + "answered.svg", {e.entry, 0, "answered"}, e.frame_after);
  }
  // The open windows whose lists changed since they were last drawn.
  for (const WindowRow& row : displays_.windows()) {
    if (row.editor) continue;  // an editor window has no frame view to draw
    if (!row.open) {
      // Forgetting a closed window means that its id, if seen open again, is drawn even with the
      // same text.
      drawn_.erase(row.id);
      continue;
    }
    const FrameView view = displays_.window_view(row.id);
    std::string text_now = view.text();
    // `made` tells a new window from a known one; without it, a new window with an empty view text
    // would equal the fresh empty entry and never be drawn.
    auto [at, made] = drawn_.try_emplace(row.id);
    if (!made && at->second == text_now) continue;
    draw(prefix + file_part(row.entry) + "-w" + std::to_string(row.id) + ".svg",
         {row.entry, row.id, {}}, view);
    // The text counts as drawn only after a successful write. Otherwise the entry goes, and the
    // next step tries the window again, also when an earlier failure made `draw` do nothing.
    if (ok)
      at->second = std::move(text_now);
    else
      drawn_.erase(at);
  }
  // The index is rewritten even after a failed picture, with its own reason, so that it cannot
  // replace the picture's.
  std::string index_why;
  const bool indexed = write("index.html", index(), index_why);
  if (ok && !indexed) why = index_why;
  return ok && indexed;
}

bool SvgRecorder::write(const std::string& name, const std::string& text, std::string& why) const {
  const fs::path path = dir_ / name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    why = path.string() + " cannot be written: " + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Kept because fclose may change errno before the message is built.
  const int error = errno;
  // fclose stands first so that the file is closed after a short write too; buffered bytes may
  // also fail only here.
  if (std::fclose(f) != 0 || !written) {
    why = path.string() + " cannot be written: " + std::strerror(written ? errno : error);
    return false;
  }
  return true;
}

// The index as XHTML, which a browser shows and an XML parser reads.
std::string SvgRecorder::index() const {
  std::string out =
      "<!DOCTYPE html>\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n"
      "<meta charset=\"utf-8\"/>\n<title>" +
      svg_text(title_) +
      "</title>\n<style>body{font-family:sans-serif;margin:1em}"
      "section{border-top:1px solid #ccc;margin-top:1em}h2{font-family:monospace;font-size:1em}"
      "figure{margin:.5em 0}img{max-width:100%;border:1px solid #ddd}"
      "p.none{color:#777}</style>\n</head>\n<body>\n<h1>" +
      svg_text(title_) + "</h1>\n";
  for (const Step& s : steps_) {
    out += "<section class=\"step\" data-line=\"" + std::to_string(s.line) + "\">\n<h2>";
    if (s.line > 0) out += "line " + std::to_string(s.line) + ": ";
    out += svg_text(s.text) + "</h2>\n";
    if (s.pictures.empty()) out += "<p class=\"none\">no window changed</p>\n";
    // The names are relative to the index, which lies in the same directory.
    for (const std::string& p : s.pictures)
      out += "<figure data-file=\"" + svg_text(p) + "\"><img src=\"" + svg_text(p) + "\" alt=\"" +
             svg_text(p) + "\"/><figcaption><a href=\"" + svg_text(p) + "\">" + svg_text(p) +
             "</a></figcaption></figure>\n";
    out += "</section>\n";
  }
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace qel::platform
