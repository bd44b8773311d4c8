// qelhost as a user runs it: the built program in a child process, its help
// and error texts compared with the golden files in tests/tools/golden, the
// worked examples of examples/README run and compared with what the README
// shows, and numbers printed with every digit read back exactly; and its COM
// roads in this process, where the engine's counters show what was called
// and what was given back.
//
// Every run has a time limit, so a command that blocks fails its test instead
// of hanging the suite. QEL_TEST_QELHOST names another qelhost to run (an
// older build, say); QEL_UPDATE_GOLDEN=1 rewrites the golden files from what
// the program prints.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/boot/assembled_host.h"
#include "platform/engine/automation.h"
#include "platform/engine/com_objects.h"
#include "platform/engine/component_engine.h"
#include "platform/host/files/paths.h"
#include "platform/host/host.h"
#include "platform/host/modules/appendages.h"
#include "platform/host/modules/loader.h"
#include "platform/store/catalog.h"
#include "platform/xml/vxexml.h"
#include "src/riskcomp/subcomponents.h"
#include "tests/support/qelhost_process.h"
#include "tests/support/test_directory.h"
#include "tools/qelhost/com_roads.h"
#include "tools/qelhost/component_instance.h"
#include "tools/qelhost/script_line.h"

namespace {

namespace fs = std::filesystem;
using qel::test::import_example_results;
using qel::test::Outcome;
using qel::test::qelhost_path;
using qel::test::read_file;
using qel::test::run_qelhost;

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A list document framed as qelhost and the codec write it.
std::string document(const std::string& items) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
         "<L xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xsi:noNamespaceSchemaLocation=\"slist.xsd\">\n" +
         items + "</L>\n";
}

