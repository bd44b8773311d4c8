// Host lists to and from list-XML files (list_files.h).
#include "tools/qelhost/list_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "platform/host/lists/list_model.h"
#include "platform/host/log/journals.h"
#include "src/runtime/host_sys_access.h"
#include "src/runtime/list_xml_writer.h"
#include "src/runtime/module_entry.h"
#include "src/runtime/sbuf.h"
#include "src/runtime/slist_xml.h"

namespace qelhost {

ListSession::ListSession(qel::platform::Host& host) {
  mcn_store_module_state(host.object(), nullptr);
}

ListSession::~ListSession() {
  if (pool != nullptr) pool->destroy(pool);
  mcn_store_module_state(nullptr, nullptr);
}

bool ListSession::make_pool() {
  if (pool == nullptr) pool = host_sys_pool_new(host_pool_params_zeroed, nullptr, "QELHOST");
  return pool != nullptr;
}

namespace {

// The list writer's drain: what it has made goes to the file.
int32_t drain_to_file(slxml_owner* owner) {
  const auto n = static_cast<std::size_t>(owner->length);
  if (n > 0 && std::fwrite(owner->data, 1, n, static_cast<std::FILE*>(owner->sink)) != n) return 1;
  owner->length = 0;
  return 0;
}

}  // namespace

bool list_document(host_pool* pool, slist_ctx* ctx, SLIST* list, int digits, std::FILE* out) {
  sbuf* header = sbuf_new_sized(pool, 0);
  if (header == nullptr || xmlw_footer(xmlw_header(header)) == nullptr || sbuf_failed(header)) {
    sbuf_free(header);
    return false;
  }
  const std::string_view framed(sbuf_data(header), sbuf_len(header));
  const std::size_t footer = framed.size() - 4;  // "</L>"
  slxml_owner owner{};
  owner.pool = pool;
  owner.lists = ctx;
  owner.digits = digits;
  owner.drain = &drain_to_file;
  owner.sink = out;
  std::fwrite(framed.data(), 1, footer, out);
  bool written = sl2xml_write_list(&owner, list, 0) == 0 && drain_to_file(&owner) == 0;
  if (written) {
    std::fwrite(framed.data() + footer, 1, framed.size() - footer, out);
  } else if (owner.length > 0) {
    drain_to_file(&owner);  // what was made before the failure
  }
  std::fputc('\n', out);
  if (owner.data != nullptr) pool->free(pool, owner.data);
  sbuf_free(header);
  return written;
}

namespace {

const char* file_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

// The parser gets every byte of the file. Anything but a regular file is
// refused before it is opened, and the file is opened without waiting, so
// that no read can block. The whole file is read even after a piece was
// refused, so that a read error, a file over the limit and a NUL byte are
// told before whatever the pieces' reader found.
bool read_list_file(const std::string& file, const char* reader,
                    const std::function<void(std::string_view)>& piece, std::string& problem) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    problem = "cannot read " + file + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    problem = file + " is " + file_kind(st.st_mode) + ", not a regular file";
    return false;
  }
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    problem = "cannot read " + file + ": " + std::strerror(errno);
    return false;
  }
  std::string too_large = file + " is larger than " + std::to_string(max_list_file_bytes) +
                          " bytes (16 MiB), the most " + reader + " reads";
  bool ok = ::fstat(fd, &st) == 0;  // the file opened may not be the one looked at
  if (!ok) {
    problem = "cannot read " + file + ": " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    problem = file + " is " + file_kind(st.st_mode) + ", not a regular file";
    ok = false;
  } else if (st.st_size > max_list_file_bytes) {
    problem = too_large;
    ok = false;
  }
  int64_t total = 0;
  int64_t nul_at = -1;
  // One byte beyond the limit tells a file that grew past it.
  while (ok && total <= max_list_file_bytes) {
    char chunk[65536];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      problem = "cannot read " + file + ": " + std::strerror(errno);
      ok = false;
    } else if (n == 0) {
      break;
    } else {
      const auto length = static_cast<std::size_t>(n);
      if (nul_at < 0) {
        if (const void* nul = std::memchr(chunk, '\0', length))
          nul_at = total + (static_cast<const char*>(nul) - chunk);
        else if (total + n <= max_list_file_bytes)
          piece(std::string_view(chunk, length));
      }
      total += n;
    }
  }
  ::close(fd);
  if (ok && total > max_list_file_bytes) {
    problem = too_large;
    ok = false;
  }
  if (ok && nul_at >= 0) {
    problem = file + " holds a NUL byte at offset " + std::to_string(nul_at) +
              "; a list-XML document holds none";
    ok = false;
  }
  return ok;
}

namespace {

// The parser's reason for the document it failed, with the line and column it
// stopped at, which it writes to the reader's journal, read here before the
// reader goes.
std::string parse_failure(qel::platform::HostJournals& journals, const xml2sl_ctx* reader,
                          int32_t rc) {
  std::string why = "the parse failed with status " + std::to_string(rc);
  for (const qel::platform::JournalEntry& e : journals.entries(reader->journal)) {
    if (e.level != host_journal_error) continue;
    const std::size_t at = e.text.find("line ");  // after the parser's name
    why = at == std::string::npos ? e.text : e.text.substr(at);
  }
  return why;
}

}  // namespace

// The document goes to the parser piece by piece as it is read (a
// NUL-terminated parse would stop at an embedded NUL), so that no copy of it
// is held beside the list it makes.
SLIST* read_list(qel::platform::Host& host, host_pool* pool, slist_ctx* ctx,
                 const std::string& file, const char* reader, std::string& problem) {
  // The list and its reader are made with the first piece, so that what is
  // wrong with the file is told before a list or reader that could not be made.
  SLIST* list = nullptr;
  slxml_owner owner{};
  owner.pool = pool;
  owner.lists = ctx;
  xml2sl_ctx* parser = nullptr;
  bool no_list = false;
  bool no_reader = false;
  int32_t rc = 0;
  auto parse = [&](std::string_view piece, bool last) {
    if (rc != 0 || no_list || no_reader) return;
    if (list == nullptr) {
      list = host.part<qel::platform::HostLists>().create(ctx, 84);
      if (list == nullptr) {
        no_list = true;
        return;
      }
      owner.target = list;
      owner.target_id = list->id;
    }
    if (parser == nullptr) parser = xml2sl_parser_create(&owner);
    if (parser == nullptr) {
      no_reader = true;
      return;
    }
    rc = parser->parser->parse(parser->parser, piece.data(), static_cast<int64_t>(piece.size()),
                               last ? 1 : 0);
  };
  bool ok = read_list_file(
      file, reader, [&](std::string_view piece) { parse(piece, false); }, problem);
  if (ok) parse({}, true);
  if (ok && no_list) {
    problem = "cannot make a list for " + file;
    ok = false;
  } else if (ok && no_reader) {
    problem = file + " is not a list-XML document: no list-XML reader could be made";
    ok = false;
  } else if (ok && rc != 0) {
    problem = file + " is not a list-XML document: " +
              parse_failure(host.part<qel::platform::HostJournals>(), parser, rc);
    ok = false;
  }
  if (parser != nullptr) xml2sl_parser_destroy(parser);
  return ok ? list : nullptr;
}

}  // namespace qelhost
