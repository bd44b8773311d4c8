// File checks and catalog entries.
#include "src/riskreq/rskapi_files.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "abi/host_store.h"
#include "abi/kernel_records.h"
#include "src/runtime/host_services.h"
#include "src/runtime/host_values.h"
#include "src/runtime/librefs.h"
#include "src/runtime/member_paths.h"

using qel::riskreq::counted_name;
using qel::riskreq::first_letter;
using qel::riskreq::Frame;

namespace {

// The auto-search switch of the connection's options, set for one request
// and put back when the request ends, however it ends.
class AutoSearchForRequest {
 public:
  // The flag must already be upper case, as first_letter gives it. With another letter, or without
  // a connection or options, options_ stays null and nothing is switched.
  AutoSearchForRequest(rskcon* c, char flag) {
    if (c == nullptr || c->options == nullptr || (flag != 'D' && flag != 'E')) return;
    options_ = c->options;
    saved_ = options_->auto_search;
    options_->auto_search = flag == 'E' ? 1 : 0;
  }
  ~AutoSearchForRequest() {
    // A null options_ means the constructor changed nothing, so there is nothing to put back.
    if (options_ != nullptr) options_->auto_search = saved_;
  }
  AutoSearchForRequest(const AutoSearchForRequest&) = delete;
  AutoSearchForRequest& operator=(const AutoSearchForRequest&) = delete;

 private:
  rsk_options* options_ = nullptr;
  uint8_t saved_ = 0;
};

// A member name the kernel hands back, in a buffer of the request.
struct FoundMember {
  char libref[8];
  char text[33] = {};
  // The size is 32 although the buffer has 33 bytes, which leaves a byte for a terminating zero.
  // The text pointer refers to this object's own buffer, so a copy of the struct would still point
  // into the original.
  counted_str member{32, 0, text};
  FoundMember() { std::memset(libref, ' ', sizeof libref); }
};

// Catalog or data set: whether the name can be read, or where it would be
// written and whether that member is there.
void check_member(Frame& frame, const counted_str* name, const char* member_type, bool output,
                  bool catalog) {
  rskcon* c = frame.connection();
  FoundMember found;
  if (!output) {
    // A name too long to count is no valid name.
    const int32_t rc = name == nullptr
                           ? 1
                           : appa_searchpath_find_member(c, name, member_type, 1, found.libref,
                                                         &found.member, nullptr, 0);
    if (!catalog) {
      // For a data set the kernel's code becomes the status unchanged, with an empty message. For
      // a catalog only 2 keeps its own status; any other failure is answered as an invalid name.
      if (rc != 0) frame.fail_as(rc, "");
    } else if (rc == 2) {
      frame.fail_as(2, "valid filename but the file doesn't exist.");
    } else if (rc != 0) {
      frame.fail("Invalid filename.");
    }
    return;
  }
  // A null name stands for one that was too long to count. It takes code 1 without calling the
  // search path, and so ends as an invalid filename.
  const int32_t rc = name == nullptr ? 1
                                     : appa_searchpath_write_member(
                                           c, name, member_type, found.libref, &found.member, 0, 0);
  if (rc != 0) {
    frame.fail_as(rc, "Invalid filename");
    return;
  }
  // The member checked is the one the search path wrote into found, not the name as typed, because
  // the library is known only after that call.
  if (rsk_member_exists(found.libref, found.member.text, found.member.length, member_type) != 0)
    frame.fail_as(2, "valid filename but the file doesn't exist");
}

// An external file: a bare name along the search path, a name with a
// directory where it says.
void check_external(Frame& frame, const char* file_name) {
  const std::size_t whole = file_name != nullptr ? std::strlen(file_name) : 0;
  const char* text = file_name != nullptr ? file_name : "";
  // The lengths passed on are 32-bit, so a longer text is clamped instead of wrapping to a
  // negative number.
  const int shown = whole > INT32_MAX ? INT32_MAX : static_cast<int>(whole);
  const char* directory = nullptr;
  const char* name = nullptr;
  const char* extension = nullptr;
  int32_t directory_length = 0, name_length = 0, extension_length = 0;
  rsk_path_split(text, shown, &directory, &directory_length, &name, &name_length, &extension,
                 &extension_length);
  // With a directory the text is tested as typed and the search path is not consulted, whatever
  // the outcome.
  if (directory_length > 0) {
    if (rsk_path_exists(text, shown) != 0) frame.fail("ERROR: cannot find file %*s.", shown, text);
    return;
  }
  // The parts come back as pointers with lengths, so the name is put together again as a
  // terminated string. The extension comes without its dot: "model" and "txt" become "model.txt".
  std::string file(name != nullptr ? name : "", static_cast<std::size_t>(name_length));
  if (extension != nullptr && extension_length > 0)
    file.append(".").append(extension, static_cast<std::size_t>(extension_length));
  counted_str counted{};
  // A name too long to count fails the first test, so the search is skipped and the request ends
  // with the same message as a missing file.
  const bool found = counted_name(file.c_str(), counted) &&
                     appa_searchpath_find_file(frame.connection(), &counted, 0) != nullptr;
  if (!found) frame.fail("ERROR: cannot find file %*s. in search path", shown, text);
}

// The longest libref, and the longest catalog and entry names.
constexpr std::size_t libref_room = 8;
constexpr std::size_t name_room = 32;

// The three levels of a name as written (blanks around the name left out),
// when it has three.
struct ThreeLevels {
  // These are views into the name passed to three_levels, valid only as long as that text is.
  std::string_view libref, catalog, entry;
};
std::optional<ThreeLevels> three_levels(std::string_view name) {
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  // For "MYLIB.CAT.ENT" the dots are at 5 and 9, giving "MYLIB", "CAT" and "ENT". A missing second
  // dot or a third one means no three levels. Empty parts pass: "A..C" has an empty catalog.
  const std::size_t dot1 = name.find('.');
  const std::size_t dot2 = dot1 == std::string_view::npos ? dot1 : name.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || name.find('.', dot2 + 1) != std::string_view::npos)
    return std::nullopt;
  return ThreeLevels{name.substr(0, dot1), name.substr(dot1 + 1, dot2 - dot1 - 1),
                     name.substr(dot2 + 1)};
}

