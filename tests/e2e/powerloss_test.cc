// Power loss, simulated: a workload runs against a kxd whose every change
// to its root is recorded (powerloss_shim.cc); then, for cuts at random
// points of the recording, the simulator (powerloss.h) builds the root as
// a disk may hold it after a power loss there, with each write and name
// change not yet synced kept or dropped at random.  A killed process
// cannot show this: the kernel keeps what it was given.  On each image:
//
//   at KXSYNC=full     the server starts; every change a client was told
//                      succeeded before the cut is there, with its content
//                      (counters, a client form, submits of every archive
//                      kind, integrations); kxd -xv and -xx find nothing;
//                      the newest checkpoint acknowledged and the journals
//                      after it rebuild the live tables
//   at KXSYNC=journal  the checkpoint and the journals alone rebuild every
//                      acknowledged change
//
// KX_POWERLOSS_ROUNDS sets the number of images at each level (bench/run
// crash runs hundreds), KX_POWERLOSS_SEED the seed (fixed unless given,
// and printed; it fixes the workload, the cuts and every choice of the
// disk, but the recording of a run differs in timing, so a replay is
// close, not exact), KX_POWERLOSS_KEEP a directory that receives each
// image that failed.  The figures are printed as "BENCH powerloss.*"
// lines.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "common/server_user.h"
#include "harness.h"
#include "powerloss.h"

namespace {

// The files of the workspace, one per archive kind.
struct Kind {
  const char* file;
  const char* type;
};
const Kind kKinds[] = {
    {"t.txt", "text"},      // RCS deltas
    {"k.txt", "ktext"},     // RCS deltas, keywords contracted
    {"b.bin", "binary"},    // compressed full copies
    {"c.txt", "text+C"},    // compressed full copies of text
    {"f.bin", "binary+F"},  // full copies
    {"s.txt", "text+S"},    // the head revision alone
};
constexpr const char* kMain = "main/m.txt";
constexpr const char* kBranch = "rel/m.txt";
constexpr const char* kViewClient = "pl-view";
constexpr int kViewLines = 20;

std::string Depot(const std::string& file) { return "//depot/" + file; }

// A keyword expanded by print goes back to its bare form.
std::string Contracted(const std::string& text) {
  static const std::regex id("\\$Id: [^$\n]* \\$");
  return std::regex_replace(text, id, "$Id$");
}

long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (long)st.st_size : 0;
}

// The value of a counter in a dump, or "" when it has none.
std::string CounterIn(const std::string& dump, const std::string& name) {
  std::string prefix = "@db.counters@ @" + name + "@ ";
  size_t at = dump.find(prefix);
  if (at == std::string::npos) return "";
  size_t end = dump.find(' ', at + prefix.size());
  return dump.substr(at + prefix.size(), end - at - prefix.size());
}

// Which set of directories the view client maps in a dump: "a", "b", or
// "?" for anything else (a half view).
std::string ViewIn(const std::string& dump) {
  int a = 0, b = 0;
  std::string prefix = std::string("@db.view@ @") + kViewClient + "@ ";
  std::istringstream in(dump);
  std::string line;
  while (std::getline(in, line)) {
    size_t at = line.find(prefix);
    if (line.rfind("@pv@ ", 0) != 0 || at == std::string::npos) continue;
    if (line.find("//depot/a/", at) != std::string::npos) a++;
    if (line.find("//depot/b/", at) != std::string::npos) b++;
  }
  if (a == kViewLines && b == 0) return "a";
  if (b == kViewLines && a == 0) return "b";
  return a == 0 && b == 0 ? "" : "?";
}

// The revisions of a change in a dump's db.rev rows: depot file -> count.
std::set<std::string> RevisionsOf(const std::string& dump, long change) {
  std::set<std::string> files;
  std::istringstream in(dump);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("@pv@ ", 0) != 0) continue;
    std::istringstream w(line);
    std::vector<std::string> words;
    std::string x;
    while (w >> x && words.size() < 8) words.push_back(x);
    if (words.size() == 8 && words[2] == "@db.rev@" && std::atol(words[7].c_str()) == change)
      files.insert(words[3].substr(1, words[3].size() - 2));
  }
  return files;
}

