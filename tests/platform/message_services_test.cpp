// The host's message catalog and message services as the modules call them
// through their stubs: reading catalog texts (sub-codes, comments, malformed
// lines reported and skipped), the shipped catalog and the insertion values
// its texts take, the file chosen by the environment, the pending message with
// its kind, the message buffer, formatting into buffers and counted texts,
// printing catalog messages, and log lines built in parts.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "abi/counted_str.h"
#include "platform/boot/assembled_host.h"
#include "platform/host/host.h"
#include "platform/host/text/message_catalog.h"
#include "src/runtime/host_messages.h"
#include "src/runtime/host_services.h"
#include "src/runtime/module_entry.h"

namespace {

using qel::platform::AssembledHost;
using qel::platform::CatalogMessage;
using qel::platform::CatalogProblem;
using qel::platform::MessageCatalog;
using qel::platform::parse_message_catalog;

// Four messages, so load_text answers 4. The quoted sub-code '4' is kept as its character code,
// and the tests find that message under number 52 as well as under '4'. The text of 598 7 opens
// with a class mark, %1z, which shows in the log as "ERROR: " and is not printed itself.
constexpr const char* kCatalog = R"(667 54 Item %*s missing (%*s).
667 '4' Out of memory.
598 7 %1zClass from the text: %s.
598 8 Count %i of %s.
)";

// Gives each test its own assembled host. The stubs reach the host through the stored module state
// and not through an argument, so a test that stores another host must put this one back before it
// goes on.
class MessageServices : public testing::Test {
 protected:
  void SetUp() override {
    // The services are installed before the host is handed to the stubs. The log is cleared last,
    // because many tests compare the whole log and a line written during set-up would count
    // against them.
    qel::platform::install_message_services(host);
    mcn_store_module_state(host.object(), nullptr);
    host.log().clear();
  }
  // TearDown runs before the fixture's members are destroyed, so the stubs lose their pointer
  // while the host still exists.
  void TearDown() override { mcn_store_module_state(nullptr, nullptr); }

  MessageCatalog& catalog() { return host.part<MessageCatalog>(); }
  void use_test_catalog() {
    // A failed ASSERT here leaves only this helper and the calling test goes on, so later failures
    // in that test may merely follow from this one.
    ASSERT_EQ(catalog().load_text(kCatalog, "test catalog"), 4u);
    host.log().clear();
  }
  std::vector<std::string> lines() { return host.log().lines(); }

  AssembledHost host;
};

// host_util_msg_vformat takes a va_list: this makes one.
void vformat(const char* text, ...) {
  va_list args;
  va_start(args, text);
  // Nothing is returned: the text becomes the calling thread's pending message, to be seen through
  // host_util_msg_buffer or written by host_util_log_flush.
  host_util_msg_vformat(text, args);
  va_end(args);
}

// Answers the number of bytes written. No terminating zero is added, so callers must build their
// string from this count and must not treat the buffer as a C string.
int32_t format_into(char* buffer, int32_t capacity, const char* text, ...) {
  va_list args;
  va_start(args, text);
  const int32_t n = host_util_msg_format(buffer, capacity, text, args);
  va_end(args);
  return n;
}

// ---- reading catalog texts -----------------------------------------------------

struct ParseCase {
  const char* name;
  const char* text;
  std::vector<CatalogMessage> messages;
  std::vector<int> problem_lines;
};

