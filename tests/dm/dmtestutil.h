// Shared fixture of the form-manager tests: a fresh database under a
// temporary root, a caller context, and helpers to run forms through a
// manager and to read table rows.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "common/testdir.h"
#include "common/testfile.h"
#include "db/dbenv.h"
#include "dm/forms/dmspecmgr.h"

class DmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Error e;
    env_.Open(StrRef(root_.path().c_str()), nullptr, false, &e);
    ASSERT_FALSE(e.Test()) << e.Text().Text();
    ctx.env = &env_;
    ctx.user = "alice";
    ctx.client = "alice-ws";
    ctx.host = "hosta";
    ctx.cwd = "/home/alice";
    ctx.now = 1700000000;
  }
  void TearDown() override {
    Error e;
    env_.Close(&e);
  }

  // The form text of an object.
  std::string Out(const char* type, const char* name, bool forEdit = false) {
    Error e;
    auto mgr = DmNewSpecMgr(type, &ctx, &e);
    StrBuf text;
    if (mgr) mgr->OutputText(StrRef(name), forEdit, &text, &e);
    if (e.Test()) return "ERROR: " + std::string(e.Text().Text());
    return text.Text();
  }
  // Stores a form; returns the result message or "ERROR: ..." text.
  std::string In(const char* type, const std::string& form) {
    Error e, msg;
    auto mgr = DmNewSpecMgr(type, &ctx, &e);
    if (mgr) mgr->InputText(StrRef(form.c_str()), &msg, &e);
    if (e.Test()) return "ERROR: " + std::string(e.Text().Text());
    return msg.Text().Text();
  }
  std::string Del(const char* type, const char* name) {
    Error e, msg;
    auto mgr = DmNewSpecMgr(type, &ctx, &e);
    if (mgr) mgr->Delete(StrRef(name), &msg, &e);
    if (e.Test()) return "ERROR: " + std::string(e.Text().Text());
    return msg.Text().Text();
  }
  // Puts one row given as field=value pairs.
  void PutRow(const char* table, std::initializer_list<std::pair<const char*, const char*>> fields) {
    Error e;
    DbLockSet ls(&env_);
    DbTable* t = ls.Request(table, DB_WRITE, &e);
    ASSERT_TRUE(t && ls.Acquire(&e)) << e.Text().Text();
    DmRow row(t);
    for (auto& f : fields) {
      int i = row.r.Desc()->Find(f.first);
      ASSERT_GE(i, 0) << f.first;
      if (DbTypeIsNumber(row.r.Type(i)))
        row.r.SetIntAt(i, atoll(f.second));
      else
        row.r.SetStrAt(i, f.second);
    }
    row.Put(&e);
    ASSERT_FALSE(e.Test()) << e.Text().Text();
  }
  // Number of rows of a table.
  int Rows(const char* table) {
    Error e;
    DbLockSet ls(&env_);
    DbTable* t = ls.Request(table, DB_READ, &e);
    if (!t || !ls.Acquire(&e)) return -1;
    int n = 0;
    DmScan(t, nullptr, [&](DmRow&) { return ++n > 0; }, &e);
    return n;
  }

  TestDir root_{"kxdmtest"};  // outlives the database
  DmSpecContext ctx;
  DbEnv env_;
};