// One operation of the workload and what the client was told.
struct Op {
  std::string what;    // for messages
  uint64_t start = 0;  // trace bytes before it began
  uint64_t end = 0;    // and once it returned
  bool acked = false;
  long change = 0;                            // a submit's change
  std::map<std::string, std::string> files;   // depot file -> content it submitted
  std::map<std::string, std::string> values;  // key -> value it set
  int checkpoint = 0;                         // the checkpoint a -jc wrote
};

class PowerLossRun {
 public:
  // level: KXSYNC for every kxd of the run.
  PowerLossRun(const std::string& level, const std::string& shim) : level_(level), shim_(shim) {}

  // The baseline: a workspace with a file of each kind, a main line and a
  // branch of it, a client whose view the workload switches, and
  // checkpoint 1.  Saved beside the root, to start each workload from.
  bool Prepare() {
    if (!live_.Start({}, {{"KXSYNC", level_}})) {
      ADD_FAILURE() << live_.StartError();
      return false;
    }
    if (!live_.MakeWorkspace()) return false;
    if (!SaveView("a")) return false;
    for (const Kind& k : kKinds) {
      live_.Write(k.file, Content(k.file, 0));
      if (Kx({"add", "-t", k.type, k.file}).status != 0) return false;
    }
    live_.Write(kMain, "main line 0\n");
    if (Kx({"add", kMain}).status != 0) return false;
    KxResult r = Kx({"submit", "-d", "base"});
    if (SubmittedChange(r.out) == 0) {
      ADD_FAILURE() << r.out << r.err;
      return false;
    }
    if (Kx({"integrate", Depot(kMain), Depot(kBranch)}).status != 0) return false;
    if (SubmittedChange(Kx({"submit", "-d", "branch"}).out) == 0) return false;
    live_.Stop();
    KxResult ck = RunKxd({"-jc"}, false);
    if (ck.status != 0) {
      ADD_FAILURE() << ck.out << ck.err;
      return false;
    }
    Copy(live_.Root(), Base("root"));
    Copy(live_.Workspace(), Base("ws"));
    baseline_.clear();
    baseline_["view"] = "a";
    baseline_["head:" + Depot("s.txt")] = Content("s.txt", 0);
    return true;
  }

  // One workload of `ops` operations from the baseline, recorded; then the
  // server is killed.  False when the run could not be made.
  bool Record(std::mt19937* rng, int ops) {
    std::filesystem::remove_all(live_.Root());
    std::filesystem::remove_all(live_.Workspace());
    Copy(Base("root"), live_.Root());
    Copy(Base("ws"), live_.Workspace());
    trace_ = live_.Dir() + "/trace";
    std::filesystem::remove(trace_);
    WriteFile(trace_, "");
    chmod(trace_.c_str(), 0666);
    GiveToServerUser(trace_);
    sim_ = PowerLoss();
    std::string err;
    if (!sim_.Snapshot(live_.Root(), &err)) {
      ADD_FAILURE() << err;
      return false;
    }
    if (!live_.Start({}, ShimEnv())) {
      ADD_FAILURE() << live_.StartError();
      return false;
    }
    ops_.clear();
    for (int i = 0; i < ops; i++) {
      int pick = std::uniform_int_distribution<int>(0, 99)(*rng);
      if (pick < 40) Submit(rng);
      else if (pick < 52) Integrate();
      else if (pick < 65) SaveViewOp();
      else if (pick < 85) CounterOp(rng);
      else Rotate((*rng)() % 2 == 0);
      // (Obliterate and an online checkpoint join the mix here once they
      // exist: each is an Op with what it acknowledged.)
    }
    kill(-live_.Pid(), SIGKILL);
    kill(live_.Pid(), SIGKILL);
    live_.Stop();
    if (!sim_.LoadTrace(trace_, &err)) {
      ADD_FAILURE() << err;
      return false;
    }
    return true;
  }