TEST(MessageCatalogText, Parsing) {
  // Two edges are easy to break. Repeats are judged after a quoted sub-code has become a number,
  // so '4' and 52 collide and the first text stays. Numbers must fit a signed 32-bit value:
  // 2147483647 is taken, 2147483648 is refused along with its line.
  const ParseCase cases[] = {
      {"one message", "667 54 Hello there", {{667, 54, "Hello there"}}, {}},
      {"sub-codes are character codes",
       "667 '4' Out\n667 'q' No list\n1 'a' x",
       {{667, 52, "Out"}, {667, 113, "No list"}, {1, 97, "x"}},
       {}},
      {"tabs, blanks, a CR and trailing blanks",
       "  874\t1186 \t Errors and more  \r\n",
       {{874, 1186, "Errors and more"}},
       {}},
      {"comments and blank lines", "# note\n\n   \n\t# more\n667 1 A", {{667, 1, "A"}}, {}},
      {"no newline at the end", "667 1 A\n667 2 B", {{667, 1, "A"}, {667, 2, "B"}}, {}},
      {"empty text", "", {}, {}},
      {"percent signs stay", "667 1 100%% of %*s", {{667, 1, "100%% of %*s"}}, {}},
      {"a repeated message: the first stays", "667 1 A\n667 1 B", {{667, 1, "A"}}, {2}},
      {"a sub-code repeating a number", "667 '4' A\n667 52 B", {{667, 52, "A"}}, {2}},
      {"table not a number", "x 1 A\n667 1 B", {{667, 1, "B"}}, {1}},
      {"table with a letter", "667x 1 A", {}, {1}},
      {"sub-code of two characters", "667 '44' A", {}, {1}},
      {"empty sub-code", "667 '' A", {}, {1}},
      {"unclosed sub-code", "667 ' A", {}, {1}},
      {"negative number", "667 -5 A", {}, {1}},
      {"no text", "667 54\n667 55   ", {}, {1, 2}},
      {"number run into the text", "667 54A text", {}, {1}},
      {"sub-code run into the text", "667 '4'A", {}, {1}},
      {"table too large", "3000000000 1 A", {}, {1}},
      {"number too large", "667 2147483648 A\n667 2147483647 B", {{667, 2147483647, "B"}}, {1}},
      {"only a table", "667", {}, {1}},
      {"problems keep their line numbers", "# c\n667 1 A\n\nbad\n667 2 B\n667 2 C",
       {{667, 1, "A"}, {667, 2, "B"}}, {4, 6}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CatalogProblem> problems;
    const std::vector<CatalogMessage> got = parse_message_catalog(c.text, &problems);
    // This must stop the test on a difference, since the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(got.size(), c.messages.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].table, c.messages[i].table) << i;
      EXPECT_EQ(got[i].number, c.messages[i].number) << i;
      EXPECT_EQ(got[i].text, c.messages[i].text) << i;
    }
    std::vector<int> problem_lines;
    for (const CatalogProblem& p : problems) {
      problem_lines.push_back(p.line);
      // Each refusal must carry a reason, but its wording is left free so that it can change
      // without touching this table.
      EXPECT_FALSE(p.reason.empty());
    }
    EXPECT_EQ(problem_lines, c.problem_lines);
  }
}

TEST_F(MessageServices, MalformedLinesAreReportedAndSkipped) {
  const std::size_t taken = catalog().load_text("667 1 A\nbad line\n667 '' B\n667 2 C\n", "mine.cat");
  EXPECT_EQ(taken, 2u);
  EXPECT_EQ(catalog().size(), 2u);
  const std::vector<std::string> log = lines();
  ASSERT_EQ(log.size(), 2u);
  // The name passed to load_text has no file behind it. It serves to tell the reader of the log
  // where the bad line is.
  EXPECT_NE(log[0].find("mine.cat, line 2"), std::string::npos) << log[0];
  EXPECT_NE(log[1].find("mine.cat, line 3"), std::string::npos) << log[1];
  EXPECT_NE(catalog().find(667, 2), nullptr);
  EXPECT_EQ(catalog().find(667, 3), nullptr);
}

TEST_F(MessageServices, LoadingReplacesTheMessages) {
  catalog().load_text("667 1 A\n667 2 B", "first");
  // The second load shares no message with the first, so finding 667 1 afterwards would mean that
  // the texts were merged.
  catalog().load_text("667 3 C", "second");
  EXPECT_EQ(catalog().find(667, 1), nullptr);
  ASSERT_NE(catalog().find(667, 3), nullptr);
  EXPECT_EQ(*catalog().find(667, 3), "C");
}

// ---- the shipped catalog -------------------------------------------------------

// The conversions of a text in the host format language, in order: "*s",
// "s", "i", "li", "g", "8b" ...; the message class and "%%" are left out.
std::vector<std::string> conversions(const std::string& text) {
  std::vector<std::string> found;
  std::size_t i = 0;
  // Steps over a leading class mark such as %1z. Left in, it would be read as a conversion: the z
  // counts as a length letter and the next character as the type, so "%1zClass" would yield "1zC".
  if (text.size() >= 3 && text[0] == '%' && std::isdigit(static_cast<unsigned char>(text[1])) &&
      text[2] == 'z')
    i = 3;
  while ((i = text.find('%', i)) != std::string::npos) {
    ++i;
    // Both percent signs are passed together. Otherwise the second would open a conversion of its
    // own; "100%% of %*s" must give just "*s".
    if (i < text.size() && text[i] == '%') {
      ++i;
      continue;
    }
    // Flags are dropped, while width, precision, length letters and the type are kept. The width
    // matters to callers: a star takes an argument of its own, and "8b" is how the blank-padded
    // eight-character values are recognised.
    std::string conversion;
    while (i < text.size() && std::strchr("-+ #0", text[i]) != nullptr) ++i;
    while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) ||
                               text[i] == '*' || text[i] == '.'))
      conversion.push_back(text[i++]);
    while (i < text.size() && std::strchr("hlzjt", text[i]) != nullptr) conversion.push_back(text[i++]);
    if (i < text.size()) conversion.push_back(text[i++]);
    found.push_back(conversion);
  }
  return found;
}

