/*
 * MemoryControls fills a map at construction, holding one entry per control of the main window
 * definition keyed by its name, with its starting text and visibility. Every operation then goes
 * through Find, which stops the program for a name that the map lacks. Writes only change existing
 * entries, so the set of names never grows after construction.
 */
#include "app/controls.h"

#include <cstdio>
#include <cstdlib>

#include "app/window_definition.h"

namespace pl {

void StopForUnknownControl(const Text& control) {
  std::fprintf(stderr, "no control named %s in the window definition\n", Cp936ToUtf8(control).c_str());
  std::abort();
}

MemoryControls::MemoryControls() {
  for (const ControlDefinition& c : MainWindowDefinition().controls) {
    // A name that the definition repeats keeps the state of its last definition, since assignment
    // overwrites the earlier entry.
    states_[c.name] = State{c.text_at_start, c.visible_at_start};
  }
}

const MemoryControls::State& MemoryControls::Find(const Text& control) const {
  auto it = states_.find(control.str());
  if (it == states_.end()) StopForUnknownControl(control);
  return it->second;
}

MemoryControls::State& MemoryControls::Find(const Text& control) {
  // The non-const overload reuses the const lookup and casts the constness back off.
  return const_cast<State&>(static_cast<const MemoryControls&>(*this).Find(control));
}

Text MemoryControls::ReadText(const Text& control) const { return Find(control).text; }
void MemoryControls::WriteText(const Text& control, const Text& text) { Find(control).text = text; }
void MemoryControls::SetVisible(const Text& control, bool visible) { Find(control).visible = visible; }
bool MemoryControls::IsVisible(const Text& control) const { return Find(control).visible; }

}  // namespace pl
