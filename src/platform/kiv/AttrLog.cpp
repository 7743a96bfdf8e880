#include "platform/kiv/AttrLog.h"

namespace Kiv {

namespace {
enum : U8 { snapshotMessage = 0, changeMessage = 1 };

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
    w.raw(U8{0});
    return;
  }
  w.raw(U8{1});
  TypeInfo const& type = entity->fwkType();
  w.text(type.name());
  w.text(entity->name());
  for (AttributeInfo const* a : type.constructorAttributes())
    if (a->logState) a->logState(*entity, [&](std::string const& bytes) { w.text(bytes); });
  writeState(w, *entity);
}

Ptr<Entity> decodeEntity(LogReader& r) {
  if (r.raw<U8>() == 0) return nullptr;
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
  encodeEntity(w, root_.ptr());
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
    PtrInterface* target = root_.ptr();
    LogReader steps(path);
    while (!steps.atEnd()) {
      AttributeInfo const* a = target->fwkType().attribute(steps.raw<AttributeId>());
      std::string const key = steps.text();
      if (!a || !a->logChild) throwRangeException("attribute log path unknown");
      LogReader keyReader(key);
      target = a->logChild(*target, keyReader);
      if (!target) throwRangeException("attribute log path names no child");
    }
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
