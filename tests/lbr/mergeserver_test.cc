/*
 * Drives the server side of a three-way merge against fakes. FakeArchives serves base and their
 * revisions by record name, and RecordingClient captures each client function called together with
 * the variables set just before it. Each test uploads 'yours' under a handle with LbrOpenMerge and
 * LbrWriteFile, then calls LbrMergeFile3, then LbrForsakeFile; the handle table is shared across
 * those calls. TEMP is pointed at a test directory, so a count of its entries shows whether an
 * upload was held in memory or moved to a temporary file.
 */
#include "lbr/mergeserver.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <map>

#include "diff/merge.h"
#include "diff/msgdiff.h"
#include "common/testdir.h"

namespace {

// Revisions by record name; an unknown record fails like an unreadable
// archive would.
class FakeArchives : public MergeArchives {
 public:
  std::map<std::string, std::string> revs;
  // An unknown record sets E_FAILED with the record name in its text and leaves out unchanged. The
  // merge test expects that text stacked under its own failure line.
  void CopyRevision(const StrPtr& rec, StrBuf* out, Error* e) override {
    auto it = revs.find(rec.Text());
    if (it == revs.end()) {
      e->Set(E_FAILED, "no revision %rec%") << rec;
      return;
    }
    out->Append(it->second.data(), (int)it->second.size());
  }
};

struct Call {
  std::string func;
  std::map<std::string, std::string> vars;
};

class RecordingClient : public MergeClient {
 public:
  std::vector<Call> calls;
  std::map<std::string, std::string> pending;
  // Variables accumulate in pending until Invoke, so a later SetVar of the same name before the
  // call replaces the earlier value.
  void SetVar(const char* name, const StrPtr& value) override {
    pending[name] = std::string(value.Text(), value.Length());
  }
  void Invoke(const char* func, Error*) override {
    // Each call snapshots the variables set since the previous call and then clears them, so every
    // Call holds only its own arguments.
    calls.push_back({func, pending});
    pending.clear();
  }
};

class MergeServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // TearDown restores the previous TEMP. An empty saved value is treated as TEMP having been
    // unset.
    oldTemp_ = getenv("TEMP") ? getenv("TEMP") : "";
    setenv("TEMP", tmp_.File("").c_str(), 1);
  }
  void TearDown() override {
    if (oldTemp_.empty()) unsetenv("TEMP");
    else setenv("TEMP", oldTemp_.c_str(), 1);
  }
  // Counts entries in the temporary directory, skipping names that begin with '.', which drops '.'
  // and '..'.
  int TempFiles() {
    int n = 0;
    DIR* d = opendir(tmp_.File("").c_str());
    while (dirent* ent = readdir(d))
      if (ent->d_name[0] != '.') n++;
    closedir(d);
    return n;
  }
  // Opens an upload for the handle with depotRec 'yours-rec', then writes each block with its own
  // LbrWriteFile. e is not checked between the calls; callers check it once at the end.
  void Upload(const char* handle, const std::vector<std::string>& blocks, Error* e) {
    StrBufDict open;
    open.SetVar("depotRec", "yours-rec");
    open.SetVar("handle", handle);
    LbrOpenMerge(&open, &handles_, &archives_, e);
    for (const std::string& b : blocks) {
      StrBufDict w;
      w.SetVar("handle", handle);
      w.SetVar("data", StrRef(b));
      LbrWriteFile(&w, &handles_, e);
    }
  }

  TestDir tmp_;
  std::string oldTemp_;
  HandleTable handles_;
  FakeArchives archives_;
  RecordingClient client_;
};

