// A BY-group navigator opened as the plot method opens one for a display:
// over a member of WORK, with its BY variables and its X variables in
// order, each X variable described by an entry of a variable list (named in
// lower case, as the rows name them in upper case), built and placed on a
// group.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "abi/host_formats.h"
#include "abi/host_list.h"
#include "src/displays/riskg/zbynav.h"
#include "src/runtime/host_services.h"

namespace qel::test {

// An X variable and what its entry holds: NLNG when not negative, LABEL and
// FORMAT when not empty, and with `number_format` the F format of width 12
// and 2 decimals the statistics print with.
struct DisplayVariable {
  std::string name;
  int32_t nlng = -1;
  std::string label;
  std::string format;
  bool number_format = false;
};

inline name32 blank_padded_name(const std::string& text) {
  name32 n{};
  std::memset(n.name, ' ', sizeof n.name);
  std::memcpy(n.name, text.data(), text.size());
  n.length = static_cast<int16_t>(text.size());
  return n;
}

// Sets the navigator on the group with index `group` (from 0).
inline void move_display_navigator(zbynav* nav, int16_t group) {
  int32_t nobs = 0, id = 0, length = 0;
  char* line = nullptr;
  const int32_t moved = zbynav1(nav, 0, zbynav_act_set, group, &nobs, &id, &line, &length);
  ASSERT_TRUE(moved == 0 || moved == 2 || moved == 3) << moved;
}

// Opens MEMBER of WORK into *nav (left open for the caller to close even
// when a step fails), appends an entry per X variable to `variables`, builds
// the groups and sets the navigator on the first.
inline void open_display_navigator(slist_ctx* ctx, zbynav** nav, const std::string& member,
                                   const std::vector<std::string>& by,
                                   const std::vector<DisplayVariable>& xs, SLIST* variables) {
  const name32 name = blank_padded_name(member);
  ASSERT_EQ(zbynavo(nav, "WORK    ", &name, 0, nullptr), 0);
  auto role = [&](const std::string& v, int32_t r) {
    const name32 n = blank_padded_name(v);
    return zbynavv(*nav, &n, 3, r, 1, nullptr);
  };
  for (const std::string& b : by) ASSERT_EQ(role(b, 0), 0) << b;
  auto put_int = [](SLIST* e, const char* item, int32_t v) {
    return host_slist_insert_int(e, v, -1, item, static_cast<int32_t>(std::strlen(item)));
  };
  auto put_text = [](SLIST* e, const char* item, const std::string& v) {
    return host_slist_insert_char(e, v.data(), static_cast<int32_t>(v.size()), -1, item,
                                  static_cast<int32_t>(std::strlen(item)));
  };
  for (const DisplayVariable& x : xs) {
    ASSERT_EQ(role(x.name, 1), 0) << x.name;
    SLIST* entry = nullptr;
    ASSERT_NE(host_slist_create(&entry, ctx, 84), 0);
    std::string lower = x.name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_EQ(host_slist_insert_list(variables, entry->id, -1, lower.data(),
                                     static_cast<int32_t>(lower.size())),
              0);
    if (x.nlng >= 0) {
      ASSERT_EQ(put_int(entry, "NLNG", x.nlng), 0);
    }
    if (!x.label.empty()) {
      ASSERT_EQ(put_text(entry, "LABEL", x.label), 0);
    }
    if (!x.format.empty()) {
      ASSERT_EQ(put_text(entry, "FORMAT", x.format), 0);
    }
    if (x.number_format) {
      ASSERT_EQ(put_int(entry, "NFL", 12), 0);
      ASSERT_EQ(put_int(entry, "NFD", 2), 0);
      ASSERT_EQ(put_int(entry, "NFCODE", host_format_row_handle), 0);
    }
  }
  int32_t nby = 0;
  BYNAV_INFO* info = nullptr;
  bynav_group_index* index = nullptr;
  ASSERT_EQ(zbynavb(*nav, &nby, &info, &index), 0);
  move_display_navigator(*nav, 0);
}

}  // namespace qel::test
