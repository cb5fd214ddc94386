// Form definitions edited through kx against a real server: showing one,
// storing an edited one that then shapes the client form, refusing an
// added field, and deleting the stored definition.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

// The fixture adds nothing; each test gets KxdTest's fresh server.
class FormsSpec : public KxdTest {};

TEST_F(FormsSpec, EditClientDefinition) {
  KxResult o = Kx({"spec", "-o", "client"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("\nFields:\n\t301 Client word 32 key\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("\tLineEnd local/unix/mac/win/share\n"), std::string::npos) << o.out;
  // Feeding the printed definition back unchanged stores nothing and reports "not changed".
  EXPECT_EQ(Kx({"spec", "-i", "client"}, o.out).out, "Spec client not changed.\n");

  // An added field has nowhere to keep its values: refused, nothing stored.
  KxResult added = Kx({"spec", "-i", "client"},
                      ReplaceFirst(o.out, "\t311 View wlist 64 optional\n",
                           "\t311 View wlist 64 optional\n\t320 Site word 32 optional\n"));
  EXPECT_NE(added.status, 0);
  EXPECT_NE(added.err.find("The client form can't take new field 'Site'"), std::string::npos)
      << added.err;
  // After the refusal the stored definition still prints exactly as before.
  EXPECT_EQ(Kx({"spec", "-o", "client"}).out, o.out);

  // This narrows LineEnd to local/unix and adds a comment line. Comment lines of the definition
  // show up at the top of the client form, as the next check shows.
  std::string edited = ReplaceFirst(o.out, "\tLineEnd local/unix/mac/win/share\n", "\tLineEnd local/unix\n");
  edited = ReplaceFirst(edited, "\t# A Vandrell Client Specification.\n",
                "\t# A Vandrell Client Specification.\n\t# Only unix line ends here.\n");
  KxResult saved = Kx({"spec", "-i", "client"}, edited);
  EXPECT_EQ(saved.out, "Spec client saved.\n") << saved.err;
  EXPECT_NE(Kx({"spec", "-o", "client"}).out.find("\tLineEnd local/unix\n"), std::string::npos);

  KxResult form = Kx({"client", "-o"});
  EXPECT_EQ(form.out.rfind("# A Vandrell Client Specification.\n# Only unix line ends here.\n", 0), 0u)
      << form.out;
  // win was allowed before the edit; now the client form refuses it, with the narrowed list in the
  // message.
  KxResult win = Kx({"client", "-i"}, ReplaceFirst(form.out, "LineEnd:\tlocal", "LineEnd:\twin"));
  EXPECT_NE(win.status, 0);
  EXPECT_NE(win.err.find("Value for field 'LineEnd' must be one of local/unix."), std::string::npos)
      << win.err;
  EXPECT_EQ(Kx({"client", "-i"}, ReplaceFirst(form.out, "LineEnd:\tlocal", "LineEnd:\tunix")).out,
            "Client tester-ws saved.\n");
  EXPECT_NE(Kx({"client", "-o"}).out.find("\nLineEnd:\tunix\n"), std::string::npos);

  // Deleting the stored definition brings back the default one, exactly as first printed, and the
  // added comment disappears from the client form. A second delete fails because nothing is
  // stored.
  EXPECT_EQ(Kx({"spec", "-d", "client"}).out, "Spec client deleted.\n");
  EXPECT_EQ(Kx({"spec", "-o", "client"}).out, o.out);
  EXPECT_EQ(Kx({"client", "-o"}).out.find("Only unix"), std::string::npos);
  KxResult again = Kx({"spec", "-d", "client"});
  EXPECT_NE(again.status, 0);
  EXPECT_NE(again.err.find("Spec client not defined."), std::string::npos) << again.err;
}

}  // namespace
