#include "platform/kiv/AttrLog.h"

#include <vector>

namespace Kiv {

namespace {
enum : U8 { snapshotMessage = 0, changeMessage = 1 };
enum : U8 { noEntity = 0, inlineEntity = 1, entityInTree = 2 };

/// The replica being built or changed by the reader on this thread; references to entities of
/// its tree resolve against it.
thread_local Entity* replicaRoot = nullptr;

struct ReplicaRootScope {
  Entity* saved;
  explicit ReplicaRootScope(Entity* root) : saved(replicaRoot) { replicaRoot = root; }
  ~ReplicaRootScope() { replicaRoot = saved; }
};

/// The tree whose state the writer on this thread is sending.
thread_local Entity const* snapshotRoot = nullptr;

bool isLogged(Entity const& entity) {
  if (&entity == snapshotRoot) return true;
  ReactorList const* list = entity.kivReactors();
  return list && !list->items.empty() && list->items.front()->isAttributeLogAdapter();
}

/// The key under which `child` stands in its parent's collection.
std::string keyInParent(Entity const& child) {
  Entity const* parent = child.parent();
  AttributeInfo const* a = parent->fwkType().attribute(child.parentAttribute());
  std::string key;
  bool found = false;
  if (a && a->eachChild)
    a->eachChild(*parent, [&](Entity& member, std::string const& k) {
      if (&member == &child) key = k, found = true;
    });
  if (!found) throwRangeException("entity is not a member of its parent's collection");
  return key;
}

/// The path of steps (attribute, key) from the top of `entity`'s tree down to it.
std::string pathFromTop(Entity const& entity, Entity const*& top) {
  std::vector<std::string> steps;
  Entity const* at = &entity;
  for (; at->parent(); at = at->parent()) {
    LogWriter step;
    step.raw(at->parentAttribute());
    step.text(keyInParent(*at));
    steps.push_back(step.take());
  }
  top = at;
  std::string path;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) path += *it;
  return path;
}

PtrInterface* resolve(PtrInterface* from, std::string const& path) {
  LogReader steps(path);
  while (from && !steps.atEnd()) {
    AttributeInfo const* a = from->fwkType().attribute(steps.raw<AttributeId>());
    std::string const key = steps.text();
    if (!a || !a->logChild) throwRangeException("attribute log path unknown");
    LogReader keyReader(key);
    from = a->logChild(*from, keyReader);
  }
  if (!from) throwRangeException("attribute log path names no child");
  return from;
}

void writeState(LogWriter& w, Entity const& entity) {
  for (AttributeInfo const* a : entity.fwkType().attributes()) {
    if (a->kind == AttributeKind::constant || a->kind == AttributeKind::computed || !a->logState ||
        !a->logApply)
      continue;
    std::vector<std::string> records;
    a->logState(entity, [&](std::string const& r) { records.push_back(r); });
    w.raw(a->id);
    w.raw(static_cast<U32>(records.size()));
    for (auto const& r : records) w.text(r);
  }
  w.raw(AttributeId{0});  // end of state
}

void applyState(LogReader& r, Entity& entity) {
  for (AttributeId id = r.raw<AttributeId>(); id != 0; id = r.raw<AttributeId>()) {
    AttributeInfo const* a = entity.fwkType().attribute(id);
    U32 const count = r.raw<U32>();
    for (U32 i = 0; i < count; ++i) {
      std::string const record = r.text();
      if (!a || !a->logApply) throwRangeException("attribute log names an unknown attribute");
      LogReader one(record);
      a->logApply(entity, one);
    }
  }
}
}  // namespace

void encodeEntity(LogWriter& w, Entity const* entity) {
  if (!entity) {
    w.raw(U8{noEntity});
    return;
  }
  // A member of the logged tree travels as its path, so that the replica refers to its own copy
  // of that member instead of a second one.
  if (entity->parent()) {
    Entity const* top = nullptr;
    std::string const path = pathFromTop(*entity, top);
    if (isLogged(*top)) {
      w.raw(U8{entityInTree});
      w.text(path);
      return;
    }
  }
  encodeMember(w, entity);
}

void encodeMember(LogWriter& w, Entity const* entity) {
  w.raw(U8{inlineEntity});
  TypeInfo const& type = entity->fwkType();
  w.text(type.name());
  w.text(entity->name());
  for (AttributeInfo const* a : type.constructorAttributes())
    if (a->logState) a->logState(*entity, [&](std::string const& bytes) { w.text(bytes); });
  writeState(w, *entity);
}

