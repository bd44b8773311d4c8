// Builders of the store's test fixtures, without GoogleTest, so that the
// fuzz targets and benchmarks can write the same members: data sets over
// DataSetWriter and catalogs over Catalog, one call per object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "abi/host_store.h"
#include "platform/store/catalog.h"
#include "platform/store/cells.h"
#include "platform/store/dataset_writer.h"

namespace fixture {

namespace store = qel::store;

// Gathers the contents of a data set or a catalog in memory through chained calls, and touches the
// store only when commit() runs. Data set rows are given as brace lists of numbers and texts,
// which become store cells one row at a time, after the variables are declared. Catalog lists are
// given as trees, which become numbered rows as soon as they are added. Both commit() methods stop
// at the first nonzero status and return it, so a caller has to check the result.
inline double missing() { return qel::host_special_missing('.'); }
inline double special(char kind) { return qel::host_special_missing(kind); }

// One value of a fixture row: a number or a text.
struct Value {
  Value(double v) : number(v) {}
  // Without this overload a literal 0 in a row would be ambiguous, as it converts equally well to
  // double and to a null const char*.
  Value(int v) : number(v) {}
  // Lets a string literal stand in a brace list: going through std::string first would take two
  // user-defined conversions, which the language does not chain.
  Value(const char* t) : text(t), is_text(true) {}
  Value(std::string t) : text(std::move(t)), is_text(true) {}
  double number = 0;
  std::string text;
  bool is_text = false;
};

// The setters return the builder itself, so a chain begun on a temporary must end in commit()
// within the same expression; a reference kept from it would dangle.
class DataSetBuilder {
 public:
  DataSetBuilder(store::Library lib, std::string name)
      : lib_(std::move(lib)), name_(std::move(name)) {}
  DataSetBuilder& label(std::string text) {
    options_.label = std::move(text);
    return *this;
  }
  DataSetBuilder& chr(std::string name, int length, std::string label = {}) {
    vars_.push_back({std::move(name), store::VarType::character, length, std::move(label), {}, {}});
    return *this;
  }
  // The second argument is the format and the label comes third, whereas chr() takes its label
  // right after the length.
  DataSetBuilder& num(std::string name, std::string format = {}, std::string label = {}) {
    vars_.push_back(
        {std::move(name), store::VarType::numeric, 8, std::move(label), std::move(format), {}});
    return *this;
  }
  // Appends, so several calls add up, while order_by() replaces the keys given before.
  DataSetBuilder& rows(std::vector<std::vector<Value>> rows) {
    for (auto& row : rows) rows_.push_back(std::move(row));
    return *this;
  }
  DataSetBuilder& order_by(std::vector<std::string> keys) {
    options_.order_by = std::move(keys);
    return *this;
  }
  DataSetBuilder& replace() {
    options_.replace = true;
    return *this;
  }
  DataSetBuilder& vfs(std::string name) {
    options_.vfs = std::move(name);
    return *this;
  }
  // Writes the data set; 0 or the writer's status.
  store::Status commit() {
    auto made = store::DataSetWriter::create(lib_, name_, options_);
    if (made.status != 0) return made.status;
    store::DataSetWriter& w = *made.value;
    // Variables go in by call order, and cells match them by position, so each row must list its
    // values in the order of the chr() and num() calls.
    for (const auto& v : vars_)
      if (const store::Status s = w.add_variable(v)) return s;
    std::vector<store::Cell> cells;
    for (const auto& row : rows_) {
      cells.clear();
      for (const Value& v : row)
        cells.push_back(v.is_text ? store::Cell(v.text) : store::Cell(v.number));
      if (const store::Status s = w.add_row(cells)) return s;
    }
    return w.commit();
  }

