// The host's number services that list XML and the displays rely on:
// formatting into a caller's buffer (30/79), looking up a format or informat
// (30/27), applying an informat (30/9), numbers as text by format (30/63 for
// keys, 30/8 for statistics), an int as text (30/67) and printing the text
// of a status code (30/130).
#pragma once

#include <cstdint>
#include <string>

namespace qel::platform {

class Host;
void install_format_services(Host& host);

}  // namespace qel::platform
