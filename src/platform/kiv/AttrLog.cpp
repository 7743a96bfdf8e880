#include "platform/kiv/AttrLog.h"

#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace Kiv {

namespace {
enum : U8 { snapshotMessage = 0, changeMessage = 1 };
enum : U8 { noEntity = 0, inlineEntity = 1, entityInTree = 2, backReference = 3 };

/// One step of a path: the parent's attribute and the child's logged key.
std::string step(AttributeId id, std::string const& key) {
  LogWriter w;
  w.raw(id);
  w.text(key);
  return w.take();
}

bool inTreeOf(Entity const& entity, Entity const* root) {
  Entity const* top = &entity;
  while (top->parent()) top = top->parent();
  return top == root;
}

/// The key under which `child` stands in its parent's collection, found by a walk of its
/// siblings; the writer knows the paths of what it follows and needs this only for the rest.
std::string keyInParent(Entity const& child) {
  Entity const* parent = child.parent();
  AttributeInfo const* a = parent->fwkType().attribute(child.parentAttribute());
  std::optional<std::string> key;
  if (a && a->eachChild)
    a->eachChild(*parent, [&](Entity& member, std::string const& k) {
      if (&member == &child) key = k;
    });
  if (!key) throwRangeException("entity is not a member of its parent's collection");
  return *key;
}
}  // namespace

/// What references need while a message is written: the tree whose members travel as paths,
/// and the entities this message already carries.
struct EncodeContext {
  Entity const* root = nullptr;
  AttributeLogWriter const* writer = nullptr;
  std::unordered_map<Entity const*, U32> sent;

  std::optional<std::string> pathOf(Entity const& entity) const;
};

/// What references need while a message is applied.
struct DecodeContext {
  /// Where paths resolve: the replica, or the tree a snapshot builds.
  Entity* root = nullptr;
  /// A member that a change message builds before the replica takes it, and its path.
  Entity* anchor = nullptr;
  std::string anchorPath;
  /// The path of the entity a change message changes.
  std::string targetPath;
  /// Inline entities of the message, by order of arrival.
  std::vector<Ptr<Entity>> received;
  /// A snapshot applied to the existing replica.
  bool merging = false;
  /// References of members being built wait until every member exists.
  int building = 0;
  struct Pending {
    Ptr<Entity> entity;
    AttributeInfo const* attribute;
    std::string block;
  };
  std::vector<Pending> pending;
};

namespace {

std::string pathByParents(Entity const& entity, Entity const* root) {
  std::vector<std::string> steps;
  for (Entity const* at = &entity; at != root; at = at->parent())
    steps.push_back(step(at->parentAttribute(), keyInParent(*at)));
  std::string path;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) path += *it;
  return path;
}

std::string constructorBytes(Entity const& entity, EncodeContext* context) {
  LogRecords records(context);
  for (AttributeInfo const* a : entity.fwkType().constructorAttributes())
    if (a->logState) a->logState(entity, records);
  return records.bytes();
}

void writeHeader(LogWriter& w, Entity const& entity) {
  w.text(entity.fwkType().name());
  w.text(entity.name());
  w.text(constructorBytes(entity, w.context()));
}

bool logged(AttributeInfo const& a) {
  return a.kind != AttributeKind::constant && a.kind != AttributeKind::computed && a.logState &&
         a.logApply;
}

void writeState(LogWriter& w, Entity const& entity) {
  for (AttributeInfo const* a : entity.fwkType().attributes()) {
    if (!logged(*a)) continue;
    LogRecords records(w.context());
    a->logState(entity, records);
    LogWriter block;
    block.raw(records.count());
    block.append(records.bytes());
    w.raw(a->id);
    w.text(block.bytes());
  }
  w.raw(AttributeId{0});  // end of state
}

DecodeContext& contextOf(LogReader const& r) {
  if (!r.context()) throwRangeException("attribute log record read outside a message");
  return *r.context();
}

