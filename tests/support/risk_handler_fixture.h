// A host with a Risk instance's request handle, for tests of the request
// handlers themselves: appendage B loaded through the real module, the
// library ENVS (C:\envs) on the risk path, and one handle. A handler is
// called as its implementation calls it; its reply is copied and the
// control's lock given back. At the end the handle is destroyed and no
// kernel connection is left.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/host/modules/appendages.h"
#include "platform/host/text/options.h"
#include "platform/kernel/connection.h"
#include "src/riskreq/rskapi_handle.h"
#include "src/riskreq/rskapi_handlers.h"
#include "src/runtime/comp_control.h"
#include "src/runtime/debug_flags.h"
#include "tests/support/rooted_host_fixture.h"

namespace qel::test {

// A handler's reply: its status, its message (empty when the status is 0)
// and the whole list XML; no reply at all when the handler answered null.
struct HandlerReply {
  bool replied = false;
  int status = -1;
  std::string message;
  std::string xml;

  // A reply text (null: no reply) read into its status and message.
  static HandlerReply of(const char* text, int32_t length) {
    HandlerReply r;
    if (text == nullptr) return r;
    r.replied = true;
    r.xml.assign(text, static_cast<std::size_t>(length));
    std::smatch m;
    if (std::regex_search(r.xml, m, std::regex("<N n=\"status\">\\s*(-?[0-9]+)</N>")))
      r.status = std::stoi(m[1]);
    if (std::regex_search(r.xml, m, std::regex("<S n=\"message\"><!\\[CDATA\\[([^\\]]*)\\]\\]>")))
      r.message = m[1];
    return r;
  }

  // Whether the reply holds an item of that kind ('S', 'N' or 'L'), name and
  // text ("" for an empty or nil item).
  bool has(char kind, const std::string& name, const std::string& text) const {
    const std::string open = std::string("<") + kind + " n=\"" + name + "\"";
    const std::string value = kind == 'N' ? ">" + text + "<" : "<![CDATA[" + text + "]]>";
    for (std::size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
      const std::size_t end = xml.find('\n', at);
      const std::string line = xml.substr(at, end - at);
      if (text.empty() ? line.find("xsi:nil=\"true\"") != std::string::npos ||
                             line.find("<![CDATA[]]>") != std::string::npos
          : kind == 'N' ? std::regex_search(line, std::regex(">\\s*" + text + "<"))
                        : line.find(value) != std::string::npos)
        return true;
    }
    return false;
  }

  // The result list, one line per item: two blanks per level of depth, the
  // kind letter, the name, then "=" and the value for texts and numbers (an
  // empty or nil text shows nothing after "=", a missing number "."). Empty without a result.
  std::vector<std::string> outline() const {
    static const std::regex open_list(R"re(^<L(?: n="([^"]*)")?>$)re");
    static const std::regex nil_list(R"re(^<L(?: n="([^"]*)")? xsi:nil="true" />$)re");
    static const std::regex text(R"re(^<S(?: n="([^"]*)")?><!\[CDATA\[(.*)\]\]></S>$)re");
    static const std::regex nil_text(R"re(^<S(?: n="([^"]*)")? xsi:nil="true" />$)re");
    static const std::regex number(R"re(^<N(?: n="([^"]*)")?>\s*(.*)</N>$)re");
    static const std::regex nil_number(R"re(^<N(?: n="([^"]*)")? xsi:nil="true" />$)re");
    std::vector<std::string> out;
    int depth = 0;  // the reply's own list is not counted; the result is at 1
    std::size_t at = 0;
    while (at < xml.size()) {
      std::size_t end = xml.find('\n', at);
      if (end == std::string::npos) end = xml.size();
      std::string line = xml.substr(at, end - at);
      at = end + 1;
      line.erase(0, line.find_first_not_of(' '));
      std::smatch m;
      const std::string pad(depth > 0 ? 2 * static_cast<std::size_t>(depth - 1) : 0, ' ');
      if (std::regex_match(line, m, open_list)) {
        if (depth >= 1) out.push_back(pad + "L " + m[1].str());
        ++depth;
      } else if (line == "</L>") {
        --depth;
      } else if (depth < 1) {
        continue;
      } else if (std::regex_match(line, m, nil_list)) {
        out.push_back(pad + "L " + m[1].str());
      } else if (std::regex_match(line, m, text) || std::regex_match(line, m, nil_text)) {
        out.push_back(pad + "S " + m[1].str() + "=" + (m.size() > 2 ? m[2].str() : ""));
      } else if (std::regex_match(line, m, number)) {
        out.push_back(pad + "N " + m[1].str() + "=" + m[2].str());
      } else if (std::regex_match(line, m, nil_number)) {
        out.push_back(pad + "N " + m[1].str() + "=.");
      }
    }
    return out;
  }
};

class RiskHandlerFixture : public RootedHostFixture {
 protected:
  explicit RiskHandlerFixture(std::string prefix) : RootedHostFixture(std::move(prefix)) {}

  void SetUp() override {
    RootedHostFixture::SetUp();
    ASSERT_TRUE(host.part<platform::Appendages>().set_module_dir(QEL_MODULE_DIR));
    library("ENVS", "envs");
    ASSERT_TRUE(host.part<platform::HostOptions>().set_text("RISKPATH", "C:\\envs"));
    connections = kernel::Kernel::get().live();
    handle = rskapi_handle_create();
    ASSERT_NE(handle, nullptr);
  }
  void TearDown() override {
    rskapi_handle_destroy(handle);
    EXPECT_EQ(kernel::Kernel::get().live(), connections);
    RootedHostFixture::TearDown();
  }

  rskcon* connection() const { return reinterpret_cast<rskcon*>(handle->connection); }

  // Calls a handler with the handle, the arguments and the length cell.
  template <class H, class... A>
  HandlerReply call(H handler, A... args) {
    int32_t length = -1;
    const char* text = handler(handle, args..., &length);
    const HandlerReply r = HandlerReply::of(text, length);
    if (text != nullptr) call_ctx_done(handle->control, nullptr);
    return r;
  }


  // A list document of the writer's form around `items`.
  static std::string list_doc(const std::string& items) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
           "<L xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xsi:noNamespaceSchemaLocation=\"slist.xsd\">" +
           items + "</L>";
  }

  // A new environment of the name, made through NewEnvironment.
  void make_env(const std::string& name, const std::string& more = "") {
    const std::string doc = list_doc("<S n=\"NAME\">" + name + "</S>" + more);
    const HandlerReply r = call(rskapi_new_environment, doc.c_str());
    ASSERT_EQ(r.status, 0) << r.message;
  }
  // A new handle, on a new connection, which reads the search path afresh.
  void reconnect() {
    rskapi_handle_destroy(handle);
    handle = rskapi_handle_create();
    ASSERT_NE(handle, nullptr);
  }
  // Forks a process that runs `work` on a handle of its own and exits 0 when
  // it answers true; its pid (below 0 when it could not be started).
  pid_t in_another_process(const std::function<bool()>& work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      RSKAPIZYT_HANDLE* other = rskapi_handle_create();
      if (other == nullptr) ::_exit(2);
      handle = other;
      ::_exit(work() ? 0 : 3);
    }
    return pid;
  }
  // Waits for the process `pid`: whether it exited with status 0.
  static bool ended_well(pid_t pid) {
    int wstatus = 0;
    return pid > 0 && ::waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus) &&
           WEXITSTATUS(wstatus) == 0;
  }

  RSKAPIZYT_HANDLE* handle = nullptr;
  std::size_t connections = 0;
};

}  // namespace qel::test
