// The step recorder: after each step of a run (a call, a script's line) it
// draws the windows whose lists changed, as pictures in a directory a person
// opens in a browser:
//   - every open window whose frame view differs from the one last drawn of
//     it, to NNN-ENTRY-wID.svg (NNN the step's line, 000 for a single call);
//   - every modal frame that ran during the step, from the views the display
//     manager kept with its run: NNN-ENTRY-mK-run.svg as it ran and
//     NNN-ENTRY-mK-answered.svg after its answer (K counts the modal runs
//     the recorder has drawn, from 1);
//   - index.html, rewritten after each step: every step in order with the
//     pictures it made below its line.
// Pictures already in the directory are left; the index names this run's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qel::platform {

class DisplayManager;

class SvgRecorder {
 public:
  struct Step {
    int line = 0;
    std::string text;
    std::vector<std::string> pictures;  // file names in `dir`, in the order made
  };

  explicit SvgRecorder(DisplayManager& displays);

  // Makes `dir` (and its parents) when missing and writes an index.html
  // headed by `title` with no step yet; false with the reason when the
  // directory cannot be made or written. Modal frames run from here on are
  // drawn.
  bool open(const std::filesystem::path& dir, std::string title, std::string& why);

  // Draws what the step of line `line` changed and rewrites the index;
  // false with the reason when a file cannot be written (the step is kept
  // with the pictures written before).
  bool step(int line, std::string text, std::string& why);

  const std::vector<Step>& steps() const { return steps_; }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  bool write(const std::string& name, const std::string& text, std::string& why) const;
  std::string index() const;

  DisplayManager& displays_;
  std::filesystem::path dir_;
  std::string title_;
  uint64_t seen_serial_ = 0;              // display events up to here are drawn
  int modal_runs_ = 0;                    // modal runs drawn
  std::map<int32_t, std::string> drawn_;  // window id: the view text last drawn
  std::vector<Step> steps_;
};

}  // namespace qel::platform
