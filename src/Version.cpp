// The library's version, and a symbol so that the product library always has a unit.
namespace Counters {
char const* version() { return "1.0"; }
}  // namespace Counters
