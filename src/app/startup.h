#pragma once
// What every host registers on its application before the event loop starts, in order.
namespace vorn {
class App;
// The managed states Sessions and Transfers, then Pending.
void register_startup_states(App& app);
}  // namespace vorn