// The insertions stand in the order of the caller's arguments. An "i" or "s" stands for one
// argument, but "*s" for two, a length and then a pointer, so {"8b", "*s"} means three arguments
// in the call.
struct Signature {
  int32_t table;
  int32_t number;
  std::vector<std::string> insertions;
};

// Every message the modules put, with the insertion values their callers pass.
const Signature kShipped[] = {
    {667, 15, {}},
    {667, 16, {"s", "s"}},
    {667, 17, {"s", "s"}},
    {667, 18, {"*s", "*s"}},
    {667, 19, {"*s", "*s"}},
    {667, 49, {"i", "s"}},
    {667, 50, {"i", "s"}},
    {667, '4', {}},
    {667, 54, {"*s", "i", "s"}},
    {667, 55, {"*s", "i", "s"}},
    {667, 56, {"*s", "i", "s"}},
    {667, 57, {"i", "*s", "i", "s"}},
    {667, 59, {"i", "i", "i", "s"}},
    {667, 60, {"*s", "i", "s", "*s"}},
    {667, 61, {"*s", "i", "s", "g"}},
    {667, 62, {"*s", "i", "s"}},
    {667, 67, {"*s", "i", "s"}},
    {667, 68, {"i", "s"}},
    {667, 70, {"i", "s", "*s", "*s", "*s"}},
    {667, 90, {"i", "i", "s"}},
    {667, 91, {"i", "i", "s"}},
    {667, 92, {"i", "i", "s"}},
    {667, 93, {"i", "i", "s"}},
    {667, 'q', {"s"}},
    {667, 3334, {"i", "s"}},
    // The action routines and the action editor.
    {667, 1100, {}},
    {667, 1101, {}},
    {667, 1102, {}},
    {667, 1103, {}},
    {667, 1104, {}},
    {667, 1105, {}},
    {667, 1106, {"*s"}},
    {667, 1107, {"*s"}},
    {667, 1108, {"*s"}},
    {667, 1109, {"*s"}},
    {667, 1116, {}},
    {667, 1117, {}},
    {667, 1118, {}},
    {667, 1119, {"*s"}},
    {667, 1123, {"*s"}},
    {667, 1124, {"i"}},
    {667, 1127, {"*s"}},
    {667, 1128, {"i"}},
    {667, 1129, {"*s"}},
    {667, 1152, {}},
    {667, 1153, {}},
    {667, 1161, {}},
    {667, 1162, {}},
    {667, 1170, {}},
    {667, 1171, {}},
    {667, 1172, {}},
    {667, 1180, {"8b", "*s"}},
    {667, 1181, {"*s", "8b"}},
    {667, 1191, {}},
    {667, 1192, {}},
    {667, 1193, {}},
    {667, 1194, {}},
    {667, 1195, {"8b"}},
    {667, 1196, {}},
    {421, 3012, {}},
};

TEST(ShippedCatalog, ReadsWithoutProblems) {
  // Opened in binary so that the parser gets the file's bytes unchanged, any carriage returns
  // included.
  std::ifstream in(qel::platform::message_catalog_path(), std::ios::binary);
  ASSERT_TRUE(in) << qel::platform::message_catalog_path();
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<CatalogProblem> problems;
  const std::vector<CatalogMessage> messages = parse_message_catalog(text, &problems);
  for (const CatalogProblem& p : problems) ADD_FAILURE() << "line " << p.line << ": " << p.reason;
  // A lower bound and not an exact count, because the catalog also holds messages that kShipped
  // does not list, such as the labels of tables 874 to 877.
  EXPECT_GE(messages.size(), std::size(kShipped));
}

TEST_F(MessageServices, ShippedCatalogHoldsEveryMessageWithItsInsertions) {
  ASSERT_GT(catalog().load_file(qel::platform::message_catalog_path()), 0u);
  EXPECT_TRUE(lines().empty()) << "no line of the shipped catalog is malformed";
  for (const Signature& s : kShipped) {
    SCOPED_TRACE(testing::Message() << s.table << " " << s.number);
    const char* text = nullptr;
    int32_t length = 0;
    ASSERT_EQ(host_kernel_msg_lookup(s.table, s.number, &text, &length), 0);
    // Order and types must match exactly. The values travel as variable arguments without type
    // checks, so a text edited from "%i" to "%s" would make the formatter take a number for a
    // pointer.
    EXPECT_EQ(conversions(std::string(text, static_cast<std::size_t>(length))), s.insertions)
        << text;
  }
}

