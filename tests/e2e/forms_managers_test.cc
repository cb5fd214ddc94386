// Other form commands through kx: depots shaping the default client view,
// users (no password echoed), groups, jobs with job views, the job
// template, protections.
#include <time.h>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using FormsManagers = KxdTest;


// The local date of t as the depot list shows it.
std::string Day(time_t t) {
  struct tm tm;
  localtime_r(&t, &tm);
  char buf[16];
  strftime(buf, sizeof buf, "%Y/%m/%d", &tm);
  return buf;
}

TEST_F(FormsManagers, DepotsAndDefaultClientView) {
  // The server starts with its one depot, "depot", dated the day its
  // root was made (today, or yesterday when midnight passed since).
  time_t now = time(nullptr);
  std::string depots = Kx({"depots"}).out;
  EXPECT_TRUE(depots.rfind("Depot depot " + Day(now) + " local depot/... ", 0) == 0 ||
              depots.rfind("Depot depot " + Day(now - 86400) + " local depot/... ", 0) == 0)
      << depots;
  EXPECT_NE(Kx({"client", "-o"}).out.find("\nView:\n\t//depot/... //tester-ws/...\n"), std::string::npos);
  KxResult o = Kx({"depot", "-o", "first"});
  EXPECT_EQ(Kx({"depot", "-i"}, o.out).out, "Depot first saved.\n") << o.err;
  KxResult c = Kx({"client", "-o"});
  EXPECT_NE(c.out.find("\nView:\n\t//depot/... //tester-ws/depot/...\n\t//first/... //tester-ws/first/...\n"),
            std::string::npos)
      << c.out << c.err;
  KxResult list = Kx({"depots"});
  EXPECT_NE(list.out.find("Depot first "), std::string::npos) << list.out << list.err;
  EXPECT_EQ(Kx({"depot", "-d", "first"}).out, "Depot first deleted.\n");
  EXPECT_NE(Kx({"client", "-o"}).out.find("\nView:\n\t//depot/... //tester-ws/...\n"), std::string::npos);
}

TEST_F(FormsManagers, UserPasswordNeverEchoed) {
  std::string f = Kx({"user", "-o"}).out;
  EXPECT_NE(f.find("\nUser:\ttester\n"), std::string::npos) << f;
  EXPECT_EQ(Kx({"user", "-i"}, f + "\nPassword:\thunter22\n").out, "User tester saved.\n");
  // From now on the user proves the password.
  std::map<std::string, std::string> pw = {{"KXPASSWD", "hunter22"}};
  KxResult r = Kx({"user", "-o"}, "", pw);
  std::string shown = r.out;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(shown.find("hunter22"), std::string::npos);
  EXPECT_NE(shown.find("\nPassword:\t******\n"), std::string::npos) << shown;
  // Neither the journal nor the table files hold the password in the clear.
  for (const char* file : {"/db.user", "/journal"}) {
    std::string bytes = KxdServer::ReadFile(server.Root() + file);
    EXPECT_NE(bytes.find("scram-sha256$"), std::string::npos) << file;  // the hash is there
    EXPECT_EQ(bytes.find("hunter22"), std::string::npos) << file;
  }
  KxResult other = Kx({"user", "-i"}, ReplaceFirst(shown, "User:\ttester", "User:\tsomeone"),
                      {{"KXUSER", "intruder"}});
  EXPECT_NE(other.err.find("Not user 'someone'; use -f to force update."), std::string::npos) << other.err;
}

TEST_F(FormsManagers, GroupsAndJobs) {
  EXPECT_EQ(Kx({"group", "-i"}, "Group: devs\nMaxResults: unlimited\nUsers:\n\ttester\n").out,
            "Group devs updated.\n");
  EXPECT_EQ(Kx({"groups", "tester"}).out, "devs\n");

  std::string job = Kx({"job", "-o"}).out;
  EXPECT_NE(job.find("\nJob:\tnew\n"), std::string::npos) << job;
  EXPECT_EQ(Kx({"job", "-i"}, ReplaceFirst(job, "<enter description here>", "GUI redrawing bug")).out,
            "Job job000001 saved.\n");
  EXPECT_EQ(Kx({"job", "-i"}, ReplaceFirst(job, "<enter description here>", "slow redrawing")).out,
            "Job job000002 saved.\n");
  KxResult found = Kx({"jobs", "-e", "redrawing bug"});
  EXPECT_EQ(found.out.substr(0, 13), "job000001 on ") << found.out << found.err;
  EXPECT_EQ(found.out.find("job000002"), std::string::npos);
  KxResult bad = Kx({"jobs", "-e", "^status=open"});
  EXPECT_NE(bad.err.find("Can't handle ^ (not) operator there."), std::string::npos) << bad.err;

  std::string spec = Kx({"jobspec", "-o", "job"}).out;
  EXPECT_NE(spec.find("\t101 Job word 32 required\n"), std::string::npos) << spec;
  // Without an argument jobspec still names the job form (the command
  // takes exactly one), for output and input alike.
  KxResult bare = Kx({"jobspec", "-o"});
  EXPECT_EQ(bare.status, 0) << bare.err;
  EXPECT_EQ(bare.out, spec);
  KxResult back = Kx({"jobspec", "-i"}, spec);
  EXPECT_EQ(back.out, "Spec job not changed.\n") << back.err;
}

TEST_F(FormsManagers, Protections) {
  EXPECT_EQ(Kx({"protect", "-i"}, "Protections:\n\tsuper user tester * //...\n").out,
            "Protections saved.\n");
  EXPECT_NE(Kx({"protect", "-o"}).out.find("\tsuper user tester * //...\n"), std::string::npos);
  KxResult bad = Kx({"protect", "-i"}, "Protections:\n\tsuper person tester * //...\n");
  EXPECT_NE(bad.err.find("Indicator must be 'user' or 'group', not 'person'."), std::string::npos);
}

}  // namespace
