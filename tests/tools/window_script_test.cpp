// The window lines of qelhost's module scripts against windows that are
// open, which no method of the display modules opens yet: a display frame is
// opened here as the display launcher opens one, on a session of qelriskg
// as run makes it, and the lines act on it as a user does.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "abi/host_display.h"
#include "abi/host_store.h"
#include "platform/boot/assembled_host.h"
#include "platform/host/display/display_manager.h"
#include "platform/host/display/frame_view.h"
#include "platform/host/display/svg_recorder.h"
#include "platform/host/lists/host_lists.h"
#include "tests/support/test_directory.h"
#include "tools/qelhost/qelhost.h"
#include "tools/qelhost/script_line.h"
#include "tools/qelhost/window_calls.h"
#include "tools/qelhost/window_script.h"

namespace {
namespace window_script_test {

namespace fs = std::filesystem;
using qel::platform::DisplayManager;
using qel::platform::HostLists;
using qel::platform::SlistValue;

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

name32 counted(const char* text) {
  name32 n{};
  n.length = static_cast<int16_t>(std::strlen(text));
  std::memcpy(n.name, text, static_cast<std::size_t>(n.length));
  return n;
}

class WindowScriptLines : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root);
    ASSERT_TRUE(qelhost::start_host(host, options));
    std::string problem;
    ASSERT_TRUE(session.load("qelriskg", problem)) << problem;
    testing::internal::CaptureStdout();
    const bool ran = session.init(problem);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "init: result 0\n");
    ASSERT_TRUE(ran) << problem;
  }
  void TearDown() override {
    testing::internal::CaptureStdout();
    session.term();
    testing::internal::GetCapturedStdout();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  // A display frame BYDSPPDF opened from the first display, its argument
  // list leading through BYNAV to a list that holds TITLE1.
  int32_t open_display() {
    HostLists& lists = host.part<HostLists>();
    SLIST* shown = lists.create(nullptr, 84);
    SLIST* args = lists.create(nullptr, 71);
    EXPECT_NE(shown, nullptr);
    EXPECT_NE(args, nullptr);
    if (shown == nullptr || args == nullptr) return 0;
    SlistValue title;
    title.text = "Profit and loss";
    title.text_length = 15;
    EXPECT_EQ(lists.insert(shown, -1, "TITLE1", -1, 'C', title), 0);
    SlistValue link;
    link.whole = shown->id;
    EXPECT_EQ(lists.insert(args, -1, "BYNAV", -1, 'I', link), 0);
    const name32 catalog = counted("RSKGRAF");
    const name32 entry = counted("BYDSPPDF");
    DisplayManager& displays = host.part<DisplayManager>();
    displays.name_env(&frame_env, "frame");
    EXPECT_EQ(displays.frame_run(&frame_env, "QELHELP ", &catalog, &entry, "FRAME   ", 'A', 0, 'C',
                                 32, nullptr, args->id),
              0);
    return displays.newest_open("BYDSPPDF");
  }

  // What a line printed, and why it failed ("" when it did not).
  std::pair<std::string, std::string> line(int number, const std::string& text) {
    testing::internal::CaptureStdout();
    const std::string why = script.run({number, qelhost::split_script_line(text)});
    return {testing::internal::GetCapturedStdout(), why};
  }

  const fs::path root = qel::test::test_directory("qelhost-window-lines");
  qelhost::Options options = [this] {
    qelhost::Options o;
    o.root = root.string();
    o.module_dir = QEL_MODULE_DIR;
    return o;
  }();
  qel::platform::AssembledHost host;
  qelhost::WindowSession session{host, options};
  const fs::path script_dir = root;
  const std::string module = "qelriskg";
  qelhost::WindowScript script{host, session, script_dir, module};
  int frame_env = 0;
};

