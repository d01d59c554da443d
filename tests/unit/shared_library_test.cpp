// Libraries opened on first use: a table fills from a real library, and a
// missing library or function becomes a failure that names it.


#include <gtest/gtest.h>

#include "utils/shared_library.h"

namespace {

using zembro_lib::utils::LibraryTable;

TEST(LibraryTable, FillsItsFunctionsFromTheLibrary) {
  LibraryTable table;
  double (*cosine)(double) = nullptr;
  table.open(zembro_lib::utils::soname("m", 6));
  table.find("cos", cosine);
  ASSERT_TRUE(table.result()) << table.result().error();
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
}

TEST(LibraryTable, TheFirstMissingPieceIsTheFailure) {
  struct Case {
    const char* name;
    const char* library;
    const char* first_symbol;
    const char* failure_part;  // found in the failure text
  };
  const Case cases[] = {
      {"missing library", "libquorvel-missing.so.1", "cos", "libquorvel-missing.so.1"},
      {"missing function", "libm.so.6", "quorvel_missing_function", "quorvel_missing_function not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryTable table;
    double (*first)(double) = nullptr;
    double (*second)(double) = nullptr;
    table.open(c.library);
    table.find(c.first_symbol, first);
    table.find("also_missing_later", second);  // a later miss does not replace the first
    ASSERT_FALSE(table.result());
    EXPECT_NE(table.result().error().find(c.failure_part), std::string::npos) << table.result().error();
    EXPECT_EQ(table.result().error().find("also_missing_later"), std::string::npos) << table.result().error();
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(second, nullptr);
  }
}

}  // namespace
