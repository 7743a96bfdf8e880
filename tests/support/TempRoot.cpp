/*
 * Makes a uniquely named folder under /dev/shm, or under /tmp when that is not writable, and swaps
 * PELTO_ROOT over to it until destruction.
 */
#include "support/TempRoot.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace TestSupport {

TempRoot::TempRoot() {
  std::string const base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = base + "/counters-test-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary root");
  path_ = pattern;
  // Copied before setenv, which may invalidate the string getenv returned. An unset variable
  // leaves the optional empty, so the destructor unsets it again.
  if (char const* old = ::getenv("PELTO_ROOT")) previous_ = old;
  ::setenv("PELTO_ROOT", path_.c_str(), 1);
}

TempRoot::~TempRoot() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  if (previous_)
    ::setenv("PELTO_ROOT", previous_->c_str(), 1);
  else
    ::unsetenv("PELTO_ROOT");
}

}  // namespace TestSupport