// The shortest text that reads back as the value.
std::string shortest(double v) {
  char buf[40];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

// --- Help and error texts ---------------------------------------------------

// The listing the bad-input script of the type components prints before and
// after its bad requests: the names and attributes of every type and data
// source components.qelrun saves, between two lines that print a status line
// alone (GetWEVScoringModelNames answers no reply), which mark where it
// begins and ends.
const char listing_mark[] = "CounterpartyTypes.GetWEVScoringModelNames ENVS.TYPES";
const std::vector<std::string> type_listing = {
    listing_mark,
    "CounterpartyTypes.GetCounterpartyTypeNames ENVS.TYPES \"\"",
    "CounterpartyTypes.GetCounterpartyTypeAttributes ENVS.TYPES CORPORATE",
    "CounterpartyTypes.GetCounterpartyTypeAttributes ENVS.TYPES SOVEREIGN",
    "MitigationTypes.GetMitigationTypeNames ENVS.TYPES \"\"",
    "MitigationTypes.GetMitigationTypeAttributes ENVS.TYPES PLEDGE",
    "InstrumentTypes.GetInstrumentTypeNames ENVS.TYPES \"\"",
    "InstrumentTypes.GetInstrumentTypeAttributes ENVS.TYPES BOND",
    "InstrumentTypes.GetInstrumentTypeAttributes ENVS.TYPES SWAP",
    "PortfolioDataSources.GetPortfolioDataSourceNames ENVS.TYPES COUNTERPARTY \"\"",
    "PortfolioDataSources.GetPortfolioDataSourceAttributes ENVS.TYPES COUNTERPARTY RATINGS",
    "PortfolioDataSources.GetPortfolioDataSourceNames ENVS.TYPES MITIGATION \"\"",
    "PortfolioDataSources.GetPortfolioDataSourceNames ENVS.TYPES TDATA \"\"",
    listing_mark,
};

// --- Replies written to files ------------------------------------------------

// The lines of a run script that end in "> FILE", and what each leaves: the
// file (a path under the root, as the root's directories hold it) with
// exactly its reply, or a reply document whose own status is given (one
// that names its connection, which differs from run to run), or no file
// (where one was there before, it is left as it was); the line it prints on
// standard output, and what standard error says of it (after the script's
// name and the line number). "$TMP" in a line stands for the files'
// directory.
struct ReplyFileLine {
  const char* line;
  const char* file;  // under the root; null for none
  std::optional<std::string> contents;
  std::optional<long> reply_status;
  const char* printed;  // null: no status line
  const char* told;     // null: nothing told
};

// A reply document as a method answers it: without the newline qelhost
// prints after it.
std::string answered(const std::string& items) {
  std::string text = document(items);
  text.pop_back();
  return text;
}

const std::string old_reply = "an older reply\n";
const std::string kept_text = "kept\n";
const std::string outside_text = "outside the root\n";
constexpr auto no_text = std::nullopt;
constexpr auto no_status = std::nullopt;

const std::vector<ReplyFileLine> reply_file_lines = {
    // Written, in directories made for it; the reply is not printed.
    {"NewEnvironment @env.xml > C:\\made\\deep\\new.xml", "C/made/deep/new.xml",
     answered("  <N n=\"status\">           0</N>\n"), no_status,
     "NewEnvironment: status 0 (reply written to C:\\made\\deep\\new.xml)", nullptr},
    // A name without a drive is taken from C:\.
    {"OpenEnvironment WORK.DEMO > opened.xml", "C/opened.xml",
     answered("  <N n=\"status\">           0</N>\n"), no_status,
     "OpenEnvironment: status 0 (reply written to C:\\opened.xml)", nullptr},
    // A reply whose status is 1 is written, and the line fails.
    {"OpenEnvironment WORK.NOSUCH > \"C:\\out\\no such.xml\"", "C/out/no such.xml",
     answered("  <N n=\"status\">           1</N>\n"
              "  <S n=\"message\"><![CDATA[Failed to open the environment WORK.NOSUCH.]]></S>\n"),
     no_status, "OpenEnvironment: status 0 (reply written to C:\\out\\no such.xml)",
     "OpenEnvironment replied with status 1"},
    // An existing file is replaced.
    {"GetEnvInfo > C:\\out\\old.xml", "C/out/old.xml", no_text, 0,
     "GetEnvInfo: status 0 (reply written to C:\\out\\old.xml)", nullptr},
    // No reply text: an empty file, from a method that fails and from a
    // component's method that answers 0 with no text.
    {"CheckPath x > C:\\out\\check.txt", "C/out/check.txt", "", no_status,
     "CheckPath: status 3 (reply written to C:\\out\\check.txt)", "CheckPath answered status 3"},
    {"CounterpartyTypes.GetWEVScoringModelNames WORK.DEMO > C:\\out\\wev.txt", "C/out/wev.txt", "",
     no_status,
     "CounterpartyTypes.GetWEVScoringModelNames: status 0 (reply written to C:\\out\\wev.txt)",
     nullptr},
    // A quoted > is an argument: the reply is printed.
    {"CheckPath \">\"", nullptr, no_text, no_status, "CheckPath: status 3",
     "CheckPath answered status 3"},
    // A line that calls nothing leaves the file as it was.
    {"Nope > C:\\keep.xml", "C/keep.xml", kept_text, no_status, nullptr, "Risk has no method Nope"},
    {"CheckPath > C:\\keep.xml", "C/keep.xml", kept_text, no_status, nullptr,
     "CheckPath takes 1 argument (pathName), 0 given"},
    // Out of the root: by .., by a local path, by a link to a file or a
    // directory outside it.
    {"GetEnvInfo > C:\\out\\..\\..\\up.xml", nullptr, no_text, no_status, nullptr,
     "the reply file C:\\out\\..\\..\\up.xml is not a path under the root"},
    {"GetEnvInfo > $TMP/abs.xml", nullptr, no_text, no_status, nullptr,
     "the reply file $TMP/abs.xml is not a path under the root"},
    {"GetEnvInfo > C:\\linked.xml", nullptr, no_text, no_status, nullptr,
     "the reply file C:\\linked.xml is not a path under the root"},
    {"GetEnvInfo > C:\\outside\\in.xml", nullptr, no_text, no_status, nullptr,
     "the reply file C:\\outside\\in.xml is not a path under the root"},
    // A link that leads nowhere yet is replaced by the file, under the root.
    {"GetEnvInfo > C:\\escape.xml", "C/escape.xml", no_text, 0,
     "GetEnvInfo: status 0 (reply written to C:\\escape.xml)", nullptr},
    // Places that cannot hold the file.
    {"GetEnvInfo > C:\\dir.xml", nullptr, no_text, no_status, nullptr,
     "cannot write the reply to C:\\dir.xml: it is a directory"},
    {"GetEnvInfo > C:", nullptr, no_text, no_status, nullptr,
     "cannot write the reply to C:\\: it is a directory"},
    {"GetEnvInfo > C:\\plain.txt\\x.xml", "C/plain.txt", "plain\n", no_status, nullptr,
     "cannot write the reply to C:\\plain.txt\\x.xml: Not a directory"},
    // A > not followed by exactly one word, and lines that answer no text.
    {"GetEnvInfo >", nullptr, no_text, no_status, nullptr, "the > at column 12 names no file"},
    {"GetEnvInfo > a.xml b.xml", "C/a.xml", no_text, no_status, nullptr,
     "the > at column 12 is followed by more than one word: \"> FILE\" ends the line"},
    {"release CounterpartyTypes > C:\\released.txt", "C/released.txt", no_text, no_status, nullptr,
     "a release line answers no reply to write to a file"},
    {"GetCounterpartyTypesInterface > C:\\iface.txt", "C/iface.txt", no_text, no_status,
     "GetCounterpartyTypesInterface: status 0",
     "GetCounterpartyTypesInterface answered an interface object, not a text: nothing was written "
     "to C:\\iface.txt"},
};

// --- Lines of module scripts ---------------------------------------------------

// Lines of a qelriskg script that are refused, each with what standard
// error says of it (after the script's name and the line number); "$TMP"
// stands for the files' directory. None but the unpacking statuses calls a
// method; the script goes on after each.
struct WindowLine {
  const char* line;
  const char* told;
  bool called = false;  // the method was called and answered a status
};

const std::vector<WindowLine> window_lines = {
    {"close", "a close line is \"close ID|ENTRY\""},
    {"close 1 2", "a close line is \"close ID|ENTRY\""},
    {"close @bonds.xml", "a close line is \"close ID|ENTRY\""},
    {"close 7", "no open window 7"},
    {"close 0", "no open window 0"},
    {"close BYDSPPDF", "no open window of frame BYDSPPDF"},
    {"close BY-DSP", "BY-DSP is neither a window number nor a frame entry name"},
    {"answer", "an answer line is \"answer ENTRY PATH=VALUE...\""},
    {"answer YLDCURVE", "an answer line is \"answer ENTRY PATH=VALUE...\""},
    {"answer 5 RC=0", "5 is no frame entry name"},
    {"answer YLDCURVE RC", "RC: a setting is PATH=VALUE"},
    {"answer YLDCURVE =1", "=1: the path names no item"},
    {"answer YLDCURVE RSKGYLD//LABEL=x", "RSKGYLD//LABEL=x: the path holds an empty item name"},
    {"answer YLDCURVE RSKGYLD/=x", "RSKGYLD/=x: the path holds an empty item name"},
    {"answer YLDCURVE RC=done", "RC=done: RC takes a whole number"},
    {"answer YLDCURVE RC=1.5", "RC=1.5: RC takes a whole number"},
    {"answer YLDCURVE RC_MSG=@bonds.xml", "RC_MSG=@bonds.xml: RC_MSG takes a text"},
    {"answer YLDCURVE RSKGYLD/BONDS=@", "RSKGYLD/BONDS=@: the @ names no file"},
    {"answer YLDCURVE RSKGYLD/BONDS=@none.xml",
     "RSKGYLD/BONDS=@none.xml: cannot read $TMP/none.xml: No such file or directory"},
    {"answer YLDCURVE @bonds.xml", "@bonds.xml: a setting is PATH=VALUE, not @FILE"},
    {"set", "a set line is \"set ID|ENTRY PATH=VALUE...\""},
    {"set 1", "a set line is \"set ID|ENTRY PATH=VALUE...\""},
    {"set 1 TITLE1=x", "no open window 1"},
    {"set BYDSPPLC TITLE1=x", "no open window of frame BYDSPPLC"},
    {"windows now", "a windows line is \"windows\" alone"},
    {"lists all", "a lists line is \"lists\" alone"},
    {"module qelrisky", "the module can be chosen only by the first line"},
    {"class Risk", "a module script calls the window methods of qelriskg, not a class"},
    {"rskg_query > C:\\q.xml", "a line of a module script writes no reply to a file"},
    {"@bonds.xml", "a line begins with the name of a method, not @bonds.xml"},
    {"rskg_init",
     "rskg_init is the object's init, which qelhost runs itself before the first method and "
     "after the last"},
    {"rskg_query \"", "the quote at column 12 is not closed"},
    {"nope", "qelriskg has no method nope"},
    {"99", "qelriskg has no method at slot 99 (slots 0 to 11)"},
    {"rskg_open_selector --id", "rskg_open_selector: --id needs a value"},
    {"rskg_open_selector --int x",
     "rskg_open_selector: --int x: not a whole number from -2147483648 to 2147483647"},
    {"rskg_open_selector --nope",
     "rskg_open_selector: unknown argument --nope (--text T, --int N, --id N, --list FILE.xml or "
     "--object)"},
    {"rskg_open_display --list bonds.xml",
     "rskg_open_display: rskg_open_display takes an object (--object) as argument 1, not a host "
     "list"},
    {"rskg_open_display --object --list none.xml",
     "rskg_open_display: cannot read $TMP/none.xml: No such file or directory"},
    {"rskg_debug @none.txt",
     "rskg_debug: argument 1: cannot read $TMP/none.txt: No such file or directory"},
    // The method is called and answers the status of its argument unpacking.
    {"rskg_open_selector",
     "rskg_open_selector answered -2003: too few arguments: fewer than the routine takes", true},
    {"rskg_query --id 1",
     "rskg_query answered -2004: too many arguments: more than the routine takes", true},
    {"rskg_open_selector --text a",
     "rskg_open_selector answered -2006: an argument of the wrong kind: one is not the kind the "
     "routine takes at its position",
     true},
};

// The root a run of the reply-file script works under: the files and links
// its lines find there, and a directory beside it (outside) that its links
// lead to.
void make_reply_file_root(const fs::path& root) {
  const fs::path outside = root.string() + "-outside";
  fs::create_directories(root / "C" / "out");
  fs::create_directories(root / "C" / "dir.xml");
  fs::create_directories(outside);
  write_file(root / "C" / "out" / "old.xml", old_reply);
  write_file(root / "C" / "keep.xml", kept_text);
  write_file(root / "C" / "plain.txt", "plain\n");
  write_file(outside / "target.xml", outside_text);
  fs::create_directory_symlink(outside, root / "C" / "outside");
  fs::create_symlink(outside / "target.xml", root / "C" / "linked.xml");
  fs::create_symlink(outside / "escaped.xml", root / "C" / "escape.xml");
}

// Files the cases read, made once in a directory of their own; "$TMP" in an
// argument or the golden text stands for it.
class QelhostFiles : public testing::Test {
 protected:
  static constexpr auto limit =
      static_cast<std::uintmax_t>(qel::platform::vxexml_whole_document_bytes);

  static void SetUpTestSuite() {
    char pattern[] = "/tmp/qelhost_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    const std::string matrix = read_file(fs::path(QEL_SOURCE_DIR) / "examples/matrix.xml");
    write_file(dir / "bad-tag.xml", document("  <L n=\"A\">\n    <N n=\"A\">1</N>\n  </N>\n"));
    write_file(dir / "junk.xml", matrix + "trailing words\n");
    write_file(dir / "nul.xml", matrix + std::string(1, '\0') + "trailing words\n");
    write_file(dir / "bad-number.xml", document("  <N n=\"A\">one</N>\n"));
    write_file(dir / "empty-file.xml", "");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Scripts of qelhost run, each with a line it cannot call and a line after it.
    write_file(dir / "bad-quote.qelrun", "CheckPath x\nCheckPath \"open\nGetEnvInfo\n");
    write_file(dir / "missing-file.qelrun", "NewEnvironment @none.xml\nGetEnvInfo\n");
    write_file(dir / "bad-lines.qelrun",
               "# every line but the comments fails\n"
               "Nope\n"
               "CheckPath\n"
               "GetEnvInfo extra\n"
               "GetAnalysisList abc\n"
               "GetAnalysisList 2147483648\n"
               "SetParent x\n"
               "@env.xml\n"
               "class Risk\n"
               "GetEnvInfo \"\n");
    // Calls the COM object refuses by name, each told with its line, and a
    // case-blind name it finds.
    write_file(dir / "refusals.qelrun",
               "Nope\n"
               "SetParent x\n"
               "CheckPath\n"
               "SetCurrencyDisplay EUR yes\n"
               "GetAnalysisList 2147483648\n"
               "getenvinfo\n");
    // Lines of the components a Risk instance makes that are refused: a
    // component after its release, a factory's failure told again, lines
    // after release Risk for a component not asked for before, and releases
    // that hold nothing; a component held still answers after release Risk.
    write_file(dir / "component-refusals.qelrun",
               "CounterpartyTypes.GetCounterpartyTypeDefaults x\n"
               "release CounterpartyTypes\n"
               "CounterpartyTypes.GetCounterpartyTypeDefaults x\n"
               "release CounterpartyTypes\n"
               "Methods.GetEntry A\n"
               "Methods.GetEntry B\n"
               "InstrumentTypes.GetInstrumentTypeDefaults x\n"
               "release MitigationTypes\n"
               "release Nope\n"
               "release Risk\n"
               "GetEnvInfo\n"
               "release Risk\n"
               "InstrumentTypes.GetInstrumentTypeDefaults x\n"
               "MitigationTypes.GetMitigationTypeDefaults x\n");
    write_file(dir / "component-class.qelrun",
               "class CounterpartyTypes\nGetCounterpartyTypeDefaults x\n");
    write_file(dir / "stop.qelrun", "class Risk\nGetEnvInfo x\nCheckPath x\nGetEnvInfo\n");
    write_file(dir / "other-class.qelrun", "# no such class\nclass Nope\nGetEnvInfo\n");
    write_file(dir / "bad-class-line.qelrun", "class Risk Other\nGetEnvInfo\n");
    // Names of 70,000 characters to the methods that look objects up by
    // name, with the portfolio example's environment open.
    write_file(dir / "long-name.txt", std::string(70000, 'A'));
    // The modules without qeltrn, whose factory then cannot make Methods.
    fs::create_directory(dir / "no-methods");
    for (const fs::directory_entry& m : fs::directory_iterator(QEL_MODULE_DIR))
      if (m.path().filename() != "qeltrn.so")
        fs::create_symlink(m.path(), dir / "no-methods" / m.path().filename());
    write_file(dir / "long-matrix.xml",
               document("  <S n=\"INPUTDS\"><![CDATA[" + std::string(70000, 'A') +
                        "]]></S>\n  <N n=\"TRANSFORM\">1</N>\n"));
    write_file(dir / "long-names.qelrun",
               "OpenEnvironment ENVS.PORTFOLIO\n"
               "GetOutputDetail @long-name.txt\n"
               "CheckReportKind @long-name.txt\n"
               "GetRiskreportOpenInfo RUN @long-name.txt \"\"\n"
               "GetRiskreportOpenInfo @long-name.txt POSREPORT \"\"\n"
               "GetProperty @long-name.txt PROJECT\n"
               "GetProperty @long-name.txt VARIABLE\n"
               "GetProperty DAILY @long-name.txt\n"
               "GetPackageList @long-name.txt \"\"\n"
               "GetEntriesInPackage @long-name.txt RISK32\n"
               "GetInputdsInfo @long-name.txt\n"
               "GetMatrixColumnsRows @long-matrix.xml\n");
    // Requests the type components refuse, or take and are made to delete
    // again, with the environment components.qelrun saved open.
    const std::string name32(32, 'N'), name33(33, 'N'), name70k(70000, 'N');
    const auto request = [](const std::string& name, const std::string& more) {
      return document("  <S n=\"NAME\"><![CDATA[" + name + "]]></S>\n" + more);
    };
    const auto variables = [](std::initializer_list<const char*> names) {
      std::string items = "  <L n=\"VARIABLES\">\n";
      for (const char* n : names) items += std::string("    <S><![CDATA[") + n + "]]></S>\n";
      return items + "  </L>\n";
    };
    const auto mapping = [](std::initializer_list<std::pair<const char*, const char*>> pairs) {
      std::string items = "  <S n=\"LOCATION\"><![CDATA[ENVS.RATINGS]]></S>\n  <L n=\"VARIABLES\">\n";
      for (const auto& [var, column] : pairs)
        items += std::string("    <L>\n      <S n=\"VARNAME\"><![CDATA[") + var +
                 "]]></S>\n      <S n=\"NAME\"><![CDATA[" + column + "]]></S>\n    </L>\n";
      return items + "  </L>\n";
    };
    write_file(dir / "types-malformed.xml", document("  <S n=\"NAME\"><![CDATA[BROKEN]]>\n"));
    write_file(dir / "types-name0.xml", request("", ""));
    write_file(dir / "types-name32.xml", request(name32, ""));
    write_file(dir / "types-name33.xml", request(name33, ""));
    write_file(dir / "types-source33.xml", request(name33, mapping({})));
    write_file(dir / "types-name70k.txt", name70k);
    write_file(dir / "types-name70k.xml", request(name70k, ""));
    write_file(dir / "types-repeat.xml",
               request("REPEATED", variables({"CPRATING", "CPSECTOR", "CPRATING"})));
    write_file(dir / "types-instrument-repeat.xml",
               request("REPEATED", variables({"CURRENCY", "CFDATA", "CURRENCY"})));
    write_file(dir / "types-source-repeat.xml",
               request("REPEATED", mapping({{"CPRATING", "GRADE"}, {"CPRATING", "SCORE"}})));
    write_file(dir / "types-unknown.xml", request("UNKNOWN", variables({"CPRATING", "NOSUCH"})));
    write_file(dir / "types-mitigation-unknown.xml",
               request("UNKNOWN", variables({"MTHAIRCUT", "CPRATING"})));
    write_file(dir / "types-source-unknown.xml",
               request("UNKNOWN", mapping({{"CPRATING", "GRADE"}, {"NOSUCH", "COLUMN"}})));
    write_file(dir / "types-instrument-unknown.xml",
               request("UNKNOWN", variables({"CURRENCY", "NOSUCH"})));
    std::string listing;
    for (const std::string& line : type_listing) listing += line + "\n";
    write_file(dir / "types-bad-input.qelrun",
               "OpenEnvironment ENVS.TYPES\n"
               "# Each component asked for first, so that both listings print alike.\n"
               "CounterpartyTypes.GetCounterpartyTypeDefaults ENVS.TYPES\n"
               "MitigationTypes.GetMitigationTypeDefaults ENVS.TYPES\n"
               "InstrumentTypes.GetInstrumentTypeDefaults ENVS.TYPES\n"
               "PortfolioDataSources.GetPortfolioDataSourceDefaults COUNTERPARTY ENVS.TYPES\n" +
                   listing +
                   "# Documents that are no list XML.\n"
                   "CounterpartyTypes.SetCounterpartyTypeAttributes ENVS.TYPES @types-malformed.xml\n"
                   "MitigationTypes.SetMitigationTypeAttributes ENVS.TYPES @types-malformed.xml\n"
                   "InstrumentTypes.SetInstrumentTypeAttributes ENVS.TYPES @types-malformed.xml\n"
                   "PortfolioDataSources.SetPortfolioDataSourceAttributes ENVS.TYPES COUNTERPARTY "
                   "@types-malformed.xml\n"
                   "CounterpartyTypes.GetCounterpartyTypeNames ENVS.TYPES @types-malformed.xml\n"
                   "PortfolioDataSources.GetPortfolioDataSourceNames ENVS.TYPES TDATA "
                   "@types-malformed.xml\n"
                   "# Names of 0 characters: Attributes calls nothing and answers an empty\n"
                   "# result; appendage B refuses the rest.\n"
                   "CounterpartyTypes.GetCounterpartyTypeAttributes ENVS.TYPES \"\"\n"
                   "MitigationTypes.DeleteMitigationTypeAttributes ENVS.TYPES \"\"\n"
                   "InstrumentTypes.SetInstrumentTypeAttributes ENVS.TYPES @types-name0.xml\n"
                   "PortfolioDataSources.DeletePortfolioDataSourceAttributes ENVS.TYPES "
                   "COUNTERPARTY \"\"\n"
                   "# 32 characters: not found, and a set is taken (then deleted again).\n"
                   "CounterpartyTypes.GetCounterpartyTypeAttributes ENVS.TYPES " + name32 + "\n"
                   "MitigationTypes.SetMitigationTypeAttributes ENVS.TYPES @types-name32.xml\n"
                   "MitigationTypes.GetMitigationTypeNames ENVS.TYPES \"\"\n"
                   "MitigationTypes.DeleteMitigationTypeAttributes ENVS.TYPES " + name32 + "\n"
                   "# 33 characters: not found, and no type or data source is made.\n"
                   "InstrumentTypes.GetInstrumentTypeAttributes ENVS.TYPES " + name33 + "\n"
                   "InstrumentTypes.DeleteInstrumentTypeAttributes ENVS.TYPES " + name33 + "\n"
                   "CounterpartyTypes.SetCounterpartyTypeAttributes ENVS.TYPES @types-name33.xml\n"
                   "InstrumentTypes.SetInstrumentTypeAttributes ENVS.TYPES @types-name33.xml\n"
                   "PortfolioDataSources.SetPortfolioDataSourceAttributes ENVS.TYPES COUNTERPARTY "
                   "@types-source33.xml\n"
                   "# 70,000 characters: refused before appendage B is called.\n"
                   "CounterpartyTypes.GetCounterpartyTypeAttributes ENVS.TYPES @types-name70k.txt\n"
                   "MitigationTypes.DeleteMitigationTypeAttributes ENVS.TYPES @types-name70k.txt\n"
                   "InstrumentTypes.SetInstrumentTypeAttributes ENVS.TYPES @types-name70k.xml\n"
                   "PortfolioDataSources.GetPortfolioDataSourceAttributes ENVS.TYPES COUNTERPARTY "
                   "@types-name70k.txt\n"
                   "# VARIABLES that repeat a name: taken, the variable held once; deleted again.\n"
                   "CounterpartyTypes.SetCounterpartyTypeAttributes ENVS.TYPES @types-repeat.xml\n"
                   "CounterpartyTypes.GetCounterpartyTypeAttributes ENVS.TYPES REPEATED\n"
                   "CounterpartyTypes.DeleteCounterpartyTypeAttributes ENVS.TYPES REPEATED\n"
                   "InstrumentTypes.SetInstrumentTypeAttributes ENVS.TYPES "
                   "@types-instrument-repeat.xml\n"
                   "InstrumentTypes.GetInstrumentTypeAttributes ENVS.TYPES REPEATED\n"
                   "InstrumentTypes.DeleteInstrumentTypeAttributes ENVS.TYPES REPEATED\n"
                   "PortfolioDataSources.SetPortfolioDataSourceAttributes ENVS.TYPES COUNTERPARTY "
                   "@types-source-repeat.xml\n"
                   "PortfolioDataSources.GetPortfolioDataSourceAttributes ENVS.TYPES COUNTERPARTY "
                   "REPEATED\n"
                   "PortfolioDataSources.DeletePortfolioDataSourceAttributes ENVS.TYPES "
                   "COUNTERPARTY REPEATED\n"
                   "# A variable the part does not know: the types are refused (the\n"
                   "# instrument type for one the kernel does not know); the data source is\n"
                   "# taken without it (appendage B's warning is no status), and deleted\n"
                   "# again.\n"
                   "CounterpartyTypes.SetCounterpartyTypeAttributes ENVS.TYPES @types-unknown.xml\n"
                   "InstrumentTypes.SetInstrumentTypeAttributes ENVS.TYPES "
                   "@types-instrument-unknown.xml\n"
                   "MitigationTypes.SetMitigationTypeAttributes ENVS.TYPES "
                   "@types-mitigation-unknown.xml\n"
                   "PortfolioDataSources.SetPortfolioDataSourceAttributes ENVS.TYPES COUNTERPARTY "
                   "@types-source-unknown.xml\n"
                   "PortfolioDataSources.GetPortfolioDataSourceAttributes ENVS.TYPES COUNTERPARTY "
                   "UNKNOWN\n"
                   "PortfolioDataSources.DeletePortfolioDataSourceAttributes ENVS.TYPES "
                   "COUNTERPARTY UNKNOWN\n" +
                   listing);
    // Lines that write their replies to files, under a root made for the
    // golden case.
    write_file(dir / "env.xml", read_file(fs::path(QEL_SOURCE_DIR) / "examples/env.xml"));
    std::string reply_lines;
    for (const ReplyFileLine& l : reply_file_lines)
      reply_lines += replace_all(l.line, "$TMP", dir.string()) + "\n";
    write_file(dir / "reply-files.qelrun", reply_lines);
    make_reply_file_root(dir / "root-run_reply_files");
    // One byte more than --list reads (the rest of it a hole that reads as NULs).
    write_file(dir / "over-limit.xml", matrix);
    fs::resize_file(dir / "over-limit.xml", limit + 1);
    make_bytes_catalog(dir / "C" / "vals");
    // Module scripts: qelrisky's with a bond list read for --list, and the
    // refused lines of a qelriskg script (window_lines), then a line that
    // runs.
    write_file(dir / "bonds.xml",
               document("  <L n=\"BOND1\">\n"
                        "    <S n=\"NAME\"><![CDATA[Bond one]]></S>\n"
                        "    <L n=\"COORDS\">\n"
                        "      <N n=\"MATURITY\">1</N>\n"
                        "      <N n=\"YIELD\">0.031</N>\n"
                        "    </L>\n"
                        "  </L>\n"));
    write_file(dir / "yield.qelrun",
               "module qelrisky\n"
               "rsky_debug\n"
               "rsky_read_list --list bonds.xml --text \"Bond curves\"\n"
               "lists\n"
               "answer YLDCURVE RSKGYLD/BONDS/BOND1/ATTR/EDITED=Y RC=0 \"RC_MSG=all done\"\n"
               "answer yldcurve RC=4\n"
               "rsky_open\n"
               "windows\n"
               "RSKY_DEBUG\n");
    std::string window_script = "module qelriskg\n";
    for (const WindowLine& l : window_lines) window_script += std::string(l.line) + "\n";
    write_file(dir / "window-lines.qelrun", window_script + "rskg_debug\n");
    write_file(dir / "module-line.qelrun", "module qelriskg extra\nrskg_debug\n");
    write_file(dir / "module-routines.qelrun",
               "# not a display module\nmodule qelmated\nrskg_debug\n");
  }

  // A catalog with an entry of each kind and entries of bytes of 0, 5 and
  // 37 bytes (NULs and bytes that are not UTF-8 among them): C:\vals\mixed.
  static void make_bytes_catalog(const fs::path& directory) {
    fs::create_directories(directory);
    qel::store::Library lib;
    lib.libref = "VALS";
    lib.directory = directory;
    ASSERT_EQ(qel::store::Catalog::create(lib, "MIXED"), 0);
    auto opened = qel::store::Catalog::open(lib, "MIXED", qel::store::CatalogMode::write);
    ASSERT_EQ(opened.status, 0);
    qel::store::Catalog& cat = *opened.value;
    std::string long_bytes;
    for (int i = 0; i < 37; ++i) long_bytes += static_cast<char>(i * 13);
    const std::vector<qel::store::CatalogItem> items = {
        {1, 0, 'C', std::string("CURRENCY"), std::nullopt, std::string("EUR")}};
    ASSERT_EQ(cat.write_items("LIST", "SLIST", "a list", items), 0);
    ASSERT_EQ(cat.write_lines("PGM", "SOURCE", "", std::vector<std::string>{"line one"}), 0);
    ASSERT_EQ(cat.write_bytes("EMPTY", "VALSET", "", ""), 0);
    ASSERT_EQ(cat.write_bytes("SHORT", "VALSET", "five bytes", std::string("\x03\x00" "ab\xff", 5)), 0);
    ASSERT_EQ(cat.write_bytes("LONG", "VALSET", "", long_bytes), 0);
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  static std::vector<std::string> with_dir(std::vector<std::string> args) {
    for (std::string& a : args) a = replace_all(a, "$TMP", dir.string());
    return args;
  }

  static fs::path dir;
};
fs::path QelhostFiles::dir;

struct GoldenCase {
  const char* name;  // tests/tools/golden/NAME.txt
  std::vector<std::string> args;
  // Commands run first under the same root, to make what the case reads
  // (their output is not compared), and commands run after it, whose output
  // follows the case's in the golden text.
  std::vector<std::vector<std::string>> before = {};
  std::vector<std::vector<std::string>> after = {};
  // The case whose golden text this one prints as well, the same run by
  // another road: compared with that case's file, where that case's command
  // line stands for this one's, and never written by this case.
  const char* same_as = nullptr;
};
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

// The case of that name among the golden cases; null when there is none.
const GoldenCase* golden_case(std::string_view name);

// The golden text of a run: the command, the exit status, what went to each
// stream.
std::string golden_text(const std::vector<std::string>& args, const Outcome& run) {
  std::string text = "$ qelhost";
  for (const std::string& a : args) text += " " + a;
  text += "\nexit status " + std::to_string(run.status) + "\n--- stdout\n" + run.out +
          "--- stderr\n" + run.err;
  return text;
}

class QelhostGolden : public QelhostFiles, public testing::WithParamInterface<GoldenCase> {};

TEST_P(QelhostGolden, PrintsTheGoldenTextAndExitStatus) {
  const GoldenCase& c = GetParam();
  // "$ROOT" is a fresh --root of the case's own, so that what a command
  // writes under its root (Risk's environments) stays out of the source tree.
  const fs::path root = dir / (std::string("root-") + c.name);
  const auto under_root = [&](const std::vector<std::string>& command) {
    std::vector<std::string> args = with_dir(command);
    for (std::string& a : args) {
      if (a.find("$ROOT") == std::string::npos) continue;
      // The library directory the examples assign ENVS to.
      fs::create_directories(root / "C" / "envs");
      a = replace_all(a, "$ROOT", root.string());
    }
    return args;
  };
  for (const std::vector<std::string>& command : c.before) {
    const Outcome made = run_qelhost(under_root(command), QEL_SOURCE_DIR);
    ASSERT_FALSE(made.timed_out) << "qelhost did not end";
    ASSERT_LT(made.status, 2) << made.out << made.err;  // 2: a malformed command line
  }
  const GoldenCase* owner = c.same_as != nullptr ? golden_case(c.same_as) : &c;
  ASSERT_NE(owner, nullptr) << "no golden case " << c.same_as;
  std::vector<std::vector<std::string>> commands = {c.args};
  commands.insert(commands.end(), c.after.begin(), c.after.end());
  std::string text;
  for (std::size_t k = 0; k < commands.size(); ++k) {
    const Outcome run = run_qelhost(under_root(commands[k]), QEL_SOURCE_DIR);
    ASSERT_FALSE(run.timed_out) << "qelhost did not end";
    text += golden_text(k == 0 ? owner->args : commands[k], run);
  }
  // What differs from run to run: the connection's address GetEnvInfo shows,
  // the process id in the path of the library WORK, and catalog dates.
  static const std::regex context(R"((RISKCONTEXT"><!\[CDATA\[)[0-9]{20})");
  static const std::regex work(R"(Q:\\WORK\\[0-9]+)");
  static const std::regex dates(R"re((<N n="(CREATED|MODIFIED)">)\s*[0-9.]+)re");
  std::string actual = replace_all(text, dir.string(), "$TMP");
  actual = std::regex_replace(actual, context, "$1<20 digits>");
  actual = std::regex_replace(actual, work, "Q:\\WORK\\<pid>");
  actual = std::regex_replace(actual, dates, "$1<date>");
  const fs::path golden =
      fs::path(QEL_SOURCE_DIR) / "tests/tools/golden" / (std::string(owner->name) + ".txt");
  if (const char* update = std::getenv("QEL_UPDATE_GOLDEN");
      update != nullptr && *update == '1' && owner == &c)
    write_file(golden, actual);
  ASSERT_TRUE(fs::exists(golden)) << golden;
  EXPECT_EQ(actual, read_file(golden)) << golden;
}

const std::vector<std::string> report_args = {"--num", ".",        "--id",
                                              "new",   "--result", "--result-text"};

std::vector<std::string> routine1(const std::string& list,
                                  std::vector<std::string> more = report_args) {
  std::vector<std::string> args = {"routine", "qelmated", "1", "--list", list};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The portfolio example: its data sets imported into the library of its
// environment, then its script.
const std::vector<std::vector<std::string>> portfolio_imports = {
    {"--root", "$ROOT", "lib", "import", "examples/portfolio/bonds.csv",
     "C:\\examples\\portfolio\\bonds"},
    {"--root", "$ROOT", "lib", "import", "examples/portfolio/swaps.csv",
     "C:\\examples\\portfolio\\swaps"},
    {"--root", "$ROOT", "lib", "import", "examples/portfolio/mktdata.csv",
     "C:\\examples\\portfolio\\mktdata"}};
const std::vector<std::string> portfolio_run = {"--root",   "$ROOT",
                                                "--lib",    "ENVS=C:\\examples\\portfolio",
                                                "--option", "RISKPATH=C:\\examples\\portfolio",
                                                "run",      "examples/portfolio.qelrun"};

// The portfolio example continued: the data set of its parameter matrix
// imported, then portfolio.qelrun's run, which the scripts after it read.
const std::vector<std::vector<std::string>> portfolio_run_first = [] {
  std::vector<std::vector<std::string>> commands = portfolio_imports;
  commands.push_back({"--root", "$ROOT", "lib", "import", "examples/portfolio/pmx.csv",
                      "C:\\examples\\portfolio\\pmx"});
  commands.push_back(portfolio_run);
  return commands;
}();
std::vector<std::string> in_portfolio(std::vector<std::string> command) {
  command.insert(command.begin(), {"--root", "$ROOT", "--lib", "ENVS=C:\\examples\\portfolio",
                                   "--option", "RISKPATH=C:\\examples\\portfolio"});
  return command;
}

// A run of a components script in the library ENVS, on the search path, by
// the road given (none: the stubs).
std::vector<std::string> components_run(const std::string& script, const std::string& via = "") {
  std::vector<std::string> args = {"--root", "$ROOT", "--lib", "ENVS=C:\\envs",
                                   "--option", "RISKPATH=C:\\envs", "run", script};
  if (!via.empty()) args.insert(args.end(), {"--via", via});
  return args;
}

// The catalog of the environment methods.qelrun saves.
const std::vector<std::string> methods_dump = {"--root", "$ROOT", "lib", "dump", "C:\\envs\\methods"};

const GoldenCase golden_cases[] = {
    {"help", {"--help"}},
    // Every module, the five components a Risk instance makes among them.
    {"modules", {"modules"}},
    {"digits_out_of_range", {"--digits", "18", "modules"}},
    {"digits_not_a_number", {"--digits", "all", "modules"}},
    // The statuses of argument unpacking, with their meaning.
    {"too_few_arguments", {"routine", "qelmated", "2", "--list", "examples/matrix.xml"}},
    {"too_many_arguments", routine1("examples/matrix.xml", {"--num", ".", "--id", "new", "--result",
                                                            "--result-text", "--num", "1"})},
    {"wrong_kind_of_argument",
     routine1("examples/matrix.xml", {"--text", "1e-12", "--id", "new", "--result"})},
    // A negative return code fails the command.
    {"singular_matrix", routine1("examples/singular.xml")},
    {"unknown_operation",
     {"routine", "qelmated", "2", "--list", "examples/matrix.xml", "--text", "INVERT", "--list",
      "examples/empty.xml", "--num", ".", "--id", "new", "--result", "--result-text"}},
    {"missing_operand",
     {"routine", "qelmated", "2", "--list", "examples/matrix.xml", "--text", "MULTMAT", "--list",
      "examples/empty.xml", "--num", ".", "--id", "new", "--result"}},
    // Files --list refuses, and why.
    {"list_missing_file", routine1("$TMP/none.xml")},
    {"list_directory", routine1("$TMP")},
    {"list_fifo", routine1("$TMP/fifo")},
    {"list_device", routine1("/dev/zero")},
    {"list_over_limit", routine1("$TMP/over-limit.xml")},
    {"list_nul_byte", routine1("$TMP/nul.xml")},
    {"list_mismatched_tag", routine1("$TMP/bad-tag.xml")},
    {"list_junk_after_document", routine1("$TMP/junk.xml")},
    {"list_bad_number", routine1("$TMP/bad-number.xml")},
    {"list_empty_file", routine1("$TMP/empty-file.xml")},
    // An instance of the component class Risk made and ended through the
    // engine, and a class no module makes.
    {"new_risk", {"new", "Risk"}},
    {"new_unknown_class", {"new", "Nope"}},
    {"new_without_class", {"new"}},
    // Methods of Risk called by name: the example script's calls, one at a
    // time and as the script, and what is refused, with the reason.
    {"call_new_environment",
     {"--root", "$ROOT", "call", "Risk", "NewEnvironment", "@examples/env.xml"}},
    // The same call through the method's forwarder prints the same.
    {.name = "call_new_environment_via_forward",
     .args = {"--root", "$ROOT", "call", "--via", "forward", "Risk", "NewEnvironment",
              "@examples/env.xml"},
     .same_as = "call_new_environment"},
    {.name = "call_new_environment_via_com",
     .args = {"--root", "$ROOT", "call", "--via", "com", "Risk", "NewEnvironment",
              "@examples/env.xml"},
     .same_as = "call_new_environment"},
    {.name = "call_new_environment_via_dispatch",
     .args = {"--root", "$ROOT", "call", "--via", "dispatch", "Risk", "NewEnvironment",
              "@examples/env.xml"},
     .same_as = "call_new_environment"},
    {"call_bad_via", {"--root", "$ROOT", "call", "--via", "fast", "Risk", "GetEnvInfo"}},
    // By name through IDispatch: names are case-blind, and what the COM
    // object refuses is told with its HRESULT, nothing called.
    {"call_dispatch_case_blind", {"--root", "$ROOT", "call", "--via", "dispatch", "Risk", "getenvinfo"}},
    {"call_dispatch_unknown_name", {"--root", "$ROOT", "call", "--via", "dispatch", "Risk", "Nope"}},
    {"call_dispatch_not_public",
     {"--root", "$ROOT", "call", "--via", "dispatch", "Risk", "SetParent", "x"}},
    {"call_dispatch_missing_argument",
     {"--root", "$ROOT", "call", "--via", "dispatch", "Risk", "CheckPath"}},
    {"call_dispatch_not_a_whole_number",
     {"--root", "$ROOT", "call", "--via", "dispatch", "Risk", "SetCurrencyDisplay", "EUR", "yes"}},
    {"call_dispatch_out_of_range",
     {"--root", "$ROOT", "call", "--via", "dispatch", "Risk", "GetAnalysisList", "2147483648"}},
    {"call_dispatch_not_built", {"--root", "$ROOT", "call", "--via", "dispatch", "Risk", "CheckPath", "x"}},
    // A factory whose sub-component's module is missing fails on every road.
    {"call_dispatch_factory_failing",
     {"--root", "$ROOT", "--module-dir", "$TMP/no-methods", "call", "--via", "dispatch", "Risk",
      "GetMethodsInterface"}},
    {"call_com_factory", {"--root", "$ROOT", "call", "--via", "com", "Risk", "GetCounterpartyTypesInterface"}},
    {"call_com_not_public", {"--root", "$ROOT", "call", "--via", "com", "Risk", "SetParent", "x"}},
    {"call_com_not_built", {"--root", "$ROOT", "call", "--via", "com", "Risk", "CheckPath", "x"}},
    {"run_dispatch_refusals", {"--root", "$ROOT", "run", "$TMP/refusals.qelrun", "--via", "dispatch"}},
    // The interface as the automation registry holds it.
    {"typeinfo_risk", {"typeinfo", "Risk"}},
    {"typeinfo_unknown_class", {"typeinfo", "Nope"}},
    {"typeinfo_without_class", {"typeinfo"}},
    {"call_not_built", {"--root", "$ROOT", "call", "Risk", "CheckPath", "x"}},
    // A reply whose status is not 0 is a failure, told on standard error.
    {"call_reply_failed", {"--root", "$ROOT", "call", "Risk", "OpenEnvironment", "WORK.NOSUCH"}},
    {"option_without_text", {"--option", "RISKPATH", "modules"}},
    {"run_envs",
     {"--root", "$ROOT", "--lib", "ENVS=C:\\envs", "--option", "RISKPATH=C:\\envs", "run",
      "examples/envs.qelrun"}},
    // Lists, options and settings over the environments envs.qelrun leaves,
    // with a data set in their library, as examples/README runs it.
    {"run_lists",
     {"--root", "$ROOT", "--lib", "ENVS=C:\\examples", "--option", "RISKPATH=C:\\examples", "run",
      "examples/lists.qelrun"},
     {{"--root", "$ROOT", "lib", "import", "examples/rates.csv", "C:\\examples\\rates"},
      {"--root", "$ROOT", "--lib", "ENVS=C:\\examples", "--option", "RISKPATH=C:\\examples", "run",
       "examples/envs.qelrun"}}},
    // The search path a run sets is where the next run under the root starts,
    // whatever RISKPATH says, and QELUSER.PROFILE keeps it.
    {"run_searchpath",
     {"--root", "$ROOT", "--option", "RISKPATH=C:\\libs\\one", "run", "examples/searchpath.qelrun"},
     {{"--root", "$ROOT", "lib", "import", "examples/rates.csv", "C:\\libs\\one\\rates"},
      {"--root", "$ROOT", "lib", "import", "examples/rates.csv", "C:\\libs\\two\\rates"},
      {"--root", "$ROOT", "lib", "import", "examples/rates.csv", "C:\\libs\\three\\rates"}},
     {{"--root", "$ROOT", "--option", "RISKPATH=C:\\libs\\one", "run",
       "examples/searchpath.qelrun"},
      {"--root", "$ROOT", "lib", "dump", "QELUSER.PROFILE"}}},
    // Variables defined and saved by one run, listed and checked by the next,
    // each in its own process.
    {"run_variables",
     {"--root", "$ROOT", "--lib", "ENVS=C:\\envs", "--option", "RISKPATH=C:\\envs", "run",
      "examples/variables.qelrun"},
     {},
     {{"--root", "$ROOT", "--lib", "ENVS=C:\\envs", "--option", "RISKPATH=C:\\envs", "run",
       "examples/variables_reopen.qelrun"}}},
    // Objects of every kind defined, read back, changed and saved by one
    // run, found again by the next, each in its own process; the catalog
    // holds them, the currency list among them.
    {"run_objects",
     {"--root", "$ROOT", "--lib", "ENVS=C:\\envs", "--option", "RISKPATH=C:\\envs", "run",
      "examples/objects.qelrun"},
     {},
     {{"--root", "$ROOT", "--lib", "ENVS=C:\\envs", "--option", "RISKPATH=C:\\envs", "run",
       "examples/objects_reopen.qelrun"},
      {"--root", "$ROOT", "lib", "dump", "C:\\envs\\objects"}}},
    // Positions imported from CSV, made a transaction file, listed, valued
    // by a project run and priced, with the rates of a date; the result data
    // sets as lib dump shows them.
    // A catalog of each kind of entry: bytes in hex after their offset.
    {"lib_dump_bytes", {"--root", "$TMP", "lib", "dump", "C:\\vals\\mixed"}},
    {"run_portfolio",
     portfolio_run,
     portfolio_imports,
     {{"--root", "$ROOT", "lib", "dump", "C:\\examples\\summary"},
      {"--root", "$ROOT", "lib", "dump", "C:\\examples\\instvals"},
      {"--root", "$ROOT", "lib", "dump", "C:\\examples\\mktrates"},
      {"--root", "$ROOT", "lib", "dump", "C:\\examples\\portfolio\\prices"},
      {"--root", "$ROOT", "lib", "dump", "C:\\examples\\portfolio\\summary"}}},
    // What the run left (its output, report kinds, a risk report's file),
    // properties, input data, a parameter matrix's columns and rows and a
    // package staged and saved; its functions written with lib put-entry
    // (a last level that is no entry type refused), listed in a new process
    // and read back.
    {"run_portfolio_outputs",
     in_portfolio({"run", "examples/portfolio_outputs.qelrun"}),
     portfolio_run_first,
     {in_portfolio(
          {"lib", "put-entry", "ENVS.PORTFOLIO.PRICING.RISK32", "examples/portfolio/funcs.xml"}),
      in_portfolio(
          {"lib", "put-entry", "ENVS.PORTFOLIO.PRICING.RISK-32", "examples/portfolio/funcs.xml"}),
      in_portfolio({"run", "examples/portfolio_packages.qelrun"}),
      in_portfolio({"lib", "get-entry", "ENVS.PORTFOLIO.PRICING.RISK32"})}},
    // Names of 70,000 characters: each refused with a status and a message
    // that names as much of it as the message holds.
    {"run_long_names", in_portfolio({"run", "$TMP/long-names.qelrun"}), portfolio_run_first},
    // The components a Risk instance makes: each made by a Risk instance's
    // factory and ended again, then one method called so; Methods' factory
    // fails, as its Init is not built yet.
    {"new_methods", {"--root", "$ROOT", "new", "Methods"}},
    {"new_portfolio_data_sources", {"--root", "$ROOT", "new", "PortfolioDataSources"}},
    {"new_instrument_types", {"--root", "$ROOT", "new", "InstrumentTypes"}},
    {"new_counterparty_types", {"--root", "$ROOT", "new", "CounterpartyTypes"}},
    {"new_mitigation_types", {"--root", "$ROOT", "new", "MitigationTypes"}},
    {"call_methods", {"--root", "$ROOT", "call", "Methods", "GetEntry", "PRICE"}},
    {"call_portfolio_data_sources",
     {"--root", "$ROOT", "call", "PortfolioDataSources", "GetPortfolioDataSourceDefaults",
      "POSITIONS", "WORK.DEMO"}},
    {"call_instrument_types",
     {"--root", "$ROOT", "call", "InstrumentTypes", "GetInstrumentTypeDefaults", "WORK.DEMO"}},
    {"call_counterparty_types",
     {"--root", "$ROOT", "call", "CounterpartyTypes", "GetCounterpartyTypeDefaults", "WORK.DEMO"}},
    {"call_mitigation_types",
     {"--root", "$ROOT", "call", "MitigationTypes", "GetMitigationTypeDefaults", "WORK.DEMO"}},
    // An operation over appendage B: the count of counterparty types, none
    // with no environment of one's own; GetWEVScoringModelNames answers 0
    // with no reply.
    {"call_counterparty_types_count",
     {"--root", "$ROOT", "call", "CounterpartyTypes", "GetCounterpartyTypeCount", "WORK.DEMO"}},
    {"call_counterparty_types_wev",
     {"--root", "$ROOT", "call", "CounterpartyTypes", "GetWEVScoringModelNames", "WORK.DEMO"}},
    // Every road prints the same.
    {.name = "call_counterparty_types_via_forward",
     .args = {"--root", "$ROOT", "call", "--via", "forward", "CounterpartyTypes",
              "GetCounterpartyTypeDefaults", "WORK.DEMO"},
     .same_as = "call_counterparty_types"},
    {.name = "call_counterparty_types_via_com",
     .args = {"--root", "$ROOT", "call", "--via", "com", "CounterpartyTypes",
              "GetCounterpartyTypeDefaults", "WORK.DEMO"},
     .same_as = "call_counterparty_types"},
    {.name = "call_counterparty_types_via_dispatch",
     .args = {"--root", "$ROOT", "call", "--via", "dispatch", "CounterpartyTypes",
              "GetCounterpartyTypeDefaults", "WORK.DEMO"},
     .same_as = "call_counterparty_types"},
    {.name = "call_methods_via_dispatch",
     .args = {"--root", "$ROOT", "call", "--via", "dispatch", "Methods", "GetEntry", "PRICE"},
     .same_as = "call_methods"},
    // Init is Risk's to call, with its request handle: refused on every road.
    {"call_init_via_stub", {"--root", "$ROOT", "call", "CounterpartyTypes", "Init", "x"}},
    {"call_init_via_forward",
     {"--root", "$ROOT", "call", "--via", "forward", "CounterpartyTypes", "Init", "x"}},
    {"call_init_via_com", {"--root", "$ROOT", "call", "--via", "com", "CounterpartyTypes", "Init", "x"}},
    {"call_init_via_dispatch",
     {"--root", "$ROOT", "call", "--via", "dispatch", "CounterpartyTypes", "Init", "x"}},
    {"call_component_unknown_method",
     {"--root", "$ROOT", "call", "MitigationTypes", "GetCounterpartyTypeDefaults", "x"}},
    // The components example through every road: the same bytes. Types and
    // data sources set, read back, one deleted and saved by one run; found
    // again by the next, in its own process; bad requests refused by a third,
    // which leave what it lists as it was.
    {"run_components", components_run("examples/components.qelrun")},
    {.name = "run_components_via_forward",
     .args = components_run("examples/components.qelrun", "forward"),
     .same_as = "run_components"},
    {.name = "run_components_via_com",
     .args = components_run("examples/components.qelrun", "com"),
     .same_as = "run_components"},
    {.name = "run_components_via_dispatch",
     .args = components_run("examples/components.qelrun", "dispatch"),
     .same_as = "run_components"},
    {"run_components_reopen",
     components_run("examples/components_reopen.qelrun"),
     {components_run("examples/components.qelrun")}},
    {.name = "run_components_reopen_via_com",
     .args = components_run("examples/components_reopen.qelrun", "com"),
     .before = {components_run("examples/components.qelrun", "com")},
     .same_as = "run_components_reopen"},
    {.name = "run_components_reopen_via_dispatch",
     .args = components_run("examples/components_reopen.qelrun", "dispatch"),
     .before = {components_run("examples/components.qelrun", "dispatch")},
     .same_as = "run_components_reopen"},
    // The methods example: a method made, given its source, read back,
    // checked with a source that fails and given the valid one again, its
    // document written to a file under the root, the environment saved; the
    // catalog as lib dump shows it. Every road prints the same bytes. The
    // next process finds the method's source.
    {"run_methods", components_run("examples/methods.qelrun"), {}, {methods_dump}},
    {.name = "run_methods_via_forward",
     .args = components_run("examples/methods.qelrun", "forward"),
     .after = {methods_dump},
     .same_as = "run_methods"},
    {.name = "run_methods_via_com",
     .args = components_run("examples/methods.qelrun", "com"),
     .after = {methods_dump},
     .same_as = "run_methods"},
    {.name = "run_methods_via_dispatch",
     .args = components_run("examples/methods.qelrun", "dispatch"),
     .after = {methods_dump},
     .same_as = "run_methods"},
    {"run_methods_reopen",
     components_run("examples/methods_reopen.qelrun"),
     {components_run("examples/methods.qelrun")}},
    {.name = "run_methods_reopen_via_com",
     .args = components_run("examples/methods_reopen.qelrun", "com"),
     .before = {components_run("examples/methods.qelrun", "com")},
     .same_as = "run_methods_reopen"},
    {.name = "run_methods_reopen_via_dispatch",
     .args = components_run("examples/methods_reopen.qelrun", "dispatch"),
     .before = {components_run("examples/methods.qelrun", "dispatch")},
     .same_as = "run_methods_reopen"},
    {"run_components_bad_input",
     components_run("$TMP/types-bad-input.qelrun"),
     {components_run("examples/components.qelrun")}},
    {.name = "run_components_bad_input_via_com",
     .args = components_run("$TMP/types-bad-input.qelrun", "com"),
     .before = {components_run("examples/components.qelrun")},
     .same_as = "run_components_bad_input"},
    {.name = "run_components_bad_input_via_dispatch",
     .args = components_run("$TMP/types-bad-input.qelrun", "dispatch"),
     .before = {components_run("examples/components.qelrun")},
     .same_as = "run_components_bad_input"},
    // Without qeltrn, so that Methods' factory fails.
    {"run_component_refusals",
     {"--root", "$ROOT", "--module-dir", "$TMP/no-methods", "run", "$TMP/component-refusals.qelrun"}},
    {.name = "run_component_refusals_via_com",
     .args = {"--root", "$ROOT", "--module-dir", "$TMP/no-methods", "run",
              "$TMP/component-refusals.qelrun", "--via", "com"},
     .same_as = "run_component_refusals"},
    {"run_component_class_line", {"--root", "$ROOT", "run", "$TMP/component-class.qelrun"}},
    {"typeinfo_methods", {"typeinfo", "Methods"}},
    {"typeinfo_portfolio_data_sources", {"typeinfo", "PortfolioDataSources"}},
    {"typeinfo_instrument_types", {"typeinfo", "InstrumentTypes"}},
    {"typeinfo_counterparty_types", {"typeinfo", "CounterpartyTypes"}},
    {"typeinfo_mitigation_types", {"typeinfo", "MitigationTypes"}},
    {"call_malformed_request", {"--root", "$ROOT", "call", "Risk", "NewEnvironment", "<L><S n="}},
    {"call_factory", {"--root", "$ROOT", "call", "Risk", "GetCounterpartyTypesInterface"}},
    {"call_factory_failing",
     {"--root", "$ROOT", "--module-dir", "$TMP/no-methods", "call", "Risk", "GetMethodsInterface"}},
    {"call_without_method", {"call", "Risk"}},
    {"call_unknown_class", {"--root", "$ROOT", "call", "Nope", "GetEnvInfo"}},
    {"call_unknown_method", {"--root", "$ROOT", "call", "Risk", "getEnvInfo"}},
    {"call_missing_argument", {"--root", "$ROOT", "call", "Risk", "CheckPath"}},
    {"call_too_many_arguments", {"--root", "$ROOT", "call", "Risk", "GetEnvInfo", "x"}},
    {"call_integer_not_a_number", {"--root", "$ROOT", "call", "Risk", "GetAnalysisList", "two"}},
    {"call_integer_out_of_range",
     {"--root", "$ROOT", "call", "Risk", "GetAnalysisList", "-2147483649"}},
    {"call_object_parameter", {"--root", "$ROOT", "call", "Risk", "SetParent", "x"}},
    {"call_file_missing", {"--root", "$ROOT", "call", "Risk", "NewEnvironment", "@$TMP/none.xml"}},
    {"call_file_directory", {"--root", "$ROOT", "call", "Risk", "NewEnvironment", "@$TMP"}},
    {"run_risk", {"--root", "$ROOT", "run", "examples/risk.qelrun"}},
    // The script's calls through the forwarders of the instance's interface
    // object print the same bytes, a method's status 3 among them; so does
    // naming the stubs' road.
    {.name = "run_risk_via_forward",
     .args = {"--root", "$ROOT", "run", "examples/risk.qelrun", "--via", "forward"},
     .same_as = "run_risk"},
    {.name = "run_risk_via_stub",
     .args = {"--root", "$ROOT", "run", "--via", "stub", "examples/risk.qelrun"},
     .same_as = "run_risk"},
    // Through the COM object's method entries, and by name through its
    // IDispatch: the same bytes again.
    {.name = "run_risk_via_com",
     .args = {"--root", "$ROOT", "run", "examples/risk.qelrun", "--via", "com"},
     .same_as = "run_risk"},
    {.name = "run_risk_via_dispatch",
     .args = {"--root", "$ROOT", "run", "--via", "dispatch", "examples/risk.qelrun"},
     .same_as = "run_risk"},
    {"run_risk_stop_on_error",
     {"--root", "$ROOT", "run", "examples/risk.qelrun", "--stop-on-error"}},
    {"run_without_script", {"run", "--stop-on-error"}},
    {"run_two_scripts", {"run", "examples/risk.qelrun", "examples/risk.qelrun"}},
    {"run_unreadable_script", {"--root", "$ROOT", "run", "$TMP/none.qelrun"}},
    {"run_unbalanced_quote", {"--root", "$ROOT", "run", "$TMP/bad-quote.qelrun"}},
    {"run_file_missing", {"--root", "$ROOT", "run", "$TMP/missing-file.qelrun"}},
    {"run_bad_lines", {"--root", "$ROOT", "run", "$TMP/bad-lines.qelrun"}},
    {"run_stop_on_error", {"--root", "$ROOT", "run", "--stop-on-error", "$TMP/stop.qelrun"}},
    {"run_unknown_class", {"--root", "$ROOT", "run", "$TMP/other-class.qelrun"}},
    {"run_bad_class_line", {"--root", "$ROOT", "run", "$TMP/bad-class-line.qelrun"}},
    // Replies written to files under the root (reply_file_lines), and the
    // lines refused.
    {"run_reply_files", {"--root", "$ROOT", "run", "$TMP/reply-files.qelrun"}},
    // --log: the reader's journal line reaches the user as well
    // Window methods of the display modules: init's list tree through the
    // query, the debugging flag, an open before any plot refused, the
    // unsupported slot, a status of argument unpacking, qelrisky's frame
    // methods, modules without window methods.
    // The help library made at the first start on a fresh root: its catalog
    // with every entry, and a write into it refused as read-only.
    {"lib_ls_qelhelp", {"--root", "$ROOT", "lib", "ls", "QELHELP"}},
    {"lib_dump_rskgraf", {"--root", "$ROOT", "lib", "dump", "QELHELP.RSKGRAF"}},
    {"lib_put_entry_qelhelp",
     {"--root", "$ROOT", "lib", "put-entry", "QELHELP.RSKGRAF.BYTABCC.FRAME", "examples/empty.xml"}},
    {"wm_query", {"--root", "$ROOT", "wm", "qelriskg", "rskg_query"}},
    {"wm_debug", {"--root", "$ROOT", "wm", "qelriskg", "2"}},
    {"wm_open_display_refused", {"--root", "$ROOT", "wm", "qelriskg", "RSKG_OPEN_DISPLAY"}},
    {"wm_unsupported", {"--root", "$ROOT", "wm", "qelriskg", "4"}},
    {"wm_too_few_arguments", {"--root", "$ROOT", "wm", "qelriskg", "rskg_open_selector"}},
    {"wm_release", {"--root", "$ROOT", "wm", "qelriskg", "rskg_release"}},
    {"wm_risky_debug", {"--root", "$ROOT", "wm", "qelrisky", "rsky_debug"}},
    {"wm_risky_open", {"--root", "$ROOT", "wm", "qelrisky", "rsky_open"}},
    {"wm_routine_module", {"--root", "$ROOT", "wm", "qelmated", "1"}},
    {"wm_without_method", {"--root", "$ROOT", "wm", "qelriskg"}},
    // Scripts of window methods: the frames example, qelrisky's frame
    // methods with a list read for --list, and the refused lines.
    {"run_frames", {"--root", "$ROOT", "run", "examples/frames.qelrun"}},
    {"run_frames_yield", {"--root", "$ROOT", "run", "$TMP/yield.qelrun"}},
    {"run_frames_stop_on_error",
     {"--root", "$ROOT", "run", "examples/frames.qelrun", "--stop-on-error"}},
    {"run_window_lines", {"--root", "$ROOT", "run", "$TMP/window-lines.qelrun"}},
    {"log_bad_number",
     [] {
       std::vector<std::string> args = routine1("$TMP/bad-number.xml");
       args.insert(args.begin(), "--log");
       return args;
     }()},
};

const GoldenCase* golden_case(std::string_view name) {
  for (const GoldenCase& c : golden_cases)
    if (name == c.name) return &c;
  return nullptr;
}

INSTANTIATE_TEST_SUITE_P(Texts, QelhostGolden, testing::ValuesIn(golden_cases),
                         [](const testing::TestParamInfo<GoldenCase>& info) {
                           return info.param.name;
                         });

// A command line qelhost does not understand names the word it stops at,
// before the usage, and exits 2.
TEST(QelhostCommandLine, TheWordNotUnderstoodIsNamed) {
  struct Case {
    std::vector<std::string> args;
    std::string told;  // the first line of standard error
  };
  const Case cases[] = {
      {{}, "qelhost: no command given"},
      {{"nope"}, "qelhost: unknown command nope"},
      {{"--nope", "modules"}, "qelhost: unknown option --nope"},
      {{"modules", "--nope"}, "qelhost: unknown option --nope"},
      {{"services", "extra"}, "qelhost: services takes no arguments: extra"},
      {{"run", "--stop-on-eror", "x.qelrun"}, "qelhost: run: unknown option --stop-on-eror"},
      {{"run", "--via", "Forward", "x.qelrun"},
       "qelhost: run: --via takes stub, forward, com or dispatch, not Forward"},
      {{"run", "x.qelrun", "--via"},
       "qelhost: run: --via needs a road: stub, forward, com or dispatch"},
      {{"call", "--via", "idispatch", "Risk", "GetEnvInfo"},
       "qelhost: call: --via takes stub, forward, com or dispatch, not idispatch"},
      {{"typeinfo", "Risk", "extra"}, "qelhost: typeinfo needs one class: typeinfo CLASS"},
      {{"lib", "nope"}, "qelhost: lib: unknown command nope"},
      {{"lib", "dump", "--row", "1", "EX.A"}, "qelhost: lib dump: unknown option --row"},
      {{"lib", "import", "--replac", "a.csv", "EX.A"},
       "qelhost: lib import: unknown option --replac"},
      {{"wm", "qelriskg"}, "qelhost: wm needs a module and a method"},
      {{"wm", "qelriskg", "2", "--txt", "x"},
       "qelhost: wm: unknown argument --txt (--text T, --int N, --id N, --list FILE.xml or "
       "--object)"},
      {{"wm", "qelriskg", "5", "--id"}, "qelhost: wm: --id needs a value"},
      {{"wm", "qelriskg", "5", "--int", "2147483648"},
       "qelhost: wm: --int 2147483648: not a whole number from -2147483648 to 2147483647"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " " + a;
    SCOPED_TRACE("qelhost" + shown);
    const Outcome run = run_qelhost(c.args, fs::temp_directory_path().string());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.told) << run.err;
    // Then how the command line is written.
    const char* usage = c.args.empty()            ? "usage: qelhost"
                        : c.args[0] == "run"      ? "run SCRIPT"
                        : c.args[0] == "call"     ? "qelhost: call needs"
                        : c.args[0] == "typeinfo" ? "typeinfo CLASS"
                        : c.args[0] == "wm"       ? "usage: qelhost [OPTIONS] wm MODULE METHOD"
                                                  : "usage: qelhost";
    EXPECT_NE(run.err.find(usage), std::string::npos) << run.err;
  }
}

// What qelhost wm refuses before it calls anything: the reason on standard
// error, exit status 1 and nothing printed (no init ran). The unpacking
// statuses come from the method itself, called after init, and fail the
// command as well.
TEST_F(QelhostFiles, WmRefusesWhatItCannotCallAndCallsNothing) {
  struct Case {
    std::vector<std::string> args;  // after "wm"
    const char* told;               // standard error's first line; null: nothing
    const char* printed;            // a line of standard output; null: nothing printed
  };
  const Case cases[] = {
      {{"nope", "2"}, nullptr, nullptr},  // the loader's reason: checked below
      {{"qelmated", "1"},
       "qelhost: wm: qelmated registers routines, not window methods (qelhost routine calls them)",
       nullptr},
      {{"qelriskb", "1"}, "qelhost: wm: qelriskb is an appendage, not a module of window methods",
       nullptr},
      {{"qelrsk", "1"},
       "qelhost: wm: qelrsk is a component module (qelhost call and run call its methods)",
       nullptr},
      {{"qelacte", "2"},
       "qelhost: wm: qelacte registers routines, not window methods (qelhost routine calls them)",
       nullptr},
      {{"qelriskg", "12"}, "qelhost: wm: qelriskg has no method at slot 12 (slots 0 to 11)",
       nullptr},
      {{"qelrisky", "-1"}, "qelhost: wm: qelrisky has no method at slot -1 (slots 0 to 7)",
       nullptr},
      {{"qelriskg", "rsky_debug"}, "qelhost: wm: qelriskg has no method rsky_debug", nullptr},
      {{"qelriskg", "rskg_Term"},
       "qelhost: wm: rskg_term is the object's term, which qelhost runs itself before the first "
       "method and after the last",
       nullptr},
      {{"qelrisky", "0"},
       "qelhost: wm: rsky_init is the object's init, which qelhost runs itself before the first "
       "method and after the last",
       nullptr},
      {{"qelriskg", "rskg_open_display", "--list", "$TMP/bonds.xml"},
       "qelhost: wm: rskg_open_display takes an object (--object) as argument 1, not a host list",
       nullptr},
      {{"qelrisky", "rsky_read_list", "--object", "--text", "x"},
       "qelhost: wm: rsky_read_list takes a host list (--list FILE.xml) as argument 1, not an "
       "object",
       nullptr},
      {{"qelrisky", "rsky_read_list", "--list", "$TMP/none.xml", "--text", "x"},
       "qelhost: wm: cannot read $TMP/none.xml: No such file or directory", nullptr},
      {{"qelrisky", "rsky_read_list", "--list", "$TMP/bad-tag.xml", "--text", "x"},
       "qelhost: wm: $TMP/bad-tag.xml is not a list-XML document: line 5, column 5: mismatched tag",
       nullptr},
      // Called: the statuses of argument unpacking, with their meaning.
      {{"qelriskg", "rskg_debug", "--text", "x"}, nullptr,
       "rskg_debug (slot 2): result -2004: too many arguments: more than the routine takes"},
      {{"qelriskg", "rskg_open_selector", "--text", "x"}, nullptr,
       "rskg_open_selector (slot 5): result -2006: an argument of the wrong kind: one is not the "
       "kind the routine takes at its position"},
      {{"qelriskg", "rskg_open_display", "--object", "--object"}, nullptr,
       "rskg_open_display (slot 8): result -2004: too many arguments: more than the routine takes"},
  };
  const fs::path root = dir / "root-wm-refusals";
  fs::create_directories(root);
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--root", root.string(), "wm"};
    for (const std::string& a : c.args) args.push_back(replace_all(a, "$TMP", dir.string()));
    std::string shown;
    for (const std::string& a : c.args) shown += " " + a;
    SCOPED_TRACE("wm" + shown);
    const Outcome run = run_qelhost(args, QEL_SOURCE_DIR);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 1);
    const std::string told = run.err.substr(0, run.err.find('\n'));
    if (c.printed == nullptr) {
      EXPECT_EQ(run.out, "") << "something was called";
      if (c.told != nullptr) {
        EXPECT_EQ(told, replace_all(c.told, "$TMP", dir.string()));
      } else {
        EXPECT_TRUE(told.starts_with("qelhost: wm: nope: ")) << run.err;
      }
    } else {
      EXPECT_EQ(run.err, "");
      const std::vector<std::string> out = lines_of(run.out);
      ASSERT_GE(out.size(), 2u) << run.out;
      EXPECT_EQ(out[0], "init: result 0");
      EXPECT_EQ(out[1], c.printed);
      EXPECT_EQ(out.back(), "term: result 0");
    }
  }
}

// Each refused line of a module script is told with its line number and
// the reason, calls nothing (but the lines whose method answers a status of
// its argument unpacking), and the script goes on to its last line.
TEST_F(QelhostFiles, RefusedLinesOfAModuleScriptAreToldAndTheScriptGoesOn) {
  const fs::path root = dir / "root-window-lines";
  fs::create_directories(root);
  const std::string script = (dir / "window-lines.qelrun").string();
  const Outcome run = run_qelhost({"--root", root.string(), "run", script}, QEL_SOURCE_DIR);
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> err = lines_of(run.err);
  ASSERT_EQ(err.size(), window_lines.size()) << run.err;
  std::size_t calls = 0;
  for (std::size_t i = 0; i < window_lines.size(); ++i) {
    const WindowLine& l = window_lines[i];
    SCOPED_TRACE(std::string("line ") + std::to_string(i + 2) + ": " + l.line);
    EXPECT_EQ(err[i], "qelhost: run: " + script + ":" + std::to_string(i + 2) + ": " +
                          replace_all(l.told, "$TMP", dir.string()));
    if (l.called) ++calls;
  }
  // The methods called: those that answered a status, and the last line.
  std::size_t slot_lines = 0;
  for (const std::string& line : lines_of(run.out))
    if (line.find(" (slot ") != std::string::npos) ++slot_lines;
  EXPECT_EQ(slot_lines, calls + 1) << run.out;
  EXPECT_NE(run.out.find("rskg_debug (slot 2): result 0\ndisplay calls: none\n"
                         "log: NOTE: debugging flag is now ON.\nterm: result 0\n"),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(run.out.starts_with("init: result 0\n")) << run.out;
  // Nothing was closed, set or queued.
  EXPECT_EQ(run.out.find("close window"), std::string::npos);
  EXPECT_EQ(run.out.find("set window"), std::string::npos);
  EXPECT_EQ(run.out.find("queued"), std::string::npos);

  // A malformed module line, and a module that is no display module: the
  // script stops before its lines, with the first line's number.
  struct Refusal {
    const char* file;
    const char* told;
  };
  const Refusal refusals[] = {
      {"module-line.qelrun", ":1: the module line is \"module NAME\""},
      {"module-routines.qelrun",
       ":2: qelmated registers routines, not window methods (qelhost routine calls them)"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.file);
    const std::string path = (dir / r.file).string();
    const Outcome refused = run_qelhost({"--root", root.string(), "run", path}, QEL_SOURCE_DIR);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "qelhost: run: " + path + r.told + "\n");
  }
  // --via chooses a road to component methods: a module script has none.
  const Outcome via = run_qelhost(
      {"--root", root.string(), "run", "examples/frames.qelrun", "--via", "com"}, QEL_SOURCE_DIR);
  EXPECT_EQ(via.status, 1);
  EXPECT_EQ(via.out, "");
  EXPECT_EQ(via.err,
            "qelhost: run: examples/frames.qelrun:1: --via chooses how component methods are "
            "called; a module script calls window methods\n");
}

// The limit itself is no refusal: a document of exactly that size is read.
TEST_F(QelhostFiles, ReadsAFileOfTheLimitsSize) {
  std::string padded = read_file(fs::path(QEL_SOURCE_DIR) / "examples/matrix.xml");
  padded.resize(limit, '\n');  // blank lines after the document
  write_file(dir / "at-limit.xml", padded);
  const Outcome at_limit = run_qelhost(with_dir(routine1("$TMP/at-limit.xml")), QEL_SOURCE_DIR);
  const Outcome plain = run_qelhost(routine1("examples/matrix.xml"), QEL_SOURCE_DIR);
  ASSERT_FALSE(at_limit.timed_out);
  EXPECT_EQ(at_limit.status, 0) << at_limit.err;
  EXPECT_EQ(at_limit.err, "");
  EXPECT_EQ(replace_all(at_limit.out, dir.string() + "/at-limit.xml", "examples/matrix.xml"),
            plain.out);
}

// A standard output that cannot take what qelhost prints (here /dev/full)
// fails the command, a large list document (written in pieces as it is made)
// as well as a line.
TEST(QelhostOutput, AStandardOutputThatCannotBeWrittenFailsTheCommand) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::string program = qelhost_path();
  const fs::path dir = fs::temp_directory_path() / ("qelhost-full-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // A 200 x 200 matrix prints a document far over the writer's piece.
  std::string matrix =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
      "<L xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n";
  for (int i = 0; i < 200; ++i) {
    matrix += "<L n=\"V" + std::to_string(i) + "\">\n";
    for (int j = 0; j < 200; ++j)
      matrix += "<N n=\"V" + std::to_string(j) + "\">" + (i == j ? "300" : "1") + "</N>\n";
    matrix += "</L>\n";
  }
  write_file(dir / "big.xml", matrix + "</L>\n");
  struct Case {
    std::string what;
    std::string args;
  } cases[] = {
      {"a line", "modules"},
      {"a large list document", "routine qelmated 1 --list '" + (dir / "big.xml").string() +
                                    "' --num . --id new --result --result-text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string line = "QEL_MODULE_DIR='" + std::string(QEL_MODULE_DIR) + "' '" + program +
                             "' " + c.args + " >/dev/full 2>'" + (dir / "err").string() + "'";
    const int status = std::system(line.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(read_file(dir / "err").find("qelhost: standard output could not be written"),
              std::string::npos)
        << read_file(dir / "err");
  }
  fs::remove_all(dir);
}

// --- Every digit ------------------------------------------------------------

// The document qelhost prints for argument `position`, as --list reads it.
std::string printed_document(const std::string& out, int position) {
  const std::string head = "\nargument " + std::to_string(position) + ", list ";
  std::size_t at = out.find(head);
  if (at == std::string::npos) return {};
  at = out.find('\n', at + head.size()) + 1;
  const std::size_t end = out.find("\n</L>\n", at);
  return end == std::string::npos ? std::string() : out.substr(at, end + 6 - at);
}

// The named N elements of a document: their names and texts, in order. Texts
// (CDATA sections) are left out first; the only reference in the names here
// is &gt;.
std::vector<std::pair<std::string, std::string>> numbers_in(const std::string& doc) {
  static const std::regex cdata("<!\\[CDATA\\[[\\s\\S]*?\\]\\]>");
  static const std::regex element("<N n=\"([^\"]*)\">([^<]*)</N>");
  const std::string elements = std::regex_replace(doc, cdata, "");
  std::vector<std::pair<std::string, std::string>> numbers;
  for (auto it = std::sregex_iterator(elements.begin(), elements.end(), element);
       it != std::sregex_iterator(); ++it)
    numbers.emplace_back(replace_all((*it)[1], "&gt;", ">"), (*it)[2]);
  return numbers;
}

std::vector<std::pair<std::string, std::string>> printed_numbers(const std::string& out,
                                                                 int position) {
  return numbers_in(printed_document(out, position));
}

double number_of(const std::string& text) {
  double v = std::numeric_limits<double>::quiet_NaN();
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && end == text.data() + text.size()
             ? v
             : std::numeric_limits<double>::quiet_NaN();
}

class QelhostDigits : public QelhostFiles {
 protected:
  // Doubles that 12 characters cannot carry: the edges of the range, values
  // with 17 significant digits, and random bit patterns.
  static std::vector<double> hard_numbers() {
    std::vector<double> v = {0.0,
                             -0.0,
                             0.1,
                             1.0 / 3,
                             -2.0 / 3,
                             0.30000000000000004,
                             9007199254740993.0,
                             1e19 + 2048,
                             123456789.12345679,
                             std::numeric_limits<double>::max(),
                             -std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::denorm_min(),
                             -std::numeric_limits<double>::denorm_min(),
                             2.2250738585072009e-308,
                             1.3407807929942596e154};
    std::mt19937_64 bits(20240611);
    while (v.size() < 200) {
      const double d = std::bit_cast<double>(bits());
      if (std::isfinite(d)) v.push_back(d);
    }
    return v;
  }
};

// Every double goes out with --digits 17 and comes back the same, bit for
// bit, through the operand list (which the routine only reads) and through
// the matrix (which the routine writes back); the document printed reads back
// as itself; without --digits the numbers keep their 12 characters.
TEST_F(QelhostDigits, SeventeenDigitsRoundTripEveryDouble) {
  const std::vector<double> values = hard_numbers();
  // A text that reads like a number element, and a name holding '>', must
  // not put any number out of its place.
  const std::string note =
      "  <S n=\"NOTE\"><![CDATA[<N n=\"V0\">1</N> ]]]]><![CDATA[> end]]></S>\n";
  std::string operand_items = note;
  for (std::size_t i = 0; i < values.size(); ++i)
    operand_items += "  <N n=\"V" + std::to_string(i) + "&gt;\">" + shortest(values[i]) + "</N>\n";
  write_file(dir / "operands.xml", document(operand_items));

  // A symmetric matrix of values in the routines' range, given as the lower
  // triangle; the routine writes every row back whole.
  const char* names[] = {"A", "B", "C"};
  std::map<std::pair<int, int>, double> element;
  std::mt19937_64 bits(7);
  std::string rows;
  for (int i = 0; i < 3; ++i) {
    rows += std::string("  <L n=\"") + names[i] + "\">\n";
    for (int j = 0; j <= i; ++j) {
      double d;
      do d = std::bit_cast<double>(bits());
      while (!std::isfinite(d) || std::fabs(d) > 1e150);
      element[{i, j}] = element[{j, i}] = d;
      rows += std::string("    <N n=\"") + names[j] + "\">" + shortest(d) + "</N>\n";
    }
    rows += "  </L>\n";
  }
  write_file(dir / "rows.xml", document(rows));

  const auto call = [](const std::string& matrix, const std::string& operands, bool digits) {
    std::vector<std::string> args = {"routine", "qelmated", "2",      "--list",  matrix,
                                     "--text",  "NONE",     "--list", operands,  "--num",
                                     ".",       "--id",     "new",    "--result"};
    if (digits) args.insert(args.begin(), {"--digits", "17"});
    return args;
  };
  const Outcome run = run_qelhost(
      call((dir / "rows.xml").string(), (dir / "operands.xml").string(), true), QEL_SOURCE_DIR);
  ASSERT_FALSE(run.timed_out);
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  const auto operands = printed_numbers(run.out, 3);
  ASSERT_EQ(operands.size(), values.size()) << run.out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(operands[i].first, "V" + std::to_string(i) + ">");
    EXPECT_EQ(std::bit_cast<uint64_t>(number_of(operands[i].second)),
              std::bit_cast<uint64_t>(values[i]))
        << operands[i].second << " printed for " << shortest(values[i]);
  }
  const auto matrix = printed_numbers(run.out, 1);
  ASSERT_EQ(matrix.size(), 9u) << run.out;
  for (std::size_t k = 0; k < matrix.size(); ++k) {
    const int i = static_cast<int>(k / 3);
    const int j = matrix[k].first[0] - 'A';
    EXPECT_EQ(std::bit_cast<uint64_t>(number_of(matrix[k].second)),
              std::bit_cast<uint64_t>(element[{i, j}]))
        << matrix[k].second << " printed for " << shortest(element[{i, j}]);
  }

  // What was printed, read again, prints the same.
  write_file(dir / "rows-printed.xml", printed_document(run.out, 1));
  write_file(dir / "operands-printed.xml", printed_document(run.out, 3));
  const Outcome again = run_qelhost(
      call((dir / "rows-printed.xml").string(), (dir / "operands-printed.xml").string(), true),
      QEL_SOURCE_DIR);
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(printed_document(again.out, 1), printed_document(run.out, 1));
  EXPECT_EQ(printed_document(again.out, 3), printed_document(run.out, 3));

  // By default the numbers keep the 12-character form.
  const Outcome plain = run_qelhost(
      call((dir / "rows.xml").string(), (dir / "operands.xml").string(), false), QEL_SOURCE_DIR);
  ASSERT_EQ(plain.status, 0) << plain.err;
  const auto wire = printed_numbers(plain.out, 3);
  ASSERT_EQ(wire.size(), values.size());
  for (const auto& [name, text] : wire) EXPECT_EQ(text.size(), 12u) << name << ": " << text;
  EXPECT_NE(printed_document(plain.out, 3).find(note), std::string::npos) << plain.out;
  EXPECT_NE(printed_document(run.out, 3).find(note), std::string::npos) << run.out;
}

// Inverting a matrix twice through printed lists gives it back when the lists
// carry every digit.
TEST_F(QelhostDigits, InvertingTwiceThroughPrintedListsGivesTheMatrixBack) {
  const auto invert = [](const std::string& file) {
    return std::vector<std::string>{"--digits", "17",    "routine", "qelmated", "1",   "--list",
                                    file,       "--num", ".",       "--id",     "new", "--result"};
  };
  const Outcome once = run_qelhost(invert("examples/matrix.xml"), QEL_SOURCE_DIR);
  ASSERT_EQ(once.status, 0) << once.out << once.err;
  write_file(dir / "inverse.xml", printed_document(once.out, 1));
  const Outcome twice = run_qelhost(invert((dir / "inverse.xml").string()), QEL_SOURCE_DIR);
  ASSERT_EQ(twice.status, 0) << twice.out << twice.err;

  // matrix.xml gives every row whole, in the order the routine writes them.
  const auto original = numbers_in(read_file(fs::path(QEL_SOURCE_DIR) / "examples/matrix.xml"));
  const auto back = printed_numbers(twice.out, 1);
  ASSERT_EQ(original.size(), 9u);
  ASSERT_EQ(back.size(), original.size());
  for (std::size_t k = 0; k < back.size(); ++k) {
    EXPECT_EQ(back[k].first, original[k].first);
    const double want = number_of(original[k].second);
    EXPECT_NEAR(number_of(back[k].second), want, 1e-14 * std::fabs(want)) << original[k].first;
  }
}

// The bad requests to the type components change nothing they list: what
// the listing prints after them is what it printed before, and it lists
// what components.qelrun saved.
TEST_F(QelhostFiles, BadRequestsToTheTypeComponentsLeaveWhatTheyListAsItWas) {
  const fs::path root = dir / "root-bad-input-listing";
  fs::create_directories(root / "C" / "envs");
  const auto in_root = [&](std::vector<std::string> args) {
    for (std::string& a : args) a = replace_all(a, "$ROOT", root.string());
    return with_dir(args);
  };
  const Outcome saved = run_qelhost(in_root(components_run("examples/components.qelrun")),
                                    QEL_SOURCE_DIR);
  ASSERT_FALSE(saved.timed_out);
  ASSERT_NE(saved.out.find("SaveEnvironmentAs: status 0"), std::string::npos) << saved.out;
  const Outcome run = run_qelhost(in_root(components_run("$TMP/types-bad-input.qelrun")),
                                  QEL_SOURCE_DIR, 60);
  ASSERT_FALSE(run.timed_out);
  // The mark's status line, alone: the text before the first, the two
  // listings, the bad requests between them and the rest.
  const std::string mark = "CounterpartyTypes.GetWEVScoringModelNames: status 0\n";
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t at = run.out.find(mark); at != std::string::npos;
       at = run.out.find(mark, from)) {
    parts.push_back(run.out.substr(from, at - from));
    from = at + mark.size();
  }
  parts.push_back(run.out.substr(from));
  ASSERT_EQ(parts.size(), 5u) << run.out;
  const std::string& before = parts[1];
  const std::string& after = parts[3];
  for (const char* name : {"CORPORATE", "SOVEREIGN", "PLEDGE", "BOND", "SWAP", "RATINGS", "DEALS"})
    EXPECT_NE(before.find(std::string("<![CDATA[") + name + "]]>"), std::string::npos) << name;
  EXPECT_EQ(before.find("<N n=\"status\">           1</N>"), std::string::npos) << before;
  EXPECT_EQ(after, before);
  // Every bad request was answered: a refusal is told on standard error with
  // its line, and the requests that were taken were deleted again.
  EXPECT_NE(parts[2].find("Invalid inputXML"), std::string::npos);
  EXPECT_NE(parts[2].find("is longer than 65,535 bytes."), std::string::npos);
  EXPECT_NE(run.err.find("replied with status 1"), std::string::npos);
}

// Each line of the reply-file script leaves what its row says: the reply in
// its file and only the status line printed, or the line refused with the
// reason and no file written, inside the root or out of it.
TEST_F(QelhostFiles, RunLinesEndingInAFileWriteTheirReplyThereAndNothingElse) {
  const fs::path root = dir / "root-reply-file-lines";
  const fs::path outside = root.string() + "-outside";
  make_reply_file_root(root);
  const Outcome run = run_qelhost(
      {"--root", root.string(), "run", (dir / "reply-files.qelrun").string()}, QEL_SOURCE_DIR, 60);
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, 1);
  // No reply reached standard output: every reply document went to a file.
  EXPECT_EQ(run.out.find("<?xml"), std::string::npos) << run.out;
  const std::vector<std::string> out = lines_of(run.out);
  const std::vector<std::string> err = lines_of(run.err);
  for (std::size_t i = 0; i < reply_file_lines.size(); ++i) {
    const ReplyFileLine& l = reply_file_lines[i];
    SCOPED_TRACE(std::string("line ") + std::to_string(i + 1) + ": " + l.line);
    const std::string prefix = "qelhost: run: " + (dir / "reply-files.qelrun").string() + ":" +
                               std::to_string(i + 1) + ": ";
    const auto said_on = [&](const std::vector<std::string>& lines, const std::string& line) {
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    if (l.printed != nullptr) {
      EXPECT_TRUE(said_on(out, l.printed)) << run.out;
    }
    if (l.told != nullptr) {
      EXPECT_TRUE(said_on(err, prefix + replace_all(l.told, "$TMP", dir.string()))) << run.err;
    } else {
      EXPECT_EQ(run.err.find(prefix), std::string::npos) << run.err;
    }
    if (l.file == nullptr) continue;
    const fs::path file = root / l.file;
    if (!l.contents && !l.reply_status) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << file;
      continue;
    }
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << file;
    const std::string text = read_file(file);
    if (l.contents) {
      EXPECT_EQ(text, *l.contents) << file;
    } else {
      EXPECT_EQ(qelhost::reply_status(text), l.reply_status) << text;
      EXPECT_TRUE(text.starts_with("<?xml") && text.ends_with("</L>")) << text;
    }
  }
  // Outside the root nothing was written, and no fresh file was left beside
  // any reply.
  EXPECT_EQ(read_file(outside / "target.xml"), outside_text);
  EXPECT_EQ(qel::test::file_names(outside), std::vector<std::string>{"target.xml"});
  EXPECT_FALSE(fs::exists(dir / "abs.xml"));
  EXPECT_FALSE(fs::exists(root / "up.xml"));
  for (const auto& entry : fs::recursive_directory_iterator(root))
    EXPECT_EQ(entry.path().filename().string().find(".qelhost-"), std::string::npos)
        << entry.path();
}

// --- The worked examples of examples/README ---------------------------------

struct Example {
  int line = 0;  // of the command in the README
  std::vector<std::string> args;
  std::vector<std::string> expected;  // "..." stands for any lines
  int status = -1;
};

constexpr char documented_program[] = "build/tools/qelhost/qelhost";

// A word of a README command as the shell passes it: single quotes removed
// and $QELROOT, the examples' root, and $PATHROOT, the root of the
// search-path example, replaced.
std::string shell_word(std::string word, const std::string& root, const std::string& path_root) {
  word = replace_all(word, "$QELROOT", root);
  word = replace_all(word, "$PATHROOT", path_root);
  std::erase(word, '\'');
  return word;
}

// The examples: an indented "$ build/tools/qelhost/qelhost ..." command (its
// lines ending in a backslash go on), the lines it prints, then "$ echo $?"
// and the exit status. Commands run in the order shown, one root for all.
std::vector<Example> readme_examples(const std::string& text) {
  std::vector<Example> examples;
  const std::vector<std::string> lines = lines_of(text);
  const std::string prompt = std::string("    $ ") + documented_program + " ";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(prompt, 0) != 0) continue;
    Example e;
    e.line = static_cast<int>(i) + 1;
    std::string command = lines[i].substr(prompt.size());
    while (!command.empty() && command.back() == '\\' && i + 1 < lines.size())
      command = command.substr(0, command.size() - 1) + " " + lines[++i];
    // Words end at blanks outside single quotes ('a label' is one word).
    std::string word;
    bool quoted = false, any = false;
    for (const char c : command + " ") {
      if (c == ' ' && !quoted) {
        if (any) e.args.push_back(word);
        word.clear();
        any = false;
        continue;
      }
      if (c == '\'') quoted = !quoted;
      word += c;
      any = true;
    }
    for (++i; i < lines.size() && lines[i] != "    $ echo $?"; ++i)
      e.expected.push_back(lines[i].size() >= 4 ? lines[i].substr(4) : std::string());
    if (i + 1 < lines.size()) {
      const std::string status = lines[i + 1].size() > 4 ? lines[i + 1].substr(4) : std::string();
      std::from_chars(status.data(), status.data() + status.size(), e.status);
      ++i;
    }
    examples.push_back(std::move(e));
  }
  return examples;
}

