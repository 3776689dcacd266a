#include "platform/process/command_line.h"

#include "platform/base/wide.h"
#include "platform/process/self_process.h"

namespace platform {
namespace {

bool IsSeparator(wchar_t c) { return c == L' ' || c == L'\t'; }

// Parses ordinary arguments from `pos` on and appends them to `out`.
void ParseArguments(std::wstring_view s, size_t pos, std::vector<std::wstring>& out) {
  while (pos < s.size() && IsSeparator(s[pos])) ++pos;
  if (pos >= s.size()) return;

  std::wstring arg;
  int quotes = 0;       // 0 outside a quoted part, 1 inside; 2 transiently during a run
  size_t backslashes = 0;
  while (pos < s.size()) {
    const wchar_t c = s[pos];
    if (IsSeparator(c) && quotes == 0) {
      out.push_back(std::move(arg));
      arg.clear();
      backslashes = 0;
      while (pos < s.size() && IsSeparator(s[pos])) ++pos;
      if (pos >= s.size()) return;
      continue;
    }
    if (c == L'\\') {
      arg.push_back(c);
      ++backslashes;
      ++pos;
      continue;
    }
    if (c != L'"') {
      arg.push_back(c);
      backslashes = 0;
      ++pos;
      continue;
    }
    // A double quote: first the backslashes before it.
    arg.resize(arg.size() - backslashes / 2);
    if (backslashes % 2 == 1) {
      arg.back() = L'"';  // the odd backslash becomes the literal quote
    } else {
      ++quotes;
    }
    backslashes = 0;
    ++pos;
    // A run of further quotes: every third one counting the open state is literal.
    while (pos < s.size() && s[pos] == L'"') {
      if (++quotes == 3) {
        arg.push_back(L'"');
        quotes = 0;
      }
      ++pos;
    }
    if (quotes == 2) quotes = 0;
  }
  out.push_back(std::move(arg));
}

bool NeedsQuotes(std::wstring_view a) {
  if (a.empty()) return true;
  return a.find_first_of(L" \t\n\v\"") != std::wstring_view::npos;
}

}  // namespace

std::vector<std::wstring> SplitCommandLine(std::wstring_view line) {
  std::vector<std::wstring> out;
  if (line.empty()) {
    out.push_back(WideFromPath(SelfExePath()));
    return out;
  }
  // Leading blanks are not skipped for the program name: a line that starts with a blank has
  // an empty program name.
  size_t pos = 0;
  std::wstring program;
  if (line[0] == L'"') {
    pos = 1;
    while (pos < line.size() && line[pos] != L'"') program.push_back(line[pos++]);
    if (pos < line.size()) ++pos;  // the closing quote
  } else {
    while (pos < line.size() && !IsSeparator(line[pos])) program.push_back(line[pos++]);
  }
  out.push_back(std::move(program));
  ParseArguments(line, pos, out);
  return out;
}

std::vector<std::wstring> SplitArguments(std::wstring_view parameters) {
  std::vector<std::wstring> out;
  ParseArguments(parameters, 0, out);
  return out;
}

std::wstring QuoteArgument(std::wstring_view a) {
  if (!NeedsQuotes(a)) return std::wstring(a);
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::wstring JoinArguments(const std::vector<std::wstring>& arguments) {
  std::wstring out;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) out.push_back(L' ');
    out += QuoteArgument(arguments[i]);
  }
  return out;
}

std::wstring JoinCommandLine(std::wstring_view program, const std::vector<std::wstring>& arguments) {
  std::wstring name;
  for (wchar_t c : program)
    if (c != L'"') name.push_back(c);
  std::wstring out;
  if (name.empty() || name.find_first_of(L" \t") != std::wstring::npos) {
    out = L"\"" + name + L"\"";
  } else {
    out = name;
  }
  if (!arguments.empty()) {
    out.push_back(L' ');
    out += JoinArguments(arguments);
  }
  return out;
}

}  // namespace platform
