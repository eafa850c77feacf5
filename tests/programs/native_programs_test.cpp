// The program tests with the programs built for this machine.
#include "tests/programs/native_start.h"
#include "tests/programs/programs_suite.h"

namespace tw::test {

INSTANTIATE_TYPED_TEST_SUITE_P(Native, Programs, NativeStart);

}  // namespace tw::test