TEST_F(MergeServer, StreamsTaggedMergeToClient) {
  std::string base, theirs;
  for (int i = 0; i < 600; i++) base += "common line " + std::to_string(i) + "\n";
  theirs = "theirs first\n" + base;
  std::string yours = base + "yours last\n";
  archives_.revs = {{"base-rec", base}, {"their-rec", theirs}};
  Error e;
  // Two writes, split at byte 1000, so the merge has to join the upload's blocks.
  Upload("h1", {yours.substr(0, 1000), yours.substr(1000)}, &e);
  ASSERT_FALSE(e.Test()) << e.Text().Text();

  StrBufDict in;
  in.SetVar("baseDepotRec", "base-rec");
  in.SetVar("depotRec", "their-rec");
  in.SetVar("handle", "h1");
  in.SetVar("path", "/ws/file.c");
  in.SetVar("theirName", "//depot/file.c#3");
  in.SetVar("diffFlags", "");
  in.SetVar("mergeConfirm", "dm-Resolved");
  LbrMergeFile3(&in, &handles_, &archives_, &client_, &e);
  ASSERT_FALSE(e.Test()) << e.Text().Text();

  // At least an open, one write and a close.
  ASSERT_GE(client_.calls.size(), 3u);
  const Call& open = client_.calls.front();
  EXPECT_EQ(open.func, "client-OpenMerge3");
  EXPECT_EQ(open.vars, (std::map<std::string, std::string>{{"handle", "h1"},
                                                           {"path", "/ws/file.c"},
                                                           {"theirName", "//depot/file.c#3"},
                                                           {"diffFlags", ""}}));
  const Call& close = client_.calls.back();
  EXPECT_EQ(close.func, "client-CloseMerge");
  EXPECT_EQ(close.vars, (std::map<std::string, std::string>{{"handle", "h1"},
                                                            {"mergeConfirm", "dm-Resolved"}}));
  std::string result, baseBack;
  int commonWrites = 0;
  // Every call between the first and the last must be a WriteMerge. Its bits say which outputs its
  // data belongs to, so concatenating by bit rebuilds both the result and the base.
  for (size_t i = 1; i + 1 < client_.calls.size(); i++) {
    const Call& c = client_.calls[i];
    ASSERT_EQ(c.func, "client-WriteMerge");
    int bits = std::stoi(c.vars.at("bits"));
    const std::string& data = c.vars.at("data");
    // No single write carries more than 4096 bytes of data.
    EXPECT_LE(data.size(), 4096u);
    if (bits & MergeBitResult) result += data;
    if (bits & MergeBitBase) baseBack += data;
    // Writes whose bits are exactly 0x0f are the common region counted here. The 600 shared lines
    // are expected to need more than one such non-empty write.
    if (bits == 0x0f && !data.empty()) commonWrites++;
  }
  // Their added first line and your added last line both reach the result.
  EXPECT_EQ(result, "theirs first\n" + base + "yours last\n");
  EXPECT_EQ(baseBack, base);
  EXPECT_GT(commonWrites, 1);  // the long common region came in pieces
  EXPECT_EQ(TempFiles(), 0);   // a small upload is held in memory

  StrBufDict forsake;
  forsake.SetVar("handle", "h1");
  LbrForsakeFile(&forsake, &handles_, &e);
  EXPECT_FALSE(e.Test());
  EXPECT_EQ(TempFiles(), 0);
}

