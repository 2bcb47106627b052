// The routine table that R_init_korvane hands to the host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#define R_NO_REMAP
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "host_stub.h"
#include "korvane.h"

// R finds this routine by its name, so the declaration needs C linkage.
extern "C" void R_init_korvane(DllInfo* info);

namespace {

template <class F>
const void* Address(F* f) {
  // The table holds its routines under one generic function type; reducing both sides to a plain
  // address makes them comparable.
  return reinterpret_cast<const void*>(f);
}

struct Row {
  const char* name;
  const void* fun;
  std::vector<R_NativePrimitiveArgType> types;
};

TEST(Registration, RegistersTheFourRoutinesAndNoDynamicLookup) {
  host::Reset();
  alignas(16) char handle[64];  // opaque to the library: only passed back
  DllInfo* info = reinterpret_cast<DllInfo*>(handle);
  R_init_korvane(info);

  // The two literals join into one string, so the order of the calls is checked as well.
  EXPECT_EQ(host::Transcript(),
            "R_registerRoutines(table, NULL, NULL, NULL)"
            "R_useDynamicSymbols(same info, FALSE)");
  ASSERT_EQ(host::LastRegistration().info, info);
  const R_CMethodDef* table = host::LastRegistration().c_routines;
  ASSERT_NE(table, nullptr);

  // Rows are matched by position, so a new routine needs its row at the same index as in the
  // table. The length of types doubles as the expected argument count.
  const std::vector<Row> rows = {
      {"Cpolleg2",
       Address(&Cpolleg2),
       {REALSXP, INTSXP, INTSXP, INTSXP, REALSXP}},
      {"TCpolleg2",
       Address(&TCpolleg2),
       {REALSXP, INTSXP, INTSXP, INTSXP, INTSXP, INTSXP, REALSXP}},
      {"boucleregpls",
       Address(&boucleregpls),
       {INTSXP, INTSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP,
        REALSXP, REALSXP, REALSXP, REALSXP, REALSXP}},
      {"calcHii",
       Address(&calcHii),
       {INTSXP, INTSXP, INTSXP, REALSXP, REALSXP, REALSXP}},
  };
  for (std::size_t r = 0; r < rows.size(); r++) {
    SCOPED_TRACE(rows[r].name);
    ASSERT_NE(table[r].name, nullptr);
    EXPECT_EQ(std::string(table[r].name), rows[r].name);
    EXPECT_EQ(Address(table[r].fun), rows[r].fun);
    // A mismatch has to stop the test here, since numArgs bounds the read of types below.
    ASSERT_EQ(table[r].numArgs, static_cast<int>(rows[r].types.size()));
    ASSERT_NE(table[r].types, nullptr);
    const std::vector<R_NativePrimitiveArgType> types(
        table[r].types, table[r].types + table[r].numArgs);
    EXPECT_EQ(types, rows[r].types);
  }
  // R reads a routine table until it meets a null name, so the entry at index 4 has to be the
  // terminator.
  const R_CMethodDef& end = table[rows.size()];
  EXPECT_EQ(end.name, nullptr);
  EXPECT_EQ(end.fun, nullptr);
  EXPECT_EQ(end.numArgs, 0);
  EXPECT_EQ(end.types, nullptr);
}

}  // namespace