 private:
  store::Library lib_;
  std::string name_;
  store::DataSetOptions options_;
  std::vector<store::VarDecl> vars_;
  std::vector<std::vector<Value>> rows_;
};

// A host-list item as a tree, for catalog entries: typed makers below.
struct Item {
  char kind = 'N';
  std::optional<std::string> name;
  std::optional<double> number;
  std::optional<std::string> text;
  std::vector<Item> items;  // kind L
};
inline Item C(std::string name, std::string text) {
  return {'C', std::move(name), std::nullopt, std::move(text), {}};
}
inline Item N(std::string name, double number) {
  return {'N', std::move(name), number, std::nullopt, {}};
}
// The integer is widened to double, which holds every 32-bit value exactly; only the kind still
// tells it from an N item.
inline Item I(std::string name, int32_t number) {
  return {'I', std::move(name), number, std::nullopt, {}};
}
inline Item S(std::string name, int16_t number) {
  return {'S', std::move(name), number, std::nullopt, {}};
}
inline Item L(std::string name, std::vector<Item> items) {
  return {'L', std::move(name), std::nullopt, std::nullopt, std::move(items)};
}

// The item rows of a tree in pre-order, ids from 1, parents linked.
inline void flatten(const std::vector<Item>& items, int64_t parent,
                    std::vector<store::CatalogItem>* rows) {
  for (const Item& item : items) {
    // The id is the row's position plus one, so the vector must start empty and a list must be
    // pushed before its children. A list A holding X and Y, followed by B, gives ids 1, 2, 3, 4
    // with parents 0, 1, 1, 0.
    const int64_t id = static_cast<int64_t>(rows->size()) + 1;
    rows->push_back({id, parent, item.kind, item.name, item.number, item.text});
    if (item.kind == 'L') flatten(item.items, id, rows);
  }
}
// Parent 0 marks a top-level item and cannot clash with an id, as ids start at 1.
inline std::vector<store::CatalogItem> rows_of(const std::vector<Item>& items) {
  std::vector<store::CatalogItem> rows;
  flatten(items, 0, &rows);
  return rows;
}

// Makes a catalog (replacing one of the same name) and writes its entries in
// one transaction at commit().
class CatalogBuilder {
 public:
  CatalogBuilder(store::Library lib, std::string name)
      : lib_(std::move(lib)), name_(std::move(name)) {}
  CatalogBuilder& list(std::string name, std::string type, std::vector<Item> items,
                       std::string description = {}) {
    entries_.push_back(
        {std::move(name), std::move(type), std::move(description), rows_of(items), {}, {}, 'L'});
    return *this;
  }
  CatalogBuilder& lines(std::string name, std::string type, std::vector<std::string> lines,
                        std::string description = {}) {
    entries_.push_back(
        {std::move(name), std::move(type), std::move(description), {}, std::move(lines), {}, 'T'});
    return *this;
  }
  CatalogBuilder& bytes(std::string name, std::string type, std::string bytes,
                        std::string description = {}) {
    entries_.push_back(
        {std::move(name), std::move(type), std::move(description), {}, {}, std::move(bytes), 'B'});
    return *this;
  }
  store::Status commit() {
    store::CatalogOptions options;
    options.replace = true;
    if (const store::Status s = store::Catalog::create(lib_, name_, options)) return s;
    auto opened = store::Catalog::open(lib_, name_, store::CatalogMode::write);
    if (opened.status != 0) return opened.status;
    store::Catalog& cat = *opened.value;
    // Opened only after the catalog has been created, so the rollback below concerns the entries
    // and not the creation.
    if (const store::Status s = cat.begin()) return s;
    for (const Entry& e : entries_) {
      const store::Status s =
          e.kind == 'L'   ? cat.write_items(e.name, e.type, e.description, e.items)
          : e.kind == 'T' ? cat.write_lines(e.name, e.type, e.description, e.lines)
                          : cat.write_bytes(e.name, e.type, e.description, e.bytes);
      if (s != 0) {
        cat.rollback();
        return s;
      }
    }
    return cat.commit();
  }

 private:
  struct Entry {
    std::string name, type, description;
    // Only the one of items, lines and bytes that kind selects is filled; the others stay empty.
    std::vector<store::CatalogItem> items;
    std::vector<std::string> lines;
    std::string bytes;
    char kind;  // 'L', 'T' or 'B'
  };
  store::Library lib_;
  std::string name_;
  std::vector<Entry> entries_;
};

}  // namespace fixture
