// Host lists to and from list-XML files (list_files.h).
#include "tools/qelhost/list_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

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

bool list_document(host_pool* pool, slist_ctx* ctx, SLIST* list, int digits, std::string& out) {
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
  const bool written = sl2xml_write_list(&owner, list, 0) == 0;
  if (written) {
    out.assign(framed.substr(0, footer));
    if (owner.length > 0) out.append(owner.data, static_cast<std::size_t>(owner.length));
    out.append(framed.substr(footer));
    out += '\n';
  }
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
// that no read can block.
bool read_list_file(const std::string& file, const char* reader, std::string& text,
                    std::string& problem) {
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
  text.clear();
  if (ok) text.reserve(static_cast<std::size_t>(st.st_size));
  // One byte beyond the limit tells a file that grew past it.
  while (ok && static_cast<int64_t>(text.size()) <= max_list_file_bytes) {
    char chunk[65536];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      problem = "cannot read " + file + ": " + std::strerror(errno);
      ok = false;
    } else if (n == 0) {
      break;
    } else {
      text.append(chunk, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (ok && static_cast<int64_t>(text.size()) > max_list_file_bytes) {
    problem = too_large;
    ok = false;
  }
  if (const void* nul = ok ? std::memchr(text.data(), '\0', text.size()) : nullptr) {
    problem = file + " holds a NUL byte at offset " +
              std::to_string(static_cast<const char*>(nul) - text.data()) +
              "; a list-XML document holds none";
    ok = false;
  }
  return ok;
}

namespace {

// Parses a document into the owner's target list, handing the parser every
// byte (a NUL-terminated parse would stop at an embedded NUL); false with the
// parser's reason and the line and column it stopped at, which it writes to the
// reader's journal, read here before the reader goes.
bool parse_list(qel::platform::HostJournals& journals, slxml_owner& owner, const std::string& text,
                std::string& why) {
  xml2sl_ctx* reader = xml2sl_parser_create(&owner);
  if (reader == nullptr) {
    why = "no list-XML reader could be made";
    return false;
  }
  const int32_t rc =
      reader->parser->parse(reader->parser, text.data(), static_cast<int64_t>(text.size()), 1);
  if (rc != 0) {
    why = "the parse failed with status " + std::to_string(rc);
    for (const qel::platform::JournalEntry& e : journals.entries(reader->journal)) {
      if (e.level != host_journal_error) continue;
      const std::size_t at = e.text.find("line ");  // after the parser's name
      why = at == std::string::npos ? e.text : e.text.substr(at);
    }
  }
  xml2sl_parser_destroy(reader);
  return rc == 0;
}

}  // namespace

SLIST* read_list(qel::platform::Host& host, host_pool* pool, slist_ctx* ctx,
                 const std::string& file, const char* reader, std::string& problem) {
  std::string text;
  if (!read_list_file(file, reader, text, problem)) return nullptr;
  SLIST* list = host.part<qel::platform::HostLists>().create(ctx, 84);
  if (list == nullptr) {
    problem = "cannot make a list for " + file;
    return nullptr;
  }
  slxml_owner owner{};
  owner.pool = pool;
  owner.lists = ctx;
  owner.target = list;
  owner.target_id = list->id;
  std::string why;
  if (!parse_list(host.part<qel::platform::HostJournals>(), owner, text, why)) {
    problem = file + " is not a list-XML document: " + why;
    return nullptr;
  }
  return list;
}

}  // namespace qelhost
