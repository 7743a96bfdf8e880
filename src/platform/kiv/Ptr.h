#pragma once
// Counted pointers. Every entity, state machine and helper is held through Kiv::Ptr.
#include <cstddef>
#include <functional>
#include <utility>

#include "platform/kiv/Exception.h"
#include "platform/kiv/Types.h"

namespace Kiv {

class NotifieeBase;
struct ReactorList;
class TypeInfo;

/// Base of every reference-counted object. The count starts at 0; the first Ptr takes it to 1
/// and the last one to go calls zeroReferencesIs(), which deletes the object. Single-threaded.
class PtrInterface {
 public:
  PtrInterface() = default;
  PtrInterface(PtrInterface const&) = delete;
  PtrInterface& operator=(PtrInterface const&) = delete;
  /// Detaches every reactor still bound to the object.
  virtual ~PtrInterface();

  U32 refCount() const { return refs_; }
  void newRef() const { ++refs_; }
  void deleteRef() const {
    // Once the object is being deleted, references taken and dropped by the reactors that hear
    // its teardown must not delete it again.
    if (--refs_ == 0 && !dying_ && unownedWalks_ == 0)
      const_cast<PtrInterface*>(this)->zeroReferencesIs(true);
  }
  /// True from the moment the object's deletion begins.
  bool kivDying() const { return dying_; }

 protected:
  /// Called when the last reference goes. The default tells the reactors (onZeroReferences) and
  /// deletes the object, unless a reactor took a new reference.
  virtual void zeroReferencesIs(bool);
  /// Deletes the object; references taken during its teardown no longer count.
  void kivDelete() {
    dying_ = true;
    delete this;
  }

 public:
  /// The reactors bound to this object, registered ones first in notification order; null until
  /// the first reactor binds. Framework use.
  ReactorList* kivReactors() const { return reactors_; }
  ReactorList& kivReactorsIs() const;
  /// The registered type of the object (see Registry.h); the base answers a generic entry.
  virtual TypeInfo const& fwkType() const;
  static TypeInfo& kivTypeInfo();
  /// Called by every generated mutator that changed something; entities advance their version.
  virtual void kivChanged() {}

 private:
  // The narrow members last, so that a derived class's own narrow members fill the bytes after
  // them.
  mutable ReactorList* reactors_ = nullptr;
  mutable U32 refs_ = 0;
  mutable bool dying_ = false;
  // Notification walks over the object while no Ptr held it (construction, teardown): a
  // reference that a reactor takes and drops meanwhile must not delete it.
  mutable U8 unownedWalks_ = 0;
  friend class NotificationWalk;
};

template <class T>
class Ptr {
 public:
  using element_type = T;
  Ptr() = default;
  Ptr(std::nullptr_t) {}
  Ptr(T* raw) : raw_(raw) { acquire(); }
  Ptr(Ptr const& other) : raw_(other.raw_) { acquire(); }
  Ptr(Ptr&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
  template <class U>
  Ptr(Ptr<U> const& other) : raw_(other.ptr()) {
    acquire();
  }
  ~Ptr() { release(); }

  Ptr& operator=(Ptr const& other) {
    Ptr(other).swap(*this);
    return *this;
  }
  Ptr& operator=(Ptr&& other) noexcept {
    Ptr(std::move(other)).swap(*this);
    return *this;
  }
  void swap(Ptr& other) noexcept { std::swap(raw_, other.raw_); }

  T* ptr() const { return raw_; }
  T* operator->() const { return raw_; }
  T& operator*() const { return *raw_; }
  explicit operator bool() const { return raw_ != nullptr; }
  bool operator!() const { return raw_ == nullptr; }

  template <class U>
  bool operator==(Ptr<U> const& other) const {
    return raw_ == other.ptr();
  }
  bool operator==(std::nullptr_t) const { return raw_ == nullptr; }
  bool operator==(T const* other) const { return raw_ == other; }

 private:
  void acquire() const {
    if (raw_) raw_->newRef();
  }
  void release() {
    if (auto* raw = std::exchange(raw_, nullptr)) raw->deleteRef();
  }
  T* raw_ = nullptr;
};

template <class T, class... Args>
Ptr<T> make(Args&&... args) {
  return Ptr<T>(new T(std::forward<Args>(args)...));
}

template <class To, class From>
Ptr<To> ptr_cast(Ptr<From> const& from) {
  return Ptr<To>(dynamic_cast<To*>(from.ptr()));
}

template <class To, class From>
Ptr<To> ptr_const_cast(Ptr<From> const& from) {
  return Ptr<To>(const_cast<To*>(from.ptr()));
}

/// Returns `p` or raises the range exception "null ValidPtr" when it is empty.
template <class T>
Ptr<T> const& validPtr(Ptr<T> const& p) {
  if (!p) throwRangeException("null ValidPtr");
  return p;
}

}  // namespace Kiv

template <class T>
struct std::hash<Kiv::Ptr<T>> {
  std::size_t operator()(Kiv::Ptr<T> const& p) const { return std::hash<T*>()(p.ptr()); }
};
