#pragma once
// How the drop monitors replace an input: the input's reactor is created when there is none,
// re-pointed at a new entity, or dropped for a null one. Creating or re-pointing runs no handler;
// a reactor created takes the machine's notification switch.
#include <memory>

namespace Orva::Counters {

template <class Reactor, class Sm, class Input>
void repointInput(std::unique_ptr<Reactor>& reactor, Sm* sm, Input const& input) {
  if (!input) {
    reactor.reset();
  } else if (reactor) {
    reactor->inputIs(input);
  } else {
    reactor = std::make_unique<Reactor>(sm, input);
    reactor->hasNotificationActiveIs(sm->hasNotificationActive());
  }
}

}  // namespace Orva::Counters
