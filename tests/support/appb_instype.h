// Instrument types as a client of appendage B gives and reads them: the
// record slot 11 reads, built over strings the test keeps, and what slot 8's
// record held, copied before its status goes back.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "abi/appendage_b_records.h"
#include "abi/host_services.h"
#include "tests/support/risk_api_fixture.h"

namespace qel::test {

inline counted_str counted_of(const std::string& s) {
  return {static_cast<uint16_t>(s.size()), static_cast<uint16_t>(s.size()), s.c_str()};
}

inline std::vector<std::string> counted_texts(counted_str* const* list, int32_t n) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < n; ++i) out.push_back(counted_text(list[i]));
  return out;
}

// An instrument type as a client gives it: the record slot 11 reads is built
// over these strings.
struct TypeInput {
  std::string name, desc, super, price;
  std::vector<std::string> inputs, variables;
  std::vector<std::pair<std::string, double>> numeric;
  std::vector<std::pair<std::string, std::string>> character;
  int32_t alias = 0;
  uint8_t valrecord = 0;
};

class InstypeRecord {
 public:
  explicit InstypeRecord(const TypeInput& input) : input_(input) {
    auto keep = [&](const std::string& s) { return &texts_.emplace_back(counted_of(s)); };
    texts_.reserve(64);
    r_.name = keep(input_.name);
    r_.desc = keep(input_.desc);
    r_.super = keep(input_.super);
    r_.price = keep(input_.price);
    for (const std::string& s : input_.inputs) inputs_.push_back(keep(s));
    for (const std::string& s : input_.variables) vars_.push_back(keep(s));
    for (const auto& [n, v] : input_.numeric) {
      num_names_.push_back(keep(n));
      num_values_.push_back(&v);
    }
    for (const auto& [n, v] : input_.character) {
      char_names_.push_back(keep(n));
      char_values_.push_back(keep(v));
    }
    r_.input = inputs_.data();
    r_.input_count = static_cast<int32_t>(inputs_.size());
    r_.variables = vars_.data();
    r_.variables_count = static_cast<int32_t>(vars_.size());
    r_.num_names = num_names_.data();
    r_.num_values = const_cast<double**>(num_values_.data());
    r_.num_count = static_cast<int32_t>(num_names_.size());
    r_.char_names = char_names_.data();
    r_.char_values = char_values_.data();
    r_.char_count = static_cast<int32_t>(char_names_.size());
    r_.alias = input_.alias;
    r_.valrecord = input_.valrecord;
  }
  appb_instrument_type* get() { return &r_; }

 private:
  TypeInput input_;
  std::vector<counted_str> texts_;
  std::vector<counted_str*> inputs_, vars_, num_names_, char_names_, char_values_;
  std::vector<const double*> num_values_;
  appb_instrument_type r_{};
};

// What a getter's record held, copied before its status went back.
struct TypeView {
  std::string name, desc, super, price, envname, envlib, envdesc, envpath;
  std::vector<std::string> inputs, variables, num_names, char_names, char_values;
  std::vector<double> num_values;
  int32_t inhtype = 0, alias = 0;
  double modified = 0;
  uint8_t valrecord = 255;
};

// Reads the type through slot 8 into `v` when it answers 0; the status,
// still to be released.
inline appb_status* read_instype(void* control, const std::string& type_name, TypeView* v) {
  const counted_str name = counted_of(type_name);
  appb_instrument_type* r = nullptr;
  appb_status* s = getInstrumentTypeAttributes(static_cast<appb_control*>(control), &name, &r);
  if (s != nullptr && s->rc == 0 && r != nullptr) {
    v->name = counted_text(r->name);
    v->desc = counted_text(r->desc);
    v->super = counted_text(r->super);
    v->price = counted_text(r->price);
    v->envname = counted_text(r->envname);
    v->envlib = counted_text(r->envlib);
    v->envdesc = counted_text(r->envdesc);
    v->envpath = counted_text(r->envpath);
    v->inputs = counted_texts(r->input, r->input_count);
    v->variables = counted_texts(r->variables, r->variables_count);
    v->num_names = counted_texts(r->num_names, r->num_count);
    for (int32_t i = 0; i < r->num_count; ++i) v->num_values.push_back(*r->num_values[i]);
    v->char_names = counted_texts(r->char_names, r->char_count);
    v->char_values = counted_texts(r->char_values, r->char_count);
    v->inhtype = r->inhtype;
    v->alias = r->alias;
    v->modified = r->modified;
    v->valrecord = r->valrecord;
  }
  return s;
}

}  // namespace qel::test
