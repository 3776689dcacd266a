// What a parsed command line's error texts (cmdline::parser::errors) mean to a program that
// answers them: --help and --version (not declared options, so the parser calls them unknown),
// the first unknown option, the first option given without a value or with one it cannot take.
// "need option" texts are left out: every option is declared required, so they only list the
// options that were not given. Pure function of the texts.
#pragma once

#include <string>
#include <vector>

#include "src/global_config/cmdline.h"

namespace cmdline {

struct ErrorSummary {
  bool help = false;     // --help or -h
  bool version = false;  // --version
  std::string unknown;   // the first unknown option as given ("--frob", "-x"); empty when none
  // The first refused value in words ("invalid value 'abc' for option --mode", "option --mode
  // needs a value"); empty when none.
  std::string refused;
  // The parser's texts without the "need option" ones.
  std::vector<std::string> errors;
};

ErrorSummary SummarizeErrors(const parser& parsed);

}  // namespace cmdline