// Whether the lines match, "..." taking any run of lines (none included).
bool lines_match(const std::vector<std::string>& want, std::size_t i,
                 const std::vector<std::string>& got, std::size_t j,
                 std::set<std::pair<std::size_t, std::size_t>>& failed) {
  if (failed.count({i, j}) != 0) return false;
  bool ok;
  if (i == want.size()) {
    ok = j == got.size();
  } else if (want[i] == "...") {
    ok = false;
    for (std::size_t k = j; k <= got.size() && !ok; ++k)
      ok = lines_match(want, i + 1, got, k, failed);
  } else {
    ok = j < got.size() && want[i] == got[j] && lines_match(want, i + 1, got, j + 1, failed);
  }
  if (!ok) failed.insert({i, j});
  return ok;
}

// The files a run script passes with @FILE, named as the examples name
// files (beside the script, from the top of the source tree).
std::vector<std::string> script_files(const fs::path& source, const std::string& script) {
  std::vector<std::string> files;
  for (const std::string& line : lines_of(read_file(source / script))) {
    for (const qelhost::ScriptWord& w : qelhost::split_script_line(line).words)
      if (w.file)
        files.push_back((fs::path(script).parent_path() / w.text).lexically_normal().string());
  }
  return files;
}

// The catalog C:\saved\CURVES of the README's entry of bytes, which no
// qelhost command writes: CURVE.VALSET, the values EUR and USD as a value
// set exports them, each a 16-bit length (least significant byte first) and
// its characters.
void write_readme_bytes_entry(const fs::path& root) {
  qel::store::Library lib;
  lib.libref = "SAVED";
  lib.directory = root / "C" / "saved";
  fs::create_directories(lib.directory);
  ASSERT_EQ(qel::store::Catalog::create(lib, "CURVES"), 0);
  auto opened = qel::store::Catalog::open(lib, "CURVES", qel::store::CatalogMode::write);
  ASSERT_EQ(opened.status, 0);
  const std::string bytes = std::string("\x03\x00", 2) + "EUR" + std::string("\x03\x00", 2) + "USD";
  ASSERT_EQ(opened.value->write_bytes("CURVE", "VALSET", "CURVE values", bytes), 0);
}

