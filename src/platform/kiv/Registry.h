#pragma once
// The type registry, filled when the library is loaded, and the generic interface over it:
// read any attribute by name, write a settable one, invoke a listed operation. The attribute log
// uses the same entries to snapshot an entity and to apply changes to a replica.
#include <any>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kiv/Ptr.h"
#include "platform/kiv/String.h"
#include "platform/kiv/Types.h"

namespace Kiv {

class LogWriter;
class LogReader;
class LogRecords;
class Entity;

enum class AttributeKind : U8 { constant, settable, computed, collection };

/// An argument of a create-or-return call, in a form that a constructor attribute converts to
/// its own type: integers as S64 or U64, floating point as double, texts as std::string, counted
/// pointers as their raw object, anything else as itself. `text` is its text form as given.
struct ConstructorArgument {
  std::any value;
  String8 text;
};

struct AttributeInfo {
  AttributeId id = 0;
  std::string name;
  AttributeKind kind = AttributeKind::settable;
  /// Text of the attribute (collections: their entries, one "key: value" per line).
  std::function<String8(PtrInterface const&)> read;
  /// Constructor attributes: null when the stored value equals the argument converted to the
  /// attribute's type, else the text form of that converted argument.
  std::function<std::optional<String8>(PtrInterface const&, ConstructorArgument const&)> differs;
  /// Parses text and calls the setter; empty for what is not settable.
  std::function<void(PtrInterface&, String8 const&)> write;
  /// Attribute log: the whole state as records (one per entry of a collection), and the
  /// application of one record through the mutators. A record is decoded whole before it changes
  /// anything, so a damaged one changes nothing.
  std::function<void(PtrInterface const&, LogRecords&)> logState;
  std::function<void(PtrInterface&, LogReader&)> logApply;
  /// Collections: the logged key of every entry, and the removal of the entry a logged key names
  /// (arrays: its return to the default), for a snapshot that no longer has it.
  std::function<std::vector<std::string>(PtrInterface const&)> logKeys;
  std::function<void(PtrInterface&, LogReader&)> logRemove;
  /// The entries are references to entities: a snapshot resolves them once all members exist.
  bool logRefersToEntities = false;
  /// Instantiating collections: the child that a logged key names.
  std::function<PtrInterface*(PtrInterface const&, LogReader&)> logChild;
  /// Instantiating collections: every child with its logged key.
  std::function<void(PtrInterface const&,
                     std::function<void(Entity&, std::string const& key)> const&)>
      eachChild;
};

struct OperationInfo {
  std::string name;
  std::function<String8(PtrInterface&, std::vector<String8> const&)> invoke;
};

class TypeInfo {
 public:
  TypeInfo(std::string name, TypeInfo const* base) : name_(std::move(name)), base_(base) {}
  std::string const& name() const { return name_; }
  TypeInfo const* base() const { return base_; }

  /// Looks in this type, then its bases.
  AttributeInfo const* attribute(AttributeId id) const;
  AttributeInfo const* attribute(std::string_view name) const;
  OperationInfo const* operation(std::string_view name) const;
  /// Own and inherited attributes, base first, each in identifier order.
  std::vector<AttributeInfo const*> attributes() const;
  /// Constructor attributes in constructor order (after the entity name), own and inherited.
  std::vector<AttributeInfo const*> constructorAttributes() const;

  void attributeIs(AttributeInfo info);
  void operationIs(OperationInfo info);

  /// Builds an entity from its name and logged constructor arguments (replicated types only).
  std::function<Ptr<Entity>(Name const&, LogReader&)> construct;

 private:
  std::string name_;
  TypeInfo const* base_;
  std::vector<AttributeInfo> attributes_;
  std::vector<AttributeId> constructorOrder_;
  std::vector<OperationInfo> operations_;
};

/// The entry of a type, created on first use.
TypeInfo& typeInfoIs(std::string_view fullName, TypeInfo const* base);
/// Null when no such type is registered.
TypeInfo const* typeInfo(std::string_view fullName);
/// Every registered type name, sorted.
std::vector<std::string> typeNames();

/// The generic interface. Unknown names and writes to what is not settable raise
/// OperationNotSupportedException; a text that does not parse raises RangeException.
String8 attributeText(PtrInterface const& object, std::string_view attribute);
void attributeTextIs(PtrInterface& object, std::string_view attribute, String8 const& text);
String8 invoke(PtrInterface& object, std::string_view operation,
               std::vector<String8> const& arguments = {});

}  // namespace Kiv
