// Writes the manual page of the script language, mailsift.msf(5), from docs/language.md at
// build time, so that the page and the reference never differ. Only the Markdown the
// reference uses is read: headings, paragraphs, fenced blocks, lists, tables, code spans,
// bold text and links (which keep their text).
//
//   md_to_man LANGUAGE.md OUTPUT.5 VERSION DATE
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Text as roff reads it literally: backslashes escaped, and hyphens as minus signs where
// they are typed (code, options).
std::string Escaped(const std::string& text, bool code) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0xC0) {  // a UTF-8 sequence: its code point as a roff glyph name
      int more = u >= 0xF0 ? 3 : u >= 0xE0 ? 2 : 1;
      uint32_t point = u & (0x3F >> more);
      for (int k = 0; k < more && i + 1 < text.size(); ++k) point = (point << 6) | (text[++i] & 0x3F);
      char name[16];
      std::snprintf(name, sizeof name, "\\[u%04X]", point);
      out += name;
    } else if (c == '\\') {
      out += "\\e";
    } else if (c == '-' && code) {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

// One line of running text: code spans bold, bold text bold, links as their text.
std::string Inline(const std::string& line) {
  std::string out;
  for (size_t i = 0; i < line.size();) {
    if (line[i] == '`') {
      size_t end = line.find('`', i + 1);
      if (end != std::string::npos) {
        out += "\\fB" + Escaped(line.substr(i + 1, end - i - 1), true) + "\\fR";
        i = end + 1;
        continue;
      }
    }
    if (line.compare(i, 2, "**") == 0) {
      size_t end = line.find("**", i + 2);
      if (end != std::string::npos) {
        out += "\\fB" + Inline(line.substr(i + 2, end - i - 2)) + "\\fR";
        i = end + 2;
        continue;
      }
    }
    if (line[i] == '[') {
      size_t close = line.find("](", i);
      size_t end = close == std::string::npos ? close : line.find(')', close);
      if (end != std::string::npos) {
        out += Inline(line.substr(i + 1, close - i - 1));
        i = end + 1;
        continue;
      }
    }
    out += Escaped(std::string(1, line[i]), false);
    ++i;
  }
  // A line that begins with a dot or a quote would be read as a request.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  std::string cell;
  bool code = false;
  for (size_t i = 1; i < row.size(); ++i) {
    char c = row[i];
    if (c == '`') code = !code;
    if (c == '|' && !code && (i == 0 || row[i - 1] != '\\')) {
      size_t a = cell.find_first_not_of(' ');
      size_t b = cell.find_last_not_of(' ');
      cells.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
      cell.clear();
    } else {
      cell += c;
    }
  }
  return cells;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: md_to_man LANGUAGE.md OUTPUT.5 VERSION DATE\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "md_to_man: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::ostringstream out;
  out << ".\\\" Made from docs/language.md by tools/md_to_man.cpp when mailsift is built.\n"
      << ".TH MAILSIFT.MSF 5 \"" << argv[4] << "\" \"mailsift " << argv[3] << "\" \"File Formats\"\n"
      << ".SH NAME\nmailsift.msf \\- the mailsift script language\n"
      << ".SH SYNOPSIS\n.B mailsift\n.I script.msf\n.RB [ /r\\fIroot\\fP ]\n.RB [ /v ]\n"
      << ".SH DESCRIPTION\n";
  std::string line;
  bool inFence = false;
  bool skipping = false;   // the contents list: links into the Markdown page
  bool inTable = false;
  bool paragraph = false;  // running text has begun since the last break
  bool first = true;       // the page's title line
  size_t fenceIndent = 0;  // the open fence's indentation, taken off its lines
  while (std::getline(in, line)) {
    size_t indent = line.find_first_not_of(' ');
    bool fence = indent != std::string::npos && line.compare(indent, 3, "```") == 0;
    if (inFence) {
      if (fence) {
        out << ".fi\n.RE\n";
        inFence = false;
      } else if (!skipping) {
        std::string text = Escaped(line.substr(std::min(line.size(), fenceIndent)), false);
        if (!text.empty() && (text[0] == '.' || text[0] == '\'')) text = "\\&" + text;
        out << text << "\n";
      }
      continue;
    }
    if (StartsWith(line, "# ")) {
      if (!first) out << ".SH " << Upper(Inline(line.substr(2))) << "\n";
      first = false;
      continue;
    }
    if (StartsWith(line, "## ")) {
      skipping = line == "## Contents";
      if (!skipping) out << ".SH " << Upper(Inline(line.substr(3))) << "\n";
      paragraph = inTable = false;
      continue;
    }
    if (skipping) continue;
    if (StartsWith(line, "### ")) {
      out << ".SS " << Inline(line.substr(4)) << "\n";
      paragraph = inTable = false;
      continue;
    }
    if (fence) {
      out << ".PP\n.RS 4\n.nf\n";
      inFence = true;
      fenceIndent = indent;
      paragraph = false;
      continue;
    }
    if (StartsWith(line, "<!--")) continue;
    if (line.empty()) {
      paragraph = inTable = false;
      continue;
    }
    if (line[0] == '|') {
      if (line.find("---") != std::string::npos && line.find_first_not_of("|-: ") == std::string::npos) continue;
      std::vector<std::string> cells = Cells(line);
      if (!inTable) {  // the heading row
        inTable = true;
        continue;
      }
      if (cells.empty()) continue;
      out << ".TP\n" << Inline(cells[0]) << "\n";
      std::string rest;
      for (size_t i = 1; i < cells.size(); ++i) rest += (i > 1 ? "; " : "") + cells[i];
      out << Inline(rest) << "\n";
      continue;
    }
    size_t lead = line.find_first_not_of(' ');
    std::string text = line.substr(lead);
    if (StartsWith(text, "- ")) {
      out << ".IP \\(bu 2\n" << Inline(text.substr(2)) << "\n";
      paragraph = true;
      continue;
    }
    size_t dot = text.find(". ");
    if (dot != std::string::npos && dot > 0 && dot < 3 && text.find_first_not_of("0123456789") == dot) {
      out << ".IP " << text.substr(0, dot + 1) << " 4\n" << Inline(text.substr(dot + 2)) << "\n";
      paragraph = true;
      continue;
    }
    if (!paragraph) out << (lead > 0 ? "" : ".PP\n");
    paragraph = true;
    out << Inline(text) << "\n";
  }
  out << ".SH SEE ALSO\n.BR mailsift (1)\n";
  std::ofstream file(argv[2]);
  file << out.str();
  file.close();
  if (!file) {
    std::cerr << "md_to_man: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