TEST(QelhostExamples, EveryWorkedExampleOfTheReadmePrintsWhatItShows) {
  const fs::path source(QEL_SOURCE_DIR);
  const std::vector<Example> examples = readme_examples(read_file(source / "examples/README"));
  ASSERT_FALSE(examples.empty());
  const fs::path root = qel::test::test_directory("qelhost-examples");
  fs::create_directories(root);
  ASSERT_NO_FATAL_FAILURE(write_readme_bytes_entry(root));
  // The result libraries the plot example reads, imported as its section says.
  const auto [imported, import_printed] = import_example_results(root);
  ASSERT_EQ(imported, 0) << import_printed;
  // The search path a run sets outlives it under its root, so its example
  // has a root of its own.
  const fs::path path_root = qel::test::test_directory("qelhost-examples-path");
  fs::create_directories(path_root);

  std::set<std::string> routines;
  std::set<std::string> files_used;
  for (const Example& e : examples) {
    SCOPED_TRACE("examples/README line " + std::to_string(e.line));
    EXPECT_NE(e.status, -1) << "no \"$ echo $?\" with the exit status after the example";
    for (std::size_t k = 0; k + 2 < e.args.size(); ++k) {
      if (e.args[k] != "routine") continue;
      std::size_t m = k + 1;  // the module, after the session's options
      while (m + 1 < e.args.size() && (e.args[m] == "--session" || e.args[m] == "--show"))
        m += e.args[m] == "--session" ? 2 : 1;
      if (m + 1 < e.args.size()) routines.insert(e.args[m] + " " + e.args[m + 1]);
    }
    for (std::size_t k = 0; k + 1 < e.args.size(); ++k) {
      if (e.args[k] == "--list") files_used.insert(e.args[k + 1]);
      // The file of an import is the word before the member, after the options.
      if (e.args[k] == "import") files_used.insert(e.args[e.args.size() - 2]);
      if (e.args[k] == "run")
        for (const std::string& f : script_files(source, e.args[k + 1])) files_used.insert(f);
    }

    // Each with --check-left as well: no worked example leaves anything live.
    std::vector<std::string> args{"--check-left"};
    for (const std::string& w : e.args)
      args.push_back(shell_word(w, root.string(), path_root.string()));
    const Outcome run = run_qelhost(args, source.string());
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, e.status);
    std::set<std::pair<std::size_t, std::size_t>> failed;
    // Addresses (of --trace kernel) differ from run to run; the README
    // shows each as 0x.... in the traced examples.
    static const std::regex address("0x[0-9a-f]+");
    const bool traced = std::find(e.args.begin(), e.args.end(), "--trace") != e.args.end();
    const std::string printed =
        traced ? std::regex_replace(run.out + run.err, address, "0x...") : run.out + run.err;
    EXPECT_TRUE(lines_match(e.expected, 0, lines_of(printed), 0, failed)) << "qelhost printed:\n"
                                                                          << run.out << run.err;
  }
  // A worked example for every routine, and every example list in use.
  EXPECT_EQ(routines,
            (std::set<std::string>{"qelmated 1", "qelmated 2", "qelmated 3", "qelacte 2"}));
  for (const auto& entry : fs::directory_iterator(source / "examples")) {
    if (entry.path().extension() != ".xml" && entry.path().extension() != ".csv") continue;
    EXPECT_EQ(files_used.count("examples/" + entry.path().filename().string()), 1u)
        << entry.path().filename() << " is used by no example";
  }
  fs::remove_all(root);
  fs::remove_all(path_root);
}

}  // namespace