TEST_F(MessageServices, ShippedCatalogSwitchesItsLabelsByTable) {
  ASSERT_GT(catalog().load_file(qel::platform::message_catalog_path()), 0u);
  for (int32_t number : {1186, 1187, 1188}) {
    std::set<std::string> texts;
    for (int32_t table : {874, 875, 876, 877}) {
      const std::string* text = catalog().find(table, number);
      ASSERT_NE(text, nullptr) << table << " " << number;
      EXPECT_TRUE(conversions(*text).empty()) << *text;
      // Equal texts collapse in the set, so a size of 4 proves that no two of the four tables
      // share a label for this number.
      texts.insert(*text);
    }
    EXPECT_EQ(texts.size(), 4u) << "each table has a text of its own for " << number;
  }
}

// A list-access message formatted with counted texts that do not end where
// their lengths do: only the counted bytes appear.
TEST_F(MessageServices, ShippedTextsReadOnlyTheCountedBytes) {
  ASSERT_GT(catalog().load_file(qel::platform::message_catalog_path()), 0u);
  const char* text = nullptr;
  int32_t length = 0;
  ASSERT_EQ(host_kernel_msg_lookup(667, 70, &text, &length), 0);
  char out[400];
  // The arguments follow the signature of 667 70: i, s and three times *s. Each counted value has
  // "zz" beyond its length, as in 5 with "TYPE1zz", so any "zz" in the result shows a read past
  // the count.
  const int32_t n = format_into(out, sizeof out, text, 12, "HERE", 5, "TYPE1zz", 6, "MYLISTzz", 5,
                                "OTHERzz");
  const std::string line(out, static_cast<std::size_t>(n));
  for (const char* value : {"line 12, HERE", "TYPE1", "MYLIST", "OTHER"})
    EXPECT_NE(line.find(value), std::string::npos) << value << " in " << line;
  EXPECT_EQ(line.find("zz"), std::string::npos) << line;
}

namespace message_services_test {

// A shipped message formatted with the given insertions.
template <class... A>
std::string shipped_text(int32_t table, int32_t number, A... args) {
  char bytes[200];
  // The size and the capacity passed below are both 200, and the length starts at 0 for the
  // service to set. A longer text would be cut at 200 bytes and still answer 0.
  counted_str text{sizeof bytes, 0, bytes};
  // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(host_util_msg_text(&text, sizeof bytes, table, number, args...), 0)
      << table << " " << number;
  return std::string(bytes, text.length);
}

// The action editor's messages as its callers format them: counted names and
// blank-padded types give their characters only, numbers their digits, and
// the button messages give two and three buttons at their commas.
TEST_F(MessageServices, ShippedActionEditorMessagesFormatWithTheirCallersValues) {
  ASSERT_GT(catalog().load_file(qel::platform::message_catalog_path()), 0u);
  // The type comes first here and the counted name second, while 1181 takes them the other way
  // round. The padding of "RES     " must go before the full stop is added, or the line would hold
  // "RES     .PROFILE".
  const std::string opened = shipped_text(667, 1180, "RES     ", 7, "PROFILEzz");
  EXPECT_NE(opened.find("RES.PROFILE"), std::string::npos) << opened;
  const std::string absent = shipped_text(667, 1181, 8, "PRINTINGzz", "RAZE24  ");
  EXPECT_NE(absent.find("PRINTING"), std::string::npos) << absent;
  EXPECT_NE(absent.find("RAZE24"), std::string::npos) << absent;
  EXPECT_EQ(absent.find("RAZE24  "), std::string::npos) << "the type's padding is dropped";
  EXPECT_NE(shipped_text(667, 1195, "SOURCE  ").find("SOURCE"), std::string::npos);
  for (int32_t number : {1106, 1107, 1108, 1109, 1119, 1123, 1127, 1129}) {
    const std::string line = shipped_text(667, number, 6, "MYACTNzz");
    EXPECT_NE(line.find("MYACTN"), std::string::npos) << number << ": " << line;
    EXPECT_EQ(line.find("zz"), std::string::npos) << number << ": " << line;
  }
  for (int32_t number : {1124, 1128})
    EXPECT_NE(shipped_text(667, number, 4711).find("4711"), std::string::npos) << number;
  for (auto [number, buttons] : {std::pair{1152, 2u}, std::pair{1153, 3u}}) {
    const std::string text = shipped_text(667, number);
    std::size_t found = 0;
    // Counts the buttons by walking the commas. With "Yes,No" the first pass ends at the comma and
    // the loop's own step makes found 1. The second pass finds no comma and must count the last
    // button itself, because break skips that step.
    for (std::size_t from = 0;; ++found) {
      const std::size_t comma = text.find(',', from);
      const std::string button =
          text.substr(from, comma == std::string::npos ? comma : comma - from);
      // A doubled or trailing comma would leave a blank button and still be counted, so each piece
      // must hold something other than blanks.
      EXPECT_NE(button.find_first_not_of(' '), std::string::npos) << number << ": " << text;
      if (comma == std::string::npos) {
        ++found;
        break;
      }
      from = comma + 1;
    }
    EXPECT_EQ(found, buttons) << number << ": " << text;
  }
  for (int32_t number : {1100, 1105, 1116, 1117, 1118, 1161, 1162, 1170, 1171, 1172, 1191, 1196})
    EXPECT_FALSE(shipped_text(667, number).empty()) << number;
  EXPECT_FALSE(shipped_text(421, 3012).empty());
}

}  // namespace message_services_test