  // One image at a random cut: built, started, checked.  Adds what it
  // finds to lost (acknowledged changes missing or wrong) and corrupt
  // (checks of the tables and of the journal that fail).
  void Image(uint64_t seed, int* lost, int* corrupt) {
    std::mt19937_64 rng(seed);
    // Half the cuts fall anywhere; half just after a name or a length
    // changed, where a loss has the most to take back (the span between a
    // rename and the sync that makes it durable is a few records wide).
    size_t cut = std::uniform_int_distribution<size_t>(0, sim_.Records())(rng);
    std::vector<size_t> changes = sim_.NameAndLengthChanges();
    if (rng() % 2 == 0 && !changes.empty())
      cut = std::min(sim_.Records(), changes[rng() % changes.size()] + 1 + (size_t)(rng() % 3));
    static const double kKeep[] = {0.0, 0.5, 0.5, 0.9};
    double keep = kKeep[rng() % 4];
    uint64_t cutBytes = CutBytes(cut);
    std::string where = "image seed " + std::to_string(seed) + ", cut after record " +
                        std::to_string(cut) + " of " + std::to_string(sim_.Records()) +
                        ", keeping " + std::to_string(keep) + " of what was not synced, " +
                        Around(cutBytes);
    SCOPED_TRACE(where);
    KxdServer img;
    PowerLoss::Drawn drawn;
    std::string err;
    std::filesystem::remove_all(img.Root());
    if (!sim_.Build(cut, seed, keep, img.Root(), &drawn, &err)) {
      ADD_FAILURE() << err;
      (*corrupt)++;
      return;
    }
    GiveToServerUser(img.Root());
    // KX_POWERLOSS_KEEP names a directory that receives a copy of each
    // image that failed, as it was built.
    std::string kept;
    if (const char* keep = getenv("KX_POWERLOSS_KEEP")) {
      kept = std::string(keep) + "/image-" + std::to_string(seed);
      std::filesystem::remove_all(kept);
      std::filesystem::create_directories(keep);
      Copy(img.Root(), kept);
    }
    int before = *lost + *corrupt;
    if (level_ == "journal") CheckJournalOnly(img, cutBytes, cut, lost, corrupt);
    else CheckFull(img, cutBytes, cut, lost, corrupt);
    if (!kept.empty() && *lost + *corrupt == before) std::filesystem::remove_all(kept);
  }

  uint64_t TraceBytes() const { return (uint64_t)FileSize(trace_); }
  int unfinished = 0;  // images restored without a saved journal (RestoreFiles)
  size_t Acked() const {
    return (size_t)std::count_if(ops_.begin(), ops_.end(), [](const Op& o) { return o.acked; });
  }

 private:
  std::string Base(const std::string& name) const { return live_.Dir() + "/base-" + name; }