Entity* resolve(DecodeContext const& c, std::string_view path) {
  Entity* from = c.root;
  if (c.anchor && path.starts_with(c.anchorPath)) {
    from = c.anchor;
    path.remove_prefix(c.anchorPath.size());
  }
  LogReader steps(path);
  while (from && !steps.atEnd()) {
    AttributeInfo const* a = from->fwkType().attribute(steps.raw<AttributeId>());
    std::string const key = steps.text();
    if (!a || !a->logChild) throwRangeException("attribute log path unknown");
    LogReader keyReader(key);
    from = dynamic_cast<Entity*>(a->logChild(*from, keyReader));
  }
  if (!from) throwRangeException("attribute log path names no member");
  return from;
}

/// Applies one attribute's records. A snapshot applied to the existing replica also removes the
/// entries it does not list.
void applyBlock(Entity& entity, AttributeInfo const& a, std::string const& block,
                DecodeContext& c) {
  LogReader r(block, &c);
  U32 const count = r.raw<U32>();
  bool const removeAbsent = c.merging && a.logKeys && a.logRemove;
  std::set<std::string> listed;
  for (U32 i = 0; i < count; ++i) {
    std::string const record = r.text();
    if (removeAbsent) listed.insert(LogReader(record).text());
    LogReader one(record, &c);
    a.logApply(entity, one);
  }
  r.finish();
  if (!removeAbsent) return;
  for (std::string const& key : a.logKeys(entity)) {
    if (listed.count(key)) continue;
    LogReader keyReader(key, &c);
    a.logRemove(entity, keyReader);
  }
}

void applyState(LogReader& r, Entity& entity, bool deferReferences) {
  DecodeContext& c = contextOf(r);
  for (AttributeId id = r.raw<AttributeId>(); id != 0; id = r.raw<AttributeId>()) {
    std::string block = r.text();
    AttributeInfo const* a = entity.fwkType().attribute(id);
    if (!a || !logged(*a)) throwRangeException("attribute log names an unknown attribute");
    if (deferReferences && a->logRefersToEntities) {
      c.pending.push_back({Ptr<Entity>(&entity), a, std::move(block)});
    } else {
      applyBlock(entity, *a, block, c);
    }
  }
}

void applyPending(DecodeContext& c) {
  for (size_t i = 0; i < c.pending.size(); ++i) {
    auto const& p = c.pending[i];
    applyBlock(*p.entity, *p.attribute, p.block, c);
  }
  c.pending.clear();
}

struct Header {
  std::string type;
  Name name;
  std::string constructor;
};

Header readHeader(LogReader& r) {
  Header h;
  h.type = r.text();
  h.name = Name(r.text());
  h.constructor = r.text();
  return h;
}

bool describes(Header const& h, Entity const& entity) {
  return entity.fwkType().name() == h.type && entity.name() == h.name &&
         constructorBytes(entity, nullptr) == h.constructor;
}

Ptr<Entity> construct(Header const& h, DecodeContext& c) {
  TypeInfo const* type = typeInfo(h.type);
  if (!type || !type->construct) throwRangeException("attribute log names unknown type " + h.type);
  LogReader args(h.constructor, &c);
  Ptr<Entity> entity = type->construct(h.name, args);
  args.finish();
  return entity;
}

/// The root of a snapshot: built, or, with `held`, applied to the replica that holds it.
Ptr<Entity> decodeRoot(LogReader& r, Entity* held) {
  DecodeContext& c = contextOf(r);
  Header const h = readHeader(r);
  Ptr<Entity> root = held;
  if (held) {
    if (!describes(h, *held)) throwRangeException("attribute log snapshot of another entity");
  } else {
    root = construct(h, c);
  }
  c.root = root.ptr();
  ++c.building;
  applyState(r, *root, true);
  --c.building;
  applyPending(c);
  return root;
}

}  // namespace

// ---- entities in records

