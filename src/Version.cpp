// The library's version, and a symbol so that the product library always has a unit. The build
// passes the version in, from the one place it is written.
namespace Counters {
char const* version() { return COUNTERS_VERSION; }
}  // namespace Counters