// windows prints the table with the view of each open window; set edits an
// item of the lists the frame reads (by frame entry or by number), and
// refuses a path that leads nowhere, keeping the settings before it; close
// closes the window as a user does, after which it shows closed, without a
// view, and is no longer found.
TEST_F(WindowScriptLines, SetAndCloseActOnAnOpenWindowAsAUserDoes) {
  const int32_t id = open_display();
  ASSERT_EQ(id, 1);
  const std::string row =
      "  window 1: QELHELP.RSKGRAF.BYDSPPDF.FRAME, display 1, env frame, open, in front\n";
  EXPECT_EQ(line(1, "windows"), std::make_pair("windows:\n" + row +
                                                   "    0 I BYNAV -> list\n"
                                                   "      1 C TITLE1 \"Profit and loss\"\n",
                                               std::string()));

  EXPECT_EQ(line(2, "set BYDSPPDF BYNAV/TITLE1=Rates BYNAV/SCALE=1000"),
            std::make_pair(std::string("set window 1: BYNAV/TITLE1=Rates\n"
                                       "set window 1: BYNAV/SCALE=1000\n"),
                           std::string()));
  EXPECT_EQ(line(3, "set 1 BYNAV/TITLE2=\"Second title\" BYNAV/NOSUCH/X=1 BYNAV/TITLE3=x"),
            std::make_pair(std::string("set window 1: BYNAV/TITLE2=Second title\n"),
                           std::string("BYNAV/NOSUCH/X cannot be set in window 1")));
  const std::string view = host.part<DisplayManager>().window_view(1).text();
  EXPECT_EQ(view,
            "0 I BYNAV -> list\n"
            "  1 C TITLE1 \"Rates\"\n"
            "  1 I SCALE 1000\n"
            "  1 C TITLE2 \"Second title\"\n");

  EXPECT_EQ(line(4, "close BYDSPPDF"),
            std::make_pair(std::string("close window 1: closed by the user\n"), std::string()));
  EXPECT_EQ(line(5, "windows"),
            std::make_pair(std::string("windows:\n  window 1: QELHELP.RSKGRAF.BYDSPPDF.FRAME, "
                                       "display 1, env frame, closed by the user\n"),
                           std::string()));
  EXPECT_EQ(line(6, "close 1"), std::make_pair(std::string(), std::string("no open window 1")));
  EXPECT_EQ(line(7, "set BYDSPPDF BYNAV/TITLE1=x"),
            std::make_pair(std::string(), std::string("no open window of frame BYDSPPDF")));
}

// An answer line queues what the frame's next run writes: the settings in
// order (a number as a number, a list file's items in place of a sublist's),
// then RC, a whole number, and RC_MSG, a text; each line one run.
TEST_F(WindowScriptLines, AnswersAreWhatTheModalFramesNextRunsWrite) {
  write_file(root / "points.xml",
             "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
             "<L xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
             "  <N n=\"MATURITY\">2</N>\n  <N n=\"YIELD\">0.04</N>\n</L>\n");
  DisplayManager& displays = host.part<DisplayManager>();
  EXPECT_EQ(line(1,
                 "answer YLDCURVE RSKGYLD/LABEL=Edited RSKGYLD/POINTS=@points.xml "
                 "RSKGYLD/SHIFT=0.5 RC=0 \"RC_MSG=all done\""),
            std::make_pair(std::string("answer YLDCURVE: queued (1 waiting)\n"), std::string()));
  EXPECT_EQ(line(2, "answer yldcurve RC=4"),
            std::make_pair(std::string("answer yldcurve: queued (2 waiting)\n"), std::string()));
  EXPECT_EQ(line(3, "answer YLDCURVE RC=4.5"),
            std::make_pair(std::string(), std::string("RC=4.5: RC takes a whole number")));
  EXPECT_EQ(displays.queued_answers("YLDCURVE"), 2u);

  // The yield-curve frame run as its launcher runs it, twice.
  HostLists& lists = host.part<HostLists>();
  SLIST* yield = lists.create(nullptr, 84);
  SLIST* points = lists.create(nullptr, 84);
  ASSERT_NE(yield, nullptr);
  ASSERT_NE(points, nullptr);
  SlistValue label;
  label.text = "Curves";
  label.text_length = 6;
  ASSERT_EQ(lists.insert(yield, -1, "LABEL", -1, 'C', label), 0);
  SlistValue sub;
  sub.whole = points->id;
  ASSERT_EQ(lists.insert(yield, -1, "POINTS", -1, 'L', sub), 0);
  const name32 catalog = counted("RSKGRAF");
  const name32 entry = counted("YLDCURVE");
  const auto run_frame = [&] {
    SLIST* args = lists.create(nullptr, 84);
    EXPECT_NE(args, nullptr);
    SlistValue link;
    link.whole = yield->id;
    EXPECT_EQ(lists.insert(args, -1, "RSKGYLD", -1, 'I', link), 0);
    host_frame_params params{};
    params.list = args->id;
    EXPECT_EQ(displays.call_frame("QELHELP ", &catalog, &entry, "FRAME   ", &frame_env, &params),
              0);
    const std::string view = qel::platform::frame_view_of(lists, args->id).text();
    lists.delete_id(args->id, 0);
    return view;
  };
  EXPECT_EQ(run_frame(),
            "0 I RSKGYLD -> list\n"
            "  1 C LABEL \"Edited\"\n"
            "  1 L POINTS list\n"
            "    2 N MATURITY 2\n"
            "    2 N YIELD 0.04\n"
            "  1 N SHIFT 0.5\n"
            "0 I RC 0\n"
            "0 C RC_MSG \"all done\"\n");
  EXPECT_EQ(run_frame(),
            "0 I RSKGYLD -> list\n"
            "  1 C LABEL \"Edited\"\n"
            "  1 L POINTS list\n"
            "    2 N MATURITY 2\n"
            "    2 N YIELD 0.04\n"
            "  1 N SHIFT 0.5\n"
            "0 I RC 4\n");
  EXPECT_EQ(displays.queued_answers("YLDCURVE"), 0u);
  lists.delete_id(yield->id, 1);
}

