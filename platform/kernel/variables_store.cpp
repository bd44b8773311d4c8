// Variables from their definitions: defining and replacing one from a list,
// staging it in the working layer, and the variables an environment and the
// ones it inherits store, loaded before the objects that name them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>

#include "platform/host/files/member_names.h"
#include "platform/host/host.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/directory.h"
#include "platform/kernel/pds_variables.h"
#include "platform/kernel/retired.h"
#include "platform/kernel/tables.h"
#include "platform/kernel/variables.h"
#include "platform/kernel/text.h"
#include "platform/store/member.h"

namespace qel::kernel {
namespace {

constexpr std::string_view kEntryType = "VARIABLE";
constexpr int32_t kVariableObjtype = 12;
constexpr int32_t kCharType = 3;
constexpr std::size_t kDescriptionWidth = 40;  // a catalog entry's description
constexpr std::size_t kEntryNameWidth = 32;    // a catalog entry's name

// Bits of the record's flag bytes a definition sets.
constexpr uint8_t kTransactionBit = 0x08;  // kind_flags: a transaction variable
constexpr uint8_t kDroppedBit = 0x20;      // list_flags: left out of the lists
constexpr uint8_t kDefaultBit = 0x01;      // part_var_flags: a default variable of its part
constexpr uint8_t kNotMappableBit = 0x02;  // part_var_flags: not mappable

// A number of the definition; 0 when absent or not a number.
double number_of(const Def& def, std::string_view name) {
  const std::optional<double> v = def.number(name);
  return v && !std::isnan(*v) ? *v : 0;
}

void put_field(char* field, std::size_t width, std::string_view value) {
  std::memset(field, 0, width);
  std::memcpy(field, value.data(), std::min(width, value.size()));
}

}  // namespace

std::string Variables::entry_name(std::string_view name) {
  name = trim_blanks(name);
  if (platform::host_name_valid(name, kEntryNameWidth)) return store::name_upper(name);
  // A longer name, or one of other characters: what of it is a host name,
  // and a digest of the whole that tells it from every other.
  const std::string upper = store::name_upper(name);
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (const unsigned char ch : upper) h = (h ^ ch) * 1099511628211ull;
  std::string head = "V";
  for (const char ch : upper)
    if (head.size() < kEntryNameWidth - 17 && platform::host_name_char(ch)) head += ch;
  char digest[18];
  std::snprintf(digest, sizeof digest, "_%016llx", static_cast<unsigned long long>(h));
  return store::name_upper(head + digest);
}

bool Variables::lay_pds_variables() {
  if (pds_stale_) pds_stale_ = !refresh_pds_variables(conn_);
  return !pds_stale_;
}

int32_t Variables::define(const Def& def, rsk_env* env, rsk_var** out) {
  rskcon* c = conn_.record();
  const std::string name(trim_blanks(def.text("NAME").value_or("")));
  if (name.empty() || name.size() > Directory::longest_name(chain_)) return 1;
  const int32_t kind = varkind_code(c, def.text("KIND").value_or(""));
  const int32_t role = kind != 0 ? varrole_code(c, kind, def.text("ROLE").value_or("")) : 0;
  const int32_t type =
      kind != 0 ? vartype_code(vartype_class(kind), def.text("TYPE").value_or("")) : 0;
  if (kind == 0 || role == 0 || type == 0) return 1;
  const counted_str name_cs{static_cast<uint16_t>(name.size()), static_cast<uint16_t>(name.size()),
                            name.c_str()};
  if (reserved(c->special_vars, &name_cs) != nullptr) return 1;
  rsk_var* var = find(&name_cs);
  if (var != nullptr &&
      (var->system_mark == 1 || std::find(system_.begin(), system_.end(), var) != system_.end()))
    return 1;

  // Everything the record takes is made before the record changes.
  std::unique_ptr<Def> kept;
  try {
    kept = std::make_unique<Def>(def);
    defs_.reserve(defs_.size() + 1);
  } catch (...) {
    return 1;
  }
  const std::string label = def.text("LABEL").value_or("");
  const counted_str name_text = conn_.text(name);
  const counted_str label_text = conn_.text(label);
  if (name_text.text == nullptr || label_text.text == nullptr) {
    conn_.release(const_cast<char*>(name_text.text));
    conn_.release(const_cast<char*>(label_text.text));
    return 1;
  }
  if (var == nullptr) {
    var = reuse();
    if (var == nullptr) var = conn_.make<rsk_var>();
    if (var != nullptr) {
      var->name = name_text;
      if (conn_.directory().append(chain_, var, kVariableObjtype) == nullptr) {
        std::memset(var, 0, sizeof *var);
        retire_record(var, sizeof *var);
        retired_.push_back(var);
        var = nullptr;
      }
    }
    if (var == nullptr) {
      conn_.release(const_cast<char*>(name_text.text));
      conn_.release(const_cast<char*>(label_text.text));
      return 1;
    }
    var->inhtype = rsk_inh_new;
  } else {
    // The same record in the new spelling; a definition of our own over an
    // inherited one overwrites it.
    conn_.release(const_cast<char*>(var->name.text));
    conn_.release(const_cast<char*>(var->props.head.text));
    var->name = name_text;
    var->inhtype = var->inhtype == rsk_inh_new ? rsk_inh_new : rsk_inh_overwritten;
    // The new definition's properties are read again when asked for.
    var->props.load_state = 0;
  }

  var->kind = kind;
  var->role = role;
  var->type_code = type;
  var->storage = type == kCharType ? rsk_storage_text : rsk_storage_number;
  const double length = number_of(def, "LENGTH");
  var->text_width = static_cast<int16_t>(std::clamp(std::trunc(length), 0.0, 32767.0));
  var->props.head = label_text;
  const std::string group = def.text("CATEGORY").value_or("");
  put_field(var->group, sizeof var->group, group);
  var->group_length = static_cast<int16_t>(std::min(group.size(), sizeof var->group));
  put_field(var->currency1, sizeof var->currency1, def.text("CURRENCY").value_or(""));
  put_field(var->currency2, sizeof var->currency2, def.text("FROMCUR").value_or(""));
  var->maturity = def.number("MATURITY").value_or(0);
  var->dim_limit = number_of(def, "DIMENSION");
  var->kind_flags = static_cast<uint8_t>((var->kind_flags & ~kTransactionBit) |
                                         (kind == 3 ? kTransactionBit : 0));
  var->list_flags = static_cast<uint8_t>((var->list_flags & ~kDroppedBit) |
                                         (number_of(def, "DROP") != 0 ? kDroppedBit : 0));
  uint8_t part = var->part_var_flags & ~(kDefaultBit | kNotMappableBit);
  if (kind == 11 || kind == 12) {
    if (def.find("DEFAULT") != nullptr) part |= kDefaultBit;
    if (def.number("MAPPABLE") == 0.0) part |= kNotMappableBit;
  }
  var->part_var_flags = part;
  var->env = env;
  var->objtype = kVariableObjtype;
  var->props.def = kept.get();
  defs_[var] = std::move(kept);
  if (out != nullptr) *out = var;
  changed();
  return 0;
}

int32_t Variables::save(rsk_var* var, const Def* given) {
  if (var == nullptr || retired(var) || !held(var) || var->system_mark == 1) return 1;
  const std::string name(text_of(var->name));
  if (given != nullptr) {
    Def def = *given;
    if (const std::optional<std::string> named = def.text("NAME")) {
      if (!def_names_equal(*named, name)) return 1;
    } else {
      def.set_text("NAME", name);
    }
    rsk_var* again = nullptr;
    if (define(def, conn_.record()->temp_env, &again) != 0 || again != var) return 1;
  }
  std::string desc(text_of(var->props.head));
  if (desc.size() > kDescriptionWidth) desc.resize(kDescriptionWidth);
  const Def def = definition(var);
  return conn_.environments().stage(entry_name(name), kEntryType, desc, def) == 0 ? 0 : 1;
}

void Variables::load(const std::vector<Environments::Ancestor>& ancestors,
                     const std::vector<const std::vector<Environments::LayerEntry>*>& stored,
                     const std::vector<Environments::LayerEntry>& own, rsk_env* env) {
  std::set<const rsk_var*> loaded;
  std::set<std::string> inherited;  // names a parent defines, upper case
  const auto load_one = [&](const Environments::LayerEntry& e, rsk_env* owner, bool parent) {
    rsk_var* var = nullptr;
    if (!e.def || define(*e.def, owner, &var) != 0) {
      conn_.host().log().write("kernel: the stored VARIABLE entry " + e.name +
                               " could not be loaded; left out");
      return;
    }
    const std::string key = store::name_upper(text_of(var->name));
    if (parent) {
      var->inhtype = rsk_inh_inherited;
      inherited.insert(key);
    } else {
      var->inhtype = inherited.contains(key) ? rsk_inh_overwritten : rsk_inh_new;
    }
    loaded.insert(var);
  };
  // Farthest first: a nearer definition replaces a farther one in place.
  for (std::size_t a = std::min(ancestors.size(), stored.size()); a-- > 0;)
    if (stored[a] != nullptr)
      for (const Environments::LayerEntry& e : *stored[a]) load_one(e, ancestors[a].record, true);
  for (const Environments::LayerEntry& e : own)
    load_one(e, e.staged ? conn_.record()->temp_env : env, false);
  // Variables of an environment that the stores no longer hold go; the
  // system variables and those of no environment stay.
  std::vector<rsk_var*> gone;
  for (const rsk_link* link = conn_.record()->var_chain; link != nullptr; link = link->next) {
    auto* var = static_cast<rsk_var*>(link->item);
    if (var->env != nullptr && var->system_mark != 1 && !loaded.contains(var)) gone.push_back(var);
  }
  for (rsk_var* var : gone) drop(var, false);
  changed();
}

void Variables::reown(const rsk_env* from, rsk_env* to) {
  for (const rsk_link* link = conn_.record()->var_chain; link != nullptr; link = link->next) {
    auto* var = static_cast<rsk_var*>(link->item);
    if (var->env == from && var->system_mark != 1) var->env = to;
  }
}

}  // namespace qel::kernel
