#pragma once
// What the monitor tells the shell: a desktop notice to show, and that its picture of the servers changed
// (the tray redraws). The setup step wires the program's own; tests record them.
#include <string>

namespace vorn {

class MonitorEffects {
 public:
  virtual ~MonitorEffects() = default;
  // A desktop notice, in French; the shell translates it when the interface is in English.
  virtual void notify(std::string title, std::string body) = 0;
  // Snapshots, stops or flags changed.
  virtual void changed() = 0;
};

}  // namespace vorn