void encodeEntity(LogWriter& w, Entity const* entity) {
  if (!entity) {
    w.raw(U8{noEntity});
    return;
  }
  EncodeContext* c = w.context();
  if (!c) throwRangeException("attribute log entity written outside a message");
  // A member of the logged tree travels as its path, so that the replica refers to its own copy
  // of that member instead of a second one.
  if (auto path = c->pathOf(*entity)) {
    w.raw(U8{entityInTree});
    w.text(*path);
    return;
  }
  // An entity the message already carries, or is carrying, goes as a back-reference: a cycle of
  // references ends there, and the replica keeps one object for it.
  if (auto it = c->sent.find(entity); it != c->sent.end()) {
    w.raw(U8{backReference});
    w.raw(it->second);
    return;
  }
  c->sent.emplace(entity, static_cast<U32>(c->sent.size()));
  w.raw(U8{inlineEntity});
  writeHeader(w, *entity);
  writeState(w, *entity);
}

void encodeMember(LogWriter& w, Entity const& entity) {
  writeHeader(w, entity);
  writeState(w, entity);
}

Ptr<Entity> decodeEntity(LogReader& r) {
  DecodeContext& c = contextOf(r);
  U8 const kind = r.raw<U8>();
  switch (kind) {
    case noEntity:
      return nullptr;
    case entityInTree:
      return Ptr<Entity>(resolve(c, r.text()));
    case backReference: {
      U32 const number = r.raw<U32>();
      if (number >= c.received.size()) throwRangeException("attribute log back-reference unknown");
      return c.received[number];
    }
    case inlineEntity: {
      Ptr<Entity> entity = construct(readHeader(r), c);
      c.received.push_back(entity);
      applyState(r, *entity, false);
      return entity;
    }
  }
  throwRangeException("attribute log entity kind unknown");
}

Ptr<Entity> decodeMember(LogReader& r, Entity* held, AttributeId id, std::string const& key) {
  DecodeContext& c = contextOf(r);
  Header const h = readHeader(r);
  if (c.merging && held && describes(h, *held)) {
    Ptr<Entity> const keep(held);  // a reactor may remove it from the replica meanwhile
    applyState(r, *held, true);
    return nullptr;
  }
  Ptr<Entity> member = construct(h, c);
  // The outermost member of a change message is built whole, its references included, before
  // the replica takes it; references to it and to its own members resolve against it.
  bool const outermost = c.building == 0;
  if (outermost) {
    c.anchor = member.ptr();
    c.anchorPath = c.targetPath + step(id, key);
  }
  ++c.building;
  applyState(r, *member, true);
  --c.building;
  if (outermost) {
    applyPending(c);
    c.anchor = nullptr;
  }
  return member;
}

bool sameReplicaEntity(LogReader& r, Entity const* held, Entity const* fresh) {
  DecodeContext* c = r.context();
  if (!c || !c->merging) return false;
  if (held == fresh) return true;
  if (!held || !fresh || held->parent() || fresh->parent()) return false;
  auto encoded = [&](Entity const& entity) {
    EncodeContext e;
    e.root = c->root;
    LogWriter w(&e);
    encodeMember(w, entity);
    return w.take();
  };
  if (encoded(*held) != encoded(*fresh)) return false;
  // Later back-references of the message mean the entity the replica keeps.
  for (auto& received : c->received)
    if (received.ptr() == fresh) received = Ptr<Entity>(const_cast<Entity*>(held));
  return true;
}

// ---- writer

class AttributeLogWriter::Adapter : public LogAdapterBase {
 public:
  Adapter(AttributeLogWriter& writer, Entity& entity, std::string path)
      : writer_(writer), path_(std::move(path)) {
    notifierBaseIs(&entity);
    isRegisteredNotifieeIs(true);
  }
  void kivLogRecord(AttributeId id, Write const& write) override {
    // A member that left the tree is never sent under its old key, which may name another.
    if (!inTree()) return;
    writer_.send(path_, id, write);
  }
  void kivLogChild(AttributeId id, std::string const& key, U8 op, Entity& child) override {
    if (!inTree()) return;
    writer_.attach(child, path_ + step(id, key));
    writer_.send(path_, id, [&](LogWriter& w) {
      w.text(key);
      w.raw(op);
      encodeMember(w, child);
    });
  }
  Entity const* entity() const { return static_cast<Entity const*>(notifierBase()); }
  bool inTree() const { return entity() && inTreeOf(*entity(), writer_.root_.ptr()); }
  AttributeLogWriter const& writer() const { return writer_; }
  std::string const& path() const { return path_; }
  void pathIs(std::string path) { path_ = std::move(path); }