// ---- the catalog file --------------------------------------------------------------

class CatalogFromEnvironment : public testing::Test {
 protected:
  void TearDown() override {
    // The environment belongs to the whole process. Left set, the variable would send later tests
    // to a file that is about to be removed.
    unsetenv("QEL_MESSAGE_CATALOG");
    mcn_store_module_state(nullptr, nullptr);
    // Removing a file that does not exist is no error, so this also suits the tests that never
    // write it.
    std::filesystem::remove(path_);
  }
  // The process id in the name keeps test runs going on at the same time from writing or removing
  // each other's file.
  std::filesystem::path path_ = std::filesystem::temp_directory_path() /
                                ("qel_messages_" + std::to_string(::getpid()) + ".cat");
};

TEST_F(CatalogFromEnvironment, TheEnvironmentNamesTheFile) {
  {
    // The inner block closes the stream, so the text is on file before the host reads it.
    std::ofstream out(path_);
    out << "667 54 Chosen %*s (%*s).\n";
  }
  ASSERT_EQ(setenv("QEL_MESSAGE_CATALOG", path_.c_str(), 1), 0);
  EXPECT_EQ(qel::platform::message_catalog_path(), path_.string());
  AssembledHost host;
  qel::platform::install_message_services(host);
  mcn_store_module_state(host.object(), nullptr);
  const char* text = nullptr;
  int32_t length = 0;
  ASSERT_EQ(host_kernel_msg_lookup(667, 54, &text, &length), 0);
  EXPECT_STREQ(text, "Chosen %*s (%*s).");
  // 667 55 is in the shipped catalog but not in the chosen file, so a failed look-up shows that
  // the chosen file stands alone and is not laid over the built-in one.
  EXPECT_NE(host_kernel_msg_lookup(667, 55, &text, &length), 0);
  EXPECT_TRUE(host.log().lines().empty());
}

TEST_F(CatalogFromEnvironment, AMissingFileIsReported) {
  ASSERT_EQ(setenv("QEL_MESSAGE_CATALOG", (path_.string() + ".absent").c_str(), 1), 0);
  AssembledHost host;
  qel::platform::install_message_services(host);
  mcn_store_module_state(host.object(), nullptr);
  // The look-up is made before the log is read, so the report counts whether the file is opened on
  // installing or on first use. Null outputs are accepted for a missing message too.
  EXPECT_EQ(host_kernel_msg_lookup(667, 54, nullptr, nullptr),
            qel::platform::host_status_msg_not_found);
  const std::vector<std::string> log = host.log().lines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find(".absent"), std::string::npos) << log[0];
}

TEST_F(CatalogFromEnvironment, WithoutTheVariableTheBuiltInFile) {
  unsetenv("QEL_MESSAGE_CATALOG");
  const std::filesystem::path built_in = qel::platform::message_catalog_path();
  EXPECT_EQ(built_in.filename(), "messages.cat");
  EXPECT_TRUE(std::filesystem::exists(built_in)) << built_in;
}

// ---- look-up --------------------------------------------------------------------

TEST_F(MessageServices, LookupOutputs) {
  use_test_catalog();
  // Values no look-up would give, so that a cell the service leaves unwritten shows up.
  const char* text = reinterpret_cast<const char*>(1);
  int32_t length = -1;
  ASSERT_EQ(host_kernel_msg_lookup(667, 52, &text, &length), 0);
  EXPECT_STREQ(text, "Out of memory.");
  EXPECT_EQ(length, 14);
  // Either output may be null when the caller wants only the other.
  EXPECT_EQ(host_kernel_msg_lookup(667, '4', nullptr, &length), 0);
  EXPECT_EQ(host_kernel_msg_lookup(667, '4', &text, nullptr), 0);
  // A failed look-up clears both outputs, so a caller that ignores the status does not go on with
  // the previous message's text.
  EXPECT_EQ(host_kernel_msg_lookup(668, 52, &text, &length), qel::platform::host_status_msg_not_found);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(length, 0);
}

// ---- the pending message and its kind ---------------------------------------------

struct KindCase {
  int32_t kind;
  const char* text;
  const char* expected;
};