// Closes what OpenCatalogEntry opened.
void close_entry(void* entry, void* catalog) {
  // The entry is closed before the catalog it was opened from. Either may be null, so one call
  // serves both the failure with only a catalog open and the one with both.
  if (entry != nullptr) host_lib_entry_close(entry, 0);
  if (catalog != nullptr) host_lib_catalog_close(catalog, 0);
}

}  // namespace

namespace qel::riskreq {

// Works in stages: parse the name, open the catalog, open the entry, size the buffer, read the
// list. A stage that fails formats its message into the frame, closes what is open so far and
// returns 0, so a new exit must also release what the stages before it took.
int32_t OpenCatalogEntry(RSKAPIZYT_HANDLE* handle, const char* name, const char* type,
                         Frame& frame) {
  const char* shown = name != nullptr ? name : "";
  const std::size_t name_length = std::strlen(shown);
  const auto parse_length = static_cast<int32_t>(name_length > INT32_MAX ? INT32_MAX : name_length);
  name32 lib{}, cat{}, ent{};
  int32_t levels = 0;
  // The parser's answer is looked at only after the length check below, so an overlong part is
  // reported as a failed open and not as a name without three levels.
  const int32_t parsed = host_util_name_parse(4, shown, parse_length, &levels, 3, &lib, &cat, &ent);
  // A libref, catalog or entry name longer than its field is refused as the
  // open that cannot find it, never cut to one that names something else.
  if (const auto three = three_levels({shown, name_length});
      three && (three->libref.size() > libref_room || three->catalog.size() > name_room ||
                three->entry.size() > name_room)) {
    char libref[8];
    std::memset(libref, ' ', sizeof libref);
    // The field holds 8 characters, blank-padded and without a terminator. A libref of 10
    // characters shows only its first 8 in the message.
    std::memcpy(libref, three->libref.data(), std::min(three->libref.size(), sizeof libref));
    const auto catalog_length = static_cast<int>(three->catalog.size());
    // The message names the part that was too long: a libref or catalog stops at the catalog,
    // while an entry name alone is reported against its catalog.
    if (three->libref.size() > libref_room || three->catalog.size() > name_room)
      frame.fail("%1zUnable to open catalog %8b.%*s for input.", libref, catalog_length,
                 three->catalog.data());
    else
      frame.fail("%1zUnable to open entry %*s in catalog %8b.%*s for input.",
                 static_cast<int>(three->entry.size()), three->entry.data(), libref, catalog_length,
                 three->catalog.data());
    return 0;
  }
  if (parsed != 0 || levels < 3) {
    frame.fail("%1zOpenCatalogEntry called with '%s', requires a 3-level qelname.", shown);
    return 0;
  }

  host_catalog_req catalog_request{};
  // Blanks fill the libref field first because the copy covers only the characters the name has;
  // "WORK" leaves four blanks behind it. The catalog name is counted instead and needs no padding.
  std::memset(catalog_request.libref, ' ', sizeof catalog_request.libref);
  std::memcpy(catalog_request.libref, lib.name,
              std::min(static_cast<std::size_t>(lib.length), libref_room));
  catalog_request.catalog_length = cat.length;
  std::memcpy(catalog_request.catalog, cat.name, static_cast<std::size_t>(cat.length));
  catalog_request.mode = host_catalog_input;
  // These point into the request and the parsed name, and every later message uses them, so both
  // must stay unchanged until the function returns.
  const char* libref = catalog_request.libref;
  const int catalog_length = cat.length;
  const char* catalog_name = cat.name;

  void* catalog = nullptr;
  int32_t rc = host_lib_catalog_open(&catalog_request, &catalog);
  // Only a negative code counts as failure; a positive one passes as long as a catalog was handed
  // back.
  if (rc < 0 || catalog == nullptr) {
    frame.fail("%1zUnable to open catalog %8b.%*s for input.", libref, catalog_length,
               catalog_name);
    host_util_rc_print(nullptr, rc);
    return 0;
  }

  host_entry_req entry_request{};
  entry_request.catalog = catalog;
  entry_request.access = host_entry_read;
  entry_request.entry = ent;
  // Upper-cases the request's copy, which is also the name that later messages show.
  qel::runtime::host_upcase_name(entry_request.entry.name, ent.length);
  std::memset(entry_request.type, ' ', sizeof entry_request.type);
  // At most the width of the field is copied, and a shorter type keeps the blanks set above. A
  // null type leaves the field all blank.
  if (type != nullptr)
    std::memcpy(entry_request.type, type, strnlen(type, sizeof entry_request.type));
  const int entry_length = entry_request.entry.length;
  const char* entry_name = entry_request.entry.name;

  void* entry = nullptr;
  rc = host_lib_entry_open(&entry_request, &entry);
  if (rc < 0 || entry == nullptr) {
    frame.fail("%1zUnable to open entry %*s in catalog %8b.%*s for input.", entry_length,
               entry_name, libref, catalog_length, catalog_name);
    host_util_rc_print(nullptr, rc);
    close_entry(nullptr, catalog);
    return 0;
  }

  int64_t size = 0;
  rc = host_lib_entry_attr(&entry_request, entry, host_entry_attr_size, &size);
  // The handle keeps its buffer size in 32 bits. A larger size would wrap when stored, 4294967296
  // becoming 0, so it is refused before the buffer is touched.
  if (rc < 0 || size < 0 || size > UINT32_MAX) {
    frame.fail("%1zError loading entry %*s in catalog %8b.%*s for input.", entry_length, entry_name,
               libref, catalog_length, catalog_name);
    // A size out of range comes with no failure code from the host, so there is nothing to print
    // for it.
    if (rc < 0) host_util_rc_print(nullptr, rc);
    close_entry(entry, catalog);
    return 0;
  }
  // The buffer only grows. With 1000 bytes held, an entry of 400 reuses them, while one of 5000
  // reallocates to exactly 5000.
  if (static_cast<uint64_t>(size) > handle->entry_buf_size) {
    // The buffer and its size change together, and only when the pool gave
    // the larger block: a failed growth keeps the buffer the handle had.
    void* grown =
        handle->pool->realloc(handle->pool, handle->entry_buf, static_cast<uint64_t>(size), 0);
    if (grown == nullptr) {
      frame.fail("%1zNot enough memory to load entry %*s in catalog %8b.%*s for input.",
                 entry_length, entry_name, libref, catalog_length, catalog_name);
      close_entry(entry, catalog);
      return 0;
    }
    handle->entry_buf = static_cast<char*>(grown);
    handle->entry_buf_size = static_cast<uint32_t>(size);
  }

  SLIST* list = nullptr;
  int32_t list_id = host_slist_create(&list, frame.lists(), list_size_hint);
  if (list_id == 0 || list == nullptr) {
    frame.fail("%1zNot enough memory to load entry %*s in library %8b.%*s for input.", entry_length,
               entry_name, libref, catalog_length, catalog_name);
    close_entry(entry, catalog);
    return 0;
  }
  char description[40];
  int32_t description_room = sizeof description;
  rc = host_slist_read_entry(description, &description_room, &list_id, entry, handle->entry_buf, 0,
                             frame.lists());
  // Closed before the code is tested, so the success path and the failure path below both leave
  // nothing open.
  close_entry(entry, catalog);
  if (rc != 0) {
    frame.fail("%1zError loading entry %*s in catalog %8b.%*s for input.", entry_length, entry_name,
               libref, catalog_length, catalog_name);
    host_util_rc_print(nullptr, rc);
    // Returning 0 gives the caller no id to delete the list by, so it has to be deleted here.
    host_slist_delete(list, slist_with_sublists, frame.lists());
    return 0;
  }
  // The list now belongs to the caller, which must insert it into another list or delete it.
  return list_id;
}

}  // namespace qel::riskreq

