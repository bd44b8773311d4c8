// The floor any reader over expat has: the document parsed by one expat parser
// reused by reset, with callbacks that do nothing.
#pragma once

#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdint>
#include <string>

namespace qel::bench {

inline void XMLCALL expat_start(void*, const XML_Char*, const XML_Char**) {}
inline void XMLCALL expat_end(void*, const XML_Char*) {}
inline void XMLCALL expat_text(void*, const XML_Char*, int) {}

// Times the floor on `doc` and sets the bytes processed.
inline void expat_floor(benchmark::State& state, const std::string& doc) {
  XML_Parser p = XML_ParserCreate("UTF-8");
  for (auto _ : state) {
    XML_ParserReset(p, "UTF-8");
    XML_SetElementHandler(p, &expat_start, &expat_end);
    XML_SetCharacterDataHandler(p, &expat_text);
    if (XML_Parse(p, doc.data(), static_cast<int>(doc.size()), XML_TRUE) != XML_STATUS_OK)
      state.SkipWithError("expat failed");
  }
  XML_ParserFree(p);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

}  // namespace qel::bench