// qelhost services: one line per row of the service table, in table order,
// each naming the unit that serves it or "trap", agreeing with the host.
TEST(QelhostServices, ListsEveryRowWithTheUnitThatServesIt) {
  const Outcome run = run_qelhost({"services"}, fs::temp_directory_path().string());
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));  // the heading
  qel::platform::AssembledHost host;
  std::size_t served = 0;
  for (const qel::host_service_row& row : qel::host_service_table) {
    ASSERT_TRUE(std::getline(lines, line)) << "no line for " << row.name;
    std::istringstream words(line);
    std::string slot, name, unit;
    words >> slot >> name >> unit;
    EXPECT_EQ(slot, std::to_string(row.vector) + "/" + std::to_string(row.slot));
    EXPECT_EQ(name, row.name);
    const char* serving = host.served_by(row.vector, row.slot);
    EXPECT_EQ(unit, serving != nullptr ? serving : "trap") << line;
    if (serving != nullptr) ++served;
  }
  EXPECT_FALSE(std::getline(lines, line)) << "more lines than rows: " << line;
  EXPECT_GT(served, 100u);
  EXPECT_NE(run.out.find("0/77     xyidv2g"), std::string::npos);
  EXPECT_STREQ(host.served_by(0, 77), "host/modules/function_tables");
}

