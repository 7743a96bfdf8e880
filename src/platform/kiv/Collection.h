#pragma once
// Keyed collections, one declaration each, with their whole family of operations. For the
// collection `cop` of IntfToCop, with KIV_COLLECTION_HOOKS(Cop, Lanx::IntfId) in its reactor base:
//
//   KIV_VALUE_COLLECTION(130, cop, Cop, Lanx::IntfId, U32);
//
// gives cop(key) (the default value when absent), copHas(key), copSize(), copIter(),
// copIterFrom(key) (a walk from the position a key has or would have), copCollection(),
// copIs(key, value) (notifies onCop(key) when the entry is new or changed), newCop(key, value)
// (no notification), copDel(key) and copDel(iterator) (notify after the removal and return the
// removed value; the default value without notification when absent), copDelAll(), copNotify(key)
// and the registry entry.
//
// The kinds: value (KIV_VALUE_COLLECTION), reference to an object made elsewhere
// (KIV_REFERENCE_COLLECTION: a null pointer deletes; KIV_KEYED_REFERENCE_COLLECTION: the key is an
// attribute of the referenced object and a null pointer is refused), instantiating
// (KIV_INSTANTIATING_COLLECTION: the collection creates its members as children), array
// (KIV_ARRAY_COLLECTION). Each keyed kind iterates in hash order; the ORDERED_ forms iterate in
// ascending key order and the QUEUE_ forms in insertion order. The FLAT_ forms iterate in
// ascending key order too, from arrays (see FlatMap.h): for collections of bounded size that
// are walked far more often than changed. The FLAT_HASH_ forms keep the hash order of the plain
// forms, from arrays likewise.
#include <array>
#include <sstream>
#include <tuple>
#include <vector>

#include "platform/kiv/Attribute.h"
#include "platform/kiv/FlatMap.h"
#include "platform/kiv/HashMap.h"
#include "platform/kiv/OrderedMap.h"