extern "C" {

const char* rskapi_check_file(RSKAPIZYT_HANDLE* handle, const char* fileName, const char* type,
                              const char* inputOutputFlag, const char* autosearchFlag,
                              int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  // The arguments are the caller's: their first letters are read, never changed.
  const char kind = first_letter(type);
  // A missing or empty flag gives 0, so the check defaults to input.
  const bool output = first_letter(inputOutputFlag) == 'O';
  {
    // The enclosing block ends before the reply is built, so the connection's own auto-search
    // setting is back by then.
    const AutoSearchForRequest switched(frame.connection(), first_letter(autosearchFlag));
    counted_str name{};
    const counted_str* counted = counted_name(fileName, name) ? &name : nullptr;
    // An absent or empty type gives 0 and counts as a catalog.
    if (kind == 0 || kind == 'E')
      check_member(frame, counted, "CATALOG ", output, true);
    else if (kind == 'D')
      check_member(frame, counted, "DATASET ", output, false);
    else
      check_external(frame, fileName);
  }
  return frame.reply(length);
}

const char* rskapi_get_catalog_entry_info(RSKAPIZYT_HANDLE* handle, const char* name,
                                          const char* type, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  // Without a result list the frame refuses the request; nothing is opened.
  SLIST* result = frame.result();
  if (result != nullptr) {
    const int32_t list_id = qel::riskreq::OpenCatalogEntry(handle, name, type, frame);
    // Once inserted, the list goes with the result when the frame drops it. After a failed insert
    // nothing else holds it, so it is deleted here by its id.
    if (list_id != 0 && host_slist_insert_list(result, list_id, -1, "CATALOGENTRY", 12) != 0) {
      frame.fail("Error: cannot insert Catalog Entry into return list.");
      host_slist_delete_id(list_id, slist_with_sublists, frame.lists());
    }
  }
  return frame.reply(length);
}

const char* rskapi_set_catalog_entry_info(RSKAPIZYT_HANDLE* handle, const char*, const char*,
                                          int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  // The frame is entered even though no work is done, because the failure still has to travel
  // through reply as a status document.
  frame.fail("Error SetCatalogEntryInfo not implemented.");
  return frame.reply(length);
}

const char* rskapi_delete_catalog_entry(RSKAPIZYT_HANDLE* handle, const char*, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  frame.fail("Error DeleteCatalogEntry not implemented.");
  return frame.reply(length);
}

}  // extern "C"
