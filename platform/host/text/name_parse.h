// The host's parse of multi-level names (30/182): "LIB.CAT.ENTRY" split at
// its full stops into the caller's part records, each a struct name32 (a
// 16-bit length and 32 characters, blank-padded).
//   30/182 (mode, text, length, out levels, records, record...) -> 0 parsed.
// The mode is 4, or 0 where a caller passes none; both parse the same. A
// negative length measures the text; blanks before and after the name are
// not part of it. Every level is a host name of 1 to 32 characters (letters,
// digits and "_", not starting with a digit), kept as written. Level i goes
// into record i and records beyond the levels found are empty; `levels`
// receives the number of levels. A name with more levels than records, an
// empty level or one that is no host name (one over 32 characters among
// them) is not parsed: host_name_unparsed, `levels` 0, the records left as
// they were. So are a null or empty text and a count of records outside 1
// to host_name_parse_max_records.
//   30/188 (reserved, name, length) -> 0 when the name, without trailing
// blanks (a negative length measures it), is such a host name; else
// host_name_invalid.
#pragma once

#include <cstdint>

namespace qel::platform {

class Host;

// The most part records a caller may pass.
inline constexpr int32_t host_name_parse_max_records = 8;

void install_name_parse(Host& host);

}  // namespace qel::platform
