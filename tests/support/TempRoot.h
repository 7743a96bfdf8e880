#pragma once
// A temporary shared-memory root: a fresh folder on the system tmpfs that PELTO_ROOT points to
// for the life of the object. The folder and everything in it are removed afterwards, and the
// previous PELTO_ROOT comes back.
#include <optional>
#include <string>

namespace TestSupport {

class TempRoot {
 public:
  TempRoot();
  TempRoot(TempRoot const&) = delete;
  TempRoot& operator=(TempRoot const&) = delete;
  ~TempRoot();

  std::string const& path() const { return path_; }
  /// The path of `relative` under the root.
  std::string pathOf(std::string const& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
  std::optional<std::string> previous_;
};

}  // namespace TestSupport
