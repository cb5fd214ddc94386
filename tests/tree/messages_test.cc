// Every message declared in the sources (KX_MSG, directly or through a
// file's own shorthand macro): its id (subsystem and code) is unique, and
// its declared argument count is the number of distinct placeholders of
// its template.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/testfile.h"

namespace {

namespace fs = std::filesystem;

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n\\"), b = s.find_last_not_of(" \t\r\n\\");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The arguments of a call whose "(" is at text[open]: split at top-level
// commas, strings and nested parentheses kept whole.
std::vector<std::string> Args(const std::string& text, size_t open) {
  std::vector<std::string> out;
  std::string cur;
  int depth = 0;
  for (size_t i = open + 1; i < text.size(); i++) {
    char c = text[i];
    if (c == '"') {
      size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      cur += text.substr(i, j - i + 1);
      i = j;
      continue;
    }
    if (c == '(') depth++;
    if (c == ')' && depth-- == 0) {
      out.push_back(Trim(cur));
      return out;
    }
    if (c == ',' && depth == 0) {
      out.push_back(Trim(cur));
      cur.clear();
      continue;
    }
    cur += c;
  }
  return {};
}

// The value of adjacent string literals ("a" "b" -> ab); false when the
// argument is not made of string literals only.
bool StringValue(const std::string& arg, std::string* out) {
  out->clear();
  size_t i = 0;
  bool any = false;
  while (i < arg.size()) {
    if (isspace((unsigned char)arg[i])) {
      i++;
      continue;
    }
    if (arg[i] != '"') return false;
    for (i++; i < arg.size() && arg[i] != '"'; i++) {
      if (arg[i] == '\\' && i + 1 < arg.size()) {
        char e = arg[++i];
        *out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
      } else {
        *out += arg[i];
      }
    }
    i++;
    any = true;
  }
  return any;
}

// The arguments a template takes: its distinct %name% placeholders (a name
// used twice shows the same value twice; "%%" is a literal percent).
int Placeholders(const std::string& fmt) {
  std::set<std::string> names;
  for (size_t p = fmt.find('%'); p != std::string::npos;) {
    if (p + 1 < fmt.size() && fmt[p + 1] == '%') {
      p = fmt.find('%', p + 2);
      continue;
    }
    size_t q = fmt.find('%', p + 1);
    if (q == std::string::npos) break;
    names.insert(fmt.substr(p + 1, q - p - 1));
    p = fmt.find('%', q + 1);
  }
  return (int)names.size();
}

struct Msg {
  std::string where, sub, text;
  int argc = 0, num = 0;
};

// A shorthand: for each KX_MSG argument, the index of the macro parameter
// that supplies it, or -1 and the literal text.
struct Shorthand {
  std::vector<int> from;
  std::vector<std::string> literal;
};

std::vector<Msg> AllMessages() {
  std::vector<Msg> out;
  const std::regex def("#define (\\w+)\\(([^)]*)\\)");
  for (const char* dir : {"src", "client"}) {
    for (const auto& p : fs::recursive_directory_iterator(fs::path(KX_SOURCE_DIR) / dir)) {
      std::string ext = p.path().extension().string();
      if (ext != ".cc" && ext != ".h") continue;
      std::string text = ReadFile(p.path());
      if (text.find("KX_MSG") == std::string::npos) continue;
      std::map<std::string, Shorthand> macros;
      std::vector<std::pair<size_t, size_t>> defs;  // spans of #define lines
      for (std::sregex_iterator m(text.begin(), text.end(), def), end; m != end; ++m) {
        // The definition runs on over lines that end with a backslash.
        size_t start = (size_t)m->position(), stop = text.find('\n', start);
        while (stop != std::string::npos && stop > 0 && text[stop - 1] == '\\') stop = text.find('\n', stop + 1);
        if (stop == std::string::npos) stop = text.size();
        defs.push_back({start, stop});
        std::string body = text.substr(start, stop - start);
        size_t k = body.find("KX_MSG(");
        if (k == std::string::npos || (*m)[1] == "KX_MSG") continue;
        std::vector<std::string> params = Args("(" + (*m)[2].str() + ")", 0);
        std::vector<std::string> args = Args(body, k + 6);
        Shorthand s;
        for (const std::string& a : args) {
          int at = -1;
          for (size_t i = 0; i < params.size(); i++)
            if (params[i] == a) at = (int)i;
          s.from.push_back(at);
          s.literal.push_back(a);
        }
        macros[(*m)[1]] = s;
      }
      auto inDef = [&](size_t pos) {
        for (auto& d : defs)
          if (pos >= d.first && pos < d.second) return true;
        return false;
      };
      auto add = [&](size_t pos, const std::vector<std::string>& a) {
        if (a.size() != 6) return;
        Msg msg;
        msg.where = p.path().filename().string() + ":" +
                    std::to_string(std::count(text.begin(), text.begin() + (long)pos, '\n') + 1);
        if (!std::regex_match(a[1], std::regex("[0-9]+")) || !std::regex_match(a[4], std::regex("[0-9]+")) ||
            !StringValue(a[5], &msg.text)) {
          ADD_FAILURE() << msg.where << ": message not declared with literal count, code and text";
          return;
        }
        msg.argc = std::stoi(a[1]);
        msg.num = std::stoi(a[4]);
        msg.sub = a[3];
        out.push_back(msg);
      };
      const std::regex call("\\b(\\w+)\\(");
      for (std::sregex_iterator m(text.begin(), text.end(), call), end; m != end; ++m) {
        size_t pos = (size_t)m->position();
        std::string name = (*m)[1];
        if (inDef(pos)) continue;
        size_t bol = text.rfind('\n', pos);
        bol = bol == std::string::npos ? 0 : bol + 1;
        if (Trim(text.substr(bol, pos - bol)).rfind("//", 0) == 0) continue;  // a comment
        std::vector<std::string> args = Args(text, pos + name.size());
        if (name == "KX_MSG") {
          add(pos, args);
        } else if (macros.count(name)) {
          const Shorthand& s = macros[name];
          std::vector<std::string> full;
          for (size_t i = 0; i < s.from.size(); i++)
            full.push_back(s.from[i] >= 0 && s.from[i] < (int)args.size() ? args[s.from[i]] : s.literal[i]);
          add(pos, full);
        }
      }
    }
  }
  return out;
}

TEST(MessagesTest, IdsAreUniqueAndCountsMatchTemplates) {
  std::vector<Msg> all = AllMessages();
  EXPECT_GT(all.size(), 300u);  // the scan finds the message tables
  std::map<std::pair<std::string, int>, std::string> ids;
  for (const Msg& m : all) {
    auto [it, fresh] = ids.insert({{m.sub, m.num}, m.where});
    EXPECT_TRUE(fresh) << m.where << ": " << m.sub << " " << m.num << " also at " << it->second;
    EXPECT_LT(m.num, 1024) << m.where;
    EXPECT_EQ(m.argc, Placeholders(m.text)) << m.where << ": \"" << m.text << "\"";
  }
}

TEST(MessagesTest, PlaceholderCount) {
  EXPECT_EQ(Placeholders("plain"), 0);
  EXPECT_EQ(Placeholders("%a% and %b%"), 2);
  EXPECT_EQ(Placeholders("100%% of %file%"), 1);
  EXPECT_EQ(Placeholders("%a%[ (%b%)]"), 2);
  EXPECT_EQ(Placeholders("%x% again %x%"), 1);
  EXPECT_EQ(Placeholders("%a%%b%"), 2);
}

}  // namespace