namespace {

// qelhost modules: a line per module; the modules built so far say what their
// entry registered, the others that it is not built yet.
TEST(QelhostModules, EachModuleSaysWhatItsEntryDid) {
  const Outcome run = run_qelhost({"modules"}, fs::temp_directory_path().string());
  EXPECT_EQ(run.status, 0) << run.err;
  std::map<std::string, std::string> entry;
  std::istringstream lines(run.out);
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));  // the heading
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string name, kind, release, build, month, day, year;
    words >> name >> kind >> release >> build >> month >> day >> year;
    std::getline(words >> std::ws, entry[name]);
  }
  EXPECT_EQ(entry.size(), 11u) << run.out;
  EXPECT_EQ(entry["qelmated"], "ran (3 functions)");
  EXPECT_EQ(entry["qelriskb"], "ran (vector 382)");
  EXPECT_EQ(entry["qelrsk"], "ran (class Risk)");
  // Each component a Risk instance makes is the class of one module.
  for (const qel::riskcomp::SubComponent& sub : qel::riskcomp::subcomponents) {
    const std::string ran = "ran (class " + std::string(sub.name) + ")";
    EXPECT_EQ(std::count_if(entry.begin(), entry.end(), [&](const auto& e) { return e.second == ran; }),
              1)
        << sub.name << "\n" << run.out;
  }
}

// Each component a Risk instance makes has golden cases of new, call and
// typeinfo.
TEST(QelhostModules, EveryComponentOfRiskHasItsGoldenCases) {
  for (const qel::riskcomp::SubComponent& sub : qel::riskcomp::subcomponents) {
    const std::string name(sub.name);
    for (const char* command : {"new", "call", "typeinfo"}) {
      const bool found = std::any_of(std::begin(golden_cases), std::end(golden_cases),
                                     [&](const GoldenCase& c) {
                                       const auto at = std::find(c.args.begin(), c.args.end(), command);
                                       return at != c.args.end() && at + 1 != c.args.end() &&
                                              at[1] == name;
                                     });
      EXPECT_TRUE(found) << "no golden case of " << command << " " << name;
    }
  }
}

}  // namespace

namespace {

// --trace kernel: every call into the kernel is a line on standard error as
// it returns, the standard output unchanged; --trace wants the word kernel.
TEST(QelhostTrace, EveryKernelCallIsALineOnStandardError) {
  const fs::path root = fs::temp_directory_path() / ("qelhost-trace-" + std::to_string(getpid()));
  fs::create_directories(root);
  const std::vector<std::string> call = {"--root", root.string(), "call",
                                         "Risk",   "CheckPath",   "C:\\"};
  std::vector<std::string> traced = call;
  traced.insert(traced.begin(), {"--trace", "kernel"});
  const Outcome plain = run_qelhost(call, QEL_SOURCE_DIR);
  const Outcome run = run_qelhost(traced, QEL_SOURCE_DIR);
  EXPECT_EQ(run.status, plain.status) << run.err;
  EXPECT_EQ(run.out, plain.out);
  EXPECT_EQ(plain.err.find("appa_engine_init"), std::string::npos) << plain.err;
  // The connection is made at the instance's start and ended with it.
  EXPECT_NE(run.err.find("A2 appa_engine_init("), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(") -> 0\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("A10 appa_engine_term(conn#"), std::string::npos) << run.err;

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--trace"},
        std::vector<std::string>{"--trace", "host", "modules"}}) {
    const Outcome bad = run_qelhost(args, QEL_SOURCE_DIR);
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "qelhost: --trace needs what to trace: kernel\n");
  }
  fs::remove_all(root);
}

}  // namespace

