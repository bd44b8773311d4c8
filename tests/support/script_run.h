// An example window script (examples/NAME.qelrun) run end to end for the
// tool tests: the libraries it reads made under a root of the suite's own
// (the example result libraries by examples/results/import.sh, or data
// sets by qelhost lib import), the script's
// lines run in this process as qelhost run runs them, with the step
// recorder drawing the windows after each line, and what each line printed,
// drew and left open kept for the suite's checks. Also the checks every
// such run shares: the index names every picture, and the program run on
// the same script draws the same pictures.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/boot/assembled_host.h"
#include "platform/host/display/display_manager.h"
#include "platform/host/display/frame_view.h"
#include "platform/host/display/svg_recorder.h"
#include "tests/support/qelhost_process.h"
#include "tests/support/svg_reading.h"
#include "tests/support/test_directory.h"
#include "tools/qelhost/qelhost.h"
#include "tools/qelhost/script_line.h"
#include "tools/qelhost/window_calls.h"
#include "tools/qelhost/window_script.h"

namespace qel::test::script {

namespace fs = std::filesystem;
using qel::platform::FrameView;
using qel::platform::WindowRow;

// A picture the recorder drew after a line, with the window's row and view
// at that step. A modal frame's picture has a row of window 0 naming its
// entry, the view it was drawn from (as the frame ran, or after its
// answer) and that phase.
struct Drawn {
  std::string file;
  WindowRow row;
  FrameView view;
  std::string phase;  // a modal frame's: "run" or "answered"; else empty
};

// The libraries a script reads: data sets imported by qelhost lib import
// (a file of the source tree and the member it becomes) and the --lib
// assignments. With neither, the example result libraries.
struct Libraries {
  struct DataSet {
    std::string file, member;
  };
  std::vector<DataSet> data_sets;
  std::vector<std::string> assigned;  // LIBREF=PATH, as --lib takes it
};

// What a line of the script did.
struct Line {
  int number = 0;
  std::string text;
  std::string printed;
  std::string why;                     // why it failed; empty when it did not
  std::vector<Drawn> drawn;            // the pictures of its step
  std::vector<WindowRow> open;         // the windows open after it
  std::map<int32_t, FrameView> views;  // their views

  // Whether the line calls `method` (or is that command word).
  bool is(const std::string& method) const {
    return text == method || text.starts_with(method + " ");
  }
};

// The window a picture's name names ("NNN-ENTRY-wID.svg"); 0 for another
// (a modal frame's).
inline int32_t window_of_picture(const std::string& file) {
  const std::size_t w = file.rfind("-w");
  if (w == std::string::npos || !file.ends_with(".svg")) return 0;
  try {
    return std::stoi(file.substr(w + 2, file.size() - 4 - (w + 2)));
  } catch (...) {
    return 0;
  }
}

// The pictures in a directory, by name.
inline std::vector<std::string> pictures_in(const fs::path& at) {
  std::vector<std::string> files;
  for (const std::string& f : file_names(at))
    if (f.ends_with(".svg")) files.push_back(f);
  return files;
}

// One example script's run. The directory holds the root (root/), the
// pictures drawn in this process (in-process/) and the program's
// (program/).
struct ExampleRun {
  std::string example;  // examples/EXAMPLE.qelrun
  fs::path dir;
  std::vector<Line> lines;            // each line after "module NAME"
  std::vector<std::string> pictures;  // in the order drawn
  Libraries libraries;

  fs::path root() const { return dir / "root"; }
  std::string script_name() const { return "examples/" + example + ".qelrun"; }
  fs::path script() const { return fs::path(QEL_SOURCE_DIR) / script_name(); }

