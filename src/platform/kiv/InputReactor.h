#pragma once
// The nested reactors of a state machine: one per input, with a back pointer to the machine.
//
//   struct KivConfig : Kiv::InputReactor<HwReaderSm, Config::NotifieeConst> {
//     using InputReactor::InputReactor;
//     void onPeriodPoll() override { sm().handlePeriodPoll(); }
//   };
//   kivConfig_ = std::make_unique<KivConfig>(this, config);
//
// The reactor holds a counted reference to its input and hears it from its construction on,
// also while the machine is still being constructed; creating it runs no handler. Tearing the
// machine down makes it a zombie and clears the back pointer: a reactor that is a zombie or has
// lost its machine hears nothing, so its hooks never need to ask.
// One reactor per entry of a directory is a Kiv::ReactorMap.
#include <memory>
#include <utility>

#include "platform/kiv/Activity.h"
#include "platform/kiv/HashMap.h"
#include "platform/kiv/Notifiee.h"

namespace Kiv {

template <class Sm, class Base>
class InputReactor : public Base {
 public:
  using Input = typename Base::Notifier;

  InputReactor(Sm* sm, Ptr<Input> input) : sm_(sm) {
    this->kivOrphanIs(sm == nullptr);
    inputIs(std::move(input));
  }
  ~InputReactor() override { this->notifierIs(static_cast<PtrInterface const*>(nullptr)); }

  /// The machine; a hook of a reactor whose machine is gone is a fault.
  Sm& sm() const {
    KIV_ASSERT(sm_);
    return *sm_;
  }
  Sm* smPtr() const { return sm_; }
  void smIs(Sm* sm) {
    sm_ = sm;
    this->kivOrphanIs(sm == nullptr);
  }
  /// True while the reactor has its machine and is not torn down.
  bool live() const { return sm_ && !this->isZombie(); }

  /// A deferral of keyed hooks (see Deferral) that delivers to the machine while the reactor
  /// hears: a single pending key to `one`, several to `all`.
  ///   Kiv::Deferral<Lanx::IntfId> deferral =
  ///       deferralTo<Lanx::IntfId>(&Sm::handleIntfCounterDir, &Sm::handleIntfCounterDir);
  template <class K>
  Deferral<K> deferralTo(void (Sm::*one)(K), void (Sm::*all)()) {
    return Deferral<K>(
        *this, 0, [this, one](K const& key) { (sm().*one)(key); }, [this, all] { (sm().*all)(); });
  }

  Ptr<Input> const& input() const { return input_; }
  /// Rebinds to another input (or none) without running a handler.
  void inputIs(Ptr<Input> input) {
    input_ = std::move(input);
    this->notifierIs(static_cast<PtrInterface const*>(input_.ptr()));
  }

 private:
  Sm* sm_;
  Ptr<Input> input_;
};

/// Points a machine's reactor at `input`: none drops the reactor, the first input makes it (for
/// `sm`), a later one rebinds it without running a handler. True when it made the reactor.
///   if (!dir) intfConfigDirDel(); else if (Kiv::reactorInputIs(kivIntfConfigDir_, this, dir)) ...
template <class R, class Sm>
bool reactorInputIs(std::unique_ptr<R>& reactor, Sm* sm, Ptr<typename R::Input> input) {
  if (!input) {
    reactor.reset();
    return false;
  }
  if (reactor) {
    reactor->inputIs(std::move(input));
    return false;
  }
  reactor = std::make_unique<R>(sm, std::move(input));
  return true;
}

/// Reactors keyed by the entries they watch, owned by the map.
template <class K, class R>
class ReactorMap {
 public:
  R* find(K const& key) const {
    auto const* found = reactors_.find(key);
    return found ? found->get() : nullptr;
  }
  /// Returns the reactor of `key`, creating it from `args` when there is none.
  template <class... A>
  R& ensure(K const& key, A&&... args) {
    if (R* found = find(key)) return *found;
    return *reactors_.insert(key, std::make_unique<R>(std::forward<A>(args)...)).first->get();
  }
  void erase(K const& key) { reactors_.erase(key); }
  void clear() { reactors_.clear(); }
  size_t size() const { return reactors_.size(); }
  /// Calls `f(key, reactor)` for every reactor in the map's order.
  template <class F>
  void forEach(F&& f) const {
    for (auto it = reactors_.begin(); !it.atEnd(); ++it) f(it.key(), *it.value());
  }

 private:
  HashMap<K, std::unique_ptr<R>> reactors_;
};

}  // namespace Kiv