namespace {

// What the sqlite3 shell prints for one query of a data-set file, one line
// per row, the columns parted by commas.
std::string sqlite_rows(const fs::path& file, const std::string& query) {
  const std::string command = "sqlite3 -separator ',' '" + file.string() + "' '" + query + "' 2>&1";
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return "popen failed";
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = ::pclose(p);
  if (status != 0) out += "[sqlite3 status " + std::to_string(status) + "]";
  return out;
}

// The portfolio example's results, read with the sqlite3 shell: the numbers
// are those of the CSV files (the rates desk's positions in INSTVALS and
// their total; the market data's row of 24470, the last on or before
// 24470.5; the positions in US dollars priced, BOND3's missing VALUE a
// NULL that the total leaves out).
TEST(QelhostPortfolio, TheResultDataSetsReadWithTheSqliteShell) {
  const fs::path root = qel::test::test_directory("qelhost-portfolio");
  fs::create_directories(root);
  std::vector<std::vector<std::string>> commands = portfolio_imports;
  commands.push_back(portfolio_run);
  for (std::vector<std::string> args : commands) {
    for (std::string& a : args) a = replace_all(a, "$ROOT", root.string());
    const Outcome run = run_qelhost(args, QEL_SOURCE_DIR);
    ASSERT_FALSE(run.timed_out);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
  }
  const fs::path results = root / "C" / "examples";
  const fs::path prices = results / "portfolio";
  struct Case {
    fs::path file;
    const char* query;
    const char* rows;
  };
  const Case cases[] = {
      {results / "summary.qel7bdat",
       "SELECT PROJECT, DATE, CURRENCY, PORTFOLIO, NINPUT, NPOS, TOTALVALUE FROM obs",
       "DAILY,24470.0,USD,BOOK,1.0,3.0,1495.0\n"},
      {results / "instvals.qel7bdat", "SELECT INSTID, INSTTYPE, VALUE FROM obs ORDER BY _obs_",
       "BOND1,BOND,1012.5\nBOND2,BOND,498.25\nSWAP1,SWAP,-15.75\n"},
      {results / "instvals.qel7bdat", "SELECT sum(VALUE) FROM obs", "1495.0\n"},
      {results / "mktrates.qel7bdat", "SELECT SOURCE, _NAME_, _VALUE_ FROM obs ORDER BY _obs_",
       "MARKET,USD2Y,0.031\nMARKET,USD5Y,0.034\nMARKET,USD10Y,0.037\nMARKET,EURUSD,1.0398\n"},
      {prices / "prices.qel7bdat",
       "SELECT INSTID, INSTTYPE, CURRENCY, quote(VALUE) FROM obs ORDER BY _obs_",
       "BOND1,BOND,USD,1012.5\nBOND3,BOND,USD,NULL\nSWAP1,SWAP,USD,-15.75\n"},
      // The missing VALUE is the plain missing value, no special one.
      {prices / "prices.qel7bdat", "SELECT count(*) FROM ds_special", "0\n"},
      {prices / "summary.qel7bdat", "SELECT TFILE, DATE, CURRENCY, NPOS, TOTALVALUE FROM obs",
       "POSITIONS,24470.0,USD,3.0,996.75\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file.string() + ": " + k.query);
    EXPECT_EQ(sqlite_rows(k.file, k.query), k.rows);
  }
  fs::remove_all(root);
}

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The example result libraries as examples/results/import.sh makes them:
// every member the result displays read, with the variables, formats and BY
// labels their variable lists name, and the PROPERS entries they load.
// The README's list of commands holds every command and every option of
// --help: a command line there for each command (lib's by its subcommand),
// each option used in one.
TEST(QelhostExamples, TheReadmeListsEveryCommandAndOptionOfTheHelp) {
  const Outcome help = run_qelhost({"--help"}, QEL_SOURCE_DIR);
  ASSERT_EQ(help.status, 0);
  const std::string readme = read_file(fs::path(QEL_SOURCE_DIR) / "README.md");
  std::vector<std::string> listed;  // the README's qelhost command lines
  for (const std::string& line : lines_of(readme))
    if (line.starts_with("    build/tools/qelhost/qelhost ")) listed.push_back(line + " ");
  ASSERT_FALSE(listed.empty());
  const auto in_readme = [&](const std::string& words) {
    return std::any_of(listed.begin(), listed.end(), [&](const std::string& l) {
      return l.find(" " + words + " ") != std::string::npos;
    });
  };
  std::size_t commands = 0, options = 0;
  bool in_commands = false;
  static const std::regex command(R"(^  ((lib [a-z-]+)|[a-z]+)\b)");
  static const std::regex option(R"((--[a-z-]+))");
  for (const std::string& line : lines_of(help.out)) {
    // A heading (a line not indented) starts a section.
    if (!line.empty() && line[0] != ' ') in_commands = line == "Commands:";
    std::smatch m;
    if (in_commands && std::regex_search(line, m, command)) {
      ++commands;
      EXPECT_TRUE(in_readme(m[1].str())) << "qelhost " << m[1].str() << " is not in the README";
    }
    if (line.starts_with("  --") && std::regex_search(line, m, option)) {
      ++options;
      if (m[1].str() != "--help" && m[1].str() != "--module-dir") {
        EXPECT_TRUE(in_readme(m[1].str())) << m[1].str() << " is not in the README";
      }
    }
  }
  EXPECT_GE(commands, 15u) << "the help's commands were read";
  EXPECT_GE(options, 8u) << "the help's options were read";
}

TEST(QelhostExamples, TheResultLibrariesHoldWhatTheDisplaysRead) {
  const fs::path root = qel::test::test_directory("qelhost-results");
  fs::create_directories(root);
  const auto [status, printed] = import_example_results(root);
  ASSERT_EQ(status, 0) << printed;
  const std::vector<std::string> libs = qel::test::result_library_options(root);
  const auto qelhost = [&](std::vector<std::string> args) {
    args.insert(args.begin(), libs.begin(), libs.end());
    return run_qelhost(args, QEL_SOURCE_DIR);
  };
  // The statistics of the simulation members with their formats.
  const std::string stats =
      "VAR=D8. VAR_L=D8. VAR_U=D8. VARPCT=D8. VARPCT_L=D8. VARPCT_U=D8. NINST=F8. NREP=F7. "
      "N=F7. NMISS=F7. NADJUST=F7. MEAN=D8. STD=D10. SKEWNESS=D10. KURTOSIS=D10. MIN=D10. "
      "MEDIAN=D10. MAX=D10. P_20=D10. P_40=D10. P_60=D10. P_80=D10.";
  const std::string keys =
      "ANALYSISNUMBER=F5. SIMULATIONCASE=F5. SIMULATIONPART RESULTNAME SIMULATIONTIME=F4. "
      "_DATE_=DATE9.";
  const std::map<std::string, std::string> by_labels = {
      {"NAME", "Analysis with-respect-to Variable"},
      {"RESULTNAME", "Analysis Result Name"},
      {"NAME2", "Analysis w.r.t. Variable 2"},
      {"PORTFOLIO", "Portfolio"},
      {"ANALYSISNUMBER", "Analysis Number"},
      {"SIMULATIONCASE", "Simulation Case"}};
  struct Member {
    std::string name;
    int rows;
    const char* label;
    std::string variables;  // in order, each NAME or NAME=FORMAT
    std::string by;         // the BY variables, whose labels are by_labels'
    int groups;             // runs of rows with the same BY values
  };
  const Member members[] = {
      {"RES.PLCURVE", 132, "Profit and loss curves",
       "NAME RESULTNAME PORTFOLIO FACTOR1=D8. PL=D8. PLPCT=D8. VALUE=D8.",
       "NAME RESULTNAME PORTFOLIO", 12},
      {"RES.PLSURF", 75, "Profit and loss surface",
       "NAME RESULTNAME NAME2 PORTFOLIO FACTOR1=D8. FACTOR2=D8. PL=D8. PLPCT=D8. VALUE=D8.",
       "NAME RESULTNAME NAME2 PORTFOLIO", 3},
      {"RES.SIMDENS", 82, "Simulated profit and loss density",
       "RESULTNAME PROFIT=D8. PLPCT=D8. PDF=D12. CDF=D8.", "RESULTNAME", 2},
      {"RES.SIMSTAT", 4, "Simulation statistics",
       "RESULTNAME SIMULATIONPART " + stats + " SIMULATIONPARTLABEL", "RESULTNAME", 2},
      {"RES.SIMRFIM", 8, "Risk factor importance", "RESULTNAME RI=D8. NAME=$8.", "RESULTNAME",
       2},
      {"RESTIME.SIMSTAT", 16, "Simulation statistics over time",
       keys + " " + stats + " SIMULATIONPARTLABEL", "ANALYSISNUMBER SIMULATIONCASE RESULTNAME",
       2},
      {"RESTIME.SIMRFIM", 32, "Risk factor importance over time", keys + " RI=D8. NAME=$8.",
       "ANALYSISNUMBER SIMULATIONCASE RESULTNAME", 2},
  };
  std::map<std::string, std::set<std::string>> listed = {
      {"RES", {"PROPERS CATALOG"}}, {"RESTIME", {"PROPERS CATALOG"}}};
  for (const Member& m : members) {
    SCOPED_TRACE(m.name);
    const std::string lib = m.name.substr(0, m.name.find('.'));
    listed[lib].insert(m.name.substr(lib.size() + 1) + " DATA");
    const Outcome dump = qelhost({"lib", "dump", "--rows", "0", m.name});
    ASSERT_EQ(dump.status, 0) << dump.err;
    const std::vector<std::string> lines = lines_of(dump.out);
    std::istringstream want(m.variables);
    std::vector<std::string> variables;
    for (std::string v; want >> v;) variables.push_back(v);
    ASSERT_GE(lines.size(), 4 + variables.size()) << dump.out;
    EXPECT_EQ(lines[0], m.name + ": " + std::to_string(m.rows) + " rows, " +
                            std::to_string(variables.size()) + " variables");
    EXPECT_EQ(lines[1], std::string("Label: ") + m.label);
    // The variables' table, its columns where the header's words begin.
    const std::string& header = lines[3];
    const std::size_t name_at = header.find("Name"), type_at = header.find("Type"),
                      format_at = header.find("Format"), label_at = header.find("Label");
    ASSERT_NE(label_at, std::string::npos) << header;
    std::map<std::string, std::string> labels;
    for (std::size_t v = 0; v < variables.size(); ++v) {
      const std::string line = lines[4 + v] + std::string(label_at, ' ');
      const std::string name = trimmed(line.substr(name_at, type_at - name_at));
      const std::string format = trimmed(line.substr(format_at, label_at - format_at));
      EXPECT_EQ(format.empty() ? name : name + "=" + format, variables[v]);
      labels[name] = trimmed(line.substr(label_at));
    }
    EXPECT_EQ(lines[4 + variables.size()], "");
    std::istringstream by(m.by);
    std::string key;  // the BY variables, for the sqlite3 shell
    for (std::string v; by >> v;) {
      EXPECT_EQ(labels[v], by_labels.at(v)) << v;
      key += (key.empty() ? "" : ", ") + v;
    }
    // Each group one run of rows, as the BY navigator reads them: a value
    // that came back after another would be refused as data not in groups.
    std::string member = m.name.substr(lib.size() + 1);
    std::transform(member.begin(), member.end(), member.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const fs::path file = root / "C" / "results" / (lib == "RES" ? "res" : "restime") /
                          (member + ".qel7bdat");
    std::vector<std::string> runs;
    const std::string rows = sqlite_rows(file, "SELECT " + key + " FROM obs ORDER BY _obs_");
    for (const std::string& row : lines_of(rows))
      if (runs.empty() || runs.back() != row) runs.push_back(row);
    EXPECT_EQ(static_cast<int>(runs.size()), m.groups);
    EXPECT_EQ(std::set<std::string>(runs.begin(), runs.end()).size(), runs.size());
    // The cross classification has its total.
    if (m.by.find("PORTFOLIO") != std::string::npos) {
      EXPECT_EQ(std::count_if(runs.begin(), runs.end(),
                              [](const std::string& r) { return r.ends_with(",+"); }),
                m.groups / 3);
    }
  }
  for (const auto& [lib, names] : listed) {
    SCOPED_TRACE(lib);
    const Outcome ls = qelhost({"lib", "ls", lib});
    ASSERT_EQ(ls.status, 0) << ls.err;
    std::set<std::string> got;
    for (const std::string& line : lines_of(ls.out)) {
      std::istringstream words(line);
      std::string name, kind;
      words >> name >> kind;
      got.insert(name + " " + kind);
    }
    EXPECT_EQ(got, names);
  }
  // The PROPERS entries as the store keeps them: the cross classifications
  // of RES (a variable entry) and its currency; no cross classifications in
  // RESTIME, and the same currency.
  const std::pair<const char*, const char*> catalogs[] = {
      {"RES.PROPERS",
       "RES.PROPERS: catalog, 2 entries\n"
       "\n"
       "Name     Type   Kind  Description\n"
       "BYVARS   SLIST  L\n"
       "GENERAL  SLIST  L\n"
       "\n"
       "BYVARS.SLIST: 5 items\n"
       "  L PORTFOLIO\n"
       "    C NAME = \"PORTFOLIO\"\n"
       "    C LABEL = \"Portfolio\"\n"
       "    C TYPE = \"character\"\n"
       "    C FORMAT = \"\"\n"
       "\n"
       "GENERAL.SLIST: 1 item\n"
       "  C CURRENCY = \"EUR\"\n"},
      {"RESTIME.PROPERS",
       "RESTIME.PROPERS: catalog, 2 entries\n"
       "\n"
       "Name     Type   Kind  Description\n"
       "BYVARS   SLIST  L\n"
       "GENERAL  SLIST  L\n"
       "\n"
       "BYVARS.SLIST: 0 items\n"
       "\n"
       "GENERAL.SLIST: 1 item\n"
       "  C CURRENCY = \"EUR\"\n"},
  };
  for (const auto& [name, text] : catalogs) {
    const Outcome dump = qelhost({"lib", "dump", name});
    EXPECT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(dump.out, text);
  }
  // The currency as a module loads it.
  const Outcome general = qelhost({"lib", "get-entry", "RES.PROPERS.GENERAL.SLIST"});
  EXPECT_EQ(general.status, 0) << general.err;
  EXPECT_NE(general.out.find("<S n=\"CURRENCY\"><![CDATA[EUR]]></S>"), std::string::npos)
      << general.out;
  fs::remove_all(root);
}

// The source lines of a method document: the text of its qelcode section,
// split at line feeds (the last one ends the last line).
std::vector<std::string> qelcode_lines(const std::string& document) {
  const std::string open = "<qelcode><![CDATA[";
  const std::size_t from = document.find(open);
  const std::size_t to = document.find("]]></qelcode>");
  if (from == std::string::npos || to == std::string::npos || to < from) return {};
  return lines_of(document.substr(from + open.size(), to - from - open.size()));
}

// Names, sizes and times of every file under a directory, so that a run can
// be seen to have left it as it was.
std::vector<std::string> files_under(const fs::path& top) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    std::string line = entry.path().lexically_relative(top).string();
    if (entry.is_regular_file())
      line += " " + std::to_string(entry.file_size()) + " " +
              std::to_string(entry.last_write_time().time_since_epoch().count());
    files.push_back(line);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The methods example: the documents its Methods lines print, the reply file
// its GetEntry line writes under the root (exactly the document, no more),
// the source as the next process reads it back and as the catalog holds it
// (lib dump and the sqlite3 shell), and nothing written into the source
// tree.
TEST_F(QelhostFiles, TheMethodsExampleKeepsTheSourceItSaves) {
  const fs::path source(QEL_SOURCE_DIR);
  const fs::path root = dir / "root-methods-example";
  fs::create_directories(root / "C" / "envs");
  const auto in_root = [&](std::vector<std::string> args) {
    for (std::string& a : args) a = replace_all(a, "$ROOT", root.string());
    return args;
  };
  const std::vector<std::string> examples_before = files_under(source / "examples");
  const std::vector<std::string> saved_lines =
      qelcode_lines(read_file(source / "examples/methods/price1.xml"));
  const std::vector<std::string> bad_lines =
      qelcode_lines(read_file(source / "examples/methods/bad.xml"));
  ASSERT_EQ(saved_lines.size(), 7u);
  ASSERT_EQ(bad_lines.size(), saved_lines.size());

  const Outcome run =
      run_qelhost(in_root(components_run("examples/methods.qelrun")), QEL_SOURCE_DIR, 60);
  ASSERT_FALSE(run.timed_out);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  // Each Methods line printed its status and then its document, one line.
  const std::vector<std::string> out = lines_of(run.out);
  std::vector<std::pair<std::string, std::string>> replies;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!out[i].starts_with("Methods.") || !out[i].ends_with(": status 0")) continue;
    std::string reply;
    for (std::size_t j = i + 1; j < out.size(); ++j) {
      reply += out[j];
      if (out[j].ends_with("</method>")) break;
      reply += "\n";
    }
    replies.emplace_back(out[i].substr(0, out[i].find(':')), reply);
  }
  const std::vector<std::string> operations = {"Methods.NewEntry", "Methods.SaveEntry",
                                               "Methods.GetEntry", "Methods.CheckEntry",
                                               "Methods.SaveEntry"};
  ASSERT_EQ(replies.size(), operations.size()) << run.out;
  for (std::size_t k = 0; k < operations.size(); ++k) EXPECT_EQ(replies[k].first, operations[k]);
  const std::string& saved = replies[1].second;
  EXPECT_EQ(qelcode_lines(saved), saved_lines) << saved;
  EXPECT_NE(saved.find("<syntax valid=\"true\"/><parsemsg></parsemsg><errormsg></errormsg>"),
            std::string::npos)
      << saved;
  EXPECT_EQ(replies[2].second, saved);  // read back as it was saved
  EXPECT_EQ(qelcode_lines(replies[3].second), bad_lines);
  EXPECT_NE(replies[3].second.find("<syntax valid=\"false\"/><parsemsg><![CDATA[line 5 column 8: "
                                   "unbalanced parentheses\n]]></parsemsg>"),
            std::string::npos)
      << replies[3].second;
  EXPECT_EQ(replies[4].second, saved);  // the valid source back

  // The reply file holds the GetEntry document byte for byte, with nothing
  // printed but its status line.
  EXPECT_NE(std::find(out.begin(), out.end(),
                      "Methods.GetEntry: status 0 (reply written to C:\\price1.xml)"),
            out.end())
      << run.out;
  EXPECT_EQ(read_file(root / "C" / "price1.xml"), saved);

  // A new process reads the same document back.
  const Outcome reopen =
      run_qelhost(in_root(components_run("examples/methods_reopen.qelrun")), QEL_SOURCE_DIR, 60);
  ASSERT_FALSE(reopen.timed_out);
  EXPECT_NE(reopen.out.find("Methods.GetEntry: status 0\n" + saved + "\n"), std::string::npos)
      << reopen.out;

  // The catalog: the kernel's method line, the source lines numbered, and
  // endmethod; as lib dump prints them and the sqlite3 shell reads them.
  const Outcome dump = run_qelhost(in_root(methods_dump), QEL_SOURCE_DIR);
  ASSERT_EQ(dump.status, 0) << dump.err;
  std::string dumped = "      C = \"method PRICE1 \\\"Bond price\\\" kind=PRICE;\"\n";
  std::string stored = "method PRICE1 \"Bond price\" kind=PRICE;\n";
  for (std::size_t i = 0; i < saved_lines.size(); ++i) {
    dumped += "      C " + std::to_string(i + 1) + " = \"" + saved_lines[i] + "\"\n";
    stored += saved_lines[i] + "\n";
  }
  dumped += "      C = \"endmethod;\"\n";
  stored += "endmethod;\n";
  EXPECT_NE(dump.out.find("PRICE1    RAZE24    L     Bond price\n"), std::string::npos) << dump.out;
  EXPECT_NE(dump.out.find(dumped), std::string::npos) << dump.out;
  EXPECT_EQ(sqlite_rows(root / "C" / "envs" / "methods.qel7bcat",
                        "SELECT i.text FROM item i JOIN entry e ON i.entry = e.id "
                        "WHERE e.name = \"PRICE1\" AND e.type = \"RAZE24\" AND i.kind = \"C\" "
                        "AND i.parent = (SELECT id FROM item WHERE entry = e.id AND "
                        "name = \"STMTTEXT\") ORDER BY i.id"),
            stored);

  EXPECT_EQ(files_under(source / "examples"), examples_before);
}

}  // namespace

