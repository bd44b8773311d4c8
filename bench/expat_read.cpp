// The anchor of the whole-process document benchmarks: reads the file given
// as its argument into memory and parses it with one expat call, callbacks
// that do nothing. Its peak resident set is the floor a reader of the whole
// file has, so it links expat alone.
//
// Exit status: 0 parsed, 1 a parse error, 2 the file cannot be read.
#include <expat.h>

#include <climits>
#include <cstdio>
#include <vector>

namespace {

void XMLCALL on_start(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL on_end(void*, const XML_Char*) {}
void XMLCALL on_text(void*, const XML_Char*, int) {}

// The whole file, false when it cannot be read.
bool read_file(const char* path, std::vector<char>& bytes) {
  std::FILE* in = std::fopen(path, "rb");
  if (in == nullptr) return false;
  bool ok = std::fseek(in, 0, SEEK_END) == 0;
  const long size = ok ? std::ftell(in) : -1;
  ok = size >= 0 && std::fseek(in, 0, SEEK_SET) == 0;
  if (ok) {
    bytes.resize(static_cast<std::size_t>(size));
    ok = std::fread(bytes.data(), 1, bytes.size(), in) == bytes.size();
  }
  std::fclose(in);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: expat_read FILE\n", stderr);
    return 2;
  }
  std::vector<char> bytes;
  if (!read_file(argv[1], bytes)) {
    std::fprintf(stderr, "expat_read: %s cannot be read\n", argv[1]);
    return 2;
  }
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    std::fprintf(stderr, "expat_read: %s is too large for one parse call\n", argv[1]);
    return 2;
  }
  XML_Parser p = XML_ParserCreate("UTF-8");
  if (p == nullptr) {
    std::fputs("expat_read: no memory for the parser\n", stderr);
    return 1;
  }
  XML_SetElementHandler(p, &on_start, &on_end);
  XML_SetCharacterDataHandler(p, &on_text);
  const bool parsed =
      XML_Parse(p, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) == XML_STATUS_OK;
  if (!parsed)
    std::fprintf(stderr, "expat_read: %s: %s at line %lu\n", argv[1],
                 XML_ErrorString(XML_GetErrorCode(p)),
                 static_cast<unsigned long>(XML_GetCurrentLineNumber(p)));
  XML_ParserFree(p);
  return parsed ? 0 : 1;
}