 private:
  AttributeLogWriter& writer_;
  std::string path_;
};

std::optional<std::string> EncodeContext::pathOf(Entity const& entity) const {
  if (&entity == root) return std::string();
  if (!inTreeOf(entity, root)) return std::nullopt;
  if (writer)
    if (auto const* adapter = writer->adapterOf(entity)) return adapter->path();
  return pathByParents(entity, root);
}

AttributeLogWriter::AttributeLogWriter(Ptr<Entity> root, Sink sink)
    : root_(std::move(root)), sink_(std::move(sink)) {
  attach(*root_, std::string());
  EncodeContext c;
  c.root = root_.ptr();
  c.writer = this;
  LogWriter w(&c);
  w.raw(U8{snapshotMessage});
  encodeMember(w, *root_);
  sink_(w.bytes());
}

AttributeLogWriter::~AttributeLogWriter() = default;

AttributeLogWriter::Adapter* AttributeLogWriter::adapterOf(Entity const& entity) const {
  ReactorList const* list = entity.kivReactors();
  if (!list) return nullptr;
  for (NotifieeBase* reactor : list->items) {
    if (!reactor->isAttributeLogAdapter()) break;
    auto* adapter = dynamic_cast<Adapter*>(reactor);
    if (adapter && &adapter->writer() == this) return adapter;
  }
  return nullptr;
}

void AttributeLogWriter::attach(Entity& entity, std::string const& path) {
  if (Adapter* adapter = adapterOf(entity)) {
    adapter->pathIs(path);
  } else {
    // Adapters of members that left the tree go now and then, so that following a member costs
    // the same however many came and went.
    if (adapters_.size() >= sweepAt_) {
      std::erase_if(adapters_, [](auto const& a) { return !a->inTree(); });
      sweepAt_ = std::max<size_t>(64, 2 * adapters_.size());
    }
    adapters_.push_back(std::make_unique<Adapter>(*this, entity, path));
  }
  for (AttributeInfo const* a : entity.fwkType().attributes()) {
    if (!a->eachChild) continue;
    a->eachChild(entity, [&](Entity& child, std::string const& key) {
      attach(child, path + step(a->id, key));
    });
  }
}

void AttributeLogWriter::send(std::string const& path, AttributeId id,
                              std::function<void(LogWriter&)> const& write) {
  EncodeContext c;
  c.root = root_.ptr();
  c.writer = this;
  LogWriter payload(&c);
  write(payload);
  LogWriter w;
  w.raw(U8{changeMessage});
  w.text(path);
  w.raw(id);
  w.text(payload.bytes());
  sink_(w.bytes());
}

// ---- reader

bool AttributeLogReader::apply(std::string const& message) {
  try {
    LogReader head(message);
    U8 const kind = head.raw<U8>();
    std::string_view const body = std::string_view(message).substr(1);
    if (kind == snapshotMessage) {
      // Built on its own first: damage anywhere in it refuses the message before the replica
      // changes.
      DecodeContext built;
      LogReader r(body, &built);
      Ptr<Entity> root = decodeRoot(r, nullptr);
      r.finish();
      if (!root_) {
        root_ = root;
        return true;
      }
      DecodeContext merged;
      merged.merging = true;
      LogReader again(body, &merged);
      decodeRoot(again, root_.ptr());
      return true;
    }
    if (kind != changeMessage || !root_) throwRangeException("attribute log message unknown");
    DecodeContext c;
    c.root = root_.ptr();
    LogReader r(body, &c);
    c.targetPath = r.text();
    AttributeId const id = r.raw<AttributeId>();
    std::string const payload = r.text();
    r.finish();
    Ptr<Entity> const target(resolve(c, c.targetPath));
    AttributeInfo const* a = target->fwkType().attribute(id);
    if (!a || !logged(*a)) throwRangeException("attribute log names an unknown attribute");
    LogReader one(payload, &c);
    a->logApply(*target, one);
    return true;
  } catch (Exception const&) {
    ++refused_;
    return false;
  }
}

}  // namespace Kiv