TEST_F(MergeServer, FailuresSendNothingAndLeaveNothing) {
  // Only the base record exists, so fetching 'their-rec' ('missing-rec' here) fails before the
  // client hears anything.
  archives_.revs = {{"base-rec", "a\n"}};
  Error e;
  Upload("h1", {"a\n"}, &e);
  ASSERT_FALSE(e.Test());

  StrBufDict in;
  in.SetVar("baseDepotRec", "base-rec");
  in.SetVar("depotRec", "missing-rec");
  in.SetVar("handle", "h1");
  LbrMergeFile3(&in, &handles_, &archives_, &client_, &e);
  // The archive's error text is stacked under the general merge-failure message.
  EXPECT_STREQ(e.Text().Text(), "Librarian merge failed.\nno revision missing-rec");
  EXPECT_TRUE(client_.calls.empty());
  EXPECT_EQ(TempFiles(), 0);  // the upload stays installed, in memory

  // Unknown handle, missing variable.
  Error e2;
  // The same inputs, but with a handle that was never opened.
  in.ReplaceVar("handle", StrRef("nope"));
  LbrMergeFile3(&in, &handles_, &archives_, &client_, &e2);
  EXPECT_TRUE(e2.CheckId(MsgDiff::MergeFailed));
  EXPECT_NE(std::string(e2.Text().Text()).find("nope: no such handle!"), std::string::npos);
  Error e3;
  StrBufDict empty;
  // A call with no variables at all still yields MergeFailed and makes no client call.
  LbrMergeFile3(&empty, &handles_, &archives_, &client_, &e3);
  EXPECT_TRUE(e3.CheckId(MsgDiff::MergeFailed));
  EXPECT_TRUE(client_.calls.empty());

  // The upload was closed by the merge attempt: no more writes.
  Error e4;
  StrBufDict w;
  w.SetVar("handle", "h1");
  w.SetVar("data", "more\n");
  LbrWriteFile(&w, &handles_, &e4);
  // Even the failed merge ended the upload, so later writes report MergeNoUpload.
  EXPECT_TRUE(e4.CheckId(MsgDiff::MergeNoUpload));

  // After forsaking, the handle is gone.
  Error e5;
  StrBufDict f;
  f.SetVar("handle", "h1");
  LbrForsakeFile(&f, &handles_, &e5);
  EXPECT_FALSE(e5.Test());
  // After forsaking, a write to h1 fails; which error it gives is not checked.
  LbrWriteFile(&w, &handles_, &e5);
  EXPECT_TRUE(e5.Test());
  EXPECT_EQ(TempFiles(), 0);
}

// Past the in-memory bound the upload moves to a temporary file, whole,
// and the merge reads it from there; forsaking it removes the file.
TEST_F(MergeServer, LargeUploadGoesToATemporaryFile) {
  std::string base;
  // base grows until it passes kInMemory, so yours, which is base plus one line, is past the bound
  // as well.
  for (int i = 0; base.size() <= (size_t)MergeTempUpload::kInMemory; i++)
    base += "line " + std::to_string(i) + " of a long file\n";
  archives_.revs = {{"base-rec", base}, {"their-rec", "theirs\n" + base}};
  std::string yours = base + "yours\n";
  std::vector<std::string> blocks;
  // Blocks of 65536 bytes; the last one holds the remainder.
  for (size_t at = 0; at < yours.size(); at += 65536) blocks.push_back(yours.substr(at, 65536));
  Error e;
  // Without its last block h1 is expected to stay under the bound, so no temporary file appears.
  Upload("h1", {blocks.begin(), blocks.end() - 1}, &e);
  ASSERT_FALSE(e.Test()) << e.Text().Text();
  EXPECT_EQ(TempFiles(), 0);
  Upload("h2", blocks, &e);
  ASSERT_FALSE(e.Test()) << e.Text().Text();
  EXPECT_EQ(TempFiles(), 1);  // h2 went past the bound

  StrBufDict in;
  in.SetVar("baseDepotRec", "base-rec");
  in.SetVar("depotRec", "their-rec");
  in.SetVar("handle", "h2");
  // The merge of h2 reads its upload back from the temporary file.
  LbrMergeFile3(&in, &handles_, &archives_, &client_, &e);
  ASSERT_FALSE(e.Test()) << e.Text().Text();
  std::string result;
  for (const Call& c : client_.calls)
    if (c.func == "client-WriteMerge" && (std::stoi(c.vars.at("bits")) & MergeBitResult))
      result += c.vars.at("data");
  EXPECT_EQ(result, "theirs\n" + base + "yours\n");
  // Forsaking both handles must remove h2's temporary file; e collects any failure for the check
  // below.
  for (const char* h : {"h1", "h2"}) {
    StrBufDict forsake;
    forsake.SetVar("handle", h);
    LbrForsakeFile(&forsake, &handles_, &e);
  }
  EXPECT_FALSE(e.Test());
  EXPECT_EQ(TempFiles(), 0);
}

}  // namespace
