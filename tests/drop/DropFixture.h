#pragma once
// Mounts and the manual clock for the drop monitors' tests.
#include "platform/kiv/Kiv.h"
#include "platform/kivquarn/Mount.h"
#include "platform/statehub/EntityManager.h"
#include "support/TempRoot.h"

namespace DropTest {

/// The view of one process: an entity manager over the root and a ready mount.
struct Process {
  explicit Process(Kiv::String8 const& root)
      : entityManager(Kiv::make<Statehub::EntityManager>(root)),
        mount(Kiv::make<KivQuarn::Mount>(entityManager)) {
    mount->handleInitialized();
  }
  Kiv::Ptr<Statehub::EntityManager> entityManager;
  Kiv::Ptr<KivQuarn::Mount> mount;
};

inline void useManualClock() { Kiv::activityManager()->manualClockIs(1000.0); }

}  // namespace DropTest