namespace Kiv {

template <class Entry>
concept EntityPtr = requires(Entry e) {
  static_cast<Entity const*>(e.ptr());
};

/// How a collection record changed its entry: removed, set with notification, or inserted
/// without one by a `new...` operation.
enum LogOp : U8 { logRemoved = 0, logSet = 1, logInserted = 2 };

// Defined in AttrLog.cpp.
/// A reference to an entity: its path when it is in the logged tree (the root's is empty), a
/// back-reference when the message already carries it, and otherwise the entity itself, so that
/// a replica gets the referenced object with its attributes.
void encodeEntity(LogWriter& w, Entity const* entity);
Ptr<Entity> decodeEntity(LogReader& r);
/// A member of an instantiating collection, whole. Applied to a replica that holds `held` under
/// the same key, a snapshot of the same member merges into it and gives null.
void encodeMember(LogWriter& w, Entity const& entity);
Ptr<Entity> decodeMember(LogReader& r, Entity* held, AttributeId id, std::string const& key);
/// True when a snapshot applied to an existing replica gives, in `fresh`, the entity that the
/// replica already holds as `held`: the entry then stays as it is.
bool sameReplicaEntity(LogReader& r, Entity const* held, Entity const* fresh);

template <class K>
std::string logKey(K const& key) {
  LogWriter w;
  encode(w, key);
  return w.take();
}
template <class K>
K logKeyDecode(LogReader& r) {
  K const key = decode(r, static_cast<K*>(nullptr));
  r.finish();
  return key;
}

/// A collection record starts with the entry's key and what happened to it.
template <class K>
void writeRecordHead(LogWriter& w, K const& key, LogOp op) {
  w.text(logKey(key));
  w.raw(U8{op});
}
template <class K>
struct RecordHead {
  std::string keyBytes;
  K key;
  LogOp op;
};
template <class K>
RecordHead<K> readRecordHead(LogReader& r) {
  std::string keyBytes = r.text();
  LogReader keyReader(keyBytes, r.context());
  K key = logKeyDecode<K>(keyReader);
  U8 const op = r.raw<U8>();
  if (op > logInserted) throwRangeException("attribute log record kind unknown");
  if (op == logRemoved) r.finish();
  return RecordHead<K>{std::move(keyBytes), std::move(key), static_cast<LogOp>(op)};
}

template <class T>
void encodeEntry(LogWriter& w, T const& value) {
  if constexpr (EntityPtr<T>) {
    encodeEntity(w, value.ptr());
  } else {
    encode(w, value);
  }
}
template <class T>
T decodeEntry(LogReader& r) {
  if constexpr (EntityPtr<T>) {
    using Target = typename T::element_type;
    Ptr<Entity> entity = decodeEntity(r);
    T typed(dynamic_cast<Target*>(entity.ptr()));
    if (entity && !typed) throwRangeException("attribute log entity of another type");
    return typed;
  } else {
    return decode(r, static_cast<T*>(nullptr));
  }
}
template <class T>
concept EntryEncodable = EntityPtr<T> || Encodable<T>;

template <class Map>
String8 collectionText(Map const& map) {
  std::string text;
  for (auto it = map.begin(); !it.atEnd(); ++it) {
    text += textOf(it.key()) + ": ";
    if constexpr (EntityPtr<std::decay_t<decltype(it.value())>>) {
      text += it.value() ? textOf(it.value()->name()) : String8("null");
    } else {
      text += textOf(it.value());
    }
    text += "\n";
  }
  return String8(text);
}

/// Makes room for `count` entries in all in a map that keeps room ahead; other maps take none.
template <class Map>
void reserveRoom(Map& map, size_t count) {
  if constexpr (requires { map.reserve(count); }) map.reserve(count);
}

template <class R, class Map, class K, class V>
bool collectionSet(PtrInterface& self, AttributeId id, Map& map, K const& key, V const& value,
                   auto hook) {
  if (V const* stored = map.find(key); stored && *stored == value) return false;
  map.insert(key, value);
  changed(self);
  if constexpr (Encodable<K> && EntryEncodable<V>) {
    logChange(self, id, [&](LogWriter& w) {
      writeRecordHead(w, key, logSet);
      encodeEntry(w, value);
    });
  }
  notify<R>(self, id, hook);
  return true;
}

/// A `new...` operation: inserts or replaces without notification.
template <class Map, class K, class V>
void collectionInsert(PtrInterface& self, AttributeId id, Map& map, K const& key, V const& value) {
  map.insert(key, value);
  changed(self);
  if constexpr (Encodable<K> && EntryEncodable<V>) {
    logChange(self, id, [&](LogWriter& w) {
      writeRecordHead(w, key, logInserted);
      encodeEntry(w, value);
    });
  }
}

/// `key` is a copy: the caller's may live in the entry that goes.
template <class R, class Map, class K>
auto collectionDel(PtrInterface& self, AttributeId id, Map& map, K const key, auto hook,
                   auto onRemoved) {
  auto removed = map.erase(key);
  using V = std::decay_t<decltype(*removed)>;
  if (!removed) return V{};
  onRemoved(*removed);
  changed(self);
  if constexpr (Encodable<K>) {
    logChange(self, id, [&](LogWriter& w) { writeRecordHead(w, key, logRemoved); });
  }
  notify<R>(self, id, [&](R& r) { hook(r, key); });
  return std::move(*removed);
}

template <class Self, class Map, auto Member, auto Setter, auto Deleter>
bool registerCollection(AttributeId id, char const* name) {
  AttributeInfo info;
  info.id = id;
  info.name = name;
  info.kind = AttributeKind::collection;
  info.read = [](PtrInterface const& o) {
    return collectionText(static_cast<Self const&>(o).*Member);
  };
  using K = std::decay_t<decltype((static_cast<Self const*>(nullptr)->*Member).begin().key())>;
  using V = std::decay_t<decltype((static_cast<Self const*>(nullptr)->*Member).begin().value())>;
  if constexpr (Encodable<K> && EntryEncodable<V>) {
    info.logRefersToEntities = EntityPtr<V>;
    info.logState = [](PtrInterface const& o, LogRecords& records) {
      Map const& map = static_cast<Self const&>(o).*Member;
      for (auto it = map.begin(); !it.atEnd(); ++it)
        records.add([&](LogWriter& w) {
          writeRecordHead(w, it.key(), logSet);
          encodeEntry(w, it.value());
        });
    };
    info.logApply = [](PtrInterface& o, LogReader& r) {
      Self& self = static_cast<Self&>(o);
      auto const head = readRecordHead<K>(r);
      if (head.op == logRemoved) {
        Deleter(self, head.key);
        return;
      }
      V const value = decodeEntry<V>(r);
      r.finish();
      if constexpr (EntityPtr<V>) {
        V const* held = (self.*Member).find(head.key);
        if (head.op == logSet && held && sameReplicaEntity(r, held->ptr(), value.ptr())) return;
      }
      Setter(self, head.key, value, head.op == logSet);
    };
    info.logKeys = [](PtrInterface const& o) {
      std::vector<std::string> keys;
      Map const& map = static_cast<Self const&>(o).*Member;
      for (auto it = map.begin(); !it.atEnd(); ++it) keys.push_back(logKey(it.key()));
      return keys;
    };
    info.logRemove = [](PtrInterface& o, LogReader& r) {
      Deleter(static_cast<Self&>(o), logKeyDecode<K>(r));
    };
  }
  Self::kivTypeInfo().attributeIs(std::move(info));
  return true;
}

/// The re-creation check of an instantiating collection: the existing member's constructor
/// attributes against the arguments, in constructor order, the key excepted.
/// Each argument is compared in the attribute's own type, as the constructor would take it: a
/// literal 1 equals a stored U32 1, "rxDrops" a stored String8, and -1 a stored 4294967295.
template <class... A>
void checkReinstantiation(Entity const& existing, size_t keyPosition, A const&... args) {
  std::vector<ConstructorArgument> const given{constructorArgument(args)...};
  auto const constants = existing.fwkType().constructorAttributes();
  for (size_t i = 0; i < given.size() && i < constants.size(); ++i) {
    if (i == keyPosition) continue;
    AttributeInfo const& constant = *constants[i];
    std::optional<String8> const different = constant.differs ? constant.differs(existing, given[i])
                                             : constant.read(existing) == given[i].text
                                                 ? std::nullopt
                                                 : std::optional<String8>(given[i].text);
    if (different)
      throwNameInUseException(
          "Reinstantiating the entity with name " + valueToStrep(existing.name()) +
          " where constructor parameter attribute _" + constant.name +
          " has a different value of " + *different + " than the current value of " +
          constant.read(existing) + " not allowed");
  }
}

template <class V, class K, class... A>
Ptr<V> makeChild(K const& key, A const&... args) {
  if constexpr (std::is_constructible_v<V, A const&...>) {
    return make<V>(args...);
  } else {
    return make<V>(Name(keyName(key).str()), args...);
  }
}

template <class Self, class Map, auto Member, auto Setter, auto Deleter>
bool registerChildren(AttributeId id) {
  // Instantiating collections also let the attribute log reach their children.
  using K = std::decay_t<decltype((static_cast<Self const*>(nullptr)->*Member).begin().key())>;
  TypeInfo& type = Self::kivTypeInfo();
  AttributeInfo const* found = type.attribute(id);
  if (!found) return false;
  AttributeInfo info = *found;
  if constexpr (Encodable<K>) {
    info.logChild = [](PtrInterface const& o, LogReader& r) -> PtrInterface* {
      Map const& map = static_cast<Self const&>(o).*Member;
      auto const* child = map.find(logKeyDecode<K>(r));
      return child ? child->ptr() : nullptr;
    };
    // Members travel whole: they are the tree, not references into it.
    info.logRefersToEntities = false;
    info.logState = [](PtrInterface const& o, LogRecords& records) {
      Map const& map = static_cast<Self const&>(o).*Member;
      for (auto it = map.begin(); !it.atEnd(); ++it)
        records.add([&](LogWriter& w) {
          writeRecordHead(w, it.key(), logSet);
          encodeMember(w, *it.value());
        });
    };
    info.logApply = [id](PtrInterface& o, LogReader& r) {
      Self& self = static_cast<Self&>(o);
      auto const head = readRecordHead<K>(r);
      if (head.op == logRemoved) {
        Deleter(self, head.key);
        return;
      }
      auto const* held = (self.*Member).find(head.key);
      Ptr<Entity> member = decodeMember(r, held ? held->ptr() : nullptr, id, head.keyBytes);
      r.finish();
      if (!member) return;  // merged into the member held
      using Child = std::decay_t<decltype(*held->ptr())>;
      Ptr<Child> typed(dynamic_cast<Child*>(member.ptr()));
      if (!typed) throwRangeException("attribute log member of another type");
      Setter(self, head.key, typed, head.op == logSet);
    };
  }
  info.eachChild = [](PtrInterface const& o,
                      std::function<void(Entity&, std::string const&)> const& visit) {
    Map const& map = static_cast<Self const&>(o).*Member;
    for (auto it = map.begin(); !it.atEnd(); ++it) {
      std::string key;
      if constexpr (Encodable<K>) {
        LogWriter w;
        encode(w, it.key());
        key = w.take();
      }
      visit(*it.value(), key);
    }
  };
  type.attributeIs(std::move(info));
  return true;
}

inline void detachChild(Entity& child) { child.parentIs(nullptr, 0); }

template <class R, class V>
void arraySet(PtrInterface& self, AttributeId id, V& stored, size_t index, V const& value,
              auto hook) {
  if (stored == value) return;
  stored = value;
  changed(self);
  if constexpr (Encodable<V>) {
    logChange(self, id, [&](LogWriter& w) {
      w.text(logKey(static_cast<U32>(index)));
      encode(w, value);
    });
  }
  notify<R>(self, id, hook);
}

template <class Self, class V, size_t N, auto Member, auto Setter>
bool registerArray(AttributeId id, char const* name) {
  AttributeInfo info;
  info.id = id;
  info.name = name;
  info.kind = AttributeKind::collection;
  info.read = [](PtrInterface const& o) {
    std::string text;
    auto const& values = static_cast<Self const&>(o).*Member;
    for (size_t i = 0; i < N; ++i) text += std::to_string(i) + ": " + textOf(values[i]) + "\n";
    return String8(text);
  };
  if constexpr (Encodable<V>) {
    info.logState = [](PtrInterface const& o, LogRecords& records) {
      auto const& values = static_cast<Self const&>(o).*Member;
      for (size_t i = 0; i < N; ++i) {
        if (values[i] == V{}) continue;
        records.add([&](LogWriter& w) {
          w.text(logKey(static_cast<U32>(i)));
          encode(w, values[i]);
        });
      }
    };
    auto const index = [](LogReader& r) {
      U32 const i = logKeyDecode<U32>(r);
      if (i >= N) throwRangeException("attribute log array index out of range");
      return i;
    };
    info.logApply = [index](PtrInterface& o, LogReader& r) {
      LogReader keyReader = r.inner();
      U32 const i = index(keyReader);
      V const value = decode(r, static_cast<V*>(nullptr));
      r.finish();
      Setter(static_cast<Self&>(o), i, value);
    };
    info.logKeys = [](PtrInterface const& o) {
      std::vector<std::string> keys;
      auto const& values = static_cast<Self const&>(o).*Member;
      for (size_t i = 0; i < N; ++i)
        if (!(values[i] == V{})) keys.push_back(logKey(static_cast<U32>(i)));
      return keys;
    };
    info.logRemove = [index](PtrInterface& o, LogReader& r) {
      Setter(static_cast<Self&>(o), index(r), V{});
    };
  }
  Self::kivTypeInfo().attributeIs(std::move(info));
  return true;
}

/// Logs the adoption of a child by an instantiating collection, when its key has an encoding.
template <class K>
void logChild(PtrInterface const& self, AttributeId id, K const& key, LogOp op, Entity& child) {
  if constexpr (Encodable<K>) {
    forEachLogAdapter(self, id, [&](LogAdapterBase& adapter) {
      adapter.kivLogChild(id, logKey(key), op, child);
    });
  }
}

}  // namespace Kiv

