// Every widget test runs with the QApplication made before its first test, whether it
// runs alone (as ctest runs them) or with the others.

#include "tests/uiqt/QtApp.h"

#include <gtest/gtest.h>

namespace {

class TQtEnvironment : public ::testing::Environment {
public:
    void SetUp() override { tq::test::QtApp(); }
};

[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

} // namespace
