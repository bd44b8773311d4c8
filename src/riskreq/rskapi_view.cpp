// ViewEnvInfo, which shows an environment as it would be with a given name,
// path, description, out path and parents without opening it, and SetObject's
// setEnvInfo, which sets the working environment's own settings.
#include <cstdint>
#include <cstring>

#include "abi/kernel_records.h"
#include "src/riskreq/rskapi_env_info.h"
#include "src/riskreq/rskapi_frame.h"
#include "src/riskreq/rskapi_handlers.h"
#include "src/runtime/host_services.h"
#include "src/runtime/librefs.h"

using qel::riskreq::Frame;
using qel::riskreq::get_env_info;
using qel::riskreq::trimmed_length;
using qel::riskreq::with_input;

namespace {

// The longest environment name a record holds.
constexpr int32_t longest_env_name = 32;

// The connection words a view changes, kept to be put back on every path.
struct ViewWords {
  explicit ViewWords(rskcon* c)
      : c_(c),
        scratch_save_(c->scratch_save),
        temp_env_(c->temp_env),
        cur_env_(c->cur_env),
        view_first_(c->view_first),
        view_last_link_(c->view_last_link) {}
  ~ViewWords() {
    c_->scratch_save = scratch_save_;
    c_->temp_env = temp_env_;
    c_->cur_env = cur_env_;
    c_->view_first = view_first_;
    c_->view_last_link = view_last_link_;
  }
  ViewWords(const ViewWords&) = delete;
  ViewWords& operator=(const ViewWords&) = delete;

 private:
  rskcon* c_;
  rsk_scratch_area* scratch_save_;
  rsk_env* temp_env_;
  rsk_env* cur_env_;
  rsk_env* view_first_;
  rsk_env** view_last_link_;
};

// Hands the records made during the view to the environment free chain and
// empties the view chain.
void return_view_records(rskcon* c) {
  if (c->view_last_link != nullptr && c->kernel_rec != nullptr) {
    *c->view_last_link = c->kernel_rec->env_free;
    c->kernel_rec->env_free = c->view_first;
  }
  c->view_first = nullptr;
  c->view_last_link = nullptr;
}

}  // namespace

extern "C" {

const char* rskapi_view_env_info(RSKAPIZYT_HANDLE* handle, const char* input_xml, int32_t* length) {
  return with_input(handle, input_xml, length, [&](Frame& frame, SLIST* input) -> const char* {
    rskcon* c = frame.connection();

    // The name: NAME, else that of the open (or temporary) environment. A
    // name longer than a record holds is refused, never handed on cut.
    counted_str name = frame.text_item(input, "NAME", " ");
    name.length = static_cast<uint16_t>(trimmed_length(name.text, name.length));
    if (name.length == 0) {
      const rsk_env* open = c->cur_env != nullptr ? c->cur_env : c->temp_env;
      const int16_t n = open != nullptr ? open->name_length : 0;
      if (n <= 0 || n > longest_env_name) {
        frame.fail("%1zError: fail to get environment name");
        return frame.reply(length);
      }
      name = {static_cast<uint16_t>(n), static_cast<uint16_t>(n), open->name};
    }
    if (name.length > longest_env_name) {
      frame.fail("%1zError: fail to view the current environment");
      return frame.reply(length);
    }
    char name_field[longest_env_name];
    std::memset(name_field, ' ', sizeof name_field);
    std::memcpy(name_field, name.text, name.length);

    // The path and a libref for it; a libref assigned here belongs to the
    // temporary environment.
    counted_str path = frame.text_item(input, "PATH", " ");
    if (trimmed_length(path.text, path.length) == 0) path = {1, 1, "."};
    char libref[9] = "        ";
    int32_t new_assignment = 0;
    if (zlibnam(path.text, path.length, libref, nullptr, 0, nullptr, &new_assignment, nullptr) !=
        0) {
      frame.fail("%1zError in allocating a libname to the directory path %*s.",
                 static_cast<int>(path.length), path.text);
      return frame.reply(length);
    }
    const counted_str counted_libref{8, 8, libref};
    if (new_assignment != 0) appa_env_libref_register(c, c->temp_env, &counted_libref, 2);

    const counted_str desc = frame.text_item(input, "DESC", " ");
    const int32_t inherit = frame.list_item(input, "INHERIT", 0);
    const counted_str out_path = frame.text_item(input, "OUTPATH", " ");

    bool viewed = false;
    {
      const ViewWords kept(c);
      rsk_scratch_area save_area{};
      c->view_first = nullptr;
      c->view_last_link = nullptr;
      c->scratch_save = &save_area;
      const bool begun =
          appa_env_scratch_begin(c, &save_area, 20, 0, c->allocator, c->kernel_rec, 0) == 0;
      // Only a record the view made is viewed, given parents and closed: the
      // working environment stays as it is when none was made.
      rsk_env* record = nullptr;
      if (begun) {
        c->temp_env = nullptr;
        appc_env_record_open(c, &c->temp_env, path.text, path.length, &counted_libref, name_field,
                             name.length, &desc, &out_path, 0);
        record = c->temp_env;
        c->cur_env = nullptr;
        if (record != nullptr && appc_env_inherit_set(c, inherit) == 0)
          viewed = get_env_info(c, frame.lists(), frame.result(), inherit) == 0;
      }
      if (record != nullptr) appc_env_record_close(c, record);
      return_view_records(c);
      if (begun) appa_env_scratch_end(c, &save_area);
    }
    if (!viewed) frame.fail("%1zError: fail to view the current environment");
    return frame.reply(length);
  });
}

const char* setEnvInfo(RSKAPIZYT_HANDLE* handle, const char* returnedXML, int32_t* length) {
  // A document that does not parse changes nothing.
  return with_input(handle, returnedXML, length, [&](Frame& frame, SLIST* input) -> const char* {
    rskcon* c = frame.connection();
    rsk_env* t = c->temp_env;
    const counted_str desc = frame.text_item(input, "DESC", " ");
    const counted_str out_path = frame.text_item(input, "OUTPATH", " ");
    const int32_t inherit = frame.list_item(input, "INHERIT", 0);
    // The properties follow only settings the kernel took, so that a refused
    // request changes nothing.
    if (t == nullptr || appc_env_set_info(c, &desc, &out_path, inherit) != 0) {
      frame.fail("%1zFail to set the current environment");
      return frame.reply(length);
    }
    appc_entry_props_set(c, &t->props, t, "INHERIT ", 8, 11, 1, input);
    c->env_word = t->env_word;
    return frame.reply(length);
  });
}

}  // extern "C"