/// The three hooks of a collection in its reactor base: the keyed one that the mutators call, and
/// the immediate and keyless whole-collection ones.
#define KIV_COLLECTION_HOOKS(Name, Key)    \
  virtual void on##Name(Key) {}            \
  virtual void on##Name##kivImmediate() {} \
  virtual void on##Name() {}

// Lookups, walks and notifier shared by every keyed kind. MapT is the map template; `virt` is
// `virtual` or empty, for the operations that a type lists as virtual.
#define KIV_COLLECTION_READERS(virt, id, name, Name, K, V, MapT)                               \
 private:                                                                                      \
  MapT<K, V> name##_;                                                                          \
                                                                                               \
 public:                                                                                       \
  using Name##Map = MapT<K, V>;                                                                \
  using Name##Iterator = typename MapT<K, V>::Iterator;                                        \
  bool name##Has(K const& key) const { return name##_.contains(key); }                         \
  size_t name##Size() const { return name##_.size(); }                                         \
  Name##Iterator name##Iter() const { return name##_.begin(); }                                \
  /* A walk from the position that `key` has or would have. */                                 \
  Name##Iterator name##IterFrom(K const& key) const { return name##_.lowerBound(key); }        \
  Name##Map const& name##Collection() const { return name##_; }                                \
  /* Room for `count` entries in all, for a map that keeps room ahead; others take no note. */ \
  void name##Reserve(size_t count) { ::Kiv::reserveRoom(name##_, count); }                     \
  virt void name##Notify(K const& key) const {                                                 \
    ::Kiv::notify<NotifieeConst>(*this, id, [&key](NotifieeConst& r) { r.on##Name(key); });    \
  }                                                                                            \
  /* One walk through the deleter by iterator; the iterator survives the removal of the entry  \
     it stands on, whatever reactors remove meanwhile. */                                      \
  void name##DelAll() {                                                                        \
    for (auto it = name##_.begin(); !it.atEnd();) {                                            \
      Name##Iterator const at = it;                                                            \
      ++it;                                                                                    \
      name##Del(at);                                                                           \
    }                                                                                          \
    while (!name##_.empty()) name##Del(name##_.begin()); /* added by reactors meanwhile */     \
  }                                                                                            \
  virt V name##Del(Name##Iterator const& at) {                                                 \
    if (at.atEnd()) return V{};                                                                \
    K const key = at.key();                                                                    \
    return name##Del(key);                                                                     \
  }