  static void Copy(const std::string& from, const std::string& to) {
    std::filesystem::copy(
        from, to,
        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    GiveToServerUser(to);
  }

  std::map<std::string, std::string> ShimEnv() const {
    return {{"KXSYNC", level_},
            {"LD_PRELOAD", ServerUserProgram(shim_)},
            {"KX_POWERLOSS_ROOT", live_.Root()},
            {"KX_POWERLOSS_TRACE", trace_},
            {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
  }

  KxResult Kx(const std::vector<std::string>& args, const std::string& in = "") {
    return live_.Kx(args, in);
  }

  // kxd on the live root offline (with the recording library when shim).
  KxResult RunKxd(const std::vector<std::string>& args, bool shim) {
    std::vector<std::string> argv = {KxdServer::KxdPath(), "-r", live_.Root()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, std::string> env =
        shim ? ShimEnv() : std::map<std::string, std::string>{{"KXSYNC", level_}};
    return KxdServer::Run(argv, "", env, "", 300);
  }

  // The text of a file for a round: distinct, of a size that spans pages
  // now and then, with a keyword where keywords count, and for binary
  // files bytes that are not text.
  std::string Content(const std::string& file, int round) {
    std::string s = "file " + file + " round " + std::to_string(round) + " $Id$\n";
    size_t size = 200 + (size_t)(round * 3571 + file.size() * 977) % 14000;
    for (size_t i = 0; s.size() < size; i++) {
      s += "line " + std::to_string(i) + " of " + file + " in round " + std::to_string(round);
      if (file.find(".bin") != std::string::npos) s += std::string("\x01\x02\xff", 3);
      s += "\n";
    }
    return s;
  }

  Op Begin(const std::string& what) {
    Op op;
    op.what = what;
    op.start = TraceBytes();
    return op;
  }
  void Done(Op op, bool acked) {
    op.end = TraceBytes();
    op.acked = acked;
    ops_.push_back(std::move(op));
  }

  // Submits of one to three of the kinds, each file with new content.
  void Submit(std::mt19937* rng) {
    std::vector<const Kind*> kinds;
    for (const Kind& k : kKinds)
      if ((*rng)() % 3 == 0) kinds.push_back(&k);
    if (kinds.empty()) kinds.push_back(&kKinds[(*rng)() % std::size(kKinds)]);
    std::vector<std::string> edit = {"edit"};
    for (const Kind* k : kinds) edit.push_back(k->file);
    Kx({"revert", "//..."});
    if (Kx(edit).status != 0) return;
    int round = ++round_;
    Op op = Begin("submit");
    for (const Kind* k : kinds) {
      std::string text = Content(k->file, round);
      live_.Write(k->file, text);
      std::string d = Depot(k->file);
      if (std::string(k->type).find("+S") != std::string::npos) op.values["head:" + d] = text;
      else op.files[d] = text;
    }
    KxResult r = Kx({"submit", "-d", "round " + std::to_string(round)});
    op.change = SubmittedChange(r.out);
    bool ok = r.status == 0 && op.change > 0;
    Done(std::move(op), ok);
  }

  // A change on the main line, integrated into the branch, resolved and
  // submitted there.
  void Integrate() {
    Kx({"revert", "//..."});
    if (Kx({"edit", kMain}).status != 0) return;
    int round = ++round_;
    std::string text =
        ReadFile(live_.Workspace() + "/" + kMain) + "main line " + std::to_string(round) + "\n";
    live_.Write(kMain, text);
    Op main = Begin("submit on the main line");
    main.files[Depot(kMain)] = text;
    KxResult r = Kx({"submit", "-d", "main " + std::to_string(round)});
    main.change = SubmittedChange(r.out);
    bool ok = r.status == 0 && main.change > 0;
    Done(std::move(main), ok);
    if (!ok) return;
    if (Kx({"integrate", Depot(kMain), Depot(kBranch)}).status != 0) return;
    if (Kx({"resolve", "-am"}).status != 0) return;
    Op merged = Begin("submit of an integration");
    merged.files[Depot(kBranch)] = ReadFile(live_.Workspace() + "/" + kBranch);
    r = Kx({"submit", "-d", "merge " + std::to_string(round)});
    merged.change = SubmittedChange(r.out);
    ok = r.status == 0 && merged.change > 0;
    Done(std::move(merged), ok);
  }

  bool SaveView(const std::string& set) {
    std::vector<std::string> view;
    for (int i = 0; i < kViewLines; i++)
      view.push_back("//depot/" + set + "/" + std::to_string(i) + "/... //" + kViewClient + "/" +
                     set + "/" + std::to_string(i) + "/...");
    if (forms_[set].empty())
      forms_[set] = live_.WorkspaceForm({{"KXCLIENT", kViewClient}}, "", {.view = view});
    KxResult r = live_.Kx({"client", "-i"}, forms_[set], {{"KXCLIENT", kViewClient}});
    return r.status == 0 && r.out == std::string("Client ") + kViewClient + " saved.\n";
  }

  void SaveViewOp() {
    view_ = view_ == "a" ? "b" : "a";
    Op op = Begin("client form save");
    op.values["view"] = view_;
    bool ok = SaveView(view_);
    Done(std::move(op), ok);
  }

  void CounterOp(std::mt19937* rng) {
    std::string name = "pl" + std::to_string((*rng)() % 4);
    std::string value = std::to_string(++counter_);
    Op op = Begin("counter " + name);
    op.values["counter:" + name] = value;
    KxResult r = Kx({"counter", name, value});
    bool ok = r.status == 0 && r.out == "Counter " + name + " set.\n";
    Done(std::move(op), ok);
  }

  // A journal rotation (-jj) or a checkpoint (-jc), run offline while the
  // server serves, as an administrator does.
  void Rotate(bool checkpoint) {
    Op op = Begin(checkpoint ? "kxd -jc" : "kxd -jj");
    KxResult r = RunKxd({checkpoint ? "-jc" : "-jj"}, true);
    std::smatch m;
    static const std::regex ck("Checkpointing to checkpoint\\.([0-9]+)");
    if (checkpoint && std::regex_search(r.out, m, ck))
      op.checkpoint = std::atoi(m[1].str().c_str());
    bool ok = r.status == 0 && (!checkpoint || op.checkpoint > 0);
    Done(std::move(op), ok);
  }

  uint64_t CutBytes(size_t cut) const {
    // The bytes of the first `cut` records: search the record count.
    uint64_t lo = 0, hi = TraceBytes();
    while (lo < hi) {
      uint64_t mid = lo + (hi - lo) / 2;
      if (sim_.RecordsWithin(mid) >= cut) hi = mid;
      else lo = mid + 1;
    }
    return lo;
  }

  // Which operations were around the cut, for the failure messages.
  std::string Around(uint64_t cutBytes) const {
    for (size_t i = 0; i < ops_.size(); i++)
      if (ops_[i].end > cutBytes)
        return "during operation " + std::to_string(i) + " (" + ops_[i].what + ")";
    return "after the last operation";
  }

  // Whether an operation was acknowledged before the cut, and whether it
  // may have been under way at the cut (begun, its answer not yet given).
  static bool Before(const Op& op, uint64_t cut) { return op.acked && op.end <= cut; }
  static bool Underway(const Op& op, uint64_t cut) { return op.start <= cut && !Before(op, cut); }

  // For each key: the values it may have (the last acknowledged, and any
  // of an operation under way).
  std::map<std::string, std::set<std::string>> Allowed(uint64_t cut) const {
    std::map<std::string, std::string> last = baseline_;
    std::map<std::string, std::set<std::string>> out;
    for (const Op& op : ops_)
      if (Before(op, cut))
        for (auto& [k, v] : op.values) last[k] = v;
    for (auto& [k, v] : last) out[k].insert(v);
    for (const Op& op : ops_)
      if (Underway(op, cut))
        for (auto& [k, v] : op.values) {
          out[k].insert(v);
          if (!last.count(k)) out[k].insert("");
        }
    for (const Op& op : ops_)
      for (auto& [k, v] : op.values)
        if (!out.count(k)) out[k].insert("");  // not set yet
    return out;
  }

  // The newest checkpoint acknowledged before the cut.
  int Checkpoint(uint64_t cut) const {
    int n = 1;
    for (const Op& op : ops_)
      if (Before(op, cut) && op.checkpoint) n = op.checkpoint;
    return n;
  }

  // The checkpoint and every saved journal numbered from it on in an
  // image, in order, and the live journal: what an administrator replays.
  // (A rotation cut short after it counted leaves a gap in the numbers;
  // the journals say which number each continues, and the restore checks
  // that they follow on.)
  static std::vector<std::string> Chain(const std::string& root, int checkpoint) {
    std::map<int, std::string> saved;
    for (const auto& ent : std::filesystem::directory_iterator(root)) {
      std::string name = ent.path().filename().string();
      if (name.rfind("journal.", 0) != 0 || name.size() == 8 ||
          name.find_first_not_of("0123456789", 8) != std::string::npos)
        continue;
      int n = std::atoi(name.c_str() + 8);
      if (n >= checkpoint) saved[n] = ent.path().string();
    }
    std::vector<std::string> files = {root + "/checkpoint." + std::to_string(checkpoint)};
    for (auto& [n, path] : saved) files.push_back(path);
    files.push_back(root + "/journal");
    return files;
  }

  // The files to restore an image from: Chain, less a saved journal that
  // the live journal still begins with.  A rotation cut short after it
  // saved journal N but before it emptied the live journal leaves that
  // state (a killed kxd -jj does too), and nothing finishes the rotation
  // later; the live journal holds all of journal N, so an administrator
  // leaves journal N out.  Such images are counted (unfinished), not
  // failed: nothing is lost yet, but the next rotation saves a journal
  // that restates journal N, which a restore of the whole chain skips.
  std::vector<std::string> RestoreFiles(const std::string& root, uint64_t cut) {
    std::vector<std::string> files = Chain(root, Checkpoint(cut));
    if (files.size() > 2) {
      std::string saved = ReadFile(files[files.size() - 2]);
      std::string live = ReadFile(root + "/journal");
      if (!saved.empty() && live.compare(0, saved.size(), saved) == 0) {
        std::printf("unfinished rotation: the live journal still begins with %s\n",
                    files[files.size() - 2].c_str());
        files.erase(files.end() - 2);
        unfinished++;
      }
    }
    return files;
  }

  // Counters and the view: each holds a value it may hold.
  void CheckValues(const std::string& dump, uint64_t cut, int* lost, const std::string& what) {
    for (auto& [key, allowed] : Allowed(cut)) {
      std::string got;
      if (key == "view") got = ViewIn(dump);
      else if (key.rfind("counter:", 0) == 0) got = CounterIn(dump, key.substr(8));
      else continue;  // checked through the server
      if (!allowed.count(got)) {
        std::string may;
        for (const std::string& v : allowed) may += " '" + v + "'";
        ADD_FAILURE() << what << ": " << key << " is '" << got << "', may be" << may << "\n"
                      << sim_.History(key == "view" ? "db.view" : "db.counters", cutCount_);
        (*lost)++;
      }
    }
  }

  // Every acknowledged submit has rows for all its files.
  void CheckChanges(const std::string& dump, uint64_t cut, int* lost, const std::string& what) {
    for (const Op& op : ops_) {
      if (!Before(op, cut) || op.change == 0) continue;
      std::set<std::string> revs = RevisionsOf(dump, op.change);
      for (auto& [file, text] : op.files)
        if (!revs.count(file)) {
          ADD_FAILURE() << what << ": acknowledged change " << op.change << " has no revision of "
                        << file << "\n"
                        << sim_.History("db.rev", cutCount_);
          (*lost)++;
          break;
        }
    }
  }

  void CheckFull(KxdServer& img, uint64_t cut, size_t cutCount, int* lost, int* corrupt) {
    cutCount_ = cutCount;
    if (!img.Start({}, {{"KXSYNC", level_}})) {
      ADD_FAILURE() << "the server does not start on the image: " << img.StartError();
      (*corrupt)++;
      return;
    }
    // The content of every file of every acknowledged submit.
    for (const Op& op : ops_) {
      if (!Before(op, cut) || op.change == 0) continue;
      for (auto& [file, text] : op.files) {
        KxResult p = img.Kx({"print", "-q", file + "@=" + std::to_string(op.change)});
        if (Contracted(p.out) != Contracted(text)) {
          std::string name = file.substr(file.rfind('/') + 1);
          ADD_FAILURE() << "acknowledged change " << op.change << " (" << op.what << ") lost "
                        << file << ": print gives " << p.out.size() << " bytes, " << text.size()
                        << " submitted\n"
                        << p.err << sim_.History(name, cutCount);
          (*lost)++;
        }
      }
    }
    // Files that keep only their head revision: it is the last one
    // acknowledged, or one under way.
    for (auto& [key, allowed] : Allowed(cut)) {
      if (key.rfind("head:", 0) != 0) continue;
      KxResult p = img.Kx({"print", "-q", key.substr(5)});
      if (!allowed.count(p.out)) {
        ADD_FAILURE() << "head of " << key.substr(5) << " is not one acknowledged (" << p.out.size()
                      << " bytes)\n"
                      << p.err << sim_.History("s.txt", cutCount);
        (*lost)++;
      }
    }
    // Every revision's archive holds what its digest says: a revision
    // that fails lost content a client was told was stored.
    KxResult verify = img.Kx({"verify", "-q", "//..."});
    if (verify.status != 0) {
      std::string all = verify.out + verify.err;
      int bad = (int)std::count(all.begin(), all.end(), '\n');
      ADD_FAILURE() << "verify: " << all << sim_.History("depot/", cutCount, 40);
      *lost += std::max(bad, 1);
    }
    img.Stop();
    KxResult xv = Kxd({"-r", img.Root(), "-xv"});
    if (xv.status != 0 || xv.out.find("Problems Summary:") != std::string::npos) {
      ADD_FAILURE() << "kxd -xv: " << xv.out << xv.err;
      (*corrupt)++;
    }
    KxResult xx = Kxd({"-r", img.Root(), "-xx"});
    if (xx.status != 0 || xx.out.find("inconsistencies found") != std::string::npos ||
        ReadFile(img.Root() + "/jnl.fix") != "") {
      ADD_FAILURE() << "kxd -xx: " << xx.out << xx.err;
      (*corrupt)++;
    }
    std::string live = DumpOf(img.Root(), "live.dump");
    CheckValues(live, cut, lost, "live tables");
    CheckChanges(live, cut, lost, "live tables");
    // The newest acknowledged checkpoint and the journals since rebuild
    // the same tables.
    int journal = std::atoi(CounterIn(live, "journal").c_str());
    std::string fresh = img.Dir() + "/fresh";
    FreshDir(fresh);
    std::vector<std::string> args = {"-r", fresh, "-J", "off", "-jr"};
    for (const std::string& f : RestoreFiles(img.Root(), cut)) args.push_back(f);
    KxResult jr = Kxd(args);
    if (jr.status != 0) {
      ADD_FAILURE() << "checkpoint " << Checkpoint(cut) << " and the journals up to " << journal
                    << " do not replay whole:\n"
                    << jr.out << jr.err << sim_.History("journal", cutCount, 200);
      (*corrupt)++;
      return;
    }
    if (WithoutMarkers(DumpOf(fresh)) != WithoutMarkers(live)) {
      ADD_FAILURE() << "checkpoint " << Checkpoint(cut) << " and the journals up to " << journal
                    << " differ from the live tables\n"
                    << sim_.History("journal", cutCount, 200);
      (*corrupt)++;
    }
  }

  // At the journal level the tables may be damaged: the checkpoint and
  // the journals rebuild them, with every acknowledged change.
  void CheckJournalOnly(KxdServer& img, uint64_t cut, size_t cutCount, int* lost, int* corrupt) {
    cutCount_ = cutCount;
    std::string fresh = img.Dir() + "/fresh";
    FreshDir(fresh);
    std::vector<std::string> args = {"-r", fresh, "-J", "off", "-jr"};
    for (const std::string& f : RestoreFiles(img.Root(), cut)) args.push_back(f);
    // A journal may end in a transaction the power loss cut short (exit
    // status 1); a file out of sequence or damaged loses changes, which
    // the checks below count.
    KxResult jr = Kxd(args);
    if (jr.status != 0 && jr.status != 1) {
      ADD_FAILURE() << "the restore failed:\n"
                    << jr.out << jr.err << sim_.History("journal", cutCount, 200);
      (*corrupt)++;
      return;
    }
    std::string rebuilt = DumpOf(fresh);
    int before = *lost;
    CheckValues(rebuilt, cut, lost, "rebuilt tables");
    CheckChanges(rebuilt, cut, lost, "rebuilt tables");
    if (*lost != before) ADD_FAILURE() << "restore said:\n" << jr.out << jr.err;
  }

  std::string level_, shim_;
  KxdServer live_;
  std::string trace_;
  PowerLoss sim_;
  std::vector<Op> ops_;
  std::map<std::string, std::string> baseline_;
  std::map<std::string, std::string> forms_;  // the view client's, by set
  std::string view_ = "a";
  int round_ = 0, counter_ = 0;
  size_t cutCount_ = 0;
};

// Workloads of `ops` operations, each giving up to `perRun` images, until
// `rounds` images (KX_POWERLOSS_ROUNDS when set) were checked at `level`.
void RunImages(const std::string& level, int rounds, int ops, int perRun, const std::string& name) {
  if (const char* n = getenv("KX_POWERLOSS_ROUNDS")) rounds = std::max(1, std::atoi(n));
  unsigned seed = 20261214;
  if (const char* s = getenv("KX_POWERLOSS_SEED")) seed = (unsigned)std::strtoul(s, nullptr, 10);
  std::printf("powerloss seed %u (KX_POWERLOSS_SEED=%u repeats it)\n", seed, seed);
  SCOPED_TRACE("KX_POWERLOSS_SEED=" + std::to_string(seed) + " KXSYNC=" + level);
  std::mt19937 rng(seed);
  PowerLossRun run(level, KX_POWERLOSS_SHIM);
  ASSERT_TRUE(run.Prepare());
  int done = 0, lost = 0, corrupt = 0;
  size_t acked = 0;
  for (int w = 0; done < rounds; w++) {
    SCOPED_TRACE("workload " + std::to_string(w));
    ASSERT_TRUE(run.Record(&rng, ops));
    acked += run.Acked();
    for (int i = 0; i < perRun && done < rounds; i++, done++)
      run.Image(((uint64_t)seed << 20) + (uint64_t)done, &lost, &corrupt);
  }
  std::string suffix = name.empty() ? "" : "." + name;
  auto figure = [&](const char* what, long value, const char* unit) {
    std::printf("BENCH powerloss.%s%s %ld %s\n", what, suffix.c_str(), value, unit);
  };
  figure("rounds", done, "rounds");
  figure("lost", lost, "changes");
  figure("corrupt", corrupt, "checks");
  figure("acked", (long)acked, "operations");
  figure("rotation.unfinished", run.unfinished, "images");
  EXPECT_GT(acked, 0u);
}

TEST(PowerLoss, AtLevelFullNothingAcknowledgedIsLost) { RunImages("full", 3, 14, 3, ""); }

TEST(PowerLoss, AtLevelJournalTheJournalRebuildsEveryAcknowledgedChange) {
  RunImages("journal", 2, 10, 2, "journal");
}

}  // namespace
