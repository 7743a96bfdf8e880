#pragma once
// A short table of published values beside the chip's true totals. Each cell shows the
// published value and, where it differs, what the chip counted.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/kiv/Kiv.h"

namespace Demo {

class Report {
 public:
  Report(std::string title, std::vector<std::string> columns)
      : title_(std::move(title)), columns_(std::move(columns)) {}

  struct Cell {
    U64 published;
    U64 chip;
  };
  void row(std::string name, std::vector<Cell> cells) {
    for (Cell const& c : cells) wrong_ += c.published != c.chip;
    rows_.push_back({std::move(name), std::move(cells)});
  }
  /// Prints the table; true when every published value is the chip's.
  bool print() const {
    std::printf("\n%s\n  %-28s", title_.c_str(), "");
    for (auto const& c : columns_) std::printf(" %17s", c.c_str());
    std::printf("\n");
    for (auto const& [name, cells] : rows_) {
      std::printf("  %-28s", name.c_str());
      for (Cell const& c : cells) {
        std::string text = std::to_string(c.published);
        if (c.published != c.chip) text += " (chip " + std::to_string(c.chip) + ")";
        std::printf(" %17s", text.c_str());
      }
      std::printf("\n");
    }
    std::printf("  %s\n", wrong_ ? "WRONG: the values in brackets are the chip's"
                                 : "every value equals the chip's");
    return wrong_ == 0;
  }

 private:
  std::string title_;
  std::vector<std::string> columns_;
  std::vector<std::pair<std::string, std::vector<Cell>>> rows_;
  unsigned wrong_ = 0;
};

}  // namespace Demo
