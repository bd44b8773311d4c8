// The delete handlers of DeleteObject.
#include <cstdint>
#include <cstring>

#include "src/riskreq/rskapi_frame.h"
#include "src/riskreq/rskapi_handlers.h"
#include "src/runtime/host_services.h"

using qel::riskreq::counted_name;
using qel::riskreq::Frame;

extern "C" {

const char* deleteEnvironment(RSKAPIZYT_HANDLE* handle, const char* objectName, int32_t* length) {
  Frame frame(handle);
  if (!frame.entered()) return nullptr;
  counted_str name{};
  rskcon* c = frame.connection();
  if (!counted_name(objectName, name)) {
    frame.fail("%1zFail to delete environment %*s.", 0, "");
  } else {
    while (name.length > 0 && name.text[name.length - 1] == ' ') --name.length;
    if (appc_env_delete(c, &name, 0) != 0)
      frame.fail("%1zFail to delete environment %*s.", static_cast<int>(name.length), name.text);
  }
  appc_env_refresh(c);
  return frame.reply(length);
}

}  // extern "C"
