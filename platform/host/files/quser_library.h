// The user's library QELUSER: a directory Q:\QELUSER under the host's root,
// made when missing and assigned at start. What a user keeps there (the
// search path, in the catalog PROFILE) is read by the next process under the
// same root, so the directory stays when the host ends. A program that
// assigned QELUSER itself (qelhost --lib QELUSER=PATH) keeps its own.
#pragma once

#include <cstdint>

namespace qel::platform {

class Host;

class QelUserLibrary {
 public:
  explicit QelUserLibrary(Host& host);
  QelUserLibrary(const QelUserLibrary&) = delete;
  QelUserLibrary& operator=(const QelUserLibrary&) = delete;

  // Assigns QELUSER to Q:\QELUSER, made when missing, unless QELUSER is
  // assigned already. 0 or a host status.
  int32_t assign();

 private:
  Host& host_;
};

}  // namespace qel::platform
