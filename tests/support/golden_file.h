// Golden texts of the tests (the module tests' under tests/modules/golden/):
// a text is compared with its file, or with QEL_UPDATE_GOLDEN=1 written
// into it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qel::test {

// `name` is the file's path under `dir` of the source tree.
inline void expect_golden_file_in(const std::string& dir, const std::string& name,
                                  const std::string& text) {
  const std::filesystem::path path = std::filesystem::path(QEL_SOURCE_DIR) / dir / name;
  if (const char* update = std::getenv("QEL_UPDATE_GOLDEN"); update != nullptr && *update == '1') {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << path;
  std::ostringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(text, golden.str()) << path;
}

// `name` is the file's path under tests/modules/golden/.
inline void expect_golden_file(const std::string& name, const std::string& text) {
  expect_golden_file_in("tests/modules/golden", name, text);
}

}  // namespace qel::test