#define KIV_COLLECTION_REGISTRY(id, name, K, V, MapT)                                            \
 private:                                                                                        \
  static void kivSet_##name(KivSelf& self, K const& key, V const& value, bool notified) {        \
    self.kivLogSet_##name(key, value, notified);                                                 \
  }                                                                                              \
  static void kivDel_##name(KivSelf& self, K const& key) { self.name##Del(key); }                \
  static inline bool const kivAttribute_##name##_ =                                              \
      ::Kiv::registerCollection<KivSelf, MapT<K, V>, &KivSelf::name##_, &KivSelf::kivSet_##name, \
                                &KivSelf::kivDel_##name>(id, #name);                             \
                                                                                                 \
 public:

#define KIV_COLLECTION_DEL(virt, id, name, Name, K, V, onRemoved)                                 \
  virt V name##Del(K const& key) {                                                                \
    return ::Kiv::collectionDel<NotifieeConst>(                                                   \
        *this, id, name##_, key, [](NotifieeConst& r, K const& k) { r.on##Name(k); }, onRemoved); \
  }

// ---- value collections: a key mapped to a plain value

#define KIV_VALUE_COLLECTION_OF(id, name, Name, K, V, MapT) \
  KIV_VALUE_COLLECTION_V(, id, name, Name, K, V, MapT)
