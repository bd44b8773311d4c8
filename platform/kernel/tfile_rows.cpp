// Rows of transaction-file and position data sets, and the position filters
// held against them.
#include "platform/kernel/tfile_rows.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "abi/host_files.h"
#include "abi/host_store.h"
#include "platform/host/files/paths.h"
#include "platform/host/host.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/def.h"
#include "platform/kernel/objects.h"
#include "platform/kernel/search_path.h"
#include "platform/kernel/text.h"
#include "platform/store/ds_reader.h"
#include "platform/store/store_status.h"

namespace qel::kernel {
namespace {

namespace fs = std::filesystem;

// The reason of the store's latest failure of that status.
std::string store_reason(int32_t status, std::string_view what) {
  const store::StoreFailure& f = store::store_last_failure();
  std::string why(what);
  // The store remembers only its latest failure, so its reason is added just when the codes agree;
  // otherwise a reason left by some other call would be reported as the cause of this one.
  if (f.code == status && !f.reason.empty()) why += " (" + f.reason + ")";
  return why;
}

// A libref as a name: 1-8 letters, digits or "_".
bool looks_like_libref(std::string_view text) {
  if (text.empty() || text.size() > 8) return false;
  // The cast matters: std::isalnum is undefined for a negative char, which a non-ASCII byte can
  // be.
  for (const char c : text)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

bool numbers_equal(double a, double b) {
  const char ka = host_missing_kind(a), kb = host_missing_kind(b);
  // The kinds decide as soon as either side is missing. A missing value against an ordinary number
  // compares a nonzero kind with 0 and fails; only two ordinary numbers reach the == below.
  if (ka != 0 || kb != 0) return ka == kb;
  return a == b;
}

}  // namespace

// Tries the meanings of a path in a fixed order: blank is WORK, then an assigned libref, then a
// host directory. An assigned libref therefore wins over a directory of the same name.
std::optional<store::Library> library_of_path(Connection& conn, std::string_view path,
                                              std::string* why) {
  path = trim_blanks(path);
  while (!path.empty() && path.front() == ' ') path.remove_prefix(1);
  if (path.empty()) {
    if (auto work = library_of_libref(conn.host(), "WORK")) return work;
    if (why != nullptr) *why = "the library WORK is not assigned";
    return std::nullopt;
  }
  // A short word such as "sales" is looked up in upper case, and when no such libref is assigned
  // it still goes on to be tried as a directory. "C:\data" holds a colon and a backslash, so it
  // skips this step.
  if (looks_like_libref(path))
    if (auto lib = library_of_libref(conn.host(), store::name_upper(path))) return lib;
  platform::MappedPath mapped;
  std::error_code ec;
  // The error_code overload keeps is_directory from throwing; a path that cannot be examined
  // counts as no directory.
  if (conn.host().part<platform::HostPaths>().map(path, &mapped) != 0 ||
      !fs::is_directory(mapped.local, ec)) {
    if (why != nullptr) *why = "the path " + std::string(path) + " is no directory";
    return std::nullopt;
  }
  store::Library lib;
  lib.directory = mapped.local;
  lib.text = mapped.text;
  return lib;
}

// --- TfileRows ----------------------------------------------------------------

int32_t TfileRows::open(Connection& conn, const rsk_entry* tfile, std::unique_ptr<TfileRows>* out,
                        std::string* why) {
  std::string reason;
  // From here on `why` can be written without a check, and the calls further down receive a valid
  // pointer too.
  if (why == nullptr) why = &reason;
  auto* entry = const_cast<rsk_entry*>(tfile);
  if (tfile == nullptr || conn.objects().kind_of(tfile) != ObjectKind::tfile) {
    *why = "not a transaction file";
    return 1;
  }
  // The kind was checked above, which is what makes the cast to rsk_tfile valid. The entry may
  // exist and still give no object, hence the second failure.
  const auto* t = static_cast<const rsk_tfile*>(conn.objects().object(entry));
  if (t == nullptr) {
    *why = "the transaction file " + std::string(text_of(tfile->name)) + " cannot be loaded";
    return 1;
  }
  const auto lib = library_of_path(conn, text_of(t->path), why);
  if (!lib) return 1;
  // The name is copied: the object may be replaced while the rows are read.
  const std::string member(trim_blanks(text_of(t->name)));
  return open(*lib, member, out, why);
}

int32_t TfileRows::open(const store::Library& lib, std::string_view member,
                        std::unique_ptr<TfileRows>* out, std::string* why) {
  std::string reason;
  if (why == nullptr) why = &reason;
  if (out == nullptr) return 1;
  // Cleared before anything can fail, so a caller that reuses its pointer does not keep the rows
  // of an earlier data set after an error.
  out->reset();
  if (!store::member_name_valid(member)) {
    *why = "the name " + std::string(member) + " is no member name";
    return 1;
  }
  // The constructor is private, so std::make_unique cannot be used. Holding the object from the
  // start lets the destructor close the data set and free the binding on each early return below.
  std::unique_ptr<TfileRows> rows(new TfileRows);
  rows->object_ = store::member_object(lib, member);
  store::DsOpenArgs args;
  args.library = lib;
  args.member = std::string(member);
  int32_t status = store::ds_open(args, &rows->ds_);
  if (status != 0) {
    *why = store_reason(
        status,
        rows->object_ + (status == host_member_absent ? " does not exist" : " cannot be opened"));
    // The store's own status is passed on, so a caller can tell an absent member from one that
    // fails to open.
    return status;
  }
  int32_t count = 0;
  status = store::ds_attr(rows->ds_, 95, &count);
  std::size_t size = 0;
  // The first pass only lays out the row. The store numbers variables from 1, while columns_ is
  // indexed from 0.
  for (int32_t v = 1; status == 0 && v <= count; ++v) {
    host_var_desc d{};
    status = store::ds_var_info(rows->ds_, v, &d);
    if (status != 0) break;
    Column c;
    c.name = d.name_text != nullptr ? std::string(d.name_text)
                                    : std::string(trim_blanks({d.name, sizeof d.name}));
    c.numeric = d.type == host_var_numeric;
    // A number takes 8 bytes in the row whatever its declared length. Columns of a number declared
    // 4 long, a text of 10 and another number get the offsets 0, 8 and 18, and a row of 26 bytes.
    c.length = c.numeric ? 8 : std::max(d.length, 1);
    c.offset = size;
    size += static_cast<std::size_t>(c.length);
    rows->columns_.push_back(std::move(c));
  }
  // The buffer gets its final size before any address in it is bound. Resizing row_ later could
  // move it and leave the binding writing into freed memory.
  rows->row_.assign(std::max<std::size_t>(size, 1), ' ');
  if (status == 0) status = store::ds_bind_new(rows->ds_, std::max(count, 1), &rows->binding_);
  // The second pass gives the store the address of each column. From here each step runs only
  // while status is 0, so the check at the end reports the first failure.
  for (int32_t v = 0; status == 0 && v < count; ++v) {
    Column& c = rows->columns_[static_cast<std::size_t>(v)];
    status = store::ds_bind_var(rows->binding_, v + 1, 0, rows->row_.data() + c.offset, c.length, 8,
                                nullptr, nullptr);
  }
  if (status == 0) status = store::ds_bind_end(rows->binding_);
  if (status == 0) status = store::ds_start(rows->ds_);
  if (status != 0) {
    *why = store_reason(status, rows->object_ + " cannot be read");
    return status;
  }
  *out = std::move(rows);
  return 0;
}

TfileRows::~TfileRows() {
  // The binding was made on the open data set, so it is freed before the data set is closed.
  if (binding_ != nullptr) store::ds_bind_free(binding_);
  if (ds_ != nullptr) store::ds_close(ds_, 0);
}

int TfileRows::column_count() const { return static_cast<int>(columns_.size()); }

std::string_view TfileRows::column_name(int column) const {
  return column >= 0 && column < column_count() ? columns_[column].name : std::string_view();
}

bool TfileRows::column_numeric(int column) const {
  return column >= 0 && column < column_count() && columns_[column].numeric;
}

int TfileRows::column_length(int column) const {
  return column >= 0 && column < column_count() ? columns_[column].length : 0;
}

int TfileRows::column_of(std::string_view name) const {
  name = trim_blanks(name);
  for (int c = 0; c < column_count(); ++c)
    if (store::names_equal(columns_[c].name, name)) return c;
  return -1;
}

bool TfileRows::next() {
  // Both the end and a failure are final: later calls return false without touching the store
  // again.
  if (ended_ || failed_) return false;
  started_ = true;
  int32_t status = store::ds_read(ds_, store::ds_read_next);
  if (status == host_end_of_data) {
    ended_ = true;
    return false;
  }
  // The read moves to the row and the fetch brings its values into row_. Numbers and texts taken
  // from the columns are those of this row only after both have succeeded.
  if (status == 0) status = store::ds_bind_fetch(binding_);
  if (status != 0) {
    failed_ = true;
    // row_number_ still counts the rows read successfully, so after 4 good rows the message names
    // row 5.
    failure_ = store_reason(
        status, object_ + ": row " + std::to_string(row_number_ + 1) + " cannot be read");
    return false;
  }
  ++row_number_;
  return true;
}

bool TfileRows::failed() const { return failed_; }
const std::string& TfileRows::failure() const { return failure_; }
int64_t TfileRows::row_number() const { return row_number_; }
const std::string& TfileRows::object() const { return object_; }

double TfileRows::number(int column) const {
  if (!column_numeric(column)) return std::bit_cast<double>(host_missing_value_bits);
  double v;
  // Columns are packed without padding, so a number may start at an offset such as 18; memcpy
  // reads it without needing alignment.
  std::memcpy(&v, row_.data() + columns_[column].offset, sizeof v);
  return v;
}

std::string_view TfileRows::text(int column) const {
  if (column < 0 || column >= column_count() || columns_[column].numeric) return {};
  const Column& c = columns_[column];
  // The view points into row_, so the next call of next() overwrites what it shows; copy it to
  // keep it.
  return trim_blanks({row_.data() + c.offset, static_cast<std::size_t>(c.length)});
}

// --- FilterSet ----------------------------------------------------------------

std::string_view filter_node_name(const rsk_filter_node* node) {
  return node != nullptr ? trim_blanks(text_of(node->name.name)) : std::string_view();
}

int32_t FilterSet::add(Connection& conn, std::string_view name) {
  rsk_entry* entry = conn.objects().find(ObjectKind::filter, name);
  if (entry == nullptr) return 1;
  const auto* f = static_cast<const rsk_filter*>(conn.objects().object(entry));
  if (f == nullptr) return 1;
  Filter filter;
  filter.name = std::string(trim_blanks(text_of(f->name)));
  if (const auto* where = static_cast<const Def*>(f->where)) {
    for (const DefItem& d : where->items()) {
      Item item;
      // An item without a name keeps an empty variable, which bind() turns into column -1 and
      // passes() then rejects.
      if (d.name) item.variable = std::string(trim_blanks(*d.name));
      if (d.kind == DefItem::number) {
        item.kind = Item::number;
        item.value = d.num;
      } else if (d.kind == DefItem::text) {
        item.kind = Item::text;
        item.str = std::string(trim_blanks(d.str));
      }
      filter.items.push_back(std::move(item));
    }
  }
  filters_.push_back(std::move(filter));
  return 0;
}

int32_t FilterSet::add_chain(Connection& conn, const rsk_filter_node* head) {
  for (const rsk_filter_node* n = head; n != nullptr; n = n->next)
    if (add(conn, filter_node_name(n)) != 0) return 1;
  return 0;
}

void FilterSet::bind(const TfileRows& rows) {
  for (Filter& f : filters_)
    for (Item& item : f.items)
      item.column = item.variable.empty() ? -1 : rows.column_of(item.variable);
}

void FilterSet::bind(const TfileRows&, const std::unordered_map<std::string, int>& columns) {
  for (Filter& f : filters_)
    for (Item& item : f.items) {
      const auto at = columns.find(store::name_upper(item.variable));
      // The empty name is tested as well as the missing key, so an unnamed item stays unbound even
      // if the map had an entry for "".
      item.column = item.variable.empty() || at == columns.end() ? -1 : at->second;
    }
}

bool FilterSet::passes(const TfileRows& rows) const {
  for (const Filter& f : filters_)
    for (const Item& item : f.items) {
      // Column -1 means that bind() found no column or has not run yet; either way the row is
      // refused.
      if (item.column < 0) return false;
      const bool numeric = rows.column_numeric(item.column);
      switch (item.kind) {
        case Item::number:
          if (!numeric || !numbers_equal(item.value, rows.number(item.column))) return false;
          break;
        case Item::text:
          // Both sides have lost their trailing blanks, so "USD" equals a padded "USD   " but not
          // "usd".
          if (numeric || rows.text(item.column) != item.str) return false;
          break;
        case Item::other: return false;
      }
    }
  return true;
}

bool FilterSet::empty() const { return filters_.empty(); }

std::vector<std::string> FilterSet::names() const {
  std::vector<std::string> out;
  for (const Filter& f : filters_) out.push_back(f.name);
  return out;
}

}  // namespace qel::kernel