// --- The COM roads, in the process ----------------------------------------------------

namespace {

// An HRESULT of a COM method entry is the method's status: S_OK 0, and
// 0x80040200 + s status s for 1 <= s <= 0xFDFF; any other is none, and
// messages name it.
TEST(QelhostComRoads, AnHresultIsAMethodStatusOrIsNamed) {
  struct Case {
    uint32_t hr;
    std::optional<int32_t> status;
    const char* text;
  };
  const Case cases[] = {
      {0x00000000u, 0, "S_OK 0x00000000"},
      {0x80040201u, 1, "HRESULT 0x80040201"},
      {0x80040203u, 3, "HRESULT 0x80040203"},
      {0x8004FFFFu, 0xFDFF, "HRESULT 0x8004FFFF"},
      {0x80040200u, std::nullopt, "HRESULT 0x80040200"},
      {0x80050000u, std::nullopt, "HRESULT 0x80050000"},
      {0x00000001u, std::nullopt, "S_FALSE 0x00000001"},
      {0x80004005u, std::nullopt, "E_FAIL 0x80004005"},
      {0x80020009u, std::nullopt, "DISP_E_EXCEPTION 0x80020009"},
      {0x8002000Eu, std::nullopt, "DISP_E_BADPARAMCOUNT 0x8002000E"},
  };
  for (const Case& c : cases) {
    const auto hr = static_cast<int32_t>(c.hr);
    EXPECT_EQ(qelhost::status_of_hresult(hr), c.status) << c.text;
    EXPECT_EQ(qelhost::hresult_text(hr), c.text);
  }
}

// An HRESULT that is no method status is printed by name in place of the
// status line, and the call failed with it.
TEST(QelhostComRoads, AnHresultThatIsNoStatusIsPrintedAndFails) {
  qelhost::CallResult failed;
  failed.call.called = true;
  failed.call.reply.result = zyt_result_text;
  failed.call.reply.status = static_cast<int32_t>(0x80004005u);
  failed.hresult = failed.call.reply.status;
  testing::internal::CaptureStdout();
  const std::string why = qelhost::print_reply("GetEnvInfo", failed);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "GetEnvInfo: E_FAIL 0x80004005\n");
  EXPECT_EQ(why, "GetEnvInfo answered E_FAIL 0x80004005");

  qelhost::CallResult three;
  three.call.called = true;
  three.call.reply.status = 3;
  testing::internal::CaptureStdout();
  EXPECT_EQ(qelhost::print_reply("CheckPath", three), "CheckPath answered status 3");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "CheckPath: status 3\n");
}

// One instance of Risk in this process, as qelhost call makes it, under a
// root of its own.
class QelhostComInstance : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root);
    ASSERT_TRUE(host.part<qel::platform::HostPaths>().set_root(root.string()));
    host.part<qel::platform::Appendages>().set_module_dir(QEL_MODULE_DIR);
    std::string error;
    ASSERT_TRUE(instance.make(loader, "Risk", error)) << error;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  qel::platform::ComponentEngine& engine() { return host.part<qel::platform::ComponentEngine>(); }
  int64_t calls() { return engine().thread().stats()->calls; }

  const fs::path root = qel::test::test_directory("qelhost-com-roads");
  qel::platform::AssembledHost host;
  qel::platform::ModuleLoader loader{host, QEL_MODULE_DIR};
  qelhost::ClassesEnded ended{host};
  qelhost::ComponentInstance instance{host};
};

// What the COM object refuses by name is no call: no method's invoker runs
// (the engine thread's call count stays), and the refusal names the
// argument in the caller's order with its parameter. A call it makes counts
// once. Every automation text, output string and COM object goes back.
TEST_F(QelhostComInstance, ADispatchRefusalCallsNothingAndEveryCallGivesAllBack) {
  struct Case {
    const char* method;
    std::vector<std::string> args;
    const char* error;
  };
  const Case refused[] = {
      {"Nope", {}, "Nope: no such method (DISP_E_UNKNOWNNAME 0x80020006)"},
      {"SetParent", {"x"}, "SetParent: no such method (DISP_E_UNKNOWNNAME 0x80020006)"},
      {"CheckPath", {}, "CheckPath: takes 1 argument, 0 given (DISP_E_BADPARAMCOUNT 0x8002000E)"},
      {"getEnvInfo",
       {"x", "y"},
       "getEnvInfo: takes 0 arguments, 2 given (DISP_E_BADPARAMCOUNT 0x8002000E)"},
      {"SetCurrencyDisplay",
       {"EUR", "yes"},
       "SetCurrencyDisplay: argument 2 (displayFlag) is not a whole number "
       "(DISP_E_TYPEMISMATCH 0x80020005)"},
      {"SetObjectWCreate",
       {"1x", "<L/>", "m"},
       "SetObjectWCreate: argument 1 (createFlag) is not a whole number "
       "(DISP_E_TYPEMISMATCH 0x80020005)"},
      {"GetAnalysisList",
       {"2147483648"},
       "GetAnalysisList: argument 1 (typeCode) is out of range (DISP_E_OVERFLOW 0x8002000A)"},
      {"GetAnalysisList",
       {"-2147483649"},
       "GetAnalysisList: argument 1 (typeCode) is out of range (DISP_E_OVERFLOW 0x8002000A)"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.method);
    const int64_t before = calls();
    const qelhost::CallResult r = instance.call(c.method, c.args, qelhost::Road::dispatch);
    EXPECT_FALSE(r.call.called);
    EXPECT_EQ(r.call.error, c.error);
    EXPECT_EQ(calls(), before);
  }

  // Calls that are made, by name and through the method entry: one count
  // each, a reply, the status of a method that is not built.
  struct Made {
    const char* method;
    std::vector<std::string> args;
    qelhost::Road road;
    int32_t status;
    bool text;
  };
  const Made made[] = {
      {"getenvinfo", {}, qelhost::Road::dispatch, 0, true},
      {"GetAnalysisList", {"-1"}, qelhost::Road::dispatch, 0, true},
      {"CheckPath", {"x"}, qelhost::Road::dispatch, 3, false},
      {"GetEnvInfo", {}, qelhost::Road::com, 0, true},
      {"CheckPath", {"x"}, qelhost::Road::com, 3, false},
  };
  for (const Made& m : made) {
    SCOPED_TRACE(m.method);
    const int64_t before = calls();
    const qelhost::CallResult r = instance.call(m.method, m.args, m.road);
    EXPECT_TRUE(r.call.called) << r.call.error;
    EXPECT_EQ(r.call.error, "");
    EXPECT_FALSE(r.hresult.has_value());
    EXPECT_EQ(r.call.reply.status, m.status);
    ASSERT_EQ(r.call.reply.text.has_value(), m.text);
    if (m.text) {
      EXPECT_NE(r.call.reply.text->find("<N n=\"status\">"), std::string::npos);
    }
    EXPECT_EQ(calls(), before + 1);
  }

  const auto& automation = host.part<qel::platform::Automation>();
  EXPECT_EQ(automation.live_texts(), 0u);
  EXPECT_EQ(automation.stray_text_frees(), 0u);
  EXPECT_GT(automation.text_frees(), 0u);
  EXPECT_EQ(engine().com_objects().live(), 0u);
  EXPECT_EQ(engine().com_objects().stray_releases(), 0u);
  EXPECT_EQ(engine().classes().live_outputs(), 0u);
}

// --- Pictures of windows (--svg) ------------------------------------------------------

// The sections of an index.html in order: each step's line number and the
// pictures named under it.
std::vector<std::pair<int, std::vector<std::string>>> index_sections(const std::string& html) {
  std::vector<std::pair<int, std::vector<std::string>>> out;
  const std::regex section(
      "<section class=\"step\" data-line=\"([0-9]+)\">|<figure data-file=\"([^\"]+)\">");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), section);
       it != std::sregex_iterator(); ++it) {
    if ((*it)[1].matched)
      out.push_back({std::stoi((*it)[1].str()), {}});
    else if (!out.empty())
      out.back().second.push_back((*it)[2].str());
  }
  return out;
}

class QelhostPictures : public testing::Test {
 protected:
  void SetUp() override {
    dir = qel::test::test_directory("qelhost-svg");
    fs::create_directories(dir / "root");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
};

// The frames example opens no window (nothing is plotted): with --svg it
// prints what it prints without, and the index holds a section for each of
// its lines after the module line, in order, with no picture; wm draws its
// one call as line 0.
TEST_F(QelhostPictures, TheFramesExampleWritesAnIndexOfItsLinesAndNoPicture) {
  const std::string root = (dir / "root").string();
  const std::string pictures = (dir / "made" / "pictures").string();
  const Outcome plain =
      run_qelhost({"--root", root, "run", "examples/frames.qelrun"}, QEL_SOURCE_DIR);
  const Outcome drawn = run_qelhost(
      {"--root", root, "--svg", pictures, "run", "examples/frames.qelrun"}, QEL_SOURCE_DIR);
  ASSERT_FALSE(drawn.timed_out);
  EXPECT_EQ(drawn.status, plain.status);
  EXPECT_EQ(drawn.out, plain.out);
  EXPECT_EQ(drawn.err, plain.err);
  EXPECT_EQ(qel::test::file_names(pictures), std::vector<std::string>{"index.html"});

  // The lines of the script that hold words, the module line left out.
  std::vector<std::pair<int, std::vector<std::string>>> expected;
  const std::vector<std::string> script =
      lines_of(read_file(fs::path(QEL_SOURCE_DIR) / "examples/frames.qelrun"));
  for (std::size_t i = 0; i < script.size(); ++i) {
    const std::string& l = script[i];
    const std::size_t first = l.find_first_not_of(" \t");
    if (first == std::string::npos || l[first] == '#' || l.starts_with("module ")) continue;
    expected.push_back({static_cast<int>(i + 1), {}});
  }
  ASSERT_GT(expected.size(), 5u);
  const std::string index = read_file(fs::path(pictures) / "index.html");
  EXPECT_EQ(index_sections(index), expected) << index;
  EXPECT_NE(index.find("<h2>line " + std::to_string(expected[0].first) + ": rskg_query</h2>"),
            std::string::npos)
      << index;
  EXPECT_NE(index.find("answer YLDCURVE RSKGYLD/LABEL=&quot;Edited curves&quot; RC=0 RC_MSG=done"),
            std::string::npos)
      << index;

  const std::string wm_dir = (dir / "wm").string();
  const Outcome wm_plain =
      run_qelhost({"--root", root, "wm", "qelriskg", "rskg_query"}, QEL_SOURCE_DIR);
  const Outcome wm = run_qelhost({"--root", root, "--svg", wm_dir, "wm", "qelriskg", "rskg_query"},
                                 QEL_SOURCE_DIR);
  EXPECT_EQ(wm.status, 0) << wm.err;
  EXPECT_EQ(wm.out, wm_plain.out);
  const std::string wm_index = read_file(fs::path(wm_dir) / "index.html");
  EXPECT_EQ(index_sections(wm_index),
            (std::vector<std::pair<int, std::vector<std::string>>>{{0, {}}}));
  EXPECT_NE(wm_index.find("<h2>wm qelriskg rskg_query</h2>"), std::string::npos) << wm_index;
}

// A DIR that is a file, one below a file and one whose index.html cannot be
// written are refused with the reason and exit status 2 before anything
// runs (init prints nothing); so is --svg for a command that opens no
// window, and for a script of a class's methods.
TEST_F(QelhostPictures, ADirectoryThatCannotBeUsedIsRefusedBeforeAnythingRuns) {
  const std::string root = (dir / "root").string();
  write_file(dir / "plain", "a file");
  fs::create_directories(dir / "held" / "index.html");
  const struct {
    const char* label;
    std::vector<std::string> args;
    std::string told;  // the start of what standard error says
  } cases[] = {
      {"a file",
       {"--svg", (dir / "plain").string(), "run", "examples/frames.qelrun"},
       "qelhost: --svg: " + (dir / "plain").string() + " is not a directory\n"},
      {"below a file",
       {"--svg", (dir / "plain" / "sub").string(), "run", "examples/frames.qelrun"},
       "qelhost: --svg: the directory " + (dir / "plain" / "sub").string() + " cannot be made: "},
      {"an index that is a directory",
       {"--svg", (dir / "held").string(), "run", "examples/frames.qelrun"},
       "qelhost: --svg: " + (dir / "held" / "index.html").string() + " cannot be written: "},
      {"wm and a file",
       {"--svg", (dir / "plain").string(), "wm", "qelriskg", "rskg_query"},
       "qelhost: --svg: " + (dir / "plain").string() + " is not a directory\n"},
      {"a command without windows",
       {"--svg", (dir / "new").string(), "modules"},
       "qelhost: --svg draws the windows of wm and run; modules opens none\n"},
      {"a class script",
       {"--svg", (dir / "new").string(), "run", "examples/risk.qelrun"},
       "qelhost: run: examples/risk.qelrun: --svg draws the windows of module scripts; this "
       "script calls the methods of a class\n"},
      {"no directory", {"--svg"}, "qelhost: --svg needs a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args{"--root", root};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome run = run_qelhost(args, QEL_SOURCE_DIR);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with(c.told)) << run.err;
  }
  EXPECT_FALSE(fs::exists(dir / "new")) << "a refused command makes no directory";
}

}  // namespace