#define KIV_VALUE_COLLECTION_V(virt, id, name, Name, K, V, MapT)                        \
  KIV_COLLECTION_READERS(virt, id, name, Name, K, V, MapT)                              \
  V name(K const& key) const {                                                          \
    V const* found = name##_.find(key);                                                 \
    return found ? *found : V{};                                                        \
  }                                                                                     \
  virt void name##Is(K const& key, V const& value) {                                    \
    ::Kiv::collectionSet<NotifieeConst>(*this, id, name##_, key, value,                 \
                                        [&key](NotifieeConst& r) { r.on##Name(key); }); \
  }                                                                                     \
  void new##Name(K const& key, V const& value) {                                        \
    ::Kiv::collectionInsert(*this, id, name##_, key, value);                            \
  }                                                                                     \
  KIV_COLLECTION_DEL(virt, id, name, Name, K, V, [](V&) {})                             \
  void kivLogSet_##name(K const& key, V const& value, bool notified) {                  \
    notified ? name##Is(key, value) : new##Name(key, value);                            \
  }                                                                                     \
  KIV_COLLECTION_REGISTRY(id, name, K, V, MapT)

#define KIV_VALUE_COLLECTION(id, name, Name, K, V) \
  KIV_VALUE_COLLECTION_OF(id, name, Name, K, V, ::Kiv::HashMap)
#define KIV_ORDERED_VALUE_COLLECTION(id, name, Name, K, V) \
  KIV_VALUE_COLLECTION_OF(id, name, Name, K, V, ::Kiv::OrderedMap)
#define KIV_QUEUE_VALUE_COLLECTION(id, name, Name, K, V) \
  KIV_VALUE_COLLECTION_OF(id, name, Name, K, V, ::Kiv::QueueMap)
#define KIV_FLAT_VALUE_COLLECTION(id, name, Name, K, V) \
  KIV_VALUE_COLLECTION_OF(id, name, Name, K, V, ::Kiv::FlatMap)
#define KIV_FLAT_HASH_VALUE_COLLECTION(id, name, Name, K, V) \
  KIV_VALUE_COLLECTION_OF(id, name, Name, K, V, ::Kiv::FlatHashMap)
/// The same with a virtual setter, deleters and notifier.
#define KIV_VIRTUAL_VALUE_COLLECTION(id, name, Name, K, V) \
  KIV_VALUE_COLLECTION_V(virtual, id, name, Name, K, V, ::Kiv::HashMap)

// ---- reference collections: a key mapped to a counted reference to an object made elsewhere.
// nameIs(key, null) deletes the entry; the pointer already held changes nothing.