TEST_F(MessageServices, FlushWritesThePendingMessageWithItsKind) {
  // A kind of -1 or -2 wins over the class in the text: -2 with %1z gives a note. With 0, and with
  // the unknown kind 7, the text's own class decides. The last case shows that an empty text is
  // still a pending message and writes its bare prefix.
  const KindCase cases[] = {
      {-1, "A %i", "ERROR: A 1"},       {-2, "A %i", "NOTE: A 1"},
      {0, "A %i", "A 1"},               {0, "%1zA %i", "ERROR: A 1"},
      {0, "%3zA %i", "NOTE: A 1"},      {0, "%2zA %i", "WARNING: A 1"},
      {-2, "%1zA %i", "NOTE: A 1"},     {-1, "%3zA %i", "ERROR: A 1"},
      {7, "%2zA %i", "WARNING: A 1"},   {-1, "", "ERROR: "},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", text \"" << c.text << "\"");
    host.log().clear();
    host_util_msg_level(nullptr, c.kind);
    vformat(c.text, 1);
    EXPECT_TRUE(lines().empty()) << "formatting alone writes nothing";
    host_util_log_flush();
    host_util_log_flush();  // the message went with the first
    EXPECT_EQ(lines(), std::vector<std::string>{c.expected});
    host_util_msg_level(nullptr, 0);
  }
}

TEST_F(MessageServices, FlushWithNothingPendingWritesNothing) {
  host_util_log_flush();
  // Setting a kind does not make a message pending, so the flush after it must not write a bare
  // "ERROR: ".
  host_util_msg_level(nullptr, -1);
  host_util_log_flush();
  host_util_msg_level(nullptr, 0);
  EXPECT_TRUE(lines().empty());
}

TEST_F(MessageServices, ALaterFormatReplacesThePendingMessage) {
  vformat("first %s", "one");
  vformat("second %s", "two");
  host_util_log_flush();
  EXPECT_EQ(lines(), std::vector<std::string>{"second two"});
}

// ---- the message buffer --------------------------------------------------------------

TEST_F(MessageServices, MessageBufferRecord) {
  EXPECT_EQ(host_util_msg_buffer(nullptr, nullptr), qel::platform::host_status_msg_bad_request);
  host_msg_buffer* record = nullptr;
  // The record is asked for with the task handle here and with null further down, and both must
  // give the same one.
  ASSERT_EQ(host_util_msg_buffer(host.main_session().task_handle, &record), 0);
  ASSERT_NE(record, nullptr);
  EXPECT_GE(record->capacity, qel::platform::host_msg_buffer_min_capacity);
  EXPECT_EQ(record->length, 0);

  vformat("%s and %i", "text", 42);
  EXPECT_EQ(record->length, 11);
  EXPECT_EQ(std::string(record->text, 11), "text and 42");

  // The record keeps its address when a longer message needs more room, so a caller may hold on to
  // it. Its text, length and capacity are read afresh after each format.
  const std::string long_text(5000, 'L');
  vformat("%s", long_text.c_str());
  host_msg_buffer* again = nullptr;
  ASSERT_EQ(host_util_msg_buffer(nullptr, &again), 0);
  EXPECT_EQ(again, record);
  EXPECT_EQ(record->length, 5000);
  EXPECT_GE(record->capacity, 5000);
  EXPECT_EQ(std::string(record->text, 5000), long_text);

  host_util_log_flush();
  EXPECT_EQ(record->length, 0) << "the emitted message is gone";
  EXPECT_EQ(lines(), std::vector<std::string>{long_text});
}

TEST_F(MessageServices, EachThreadHasItsOwnBuffer) {
  host_msg_buffer* mine = nullptr;
  ASSERT_EQ(host_util_msg_buffer(nullptr, &mine), 0);
  host_msg_buffer* theirs = nullptr;
  // The join comes before theirs is looked at. This thread's record still exists all the while, so
  // equal addresses could only mean a shared record.
  std::thread([&] { EXPECT_EQ(host_util_msg_buffer(nullptr, &theirs), 0); }).join();
  EXPECT_NE(theirs, nullptr);
  EXPECT_NE(theirs, mine);
}

TEST_F(MessageServices, ANewHostStartsWithoutTheOldPendingMessage) {
  // Leaves both a kind and a message behind. On the new host the first flush must write nothing,
  // and "fresh" must come out without "ERROR: ", so neither has carried over.
  host_util_msg_level(nullptr, -1);
  vformat("left behind");
  {
    AssembledHost other;
    qel::platform::install_message_services(other);
    mcn_store_module_state(other.object(), nullptr);
    host_util_log_flush();
    vformat("fresh");
    host_util_log_flush();
    EXPECT_EQ(other.log().lines(), std::vector<std::string>{"fresh"});
  }
  // The stored state still names the inner host, which ended with its block, so the fixture's own
  // host is put back.
  mcn_store_module_state(host.object(), nullptr);
}

