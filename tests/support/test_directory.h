// A directory of the running test's own below the system's temporary
// directory, for tests that work on real files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace qel::test {

// "<prefix>-<process id>-<test name>" below the temporary directory, removed
// with whatever an earlier run left in it; the test makes it, and what it needs
// below it, and removes it at its end.
inline std::filesystem::path test_directory(const std::string& prefix) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    (prefix + "-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(dir);
  return dir;
}

}  // namespace qel::test