#define KIV_REFERENCE_COLLECTION_OF(id, name, Name, K, T, MapT)                         \
  KIV_COLLECTION_READERS(, id, name, Name, K, ::Kiv::Ptr<T>, MapT)                      \
  ::Kiv::Ptr<T> name(K const& key) const {                                              \
    ::Kiv::Ptr<T> const* found = name##_.find(key);                                     \
    return found ? *found : ::Kiv::Ptr<T>();                                            \
  }                                                                                     \
  void name##Is(K const& key, ::Kiv::Ptr<T> const& value) {                             \
    if (!value) {                                                                       \
      name##Del(key);                                                                   \
      return;                                                                           \
    }                                                                                   \
    ::Kiv::collectionSet<NotifieeConst>(*this, id, name##_, key, value,                 \
                                        [&key](NotifieeConst& r) { r.on##Name(key); }); \
  }                                                                                     \
  void new##Name(K const& key, ::Kiv::Ptr<T> const& value) {                            \
    ::Kiv::collectionInsert(*this, id, name##_, key, value);                            \
  }                                                                                     \
  KIV_COLLECTION_DEL(, id, name, Name, K, ::Kiv::Ptr<T>, [](::Kiv::Ptr<T>&) {})         \
  void kivLogSet_##name(K const& key, ::Kiv::Ptr<T> const& value, bool notified) {      \
    notified ? name##Is(key, value) : new##Name(key, value);                            \
  }                                                                                     \
  KIV_COLLECTION_REGISTRY(id, name, K, ::Kiv::Ptr<T>, MapT)

#define KIV_REFERENCE_COLLECTION(id, name, Name, K, T) \
  KIV_REFERENCE_COLLECTION_OF(id, name, Name, K, T, ::Kiv::HashMap)
#define KIV_ORDERED_REFERENCE_COLLECTION(id, name, Name, K, T) \
  KIV_REFERENCE_COLLECTION_OF(id, name, Name, K, T, ::Kiv::OrderedMap)
#define KIV_QUEUE_REFERENCE_COLLECTION(id, name, Name, K, T) \
  KIV_REFERENCE_COLLECTION_OF(id, name, Name, K, T, ::Kiv::QueueMap)

// ---- keyed reference collections: the key is an attribute of the referenced object
// (`keyOf` names its accessor); nameIs(p) takes only the pointer and refuses a null one.

#define KIV_KEYED_REFERENCE_COLLECTION_OF(id, name, Name, K, T, keyOf, MapT) \
  KIV_KEYED_REFERENCE_COLLECTION_V(, id, name, Name, K, T, keyOf, MapT)
