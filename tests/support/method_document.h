// A method document as a standard XML parser (expat) reads it: the method's
// attributes, the source lines of qelcode, the syntax verdict and the two
// message texts. A document expat refuses is not well-formed.
#pragma once

#include <expat.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qel::test {

struct MethodDocument {
  bool well_formed = false;
  std::map<std::string, std::string> method;  // the attributes of <method>
  std::string qelcode, parsemsg, errormsg;
  std::string valid;  // the attribute of <syntax>

  // The source lines: qelcode split at line feeds, each line ending in one.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t at = qelcode.find('\n'); at != std::string::npos;
         at = qelcode.find('\n', from)) {
      out.push_back(qelcode.substr(from, at - from));
      from = at + 1;
    }
    if (from < qelcode.size()) out.push_back(qelcode.substr(from) + "<no line feed>");
    return out;
  }
  std::string attribute(const std::string& name) const {
    const auto it = method.find(name);
    return it != method.end() ? it->second : "<absent>";
  }

  static MethodDocument read(std::string_view text) {
    MethodDocument d;
    XML_Parser p = XML_ParserCreate("UTF-8");
    XML_SetUserData(p, &d);
    XML_SetElementHandler(
        p,
        [](void* user, const XML_Char* name, const XML_Char** attrs) {
          auto& doc = *static_cast<MethodDocument*>(user);
          const std::string element(name);
          doc.current = element == "qelcode"    ? &doc.qelcode
                        : element == "parsemsg" ? &doc.parsemsg
                        : element == "errormsg" ? &doc.errormsg
                                                : nullptr;
          for (int i = 0; attrs[i] != nullptr; i += 2) {
            if (element == "method") doc.method[attrs[i]] = attrs[i + 1];
            if (element == "syntax" && std::string(attrs[i]) == "valid") doc.valid = attrs[i + 1];
          }
        },
        [](void* user, const XML_Char*) { static_cast<MethodDocument*>(user)->current = nullptr; });
    XML_SetCharacterDataHandler(p, [](void* user, const XML_Char* s, int n) {
      auto& doc = *static_cast<MethodDocument*>(user);
      if (doc.current != nullptr) doc.current->append(s, static_cast<std::size_t>(n));
    });
    d.well_formed =
        XML_Parse(p, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(p);
    d.current = nullptr;
    return d;
  }

 private:
  std::string* current = nullptr;
};

}  // namespace qel::test