// ---- formatting into buffers ---------------------------------------------------------

TEST_F(MessageServices, FormatIntoABufferWithinItsCapacity) {
  const std::string full = "abc 12345 xyz";
  // The full text has 13 characters, so 12, 13 and 14 test one too few, an exact fit and one to
  // spare. A capacity of -1 counts as no room.
  const int32_t capacities[] = {-1, 0, 1, 12, 13, 14, 64};
  for (int32_t capacity : capacities) {
    SCOPED_TRACE(testing::Message() << "capacity " << capacity);
    const std::size_t room = capacity > 0 ? static_cast<std::size_t>(capacity) : 0;
    // Eight bytes more than the service is told of. They must stay "#", as must the unused bytes
    // within the capacity, which also rules out a terminating zero.
    std::vector<char> buffer(room + 8, '#');
    const int32_t n = format_into(buffer.data(), capacity, "%s %i %*s", "abc", 12345, 3, "xyzzz");
    const std::size_t expected = std::min(full.size(), room);
    ASSERT_EQ(n, static_cast<int32_t>(expected));
    EXPECT_EQ(std::string(buffer.data(), expected), full.substr(0, expected));
    for (std::size_t i = expected; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#') << i;
  }
  EXPECT_EQ(format_into(nullptr, 10, "%s", "abc"), 0);
}

struct TextCase {
  int32_t capacity;
  uint16_t expected_length;
};

TEST_F(MessageServices, MessageTextIntoACountedText) {
  use_test_catalog();
  const std::string full = "Count 3 of things.";
  // "Count 3 of things." has 18 characters. At capacity 17 it loses its full stop and the status
  // is still 0: cutting is no failure, and a caller learns of it only by looking at the length.
  const TextCase cases[] = {{200, 18}, {18, 18}, {17, 17}, {5, 5}, {0, 0}};
  for (const TextCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity);
    std::vector<char> bytes(static_cast<std::size_t>(c.capacity) + 8, '#');
    // The length starts at a wrong 99, so a service that forgot to set it would be caught even at
    // capacity 0.
    counted_str text{static_cast<uint16_t>(c.capacity), 99, bytes.data()};
    ASSERT_EQ(host_util_msg_text(&text, c.capacity, 598, 8, 3, "things"), 0);
    EXPECT_EQ(text.length, c.expected_length);
    EXPECT_EQ(text.size, static_cast<uint16_t>(c.capacity)) << "the size is the caller's";
    EXPECT_EQ(std::string(bytes.data(), c.expected_length), full.substr(0, c.expected_length));
    for (std::size_t i = c.expected_length; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], '#') << i;
  }
  EXPECT_TRUE(lines().empty());
}

TEST_F(MessageServices, MessageTextRefusals) {
  use_test_catalog();
  char bytes[16];
  // The length starts at 7 and is set to 7 again before the next refusal. Each refusal must bring
  // it to 0, so that a caller never takes old bytes for a message.
  counted_str text{16, 7, bytes};
  EXPECT_EQ(host_util_msg_text(&text, 16, 598, 9999), qel::platform::host_status_msg_not_found);
  EXPECT_EQ(text.length, 0);
  text.length = 7;
  EXPECT_EQ(host_util_msg_text(&text, -1, 598, 8, 1, "x"), qel::platform::host_status_msg_bad_request);
  EXPECT_EQ(text.length, 0);
  counted_str no_bytes{16, 7, nullptr};
  EXPECT_EQ(host_util_msg_text(&no_bytes, 16, 598, 8, 1, "x"),
            qel::platform::host_status_msg_bad_request);
  EXPECT_EQ(no_bytes.length, 0);
  EXPECT_EQ(host_util_msg_text(nullptr, 16, 598, 8, 1, "x"),
            qel::platform::host_status_msg_bad_request);
}

// ---- printing catalog messages ------------------------------------------------------

TEST_F(MessageServices, PrintWritesOneLine) {
  use_test_catalog();
  EXPECT_EQ(host_util_msg_print(598, 8, 2, "rows"), 0);
  EXPECT_EQ(host_util_msg_print(598, 7, "own"), 0);
  // The kind applies to printed messages as well as to flushed ones: 598 8 has no class of its own
  // and here gains "NOTE: ". The unknown message printed later writes no line.
  host_util_msg_level(nullptr, -2);
  EXPECT_EQ(host_util_msg_print(598, 8, 4, "notes"), 0);
  host_util_msg_level(nullptr, 0);
  EXPECT_EQ(host_util_msg_print(598, 9999), qel::platform::host_status_msg_not_found);
  const std::vector<std::string> expected = {"Count 2 of rows.", "ERROR: Class from the text: own.",
                                             "NOTE: Count 4 of notes."};
  EXPECT_EQ(lines(), expected);
}

