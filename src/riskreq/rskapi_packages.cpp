// Function packages: the packages of a kind come from their chain of the
// object directory, a package's functions from its stored list (the catalog
// entry named by the package's location, read through the host's list
// service). The type argument is the caller's and is never written: it is
// upper-cased in a copy.
#include "src/riskreq/rskapi_packages.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "abi/kernel_records.h"
#include "src/riskreq/rskapi_frame.h"
#include "src/riskreq/rskapi_text.h"
#include "src/runtime/host_messages.h"
#include "src/runtime/host_services.h"
#include "src/runtime/slist_access.h"

namespace qel::riskreq {

std::string aligned_text(std::string_view name, std::string_view second) {
  constexpr std::size_t column = 20;
  std::string out(name);
  if (second.empty()) return out;
  out.append(name.size() >= column - 1 ? 2 : column - name.size(), ' ');
  out.append(second);
  return out;
}

std::string_view unquoted_label(std::string_view label) {
  if (label.empty() || label.front() != '"') return label;
  label.remove_prefix(1);
  if (!label.empty() && label.back() == '"') label.remove_suffix(1);
  return label;
}

std::string fundcl_function_name(std::string_view item_name) {
  std::string out(item_name.substr(0, 40));
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

}  // namespace qel::riskreq

namespace {

using qel::riskreq::aligned_text;
using qel::riskreq::Frame;
using qel::riskreq::put_text;
using qel::riskreq::view;
using qel::riskreq::without_trailing_blanks;

const rsk_chain* chain_in(const rsk_directory* d, std::string_view word) {
  if (d == nullptr) return nullptr;
  if (word == "RISK32") return &d->risk32.chain;
  if (word == "RISK31") return &d->risk31.chain;
  return &d->fundcl.chain;
}

// The three kinds of package: the type word of their catalog entries (and
// that word blank-filled to 8) and their finder.
struct Kind {
  std::string_view word;
  const char* entry_type;
  rsk_entry* (*find)(rskcon*, const counted_str*);
};
constexpr Kind kRisk32{"RISK32", "RISK32  ", &appc_risk32_find};
constexpr Kind kRisk31{"RISK31", "RISK31  ", &appc_risk31_find};
constexpr Kind kFundcl{"FUNDCL", "FUNDCL  ", &appc_fundcl_find};

// The caller's type upper-cased in a copy, trailing blanks not counted;
// null is the empty text.
std::string type_word(const char* type) {
  std::string word(without_trailing_blanks(type != nullptr ? std::string_view(type) : ""));
  for (char& ch : word) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return word;
}

std::string_view text_of(const counted_str& cs) { return view(cs); }

// The environment a package is named by: its owner, or the current
// environment for one of the working environment's while one is open.
const rsk_env* naming_env(const rskcon* c, const rsk_entry* e) {
  const rsk_env* env = e->env;
  if (env != nullptr && env == c->temp_env && c->cur_env != nullptr) env = c->cur_env;
  return env;
}

// Where a package is stored: the naming environment's qualified name, the
// package's name and the type word joined by dots, at most 84 characters.
std::string location_of(const rskcon* c, const rsk_entry* e, std::string_view word) {
  constexpr std::size_t most = 84;
  const rsk_env* env = naming_env(c, e);
  std::string out(env != nullptr ? text_of(env->qualified) : std::string_view());
  out += '.';
  out += text_of(e->name);
  out += '.';
  out += word;
  if (out.size() > most) out.resize(most);
  return out;
}

// One item per package of the kind's chain into `list`; false when an item
// cannot be inserted.
bool list_packages(const rskcon* c, const Kind& kind, bool formatted, SLIST* list) {
  const rsk_chain* chain = chain_in(c->objects, kind.word);
  for (const rsk_node* n = chain != nullptr ? chain->first : nullptr; n != nullptr; n = n->next) {
    const rsk_entry* e = n->entry;
    if (e == nullptr) continue;
    const std::string_view name = text_of(e->name);
    const bool put = formatted
                         ? put_text(list, name, aligned_text(name, text_of(e->props.head)))
                         : put_text(list, location_of(c, e, kind.word), name);
    if (!put) return false;
  }
  return true;
}

// A new host list of the request's context, or null.
SLIST* new_list(const Frame& frame) {
  SLIST* list = nullptr;
  if (host_slist_create(&list, frame.lists(), qel::riskreq::list_size_hint) == 0) return nullptr;
  return list;
}

void delete_list(const Frame& frame, SLIST* list) {
  if (list != nullptr) host_slist_delete(list, slist_with_sublists, frame.lists());
}

// The text a group word stands for: the catalog text of 598/6751-6753, at
// most 32 characters; none for any other word.
std::optional<std::string> group_text(const rskcon* c, std::string_view group) {
  static constexpr struct {
    std::string_view word;
    int32_t number;
  } kWords[] = {{"PRICING", 6752}, {"PRICE", 6752}, {"INPUT", 6751}, {"TRANS", 6753}};
  for (const auto& w : kWords) {
    if (group.size() != w.word.size() ||
        !std::equal(group.begin(), group.end(), w.word.begin(), [](char a, char b) {
          return std::toupper(static_cast<unsigned char>(a)) == b;
        }))
      continue;
    std::array<char, 32> text{};
    const int32_t n =
        msg_format(c->msg_selector, text.data(), static_cast<int32_t>(text.size()), 598, w.number);
    return std::string(text.data(), static_cast<std::size_t>(std::max(n, 0)));
  }
  return std::nullopt;
}

// A text item of a function record, `fallback` when it has none.
std::string_view record_text(SLIST* record, const char* name, const char* fallback) {
  const char* text = nullptr;
  int16_t length = 0;
  const auto fallback_length = static_cast<int32_t>(std::strlen(fallback));
  if (host_slist_get_char(record, name, static_cast<int32_t>(std::strlen(name)), 1, 1, &text,
                          &length, fallback, fallback_length) != 0 ||
      text == nullptr || length < 0)
    return fallback;
  return {text, static_cast<std::size_t>(length)};
}

// The sublist of the top list named by the group, made at its end when
// there is none; the search begins after TYPES, so that a group named TYPES
// has a sublist of its own. Null when it cannot be made.
SLIST* group_list(const Frame& frame, SLIST* top, std::string_view group) {
  int32_t id = 0;
  if (host_slist_get_list(top, group.data(), static_cast<int32_t>(group.size()), 1, 2, &id, 0) ==
          0 &&
      id != 0)
    if (SLIST* found = host_slist_from_id(id, frame.lists())) return found;
  SLIST* made = new_list(frame);
  if (made == nullptr) return nullptr;
  if (host_slist_insert_list(top, made->id, -1, group.data(), static_cast<int32_t>(group.size())) !=
      0) {
    delete_list(frame, made);
    return nullptr;
  }
  return made;
}

constexpr char kRoutine[] = "rskapi_get_entries_in_package";

// The functions of the stored list into the top list, grouped; false when
// an item cannot be inserted. A group whose sublist cannot be made is noted
// in the journal and its function left out.
bool list_functions(Frame& frame, const Kind& kind, SLIST* stored, SLIST* top, SLIST* types) {
  rskcon* c = frame.connection();
  int32_t funcs_id = 0;
  if (host_slist_get_list(stored, "FUNCS", 5, 1, 1, &funcs_id, 0) != 0 || funcs_id == 0)
    return true;
  SLIST* funcs = host_slist_from_id(funcs_id, frame.lists());
  if (funcs == nullptr) return true;
  for (int32_t at = 1; at <= funcs->count; ++at) {
    SLIST* record = nullptr;
    if (lst_get_sublist_at(funcs, at, frame.lists(), &record, kRoutine, __LINE__) != 0 ||
        record == nullptr)
      continue;
    std::string function;
    if (kind.word == kFundcl.word) {
      const char* name = nullptr;
      int16_t name_length = 0;
      if (host_slist_name_at(funcs, at, &name, &name_length) == 0 && name != nullptr)
        function = qel::riskreq::fundcl_function_name(
            {name, static_cast<std::size_t>(std::max<int16_t>(name_length, 0))});
    } else {
      function = std::string(record_text(record, "FNCNAME", ""));
    }
    const std::string_view fncgroup = without_trailing_blanks(record_text(record, "FNCGROUP", " "));
    const std::string_view label = without_trailing_blanks(record_text(record, "LABEL", " "));
    std::string group;
    if (fncgroup.empty())
      group = "_UNSPECIFIED_";
    else if (std::optional<std::string> text = group_text(c, fncgroup))
      group = std::move(*text);
    else
      group = std::string(fncgroup);
    SLIST* members = group_list(frame, top, group);
    if (members == nullptr) {
      msg_put(c->msg_selector, lst_msg_table, 'q', kRoutine);
      continue;
    }
    if (!put_text(members, function,
                        aligned_text(function, qel::riskreq::unquoted_label(label))))
      return false;
    const counted_str group_cs{static_cast<uint16_t>(group.size()),
                               static_cast<uint16_t>(group.size()), group.c_str()};
    if (lst_insert_char_sorted(types, &group_cs, nullptr, 0, kRoutine, __LINE__) != 0) return false;
  }
  return true;
}

}  // namespace

extern "C" {

const char* rskapi_get_package_list(RSKAPIZYT_HANDLE* handle, const char* type,
                                    const char* formatFlag, int32_t* length) {
  constexpr char kFailed[] = "Error: in creating packages list.";
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  const rskcon* c = frame.connection();
  const std::string word = type_word(type);
  const bool formatted = !without_trailing_blanks(formatFlag != nullptr ? formatFlag : "").empty();
  const Kind* one = word == kRisk32.word   ? &kRisk32
                    : word == kRisk31.word ? &kRisk31
                    : word == kFundcl.word ? &kFundcl
                                           : nullptr;
  if (one == nullptr && word != "ALL") {
    frame.fail(kFailed);
    return frame.reply(length);
  }
  SLIST* top = frame.result();
  if (top == nullptr) {
    frame.fail(kFailed);
    return frame.reply(length);
  }
  if (one != nullptr) {
    if (!list_packages(c, *one, formatted, top)) frame.fail(kFailed);
    return frame.reply(length);
  }
  for (const Kind* kind : {&kRisk32, &kRisk31, &kFundcl}) {
    SLIST* sub = new_list(frame);
    if (sub == nullptr) {
      frame.fail(kFailed);
      break;
    }
    const bool filled = list_packages(c, *kind, formatted, sub);
    if (host_slist_insert_list(top, sub->id, -1, kind->word.data(),
                               static_cast<int32_t>(kind->word.size())) != 0) {
      delete_list(frame, sub);
      frame.fail(kFailed);
      break;
    }
    if (!filled) {
      frame.fail(kFailed);
      break;
    }
  }
  return frame.reply(length);
}

const char* rskapi_get_entries_in_package(RSKAPIZYT_HANDLE* handle, const char* packageName,
                                          const char* type, int32_t* length) {
  constexpr char kCannotCreate[] = "ERROR: cannot create list.";
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  rskcon* c = frame.connection();
  const std::string word = type_word(type);
  const Kind& kind = word == kRisk31.word ? kRisk31 : word == kFundcl.word ? kFundcl : kRisk32;
  counted_str name{};
  const rsk_entry* package =
      qel::riskreq::counted_name(packageName, name) ? kind.find(c, &name) : nullptr;
  if (package == nullptr) {
    const std::size_t shown =
        packageName != nullptr ? std::min(std::strlen(packageName), qel::riskreq::max_name_length)
                               : 0;
    frame.fail("ERROR: Package %*s cannot be found.", static_cast<int>(shown),
               packageName != nullptr ? packageName : "");
    return frame.reply(length);
  }
  // The location blank-filled to the 84 characters the list service reads.
  std::array<char, 84> location;
  location.fill(' ');
  const std::string where = location_of(c, package, kind.word);
  std::memcpy(location.data(), where.data(), std::min(where.size(), location.size()));
  SLIST* top = frame.result();
  SLIST* stored = new_list(frame);
  SLIST* types = new_list(frame);
  if (top == nullptr || stored == nullptr || types == nullptr) {
    delete_list(frame, stored);
    delete_list(frame, types);
    frame.fail(kCannotCreate);
    return frame.reply(length);
  }
  if (host_slist_load_entry('R', location.data(), stored->id, kind.entry_type, 0) < 0) {
    delete_list(frame, stored);
    delete_list(frame, types);
    frame.fail("ERROR: cannot read list.");
    return frame.reply(length);
  }
  if (host_slist_insert_list(top, types->id, -1, "TYPES", 5) != 0) {
    delete_list(frame, types);
    frame.fail(kCannotCreate);
  } else if (!list_functions(frame, kind, stored, top, types)) {
    frame.fail(kCannotCreate);
  }
  // The stored list goes with its sublists: nothing of it is in the reply.
  delete_list(frame, stored);
  return frame.reply(length);
}

}  // extern "C"
