// Clients, labels and branches through their manager over real tables.
#include "dm/forms/dmdomain.h"

#include "dmtestutil.h"

namespace {

using DomainTest = DmTest;

// A new client form draws its defaults from ctx: Owner from the user, Host, and Root from cwd.
TEST_F(DomainTest, NewClientFormDefaults) {
  std::string f = Out("client", "alice-ws");
  EXPECT_NE(f.find("# A Vandrell Client Specification.\n"), std::string::npos);
  EXPECT_NE(f.find("\nClient:\talice-ws\n"), std::string::npos) << f;
  EXPECT_NE(f.find("\nOwner:\talice\n"), std::string::npos);
  EXPECT_NE(f.find("\nHost:\thosta\n"), std::string::npos);
  EXPECT_NE(f.find("\nDescription:\n\tCreated by alice.\n"), std::string::npos);
  EXPECT_NE(f.find("\nRoot:\t/home/alice\n"), std::string::npos);
  EXPECT_NE(f.find("\nOptions:\tnoallwrite noclobber nocompress unlocked nomodtime normdir\n"),
            std::string::npos);
  // No depot rows: the one default depot maps onto the whole client.
  EXPECT_NE(f.find("\nView:\n\t//depot/... //alice-ws/...\n"), std::string::npos) << f;
  // Update is only written once the client has been stored.
  EXPECT_EQ(f.find("\nUpdate:\t"), std::string::npos);  // nothing stored yet
}

TEST_F(DomainTest, DefaultViewWithSeveralDepots) {
  // PutRow bypasses depot form checks; one depot row still maps onto the whole client.
  PutRow("db.depot", {{"DPname", "first"}, {"DPmap", "first/..."}});
  std::string one = Out("client", "c1");
  EXPECT_NE(one.find("\nView:\n\t//first/... //c1/...\n"), std::string::npos) << one;
  PutRow("db.depot", {{"DPname", "second"}, {"DPmap", "second/..."}});
  std::string two = Out("client", "c1");
  // With two depots, each maps into a subdirectory named after it, so their paths can't collide.
  EXPECT_NE(two.find("\nView:\n\t//first/... //c1/first/...\n\t//second/... //c1/second/...\n"),
            std::string::npos)
      << two;
}

TEST_F(DomainTest, SaveUnchangedAndChanged) {
  std::string f = Out("client", "alice-ws");
  EXPECT_EQ(In("client", f), "Client alice-ws saved.");
  EXPECT_EQ(Rows("db.domain"), 1);
  // One domain row for the client and one view row per View line.
  EXPECT_EQ(Rows("db.view"), 1);
  std::string stored = Out("client", "alice-ws");
  EXPECT_NE(stored.find("\nUpdate:\t"), std::string::npos);

  // Moving the clock forward and saving an identical form must neither report a change nor move
  // the Update date.
  ctx.now += 100;
  EXPECT_EQ(In("client", stored), "Client alice-ws not changed.");
  EXPECT_EQ(Out("client", "alice-ws"), stored);  // update date kept

  // Adds an exclusion (-) line and a quoted pair whose paths hold a space, giving three view rows.
  std::string edited = ReplaceFirst(stored, "\t//depot/... //alice-ws/...\n",
                               "\t//depot/... //alice-ws/...\n\t-//depot/secret/... //alice-ws/secret/...\n"
                               "\t\"//depot/a b/...\" \"//alice-ws/a b/...\"\n");
  EXPECT_EQ(In("client", edited), "Client alice-ws saved.");
  EXPECT_EQ(Rows("db.view"), 3);
  std::string after = Out("client", "alice-ws");
  EXPECT_NE(after.find("\t-//depot/secret/... //alice-ws/secret/...\n\t\"//depot/a b/...\" "
                       "\"//alice-ws/a b/...\"\n"),
            std::string::npos)
      << after;
  EXPECT_NE(after, stored);  // the update date moved
}

// Each bad form must be refused with its own message, leaving the stored client exactly as it was.
TEST_F(DomainTest, BadFormsStoreNothing) {
  std::string f = Out("client", "alice-ws");
  ASSERT_EQ(In("client", f), "Client alice-ws saved.");
  std::string stored = Out("client", "alice-ws");
  struct Case {
    std::string form;
    const char* error;
  } cases[] = {
      {ReplaceFirst(stored, "Root:\t/home/alice\n", ""), "Missing required field 'Root'."},
      {ReplaceFirst(stored, "LineEnd:\tlocal", "LineEnd:\tdos"), "must be one of local/unix/mac/win/share"},
      {ReplaceFirst(stored, "nomodtime", "sometimes"), "Invalid option 'sometimes' in the Options field."},
      {ReplaceFirst(stored, "//depot/... //alice-ws/...", "//depot/... //other/..."),
       "Mapping '//other/...' is not under '//alice-ws/...'."},
      {ReplaceFirst(stored, "//depot/... //alice-ws/...", "//depot/... //alice-ws/... extra"),
       "Wrong number of words for field 'View'."},
      {ReplaceFirst(stored, "//depot/... //alice-ws/...", "//depot/*/... //alice-ws/..."), "wildcard"},
      {stored + "Bogus:\tx\n", "Unknown field name 'Bogus'."},
  };
  for (const Case& c : cases) {
    std::string r = In("client", c.form);
    // rfind at position 0 only checks that r begins with "ERROR: ".
    EXPECT_EQ(r.rfind("ERROR: ", 0), 0u) << r;
    EXPECT_NE(r.find(c.error), std::string::npos) << r;
    EXPECT_EQ(Out("client", "alice-ws"), stored);
  }
  // Checks made by the manager point at the line too.
  for (const Case& c : cases) {
    std::string r = In("client", c.form);
    EXPECT_NE(r.find("Error detected at line "), std::string::npos) << r;
  }
}

// An old protocol hides SubmitOptions but keeps AltRoots; saving that shorter form must not lose
// the stored leaveunchanged.
TEST_F(DomainTest, OlderClientsGetTheOlderForm) {
  std::string f = ReplaceFirst(Out("client", "ws"), "\nLineEnd:", "\nAltRoots:\n\t/alt/one\n\t/alt/two\n\nLineEnd:");
  f = ReplaceFirst(f, "SubmitOptions:\tsubmitunchanged", "SubmitOptions:\tleaveunchanged");
  ASSERT_EQ(In("client", f), "Client ws saved.");
  ctx.clientProtocol = 10;
  std::string old = Out("client", "ws");
  EXPECT_EQ(old.find("\nSubmitOptions:\t"), std::string::npos) << old;
  EXPECT_NE(old.find("\nAltRoots:\n\t/alt/one\n\t/alt/two\n"), std::string::npos) << old;
  EXPECT_EQ(In("client", old), "Client ws not changed.");
  // Editing only AltRoots through the old form counts as a change.
  EXPECT_EQ(In("client", ReplaceFirst(old, "/alt/two", "/alt/three")), "Client ws saved.");
  ctx.clientProtocol = 99;
  std::string now = Out("client", "ws");
  EXPECT_NE(now.find("\nAltRoots:\n\t/alt/one\n\t/alt/three\n"), std::string::npos);
  EXPECT_NE(now.find("\nSubmitOptions:\tleaveunchanged\n"), std::string::npos) << now;
}

// Another user is refused on input, on fetching the form for edit, and on delete; force lets the
// input through, and the owner needs no force.
TEST_F(DomainTest, LockedClientNeedsForce) {
  std::string f = ReplaceFirst(Out("client", "alice-ws"), "unlocked", "locked");
  ASSERT_EQ(In("client", f), "Client alice-ws saved.");
  std::string stored = Out("client", "alice-ws");
  ctx.user = "bob";
  std::string edited = ReplaceFirst(stored, "Created by alice.", "Taken by bob.");
  EXPECT_EQ(In("client", edited),
            "ERROR: Locked client 'alice-ws' owned by 'alice'; use -f to force update.");
  EXPECT_EQ(Out("client", "alice-ws", true),
            "ERROR: Locked client 'alice-ws' owned by 'alice'; use -f to force update.");
  // This refusal doesn't offer -f.
  EXPECT_EQ(Del("client", "alice-ws"), "ERROR: Client 'alice-ws' is locked and can't be deleted.");
  ctx.force = true;
  EXPECT_EQ(In("client", edited), "Client alice-ws saved.");
  ctx.force = false;
  ctx.user = "alice";  // the owner needs no force
  EXPECT_EQ(In("client", stored), "Client alice-ws saved.");
}

// Opened files block deletion unless forced; a forced delete also removes the view rows and this
// client's have rows.
TEST_F(DomainTest, DeleteRefusals) {
  ASSERT_EQ(In("client", Out("client", "alice-ws")), "Client alice-ws saved.");
  PutRow("db.have", {{"HAcfile", "//alice-ws/a"}, {"HAdfile", "//depot/a"}, {"HArev", "1"}});
  PutRow("db.have", {{"HAcfile", "//alice-ws2/a"}, {"HAdfile", "//depot/a"}, {"HArev", "1"}});
  PutRow("db.working", {{"WOcfile", "//alice-ws/a"}, {"WOdfile", "//depot/a"}});
  EXPECT_EQ(Del("client", "alice-ws"),
            "ERROR: Client 'alice-ws' has files opened; use -f to force delete.");
  EXPECT_EQ(Rows("db.domain"), 1);
  ctx.force = true;
  EXPECT_EQ(Del("client", "alice-ws"), "Client alice-ws deleted.");
  ctx.force = false;
  EXPECT_EQ(Rows("db.domain"), 0);
  EXPECT_EQ(Rows("db.view"), 0);
  EXPECT_EQ(Rows("db.have"), 1);  // only the other client's have list stays

  ASSERT_EQ(In("client", Out("client", "c2")), "Client c2 saved.");
  // CHstatus 0 makes change 5 a pending change of c2, which blocks the delete.
  PutRow("db.change", {{"CHchange", "5"}, {"CHclient", "c2"}, {"CHuser", "alice"}, {"CHstatus", "0"}});
  EXPECT_EQ(Del("client", "c2"), "ERROR: Client 'c2' has pending changes; use -f to force delete.");
  EXPECT_EQ(Del("client", "nobody"), "ERROR: Client 'nobody' doesn't exist.");
}

// A template's Options and View carry into a new client, with the client name in the view
// rewritten from tmpl to fresh.
TEST_F(DomainTest, TemplateCopiesViewAndOptions) {
  std::string t = ReplaceFirst(Out("client", "tmpl"), "noallwrite", "allwrite");
  t = ReplaceFirst(t, "\t//depot/... //tmpl/...\n", "\t//depot/main/... //tmpl/main/...\n");
  ASSERT_EQ(In("client", t), "Client tmpl saved.");
  ctx.templateName = "tmpl";
  std::string f = Out("client", "fresh");
  EXPECT_NE(f.find("\nOptions:\tallwrite "), std::string::npos) << f;
  EXPECT_NE(f.find("\t//depot/main/... //fresh/main/...\n"), std::string::npos) << f;
  ctx.templateName = "missing";
  // A missing template fails the form itself, not a later save.
  EXPECT_EQ(Out("client", "fresh2"), "ERROR: Template 'missing' doesn't exist.");
}

TEST_F(DomainTest, LabelsAndBranches) {
  std::string l = Out("label", "rel1");
  // A label view has one column: depot paths only.
  EXPECT_NE(l.find("\nView:\n\t//depot/...\n"), std::string::npos) << l;
  EXPECT_EQ(In("label", l), "Label rel1 saved.");
  // rel1 has no label rows, so adding Revision is accepted.
  EXPECT_EQ(In("label", ReplaceFirst(Out("label", "rel1"), "\nView:", "\nRevision:\t@10\n\nView:")),
            "Label rel1 saved.");
  // A db.label row makes rel2 non-empty, so adding Revision to it is refused.
  PutRow("db.label", {{"LAname", "rel2"}, {"LAfile", "//depot/a"}, {"LArev", "1"}});
  ASSERT_EQ(In("label", Out("label", "rel2")), "Label rel2 saved.");
  EXPECT_EQ(In("label", ReplaceFirst(Out("label", "rel2"), "\nView:", "\nRevision:\t@10\n\nView:")),
            "ERROR: Error detected at line 27.\nThe Revision field can only be added to empty labels.");
  EXPECT_EQ(Del("label", "rel2"), "Label rel2 deleted.");
  // Deleting the label also removed its db.label row.
  EXPECT_EQ(Rows("db.label"), 0);

  std::string b = Out("branch", "br");
  EXPECT_NE(b.find("\nView:\n\t//depot/... //depot/...\n"), std::string::npos) << b;
  // The unedited sample branch view is refused, as is any overlay line.
  EXPECT_EQ(In("branch", b),
            "ERROR: Error detected at line 23.\nYou cannot use the default branch view; it is just a sample.");
  EXPECT_EQ(In("branch", ReplaceFirst(b, "//depot/... //depot/...", "+//depot/a/... //depot/b/...")),
            "ERROR: Error detected at line 23.\nOverlay (+) mappings are not allowed in branch views.");
  EXPECT_EQ(In("branch", ReplaceFirst(b, "//depot/... //depot/...", "//depot/a/... //depot/b/...")),
            "Branch br saved.");
  // A name belongs to one kind of object only.
  EXPECT_NE(In("client", ReplaceFirst(ReplaceFirst(Out("client", "x"), "Client:\tx", "Client:\tbr"),
                                 "//x/...", "//br/...")).find("ERROR: "),
            std::string::npos);
}

TEST_F(DomainTest, Listing) {
  ASSERT_EQ(In("client", Out("client", "c1")), "Client c1 saved.");
  ctx.user = "bob";
  ASSERT_EQ(In("client", Out("client", "c2")), "Client c2 saved.");
  ASSERT_EQ(In("label", Out("label", "l1")), "Label l1 saved.");
  // List takes an owner filter ("" means every owner) and a count (0 means no limit, 1 stops after
  // the first client).
  DmDomainMgr clients(&ctx, 'c');
  std::string out;
  Error e;
  clients.List(StrRef(""), 0, [&](Error& line) { out += std::string(line.Text().Text()) + "\n"; }, &e);
  StrBuf day = DmFormatDate(ctx.now);
  // Keeps only the first ten characters of the formatted date, which is the form these listing
  // lines use.
  day.SetLength(10);
  std::string d = day.Text();
  EXPECT_EQ(out, "Client c1 " + d + " root /home/alice 'Created by alice.'\nClient c2 " + d +
                     " root /home/alice 'Created by bob.'\n");
  out.clear();
  clients.List(StrRef("bob"), 0, [&](Error& line) { out += std::string(line.Text().Text()) + "\n"; }, &e);
  EXPECT_EQ(out, "Client c2 " + d + " root /home/alice 'Created by bob.'\n");
  out.clear();
  clients.List(StrRef(""), 1, [&](Error& line) { out += std::string(line.Text().Text()) + "\n"; }, &e);
  EXPECT_EQ(out, "Client c1 " + d + " root /home/alice 'Created by alice.'\n");
}

}  // namespace