Ptr<Entity> decodeEntity(LogReader& r) {
  U8 const kind = r.raw<U8>();
  if (kind == noEntity) return nullptr;
  if (kind == entityInTree) {
    std::string const path = r.text();
    if (!replicaRoot) throwRangeException("attribute log refers to a tree it has not sent");
    return Ptr<Entity>(dynamic_cast<Entity*>(resolve(replicaRoot, path)));
  }
  if (kind != inlineEntity) throwRangeException("attribute log entity kind unknown");
  std::string const typeName = r.text();
  Name const name(r.text());
  TypeInfo const* type = typeInfo(typeName);
  if (!type || !type->construct)
    throwRangeException("attribute log names unknown type " + typeName);
  // Constructor arguments were written one text each; read them back as one stream.
  std::string args;
  for (size_t i = 0; i < type->constructorAttributes().size(); ++i) args += r.text();
  LogReader argReader(args);
  Ptr<Entity> entity = type->construct(name, argReader);
  if (!argReader.atEnd()) throwRangeException("attribute log constructor arguments do not fit");
  ReplicaRootScope scope(replicaRoot ? replicaRoot : entity.ptr());
  applyState(r, *entity);
  return entity;
}

// ---- writer

class AttributeLogWriter::Adapter : public LogAdapterBase {
 public:
  Adapter(AttributeLogWriter& writer, Entity& entity, std::string path)
      : writer_(writer), path_(std::move(path)) {
    notifierBaseIs(&entity);
    isRegisteredNotifieeIs(true);
  }
  void kivLogRecord(AttributeId id, std::string const& payload) override {
    writer_.send(path_, id, payload);
    if (auto* entity = const_cast<Entity*>(static_cast<Entity const*>(notifierBase()))) {
      AttributeInfo const* a = entity->fwkType().attribute(id);
      if (a && a->eachChild) writer_.attachChildren(*entity, path_);
    }
  }
  Entity const* entity() const { return static_cast<Entity const*>(notifierBase()); }

 private:
  AttributeLogWriter& writer_;
  std::string path_;
};

AttributeLogWriter::AttributeLogWriter(Ptr<Entity> root, Sink sink)
    : root_(std::move(root)), sink_(std::move(sink)) {
  LogWriter w;
  w.raw(U8{snapshotMessage});
  snapshotRoot = root_.ptr();
  encodeMember(w, root_.ptr());
  snapshotRoot = nullptr;
  sink_(w.bytes());
  attach(*root_, std::string());
}

AttributeLogWriter::~AttributeLogWriter() = default;

void AttributeLogWriter::attach(Entity& entity, std::string path) {
  for (auto const& a : adapters_)
    if (a->entity() == &entity) return;
  adapters_.push_back(std::make_unique<Adapter>(*this, entity, path));
  attachChildren(entity, path);
}

void AttributeLogWriter::attachChildren(Entity& entity, std::string const& path) {
  std::erase_if(adapters_, [](auto const& a) { return a->entity() == nullptr; });
  for (AttributeInfo const* a : entity.fwkType().attributes()) {
    if (!a->eachChild) continue;
    a->eachChild(entity, [&](Entity& child, std::string const& key) {
      LogWriter step;
      step.raw(a->id);
      step.text(key);
      attach(child, path + step.bytes());
    });
  }
}

void AttributeLogWriter::send(std::string const& path, AttributeId id, std::string const& payload) {
  LogWriter w;
  w.raw(U8{changeMessage});
  w.text(path);
  w.raw(id);
  w.text(payload);
  sink_(w.bytes());
}

// ---- reader

bool AttributeLogReader::apply(std::string const& message) {
  try {
    LogReader r(message);
    U8 const kind = r.raw<U8>();
    if (kind == snapshotMessage) {
      Ptr<Entity> root = decodeEntity(r);
      if (!root || !r.atEnd()) throwRangeException("attribute log snapshot does not fit");
      root_ = root;
      return true;
    }
    if (kind != changeMessage || !root_) throwRangeException("attribute log message unknown");
    std::string const path = r.text();
    AttributeId const id = r.raw<AttributeId>();
    std::string const payload = r.text();
    if (!r.atEnd()) throwRangeException("attribute log message too long");
    ReplicaRootScope scope(root_.ptr());
    PtrInterface* target = resolve(root_.ptr(), path);
    AttributeInfo const* a = target->fwkType().attribute(id);
    if (!a || !a->logApply) throwRangeException("attribute log names an unknown attribute");
    LogReader one(payload);
    a->logApply(*target, one);
    return true;
  } catch (Exception const&) {
    ++refused_;
    return false;
  }
}

}  // namespace Kiv
