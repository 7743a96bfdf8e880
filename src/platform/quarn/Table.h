#pragma once
// What every keyed table has, whatever its row type: its file, its size and its corruption hook.
#include <functional>
#include <string_view>

#include "platform/kiv/Ptr.h"
#include "platform/kiv/String.h"
#include "platform/quarn/Store.h"

namespace Quarn {

class Table : public Kiv::PtrInterface {
 public:
  /// The file's path; empty for a table in local memory.
  Kiv::String8 const& path() const { return store_.path(); }
  bool mounted() const { return store_.mounted(); }
  bool writable() const { return store_.writable(); }
  /// Live rows. A reader sees the count the writer last published.
  U64 size() const { return store_.rows(); }
  /// The key and row types, as written in the file header.
  Kiv::String8 const& rowTypeName() const { return store_.identity().name; }

  /// Called with the exception's message when a guarded lookup or a walk meets a damaged row.
  /// The default calls the handler set by corruptionHandlerIs() and counts the reports.
  virtual void corruptionDetected(Kiv::String8 const& message) const;
  void corruptionHandlerIs(std::function<void(Kiv::String8 const&)> handler) {
    handler_ = std::move(handler);
  }
  U64 corruptions() const { return corruptions_; }

  /// Makes a read-only table its file's writer, with room for `rows` if the file is new.
  /// Raises MountRefusedException as a writer's mount does; the table is unchanged then.
  void writableIs(U64 rows);

 protected:
  Table(Geometry geometry, RowIdentity identity) : store_(geometry, std::move(identity)) {}
  Table(Geometry geometry, RowIdentity identity, FileSpec const& file)
      : store_(geometry, std::move(identity), file) {}

  Store store_;

 private:
  std::function<void(Kiv::String8 const&)> handler_;
  mutable U64 corruptions_ = 0;
};

}  // namespace Quarn
