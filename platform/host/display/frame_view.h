// The frame view: a host list and the lists it leads to, as a tree of items
// that prints as canonical text, one line per item:
//
//   <depth> <kind> <name> <value>
//
// indented by depth. List ids are left out, so that two runs that build the
// same lists print the same text. A sublist (an L or O item, or an integer
// item whose name is one of the linking names: BYNAV, RSKGYLD, SHARE, VARLIST,
// ALLVARS) is printed below its item the first time it is reached; reached
// again, it is printed as a reference to the path where it was first
// printed ("= DATALIST/DATA"). A list that no longer exists is printed as
// gone; it is never read through its dead id. Paths are item names joined by "/" from the root list
// ("#3" for an unnamed third item).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qel::platform {

class HostLists;

struct FrameViewItem {
  enum class Shape {
    value,  // a plain value: `value` holds its text
    list,   // leads to a list printed below it (`items`)
    alias,  // leads to a list printed before: `value` holds that path
    gone,   // leads to a list id that names no list
  };
  int depth = 0;
  char kind = 'N';
  std::optional<std::string> name;  // none: an unnamed item
  Shape shape = Shape::value;
  std::string value;
  std::vector<FrameViewItem> items;
};

struct FrameView {
  bool gone = false;  // the root list itself does not exist
  std::vector<FrameViewItem> items;
  // The canonical text, a line each ending in "\n"; "gone\n" for a root that
  // does not exist.
  std::string text() const;
};

// The names of integer items that hold a list id the view follows.
const std::set<std::string>& frame_view_linking_names();

// The view of list `id` under the lists' lock.
FrameView frame_view_of(HostLists& lists, int32_t id,
                        const std::set<std::string>& linking = frame_view_linking_names());

}  // namespace qel::platform
