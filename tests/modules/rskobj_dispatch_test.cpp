// The keyword dispatchers of the generic Risk methods: which keyword a method
// name selects in each table, that an unknown, null or not-yet-built name
// answers null without touching the handle or the length, that a selected
// handler is given the dispatcher's arguments unchanged and its reply is
// answered, and that DeleteObject alone refuses an empty name.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "src/riskreq/rskobj_dispatch.h"

namespace {

// What a length cell holds until a handler writes it.
constexpr int32_t untouched = -7777;

// One keyword table seen without its handler type.
struct TableView {
  const char* label;
  int count;
  int (*find)(const char* methodName);
  const char* (*keyword)(int index);
  bool (*bound)(int index);  // whether the keyword has its handler
  // The table's dispatcher with a null handle; text arguments null, flag 0.
  const char* (*dispatch)(const char* methodName, int32_t* length);
};

const TableView tables[] = {
    {"Delete", rskobj_delete_keyword_count,
     [](const char* m) {
       return rskobj_keyword_find(rskobj_delete_keywords, rskobj_delete_keyword_count, m);
     },
     [](int i) { return rskobj_delete_keywords[i].name; },
     [](int i) { return rskobj_delete_keywords[i].handler != nullptr; },
     [](const char* m, int32_t* l) { return rskobj_dispatch_delete(nullptr, nullptr, m, l); }},
    {"Get", rskobj_get_keyword_count,
     [](const char* m) {
       return rskobj_keyword_find(rskobj_get_keywords, rskobj_get_keyword_count, m);
     },
     [](int i) { return rskobj_get_keywords[i].name; },
     [](int i) { return rskobj_get_keywords[i].handler != nullptr; },
     [](const char* m, int32_t* l) { return rskobj_dispatch_get(nullptr, nullptr, m, l); }},
    {"Lists", rskobj_lists_keyword_count,
     [](const char* m) {
       return rskobj_keyword_find(rskobj_lists_keywords, rskobj_lists_keyword_count, m);
     },
     [](int i) { return rskobj_lists_keywords[i].name; },
     [](int i) { return rskobj_lists_keywords[i].handler != nullptr; },
     [](const char* m, int32_t* l) { return rskobj_dispatch_lists(nullptr, m, l); }},
    {"Set", rskobj_set_keyword_count,
     [](const char* m) {
       return rskobj_keyword_find(rskobj_set_keywords, rskobj_set_keyword_count, m);
     },
     [](int i) { return rskobj_set_keywords[i].name; },
     [](int i) { return rskobj_set_keywords[i].handler != nullptr; },
     [](const char* m, int32_t* l) { return rskobj_dispatch_set(nullptr, nullptr, m, l); }},
    {"SetCreate", rskobj_set_create_keyword_count,
     [](const char* m) {
       return rskobj_keyword_find(rskobj_set_create_keywords, rskobj_set_create_keyword_count, m);
     },
     [](int i) { return rskobj_set_create_keywords[i].name; },
     [](int i) { return rskobj_set_create_keywords[i].handler != nullptr; },
     [](const char* m, int32_t* l) {
       return rskobj_dispatch_set_create(nullptr, 0, nullptr, m, l);
     }},
};

const TableView& table(const std::string& label) {
  for (const TableView& t : tables) {
    if (label == t.label) return t;
  }
  throw std::invalid_argument(label);
}

TEST(RskobjKeywords, AMethodNameSelectsTheFirstKeywordItIsAPrefixOf) {
  struct Case {
    const char* table;
    const char* name;
    int index;            // -1 when nothing is selected
    const char* keyword;  // the keyword at `index`
  };
  const Case cases[] = {
      // Whole keywords, first and last of each table.
      {"Delete", "deleteEnvironment", 0, "deleteEnvironment"},
      {"Delete", "deleteTdata", 1, "deleteTdata"},
      {"Delete", "deleteOutputDetail", 17, "deleteOutputDetail"},
      {"Get", "getTransitionMatrixList", 24, "getTransitionMatrixList"},
      {"Lists", "getRFCategoriesList", 28, "getRFCategoriesList"},
      {"Set", "setMethod", 14, "setMethod"},
      {"SetCreate", "setPrsInfo", 6, "setPrsInfo"},
      // A prefix of several keywords selects the earliest.
      {"Get", "getCrossClass", 6, "getCrossClassVars"},
      {"Get", "getParameterMatrix", 7, "getParameterMatrixList"},
      {"Get", "getTransitionMatrix", 23, "getTransitionMatrixInfo"},
      {"Get", "getCrossClassI", 15, "getCrossClassInfo"},
      {"Get", "getVar", 10, "getVarsList"},
      {"Delete", "deleteT", 1, "deleteTdata"},
      {"Set", "setT", 5, "setTransStatsInfo"},
      {"SetCreate", "setT", 0, "setTdataInfo"},
      {"Lists", "getVariablesBy", 9, "getVariablesByGroups"},
      // A name longer than every keyword it starts like, or of another case.
      {"Delete", "deleteTdatax", -1, nullptr},
      {"Set", "setMethod ", -1, nullptr},
      {"Delete", "DeleteTdata", -1, nullptr},
      {"Get", "GETTDATAINFO", -1, nullptr},
      // A keyword of another table.
      {"Get", "getEnvNameList", -1, nullptr},
      {"SetCreate", "setEnvInfo", -1, nullptr},
      // Empty selects the first keyword; null selects none.
      {"Delete", "", 0, "deleteEnvironment"},
      {"Get", "", 0, "getTdataInfo"},
      {"Lists", "", 0, "getEnvNameList"},
      {"Set", "", 0, "setDebugOptions"},
      {"SetCreate", "", 0, "setTdataInfo"},
      {"Delete", nullptr, -1, nullptr},
      {"Get", nullptr, -1, nullptr},
      {"Lists", nullptr, -1, nullptr},
      {"Set", nullptr, -1, nullptr},
      {"SetCreate", nullptr, -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " \"" + (c.name ? c.name : "(null)") + "\"");
    const TableView& t = table(c.table);
    const int found = t.find(c.name);
    EXPECT_EQ(found, c.index);
    if (found >= 0) {
      EXPECT_STREQ(t.keyword(found), c.keyword);
    }
  }
}

TEST(RskobjKeywords, EveryKeywordSelectsItselfInTablesOfTheirSizes) {
  const std::pair<const char*, int> sizes[] = {
      {"Delete", 18}, {"Get", 25}, {"Lists", 29}, {"Set", 15}, {"SetCreate", 7}};
  for (const auto& [label, size] : sizes) EXPECT_EQ(table(label).count, size) << label;
  for (const TableView& t : tables) {
    for (int i = 0; i < t.count; ++i) {
      EXPECT_EQ(t.find(t.keyword(i)), i) << t.label << " " << t.keyword(i);
    }
  }
}

// With a null handle, so that a dispatcher that touched it before selecting a
// handler would fault.
TEST(RskobjDispatch, NoHandlerSelectedAnswersNullAndLeavesTheLength) {
  for (const TableView& t : tables) {
    std::vector<const char*> names = {nullptr, "noSuchMethod", "deleteTdatax", "SETMETHOD"};
    if (std::string(t.label) == "Delete" || !t.bound(0)) names.push_back("");
    for (int i = 0; i < t.count; ++i) {
      if (!t.bound(i)) {
        names.push_back(t.keyword(i));
      }
    }
    for (const char* name : names) {
      int32_t length = untouched;
      EXPECT_EQ(t.dispatch(name, &length), nullptr)
          << t.label << " \"" << (name ? name : "(null)") << "\"";
      EXPECT_EQ(length, untouched) << t.label << " \"" << (name ? name : "(null)") << "\"";
    }
  }
}

// What the last fake handler was given.
struct Call {
  int calls = 0;
  int row = -1;
  RSKAPIZYT_HANDLE* handle = nullptr;
  const char* text = nullptr;
  int32_t flag = 0;
  int32_t* length = nullptr;
};
Call last;

// Each fake answers a reply of its own and writes its own length.
const char replies[3][8] = {"reply0", "reply1", "reply2"};
void record(int row, RSKAPIZYT_HANDLE* handle, const char* text, int32_t flag, int32_t* length) {
  ++last.calls;
  last.row = row;
  last.handle = handle;
  last.text = text;
  last.flag = flag;
  last.length = length;
  *length = 100 + row;
}
template <int Row>
const char* fake_object(RSKAPIZYT_HANDLE* handle, const char* text, int32_t* length) {
  record(Row, handle, text, 0, length);
  return replies[Row];
}
template <int Row>
const char* fake_lists(RSKAPIZYT_HANDLE* handle, int32_t* length) {
  record(Row, handle, nullptr, 0, length);
  return replies[Row];
}
template <int Row>
const char* fake_set_create(RSKAPIZYT_HANDLE* handle, int32_t flag, const char* text,
                            int32_t* length) {
  record(Row, handle, text, flag, length);
  return replies[Row];
}

// "second" has no handler and is a prefix of "secondary", which has one.
constexpr int fake_count = 3;
const rskobj_keyword<rskobj_delete_handler> object_fakes[fake_count] = {
    {"first", fake_object<0>}, {"second", nullptr}, {"secondary", fake_object<2>}};
const rskobj_keyword<rskobj_lists_handler> lists_fakes[fake_count] = {
    {"first", fake_lists<0>}, {"second", nullptr}, {"secondary", fake_lists<2>}};
const rskobj_keyword<rskobj_set_create_handler> set_create_fakes[fake_count] = {
    {"first", fake_set_create<0>}, {"second", nullptr}, {"secondary", fake_set_create<2>}};

RSKAPIZYT_HANDLE fake_handle{};
const char object_name[] = "ENVIRONMENT.TDATA1";
const char xml[] = "<Tdata name=\"TDATA1\"/>";
constexpr int32_t create_flag = -2;

// A dispatcher over the fake table of its shape, with the arguments it hands on.
struct FakeDispatcher {
  const char* label;
  const char* (*call)(const char* methodName, int32_t* length);
  const char* text;  // objectName, returnedXML or inputXML; none for GetLists
  int32_t flag;      // createFlag of SetObjectWCreate
  bool empty_selects_first;
};

const FakeDispatcher fake_dispatchers[] = {
    {"Delete",
     [](const char* m, int32_t* l) {
       return rskobj_dispatch_delete_in(object_fakes, fake_count, &fake_handle, object_name, m, l);
     },
     object_name, 0, false},
    {"Get",
     [](const char* m, int32_t* l) {
       return rskobj_dispatch_get_in(object_fakes, fake_count, &fake_handle, object_name, m, l);
     },
     object_name, 0, true},
    {"Lists",
     [](const char* m, int32_t* l) {
       return rskobj_dispatch_lists_in(lists_fakes, fake_count, &fake_handle, m, l);
     },
     nullptr, 0, true},
    {"Set",
     [](const char* m, int32_t* l) {
       return rskobj_dispatch_set_in(object_fakes, fake_count, &fake_handle, xml, m, l);
     },
     xml, 0, true},
    {"SetCreate",
     [](const char* m, int32_t* l) {
       return rskobj_dispatch_set_create_in(set_create_fakes, fake_count, &fake_handle, create_flag,
                                            xml, m, l);
     },
     xml, create_flag, true},
};

// Dispatches `name`, expecting the handler of `row` (or none, -1) to be called
// with the dispatcher's arguments and its reply and length to come back.
void expect_dispatch(const FakeDispatcher& d, const char* name, int row) {
  SCOPED_TRACE(std::string(d.label) + " \"" + (name ? name : "(null)") + "\"");
  last = {};
  int32_t length = untouched;
  const char* reply = d.call(name, &length);
  if (row < 0) {
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(last.calls, 0);
    EXPECT_EQ(length, untouched);
    return;
  }
  EXPECT_EQ(reply, replies[row]);
  EXPECT_EQ(last.calls, 1);
  EXPECT_EQ(last.row, row);
  EXPECT_EQ(last.handle, &fake_handle);
  EXPECT_EQ(last.text, d.text);
  EXPECT_EQ(last.flag, d.flag);
  EXPECT_EQ(last.length, &length);
  EXPECT_EQ(length, 100 + row);
}

TEST(RskobjDispatch, TheSelectedHandlerIsGivenTheArgumentsAndItsReplyAnswered) {
  struct Case {
    const char* name;
    int row;  // the handler called, -1 for none
  };
  const Case cases[] = {
      {"first", 0},
      {"fir", 0},
      {"secondary", 2},
      {"secondar", 2},
      // Selects the unbuilt "second" and does not go on to "secondary".
      {"second", -1},
      {"sec", -1},
      {"secondaryx", -1},
      {"First", -1},
      {nullptr, -1},
  };
  for (const FakeDispatcher& d : fake_dispatchers) {
    for (const Case& c : cases) expect_dispatch(d, c.name, c.row);
  }
}

// An empty name selects the first keyword, except in DeleteObject, whose first
// keyword deletes an environment.
TEST(RskobjDispatch, AnEmptyNameSelectsTheFirstHandlerExceptInDeleteObject) {
  for (const FakeDispatcher& d : fake_dispatchers) {
    expect_dispatch(d, "", d.empty_selects_first ? 0 : -1);
  }
  EXPECT_STREQ(rskobj_delete_keywords[0].name, "deleteEnvironment");
}

}  // namespace