TEST_F(MessageServices, PrintLeavesThePendingMessage) {
  use_test_catalog();
  vformat("pending %i", 1);
  // Printing does not pass through the pending message. The printed line therefore comes first,
  // although "pending 1" was formatted before it.
  ASSERT_EQ(host_util_msg_print(667, '4'), 0);
  host_util_log_flush();
  const std::vector<std::string> expected = {"Out of memory.", "pending 1"};
  EXPECT_EQ(lines(), expected);
}

// ---- log lines in parts -------------------------------------------------------------

TEST_F(MessageServices, LogTextPartsEndWithTheNextLogMessage) {
  host_util_log_text("abc");
  host_util_log_text(" %i", 12);
  EXPECT_TRUE(lines().empty()) << "an unfinished line is not written";
  // An empty log message ends the line begun by the parts and gives "abc 12". With no line begun,
  // as in the last call below, it writes an empty line.
  host_util_log_msg("");
  // A class mark in the first part sets the prefix of the whole line, including the parts that
  // follow it.
  host_util_log_text("%1zBroken ");
  host_util_log_text("in %s", "two");
  host_util_log_msg("; done %i", 3);
  host_util_log_msg("alone");
  host_util_log_msg("");
  const std::vector<std::string> expected = {"abc 12", "ERROR: Broken in two; done 3", "alone", ""};
  EXPECT_EQ(lines(), expected);
}

// With the log's sink off no service writes a line, each answers as it does
// with the sink on, and nothing begun or pending then comes out afterwards.
TEST_F(MessageServices, SinkOffTakesNoLinesAndKeepsTheAnswers) {
  use_test_catalog();
  host_util_log_msg("before");
  // This part is taken while the sink is on but its line ends while it is off. It must not turn up
  // in front of "after" once the sink is back.
  host_util_log_text("begun while on, ");
  host.log().set_sink(false);
  host_util_log_text("row %i", 1);
  host_util_log_msg(" ends");
  host_util_log_line("line %s", "x");
  host_util_log_text("skipped");
  EXPECT_EQ(host_util_log_skip(2), 0);
  EXPECT_EQ(host_util_log_skip(-1), qel::platform::host_status_msg_bad_request);
  EXPECT_EQ(host_util_msg_print(598, 8, 2, "rows"), 0);
  EXPECT_EQ(host_util_msg_print(598, 9999), qel::platform::host_status_msg_not_found);
  vformat("pending %i", 1);
  host_util_log_flush();
  SLIST* list = nullptr;
  // A list service that answers nonzero on success, unlike the message services around it, where 0
  // is success.
  ASSERT_NE(host_slist_create(&list, nullptr, 0), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(host_slist_dump(list, "LIST", 4, 3), 0);
  int32_t stray = 0;
  EXPECT_NE(host_slist_dump(&stray, "LIST", 4, 3), 0) << "a list the host does not own";
  EXPECT_EQ(host_slist_delete(list, 0, nullptr), 0);
  host.log().write("written directly");
  EXPECT_EQ(lines(), std::vector<std::string>{"before"});
  // Lines withheld because the sink is off are not counted as dropped.
  EXPECT_EQ(host.log().dropped(), 0u);

  host.log().set_sink(true);
  host_util_log_flush();  // the message pending while off is gone
  host_util_log_msg("after");
  EXPECT_EQ(lines(), (std::vector<std::string>{"before", "after"}));
}

TEST_F(MessageServices, LogTextOfTwoThreadsStaysApart) {
  constexpr int count = 300;
  // Holds both threads until each has started, so that their parts really mix. Without it the
  // first could finish before the second began.
  std::latch start(2);
  auto run = [&](const char* who) {
    start.arrive_and_wait();
    for (int i = 0; i < count; ++i) {
      host_util_log_text("%s", who);
      host_util_log_text(" part %i", i);
      host_util_log_msg("");
    }
  };
  std::thread a(run, "A");
  std::thread b(run, "B");
  a.join();
  b.join();
  std::map<char, std::vector<std::string>> by_thread;
  // An empty line goes under "?", which avoids reading its first character and makes a third
  // group, so the check for two groups fails.
  for (const std::string& line : lines()) by_thread[line.empty() ? '?' : line[0]].push_back(line);
  ASSERT_EQ(by_thread.size(), 2u);
  for (char who : {'A', 'B'}) {
    ASSERT_EQ(by_thread[who].size(), static_cast<std::size_t>(count));
    // Lines of the two threads may alternate in any way, but within one thread they must be whole
    // and in the order written, from "A part 0" to "A part 299".
    for (int i = 0; i < count; ++i)
      ASSERT_EQ(by_thread[who][i], std::string(1, who) + " part " + std::to_string(i));
  }
}

}  // namespace
