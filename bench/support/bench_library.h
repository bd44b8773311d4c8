// A library of the store for a benchmark program's data sets: a directory
// of the program's own under the temporary directory, assigned to a libref
// of the bench host on first use and removed when the program ends (its
// navigators may be left open then: the host may be gone already); the
// request that opens one of its members for reading.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "abi/host_store.h"
#include "bench/support/bench_host.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/store/member.h"

namespace qel::bench {

class BenchLibrary {
 public:
  // `prefix` names the directory (with the process id); `libref` is up to
  // eight upper-case characters.
  BenchLibrary(const std::string& prefix, std::string libref)
      : root_(std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()))),
        libref_(std::move(libref)) {}
  ~BenchLibrary() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  BenchLibrary(const BenchLibrary&) = delete;
  BenchLibrary& operator=(const BenchLibrary&) = delete;

  // The library's directory.
  std::filesystem::path directory() const { return root_ / "root" / "C" / libref_; }

  // The library, made and assigned on the first call.
  const store::Library& library() {
    if (!assigned_) {
      std::filesystem::create_directories(directory());
      auto& host = bench_host().host;
      host.part<platform::HostPaths>().set_root(root_ / "root");
      host.part<platform::HostLibrefs>().assign(libref_, "C:\\" + libref_);
      library_.libref = libref_;
      library_.directory = directory();
      assigned_ = true;
    }
    return library_;
  }

 private:
  std::filesystem::path root_;
  std::string libref_;
  store::Library library_;
  bool assigned_ = false;
};

// A member or variable name as the navigator takes it: blank-padded, with
// its length.
inline name32 counted_name(const std::string& text) {
  name32 n;
  n.length = static_cast<int16_t>(text.size());
  std::memset(n.name, ' ', sizeof n.name);
  std::memcpy(n.name, text.data(), text.size());
  return n;
}

// The request that opens libref.member of the store for reading, every row.
inline host_ds_open_request input_request(std::string_view libref, std::string_view member) {
  host_ds_open_request request{};
  std::memset(request.libref, ' ', sizeof request.libref);
  std::memcpy(request.libref, libref.data(), std::min(libref.size(), sizeof request.libref));
  request.member_length = static_cast<int16_t>(std::min(member.size(), sizeof request.member));
  std::memset(request.member, ' ', sizeof request.member);
  std::memcpy(request.member, member.data(), static_cast<std::size_t>(request.member_length));
  std::memset(request.type, ' ', sizeof request.type);
  request.flags = host_ds_open_input;
  request.last_row = -1;
  request.first_row = 1;
  return request;
}

}  // namespace qel::bench