// The lines of a module script drawn as qelhost --svg draws them: a window
// after the line that changed its lists (set), not after lines that changed
// nothing (windows, a set refused before it changed anything) nor after
// the window closed; the modal frame run by its launcher after an answer
// line, as it ran and answered.
TEST_F(WindowScriptLines, EachLineDrawsTheWindowsItChanged) {
  qel::platform::SvgRecorder pictures(host.part<DisplayManager>());
  std::string why;
  ASSERT_TRUE(pictures.open(root / "pictures", "lines", why)) << why;
  const auto step = [&](int number, const std::string& text) {
    EXPECT_EQ(line(number, text).second, "") << text;
    EXPECT_TRUE(pictures.step(number, text, why)) << why;
    return pictures.steps().back().pictures;
  };
  using Names = std::vector<std::string>;
  ASSERT_EQ(open_display(), 1);
  EXPECT_EQ(step(1, "windows"), Names{"001-BYDSPPDF-w1.svg"}) << "opened before the line";
  EXPECT_EQ(step(2, "windows"), Names{});
  EXPECT_EQ(step(3, "set BYDSPPDF BYNAV/TITLE1=Rates"), Names{"003-BYDSPPDF-w1.svg"});
  EXPECT_EQ(line(4, "set BYDSPPDF BYNAV/NOSUCH/X=1").second,
            "BYNAV/NOSUCH/X cannot be set in window 1");
  EXPECT_TRUE(pictures.step(4, "set BYDSPPDF BYNAV/NOSUCH/X=1", why)) << why;
  EXPECT_EQ(pictures.steps().back().pictures, Names{});
  EXPECT_EQ(step(5, "answer YLDCURVE RSKGYLD/LABEL=Edited RC=0"), Names{});

  // The yield-curve frame's launcher runs it during the next line.
  HostLists& lists = host.part<HostLists>();
  SLIST* yield = lists.create(nullptr, 84);
  SLIST* args = lists.create(nullptr, 84);
  ASSERT_NE(yield, nullptr);
  ASSERT_NE(args, nullptr);
  SlistValue link;
  link.whole = yield->id;
  ASSERT_EQ(lists.insert(args, -1, "RSKGYLD", -1, 'I', link), 0);
  const name32 catalog = counted("RSKGRAF");
  const name32 entry = counted("YLDCURVE");
  host_frame_params params{};
  params.list = args->id;
  ASSERT_EQ(host.part<DisplayManager>().call_frame("QELHELP ", &catalog, &entry, "FRAME   ",
                                                   &frame_env, &params),
            0);
  EXPECT_EQ(step(6, "close BYDSPPDF"),
            (Names{"006-YLDCURVE-m1-run.svg", "006-YLDCURVE-m1-answered.svg"}));
  EXPECT_EQ(step(7, "windows"), Names{});
  const std::string answered = [&] {
    std::ifstream in(root / "pictures" / "006-YLDCURVE-m1-answered.svg", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  EXPECT_NE(answered.find("data-name=\"LABEL\" data-value=\"Edited\""), std::string::npos)
      << answered;
  lists.delete_id(args->id, 0);
  lists.delete_id(yield->id, 1);
}

}  // namespace window_script_test
}  // namespace