#define KIV_KEYED_REFERENCE_COLLECTION_V(virt, id, name, Name, K, T, keyOf, MapT)       \
  KIV_COLLECTION_READERS(virt, id, name, Name, K, ::Kiv::Ptr<T>, MapT)                  \
  ::Kiv::Ptr<T> name(K const& key) const {                                              \
    ::Kiv::Ptr<T> const* found = name##_.find(key);                                     \
    return found ? *found : ::Kiv::Ptr<T>();                                            \
  }                                                                                     \
  virt void name##Is(::Kiv::Ptr<T> const& value) {                                      \
    if (!value)                                                                         \
      ::Kiv::throwRangeException("null _" #name " parameter to mutator for " +          \
                                 std::string(::Kiv::typeName<KivSelf>()) +              \
                                 "::" #name " not allowed\"");                          \
    K const key = value->keyOf();                                                       \
    ::Kiv::collectionSet<NotifieeConst>(*this, id, name##_, key, value,                 \
                                        [&key](NotifieeConst& r) { r.on##Name(key); }); \
  }                                                                                     \
  void new##Name(::Kiv::Ptr<T> const& value) {                                          \
    ::Kiv::collectionInsert(*this, id, name##_, value->keyOf(), value);                 \
  }                                                                                     \
  KIV_COLLECTION_DEL(virt, id, name, Name, K, ::Kiv::Ptr<T>, [](::Kiv::Ptr<T>&) {})     \
  void kivLogSet_##name(K const& key, ::Kiv::Ptr<T> const& value, bool notified) {      \
    if (!value || !(value->keyOf() == key))                                             \
      ::Kiv::throwRangeException("attribute log entry of " #name " under another key"); \
    notified ? name##Is(value) : new##Name(value);                                      \
  }                                                                                     \
  KIV_COLLECTION_REGISTRY(id, name, K, ::Kiv::Ptr<T>, MapT)

#define KIV_KEYED_REFERENCE_COLLECTION(id, name, Name, K, T, keyOf) \
  KIV_KEYED_REFERENCE_COLLECTION_OF(id, name, Name, K, T, keyOf, ::Kiv::HashMap)
#define KIV_ORDERED_KEYED_REFERENCE_COLLECTION(id, name, Name, K, T, keyOf) \
  KIV_KEYED_REFERENCE_COLLECTION_OF(id, name, Name, K, T, keyOf, ::Kiv::OrderedMap)
#define KIV_QUEUE_KEYED_REFERENCE_COLLECTION(id, name, Name, K, T, keyOf) \
  KIV_KEYED_REFERENCE_COLLECTION_OF(id, name, Name, K, T, keyOf, ::Kiv::QueueMap)
#define KIV_FLAT_HASH_KEYED_REFERENCE_COLLECTION(id, name, Name, K, T, keyOf) \
  KIV_KEYED_REFERENCE_COLLECTION_OF(id, name, Name, K, T, keyOf, ::Kiv::FlatHashMap)
/// The same with a virtual setter, deleters and notifier.
#define KIV_VIRTUAL_ORDERED_KEYED_REFERENCE_COLLECTION(id, name, Name, K, T, keyOf) \
  KIV_KEYED_REFERENCE_COLLECTION_V(virtual, id, name, Name, K, T, keyOf, ::Kiv::OrderedMap)
#define KIV_VIRTUAL_FLAT_KEYED_REFERENCE_COLLECTION(id, name, Name, K, T, keyOf) \
  KIV_KEYED_REFERENCE_COLLECTION_V(virtual, id, name, Name, K, T, keyOf, ::Kiv::FlatMap)

// ---- instantiating collections: the collection creates its members as its children.
// nameIs(args...) is create-or-return: the key is argument `keyAt` (0-based); an existing member
// whose constructor attributes differ from the arguments is refused with the name-in-use
// exception. A member is constructed from the arguments, or, when it takes its name first, from
// its key's text followed by the arguments.
//
// The VIRTUAL_ forms make nameIs, nameDel (both forms) and nameNotify virtual, and name
// nameIs's parameters, since a virtual operation has a fixed signature:
//   KIV_VIRTUAL_ORDERED_INSTANTIATING_COLLECTION(269, field, Field, Kiv::String8,
//       CounterFieldDescriptor, 1, (U32 index, Kiv::String8 fieldName, ...), (index, fieldName,
//       ...));

#define KIV_INSTANTIATING_COLLECTION_BODY(virt, id, name, Name, K, T, keyAt, MapT)      \
  KIV_COLLECTION_READERS(virt, id, name, Name, K, ::Kiv::Ptr<T>, MapT)                  \
  ::Kiv::Ptr<T> name(K const& key) const {                                              \
    ::Kiv::Ptr<T> const* found = name##_.find(key);                                     \
    return found ? *found : ::Kiv::Ptr<T>();                                            \
  }                                                                                     \
  template <class... A>                                                                 \
  ::Kiv::Ptr<T> kivCreateOrReturn_##name(A const&... args) {                            \
    K const key(std::get<keyAt>(std::tie(args...)));                                    \
    if (::Kiv::Ptr<T> const* found = name##_.find(key)) {                               \
      ::Kiv::checkReinstantiation(**found, keyAt, args...);                             \
      return *found;                                                                    \
    }                                                                                   \
    ::Kiv::Ptr<T> child = ::Kiv::makeChild<T>(key, args...);                            \
    kivAdopt_##name(key, child, ::Kiv::logSet);                                         \
    name##Notify(key);                                                                  \
    return child;                                                                       \
  }                                                                                     \
  template <class... A>                                                                 \
  ::Kiv::Ptr<T> new##Name(A const&... args) {                                           \
    K const key(std::get<keyAt>(std::tie(args...)));                                    \
    ::Kiv::Ptr<T> child = ::Kiv::makeChild<T>(key, args...);                            \
    kivAdopt_##name(key, child, ::Kiv::logInserted);                                    \
    return child;                                                                       \
  }                                                                                     \
  KIV_COLLECTION_DEL(virt, id, name, Name, K, ::Kiv::Ptr<T>,                            \
                     [](::Kiv::Ptr<T>& child) { ::Kiv::detachChild(*child); })          \
  void kivAdopt_##name(K const& key, ::Kiv::Ptr<T> const& child, ::Kiv::LogOp op) {     \
    if (::Kiv::Ptr<T> const* old = name##_.find(key)) ::Kiv::detachChild(**old);        \
    name##_.insert(key, child);                                                         \
    child->parentIs(this, id);                                                          \
    ::Kiv::changed(*this);                                                              \
    ::Kiv::logChild(*this, id, key, op, *child);                                        \
  }                                                                                     \
  void kivLogSet_##name(K const& key, ::Kiv::Ptr<T> const& child, bool notified) {      \
    if (!child) ::Kiv::throwRangeException("attribute log gives no member for " #name); \
    kivAdopt_##name(key, child, notified ? ::Kiv::logSet : ::Kiv::logInserted);         \
    if (notified) name##Notify(key);                                                    \
  }                                                                                     \
  KIV_COLLECTION_REGISTRY(id, name, K, ::Kiv::Ptr<T>, MapT)                             \
 private:                                                                               \
  static inline bool const kivChildren_##name##_ =                                      \
      ((void)kivAttribute_##name##_,                                                    \
       ::Kiv::registerChildren<KivSelf, MapT<K, ::Kiv::Ptr<T>>, &KivSelf::name##_,      \
                               &KivSelf::kivSet_##name, &KivSelf::kivDel_##name>(id));  \
                                                                                        \
 public:

#define KIV_INSTANTIATING_COLLECTION_OF(id, name, Name, K, T, keyAt, MapT) \
  KIV_INSTANTIATING_COLLECTION_BODY(, id, name, Name, K, T, keyAt, MapT)   \
  template <class... A>                                                    \
  ::Kiv::Ptr<T> name##Is(A const&... args) {                               \
    return kivCreateOrReturn_##name(args...);                              \
  }

