#pragma once
// The attribute log: an entity's state and its later changes as bytes, from which another
// process rebuilds it through the same mutators. Carrying the bytes is the host's job.
//
//   Kiv::AttributeLogWriter out(catalogue, [&](std::string const& m) { socket.send(m); });
//   Kiv::AttributeLogReader in;   ...   in.apply(message);   in.root() is the replica
//
// The replica's reactors hear what the source's heard, in the same order, and after every
// message the replica's state equals the source's. A type is replicated when it lists its
// constructor attributes' types with KIV_REPLICATED.
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/kiv/Collection.h"

namespace Kiv {

/// One constructor argument, which the log carries as a text of its own.
template <class A>
A decodeArgument(LogReader& r) {
  LogReader one = r.inner();
  A value = decodeEntry<A>(one);
  one.finish();
  return value;
}

template <class Self, class... A>
Ptr<Entity> constructFromLog(Name const& name, LogReader& r) {
  std::tuple<A...> args{decodeArgument<A>(r)...};  // braces: read in order
  return std::apply(
      [&](A const&... a) -> Ptr<Entity> {
        if constexpr (std::is_constructible_v<Self, Name const&, A const&...>) {
          return make<Self>(name, a...);
        } else {
          return make<Self>(a...);
        }
      },
      args);
}

class AttributeLogWriter {
 public:
  using Sink = std::function<void(std::string const&)>;
  /// Sends the state of `root` and its children at once, then every change as it happens. A
  /// member that leaves the tree is no longer followed.
  AttributeLogWriter(Ptr<Entity> root, Sink sink);
  ~AttributeLogWriter();
  AttributeLogWriter(AttributeLogWriter const&) = delete;
  AttributeLogWriter& operator=(AttributeLogWriter const&) = delete;

 private:
  class Adapter;
  friend struct EncodeContext;
  void attach(Entity& entity, std::string const& path);
  Adapter* adapterOf(Entity const& entity) const;
  void send(std::string const& path, AttributeId id, std::function<void(LogWriter&)> const& write);

  Ptr<Entity> root_;
  Sink sink_;
  std::vector<std::unique_ptr<Adapter>> adapters_;
  size_t sweepAt_ = 64;
};

class AttributeLogReader {
 public:
  /// Applies one message whole; a damaged or unknown message changes nothing and returns false.
  /// The first snapshot makes the replica; a later one, from a restarted writer, is applied to
  /// it through the mutators: what changed is notified, what it no longer has is removed.
  bool apply(std::string const& message);
  Ptr<Entity> const& root() const { return root_; }
  U64 refused() const { return refused_; }

 private:
  Ptr<Entity> root_;
  U64 refused_ = 0;
};

}  // namespace Kiv

/// Makes a type buildable from the attribute log: the types of its constructor attributes, in
/// constructor order (the entity name, when the constructor takes one first, is implied).
#define KIV_REPLICATED(...)                                                                    \
 private:                                                                                      \
  static inline bool const kivReplicated_ =                                                    \
      (kivTypeInfo().construct = &::Kiv::constructFromLog<KivSelf __VA_OPT__(, ) __VA_ARGS__>, \
       true);                                                                                  \
                                                                                               \
 public:
