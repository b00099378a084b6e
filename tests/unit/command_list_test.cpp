// The command table that the build makes from the command list, against the tables typed by
// hand in tests/support/CommandTable.h: every command has a row there, and the two agree.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "commands/CommandTable.h"
#include "support/CommandTable.h"

namespace ccdlink::test {
namespace {

using commands::CommandRow;

std::string Text(const char* s) { return s != nullptr ? s : "(none)"; }

bool Accepts(const CommandRow& row, int32_t code) {
  return std::find(row.accepted.begin(), row.accepted.end(), code) != row.accepted.end();
}

TEST(CommandList, EveryCommandHasARowOfTheTestTablesAndAgreesWithIt) {
  size_t rows = 0;
  for (const CommandRow& row : commands::kCommands) {
    if (row.code == 0) continue;
    SCOPED_TRACE(std::to_string(row.code) + " " + Text(row.method));
    const auto scalar = std::find_if(Table().begin(), Table().end(), [&](const MethodCase& c) { return c.code == row.code; });
    const auto array =
        std::find_if(ArrayTable().begin(), ArrayTable().end(), [&](const ArrayCase& c) { return c.code == row.code; });
    if (scalar != Table().end()) {
      ++rows;
      EXPECT_EQ(Text(row.method), Text(scalar->method));
      EXPECT_EQ(row.body, commands::Body::Scalar);
      EXPECT_EQ(row.FixedSize(), scalar->size);
      EXPECT_EQ(row.ElementSize(), 0);
      EXPECT_EQ(Text(row.log), Text(scalar->log));
      EXPECT_EQ(Text(row.driver), Text(scalar->driverName));
      EXPECT_TRUE(Accepts(row, scalar->accepted)) << scalar->accepted;
      EXPECT_TRUE(row.callable);
    } else if (array != ArrayTable().end()) {
      ++rows;
      EXPECT_EQ(Text(row.method), Text(array->method));
      EXPECT_EQ(row.FixedSize(), array->fixed);
      EXPECT_EQ(row.ElementSize(), array->element);
      EXPECT_EQ(Text(row.log), Text(array->log));
      EXPECT_EQ(Text(row.driver), Text(array->driverName));
      EXPECT_EQ(row.valuesPerCount, array->valuesPerCount);
      EXPECT_EQ(row.callable, array->callable);
      EXPECT_TRUE(Accepts(row, ReturnCode::Success));
    } else {
      ADD_FAILURE() << "command " << row.code << " (" << Text(row.command) << ", " << Text(row.method)
                    << ") has no row in tests/support/CommandTable.h: add one to Table() or ArrayTable()";
    }
  }
  // Nor does a row of the test tables stand for a command the list lacks.
  EXPECT_EQ(rows, Table().size() + ArrayTable().size());
}

}  // namespace
}  // namespace ccdlink::test