#define KIV_VIRTUAL_INSTANTIATING_COLLECTION_OF(id, name, Name, K, T, keyAt, MapT, params, args) \
  KIV_INSTANTIATING_COLLECTION_BODY(virtual, id, name, Name, K, T, keyAt, MapT)                  \
  virtual ::Kiv::Ptr<T> name##Is params { return kivCreateOrReturn_##name args; }

#define KIV_INSTANTIATING_COLLECTION(id, name, Name, K, T, keyAt) \
  KIV_INSTANTIATING_COLLECTION_OF(id, name, Name, K, T, keyAt, ::Kiv::HashMap)
#define KIV_ORDERED_INSTANTIATING_COLLECTION(id, name, Name, K, T, keyAt) \
  KIV_INSTANTIATING_COLLECTION_OF(id, name, Name, K, T, keyAt, ::Kiv::OrderedMap)
#define KIV_QUEUE_INSTANTIATING_COLLECTION(id, name, Name, K, T, keyAt) \
  KIV_INSTANTIATING_COLLECTION_OF(id, name, Name, K, T, keyAt, ::Kiv::QueueMap)
#define KIV_VIRTUAL_INSTANTIATING_COLLECTION(id, name, Name, K, T, keyAt, params, args) \
  KIV_VIRTUAL_INSTANTIATING_COLLECTION_OF(id, name, Name, K, T, keyAt, ::Kiv::HashMap, params, args)
#define KIV_VIRTUAL_ORDERED_INSTANTIATING_COLLECTION(id, name, Name, K, T, keyAt, params, args)   \
  KIV_VIRTUAL_INSTANTIATING_COLLECTION_OF(id, name, Name, K, T, keyAt, ::Kiv::OrderedMap, params, \
                                          args)

// ---- arrays: a fixed number of values indexed from 0; an index out of range raises the range
// exception. nameIs(i, v) notifies onName(i) on a change.
#define KIV_ARRAY_COLLECTION(id, name, Name, V, size)                                          \
 private:                                                                                      \
  std::array<V, size> name##_{};                                                               \
  static void kivArraySet_##name(KivSelf& self, size_t index, V const& value) {                \
    self.name##Is(index, value);                                                               \
  }                                                                                            \
  static inline bool const kivAttribute_##name##_ =                                            \
      ::Kiv::registerArray<KivSelf, V, size, &KivSelf::name##_, &KivSelf::kivArraySet_##name>( \
          id, #name);                                                                          \
                                                                                               \
 public:                                                                                       \
  static constexpr size_t name##Capacity = size;                                               \
  V const& name(size_t index) const {                                                          \
    if (index >= size) ::Kiv::throwRangeException(#name " index out of range");                \
    return name##_[index];                                                                     \
  }                                                                                            \
  void name##Is(size_t index, V const& value) {                                                \
    if (index >= size) ::Kiv::throwRangeException(#name " index out of range");                \
    ::Kiv::arraySet<NotifieeConst>(*this, id, name##_[index], index, value,                    \
                                   [index](NotifieeConst& r) { r.on##Name(index); });          \
  }
