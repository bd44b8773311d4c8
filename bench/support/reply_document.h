// The list-XML documents the benchmarks read: a reply of the usual shape (a
// status, then rows of named numbers and texts, each row with a small sublist
// of buckets, a missing value now and then) built with the list-XML writer,
// and a symmetric positive definite matrix of named rows written to a file.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/bench_host.h"
#include "src/runtime/host_sys_access.h"
#include "src/runtime/list_xml_writer.h"
#include "src/runtime/module_entry.h"
#include "src/runtime/plist.h"
#include "src/runtime/sbuf.h"

namespace qel::bench {

// A reply, the pool its list lives in and its XML.
struct ReplyDocument {
  host_pool* pool = nullptr;
  plist* list = nullptr;
  std::string xml;
  std::vector<std::string> texts;  // the row texts the list refers to
};

// One row of a reply.
inline void add_reply_row(plist* rows, host_pool* pool, int i, std::vector<std::string>& texts) {
  const double missing = mcn_host_object->host_missing_value->missing;
  plist* row = plist_new(pool);
  texts.push_back("Counterparty " + std::to_string(i) + " Holdings Ltd");
  plist_add_str(row, "counterparty", texts.back().c_str());
  plist_add_str(row, "currency", i % 3 == 0 ? "EUR" : i % 3 == 1 ? "USD" : "GBP");
  plist_add_num(row, "exposure", 1234567.89 + 1000.25 * i);
  plist_add_num(row, "pd", 0.0425 / (1 + i % 17));
  plist_add_num(row, "lgd", 0.45);
  plist_add_num(row, "rating", i % 10);
  plist_add_num(row, "limit", i % 7 == 0 ? missing : 5e6 + i);
  plist* buckets = plist_new(pool);
  plist_add_num(buckets, "1Y", 0.011 * (1 + i % 5));
  plist_add_num(buckets, "5Y", 0.023 * (1 + i % 5));
  plist_add_num(buckets, "10Y", 0.031 * (1 + i % 5));
  plist_add_list(row, "buckets", buckets);
  plist_add_list(rows, "row", row);
}

// The list as list XML.
inline std::string reply_xml(plist* list, host_pool* pool) {
  sbuf* buffer = sbuf_new_sized(pool, 0);
  plist_to_xml(list, "", buffer);
  std::string xml(sbuf_data(buffer), sbuf_len(buffer));
  sbuf_free(buffer);
  return xml;
}

// Builds in `r` a reply whose XML is about `kb` KB long. `r` stays where it
// is while the list lives: the list points into its texts.
inline void build_reply(int64_t kb, ReplyDocument& r) {
  bench_host();
  r.texts.reserve(1 << 20);
  r.pool = host_sys_pool_new(host_pool_params_zeroed, nullptr, "BENCHREPLY");
  r.list = plist_new(r.pool);
  plist_add_num(r.list, "status", 0);
  plist_add_str(r.list, "message", "OK");
  plist* rows = plist_new(r.pool);
  plist_add_list(r.list, "rows", rows);
  // A row writes to about 500 bytes; add rows until the size is reached.
  const std::size_t target = static_cast<std::size_t>(kb) * 1024;
  int i = 0;
  for (;;) {
    const std::size_t now = reply_xml(r.list, r.pool).size();
    if (now >= target) break;
    const std::size_t more = (target - now) / 500 + 1;
    for (std::size_t k = 0; k < more; ++k) add_reply_row(rows, r.pool, i++, r.texts);
  }
  r.xml = reply_xml(r.list, r.pool);
}

// Writes to `file` a symmetric n x n matrix as list XML of named rows: one
// `<L n="Vi">` per variable holding one `<N n="Vj">` per variable. The
// elements off the diagonal lie in (-1, 1) with ten decimals, the diagonal is
// n, so the matrix is diagonally dominant and positive definite. False when
// the file cannot be written.
inline bool write_matrix_document(const std::filesystem::path& file, int n) {
  std::FILE* out = std::fopen(file.c_str(), "w");
  if (out == nullptr) return false;
  // The element of the pair {i, j}, the same either way round.
  auto element = [n](int i, int j) {
    if (i == j) return static_cast<double>(n);
    uint64_t h = static_cast<uint64_t>(i < j ? i : j) << 32 | static_cast<uint64_t>(i < j ? j : i);
    h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;  // the splitmix64 finaliser
    h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
    h ^= h >> 31;
    constexpr int64_t scale = 10'000'000'000;
    return static_cast<double>(static_cast<int64_t>(h % (2 * scale - 1)) - (scale - 1)) /
           static_cast<double>(scale);
  };
  std::fputs(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
      "<L xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xsi:noNamespaceSchemaLocation=\"slist.xsd\">\n",
      out);
  char number[32];
  for (int i = 0; i < n; ++i) {
    std::fprintf(out, "  <L n=\"V%d\">\n", i);
    for (int j = 0; j < n; ++j) {
      const auto end = std::to_chars(number, number + sizeof number, element(i, j)).ptr;
      std::fprintf(out, "    <N n=\"V%d\">%.*s</N>\n", j, static_cast<int>(end - number), number);
    }
    std::fputs("  </L>\n", out);
  }
  std::fputs("</L>\n", out);
  const bool failed = std::ferror(out) != 0;
  return std::fclose(out) == 0 && !failed;
}

}  // namespace qel::bench
