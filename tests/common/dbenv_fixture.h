// DbEnvTest: a GoogleTest fixture whose database environment is open on a
// fresh temporary root (the journal at <root>/journal) for each test; a
// failure to open ends the test.  The environment closes before the
// directory goes.
#pragma once

#include <gtest/gtest.h>

#include "common/testdir.h"
#include "db/dbenv.h"

class DbEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Error e;
    env.Open(StrRef(root.path().c_str()), root.File("journal").c_str(), false, &e);
    ASSERT_FALSE(e.Test()) << e.Text().Text();
  }

  TestDir root;
  DbEnv env;
};