  // Imports the libraries and runs the script; a failure that stops the
  // run fails the calling suite's setup.
  void start(const std::string& name, Libraries with = {}) {
    example = name;
    libraries = std::move(with);
    dir = fs::temp_directory_path() / ("qelhost-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(root());
    if (libraries.data_sets.empty() && libraries.assigned.empty()) {
      const auto [status, printed] = import_example_results(root());
      ASSERT_EQ(status, 0) << printed;
    }
    for (const Libraries::DataSet& d : libraries.data_sets) {
      const Outcome imported = run_qelhost(
          {"--root", root().string(), "lib", "import", d.file, d.member}, QEL_SOURCE_DIR);
      ASSERT_EQ(imported.status, 0) << d.file << ": " << imported.out << imported.err;
    }
    run_in_process();
  }

  // --root and the --lib options that run qelhost on the libraries.
  std::vector<std::string> library_options() const {
    if (libraries.data_sets.empty() && libraries.assigned.empty())
      return result_library_options(root());
    std::vector<std::string> options{"--root", root().string()};
    for (const std::string& lib : libraries.assigned) options.insert(options.end(), {"--lib", lib});
    return options;
  }

  void clear() {
    lines.clear();
    pictures.clear();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  // The lines that call `method`.
  std::vector<const Line*> lines_of(const std::string& method) const {
    std::vector<const Line*> out;
    for (const Line& l : lines)
      if (l.is(method)) out.push_back(&l);
    return out;
  }

  std::string picture(const std::string& file) const {
    return read_file(dir / "in-process" / file);
  }

  std::vector<std::string> pictures_sorted() const {
    std::vector<std::string> sorted = pictures;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }

  // The index names every picture drawn, in the order drawn, and no other;
  // every picture is in the directory.
  void expect_index_names_every_picture() const {
    const std::string html = read_file(dir / "in-process" / "index.html");
    const svg::XmlDoc doc = svg::parse(html);
    ASSERT_NE(doc, nullptr) << "well formed";
    std::vector<std::string> named, shown;
    svg::each_element(xmlDocGetRootElement(doc.get()), [&](xmlNode* n) {
      if (svg::is(n, "figure")) named.push_back(svg::attribute(n, "data-file"));
      if (svg::is(n, "img")) shown.push_back(svg::attribute(n, "src"));
    });
    EXPECT_EQ(named, pictures);
    EXPECT_EQ(shown, pictures);
    EXPECT_EQ(pictures_in(dir / "in-process"), pictures_sorted());
  }

  // qelhost run on the same script: exit 0 and the same pictures, by name
  // and by content.
  void expect_program_draws_same_pictures() const {
    std::vector<std::string> args = library_options();
    args.insert(args.end(), {"--svg", (dir / "program").string(), "run", script_name()});
    const Outcome run = run_qelhost(args, QEL_SOURCE_DIR, 120);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> files = pictures_in(dir / "program");
    EXPECT_EQ(files, pictures_sorted());
    EXPECT_FALSE(files.empty());
    for (const std::string& f : files)
      EXPECT_EQ(read_file(dir / "program" / f), picture(f)) << f;
  }

 private:
  // The script's lines run as run_window_script runs them, each line's
  // output captured, the windows drawn into dir/in-process.
  void run_in_process() {
    using qel::platform::DisplayManager;
    const std::vector<qelhost::NumberedLine> all = qelhost::script_lines(read_file(script()));
    ASSERT_FALSE(all.empty());
    ASSERT_TRUE(all.front().text.starts_with("module ")) << all.front().text;
    const std::string module = all.front().text.substr(7);
    qelhost::Options options;
    options.root = root().string();
    options.module_dir = QEL_MODULE_DIR;
    const std::vector<std::string> libs = library_options();
    for (std::size_t i = 2; i < libs.size(); i += 2) options.libs.push_back(libs[i + 1]);
    qel::platform::AssembledHost host;
    DisplayManager& displays = host.part<DisplayManager>();
    qel::platform::SvgRecorder recorder(displays);
    std::string why;
    ASSERT_TRUE(recorder.open(dir / "in-process", example + ".qelrun", why)) << why;
    // The modal runs the recorder draws after a step: those whose events
    // came after the previous step's.
    uint64_t seen = displays.last_serial();
    ASSERT_TRUE(qelhost::start_host(host, options));
    qelhost::WindowSession session(host, options);
    ASSERT_TRUE(session.load(module, why)) << why;
    testing::internal::CaptureStdout();
    const bool initialised = session.init(why);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "init: result 0\n");
    ASSERT_TRUE(initialised) << why;
    {
      qelhost::WindowScript run(host, session, script().parent_path(), module);
      for (auto l = all.begin() + 1; l != all.end(); ++l) {
        Line line;
        line.number = l->number;
        line.text = l->text;
        testing::internal::CaptureStdout();
        line.why = run.run(*l);
        line.printed = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(recorder.step(l->number, l->text, why)) << why;
        for (const WindowRow& row : displays.windows())
          if (row.open) {
            line.open.push_back(row);
            line.views.emplace(row.id, displays.window_view(row.id));
          }
        std::vector<qel::platform::DisplayEvent> modal;
        for (qel::platform::DisplayEvent& e : displays.events_after(seen))
          if (e.call == "call_frame" && !e.entry.empty()) modal.push_back(std::move(e));
        seen = displays.last_serial();
        std::size_t modal_pictures = 0;
        for (const std::string& file : recorder.steps().back().pictures) {
          const int32_t window = window_of_picture(file);
          if (window == 0 && modal_pictures / 2 < modal.size()) {
            // A modal run's two pictures, in the order the recorder draws them.
            const qel::platform::DisplayEvent& e = modal[modal_pictures / 2];
            const bool run_phase = modal_pictures++ % 2 == 0;
            WindowRow row;
            row.entry = e.entry;
            line.drawn.push_back({file, row, run_phase ? e.frame_at_run : e.frame_after,
                                  run_phase ? "run" : "answered"});
            continue;
          }
          const auto row = displays.window(window);
          line.drawn.push_back(
              {file, row.value_or(WindowRow{}), row ? displays.window_view(row->id) : FrameView{}, {}});
        }
        lines.push_back(std::move(line));
      }
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(session.term(), 0);
    testing::internal::GetCapturedStdout();
    for (const auto& step : recorder.steps())
      for (const std::string& file : step.pictures) pictures.push_back(file);
  }
};

}  // namespace qel::test::script
